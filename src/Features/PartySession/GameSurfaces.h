#pragma once

#include "CoreModels/Identifier.h"
#include "Features/Arcade/GameKinds.h"
#include "Features/Arcade/GamePickerModel.h"
#include "Features/PartySession/PartyGames.h"
#include "Features/PartySession/PropertyChanges.h"
#include "Features/Ports/GameStoreHost.h"

#include <QCoroTask>

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace hv::partysession {

//! The game store port as the game stage's QML reads it.
struct GameStoreHostForeign
{
    Q_GADGET
    QML_FOREIGN(hv::GameStoreHost)
    QML_NAMED_ELEMENT(GameStoreHost)
    QML_UNCREATABLE("Made by the composition for each party")
};

//! The game rows over the stage besides the stage itself: the "Game ongoing" pill that brings a hidden game back,
//! with the running game's symbol, and the game error notice.
struct GameNotices
{
    Q_GADGET
    QML_VALUE_TYPE(gameNotices)

    //! The "Game ongoing" pill (the screen also hides it while the chat is open).
    Q_PROPERTY(bool showsOngoingPill MEMBER showsOngoingPill)
    Q_PROPERTY(QString activeGameSymbol MEMBER activeGameSymbol)
    //! The game error notice: the first store's error, in stage order; empty for none.
    Q_PROPERTY(QString errorText MEMBER errorText)

public:
    bool showsOngoingPill = false;
    QString activeGameSymbol;
    QString errorText;

    bool operator==(const GameNotices &) const = default;
};

//! The game side of the in-call screen: the current party's game stores (one per game family, from its source,
//! which may share them with the app's other window), the picker, and which panel the game stage shows. The stores
//! are asked for when the party changes and let go without one. A hidden game panel comes back when a store asks
//! for the stage. Main thread only; each property notifies its own change, and only a real one.
class GameSurfaces final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Held by the in-call screen")
    Q_PROPERTY(bool showGamePicker READ showGamePicker NOTIFY showGamePickerChanged FINAL)
    Q_PROPERTY(bool showGameSurface READ showGameSurface NOTIFY showGameSurfaceChanged FINAL)
    Q_PROPERTY(bool isGameActive READ isGameActive NOTIFY isGameActiveChanged FINAL)
    //! Every family's store exists for the current party: only then can the picker open.
    Q_PROPERTY(bool hasStores READ hasStores NOTIFY hasStoresChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    //! The store whose panel the game stage shows; null when none does.
    Q_PROPERTY(hv::GameStoreHost *stageGame READ stageGame NOTIFY stageGameChanged FINAL)
    //! The picker is on the game stage.
    Q_PROPERTY(bool showsPicker READ showsPicker NOTIFY showsPickerChanged FINAL)
    Q_PROPERTY(hv::partysession::GameNotices notices READ notices NOTIFY noticesChanged FINAL)
    Q_PROPERTY(hv::GamePickerModel *picker READ picker CONSTANT FINAL)

public:
    explicit GameSurfaces(PartyGamesSource games, QObject *parent = nullptr);
    ~GameSurfaces() override;

    //! The current party: a new one gets its stores from the source (what they hold shows at once); none lets them
    //! go.
    void setParty(const std::optional<PartyID> &party);
    //! How many are in the call, for the picker.
    void setPlayerCount(int count);

    bool showGamePicker() const { return m_showGamePicker; }
    bool showGameSurface() const { return m_showGameSurface; }
    bool isGameActive() const;
    bool hasStores() const;
    bool busy() const;
    GameStoreHost *stageGame() const;
    bool showsPicker() const { return !stageGame() && m_showGamePicker && hasStores(); }
    GameNotices notices() const;
    //! Whether the game stage has something to show: a game whose panel is up, or the picker.
    bool takesStage() const { return (isGameActive() && m_showGameSurface) || m_showGamePicker; }
    GamePickerModel *picker() { return &m_picker; }
    //! The store of `stageKind`, if the party has one.
    GameStoreHost *host(GameStoreHost::StageKind stageKind) const;

    //! Closes the picker and starts `kind` in its store; the panel comes up with the first state.
    void startGame(PartyGameKind kind);
    Q_INVOKABLE void closeGamePicker();
    //! Hides the running game's panel; the game goes on.
    Q_INVOKABLE void hideGameSurface();
    //! The "Game ongoing" pill: brings the running game's panel back.
    Q_INVOKABLE void resumeGame();
    //! The game control: brings a running game back, or opens or closes the picker. Returns false, doing
    //! nothing, while a family's store is missing.
    bool toggle();

Q_SIGNALS:
    void showGamePickerChanged();
    void showGameSurfaceChanged();
    void isGameActiveChanged();
    void hasStoresChanged();
    void busyChanged();
    void stageGameChanged();
    void showsPickerChanged();
    void noticesChanged();
    //! Anything above changed: the screen derives its stage from it.
    void changed();

private:
    const std::vector<GameStoreHost *> &hosts() const;
    void publish();
    static QCoro::Task<void> runStart(QPointer<GameStoreHost> host, PartyGameKind kind);

    PartyGamesSource m_source;
    GamePickerModel m_picker;
    std::optional<PartyID> m_party;
    std::shared_ptr<PartyGames> m_games; // none without a party
    QList<QMetaObject::Connection> m_hostConnections;
    bool m_showGamePicker = false;
    bool m_showGameSurface = true;
    PropertyChanges m_published;
    bool m_publishing = false;
    bool m_publishAgain = false;
};

} // namespace hv::partysession
