#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/GameKinds.h"
#include "Features/Arcade/GamePickerModel.h"
#include "Features/PartySession/PropertyChanges.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace hv::partysession {

//! One game store of the in-call screen, as the screen drives it: made for the current party, followed while that
//! party stays current, started from the picker, and shown on the game stage while it holds a game. Each game
//! family (the arcade, the drawing game, the imposter game) has its own.
class GameStoreHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the composition for each party")
    //! The name the stage knows this store's panel by: "arcade", "drawing" or "imposter".
    Q_PROPERTY(QString stageKind READ stageKind CONSTANT FINAL)
    //! The store the panel follows.
    Q_PROPERTY(QObject *store READ storeObject CONSTANT FINAL)

public:
    using QObject::QObject;

    virtual QString stageKind() const = 0;
    //! When two games run at once the lower value takes the stage (drawing, then imposter, then arcade).
    virtual int stagePriority() const = 0;
    //! Whether the picker's `kind` is started in this store.
    virtual bool starts(PartyGameKind kind) const = 0;
    //! Follows the party's game feed until `token` stops.
    virtual QCoro::Task<void> observe(std::stop_token token) = 0;
    //! Starts `kind`; a failure ends up in `lastError`.
    virtual QCoro::Task<void> start(PartyGameKind kind) = 0;
    virtual bool hasGame() const = 0;
    virtual bool busy() const = 0;
    //! Empty when the last request did not fail.
    virtual QString lastError() const = 0;
    //! The symbol of the "Game ongoing" pill while this store's game runs.
    virtual QString activeSymbol() const = 0;
    virtual QObject *storeObject() = 0;

Q_SIGNALS:
    //! The game, the busy flag or the error changed.
    void changed();
    //! A moment came that brings the game forward: a new round, or one that waits for the viewer.
    void wantsStage();
};

//! Makes one game family's store for a party. The composition hands the screen one maker per family.
using GameStoreMaker = std::function<std::unique_ptr<GameStoreHost>(const PartyID &party)>;

//! The arcade's store as the screen drives it. It asks for the stage when a new round starts and at each new
//! moment that waits for the viewer (the guesser's turn to get ready, a vote, the psychic's clue).
class ArcadeGameHost final : public GameStoreHost
{
    Q_OBJECT

public:
    ArcadeGameHost(PartyID party,
                   UserID viewer,
                   ArcadeSignaling &signaling,
                   std::shared_ptr<Clock> clock,
                   ArcadeStore::CalibratedOffset calibratedOffset,
                   QObject *parent = nullptr);

    QString stageKind() const override;
    int stagePriority() const override { return 2; }
    bool starts(PartyGameKind kind) const override;
    QCoro::Task<void> observe(std::stop_token token) override;
    QCoro::Task<void> start(PartyGameKind kind) override;
    bool hasGame() const override { return m_store.hasGame(); }
    bool busy() const override { return m_store.busy(); }
    QString lastError() const override { return m_store.lastError(); }
    QString activeSymbol() const override;
    QObject *storeObject() override { return &m_store; }
    ArcadeStore &store() { return m_store; }

    //! The moment at which the viewer must act in `game`, or none: "headsup-<turn>" for the guesser getting
    //! ready, "quip-vote-<prompt>" while voting, "wavelength-<turn>" for the psychic's clue.
    static std::optional<QString> attentionKey(const std::optional<ArcadeGameDTO> &game, const UserID &viewer);

private:
    void follow();

    std::shared_ptr<Clock> m_clock; // before the store, which uses it
    ArcadeStore m_store;
    std::optional<QUuid> m_round;
    std::optional<QString> m_attention;
};

//! A maker of arcade stores over the user's signaling channel.
GameStoreMaker arcadeGameMaker(UserID viewer,
                               ArcadeSignaling &signaling,
                               std::shared_ptr<Clock> clock,
                               ArcadeStore::CalibratedOffset calibratedOffset = {});

//! The game side of the in-call screen: one store per game family for the current party, the picker, and which
//! panel the game stage shows. Stores are made afresh when the party changes and dropped without one; each is
//! followed by its own task. A hidden game panel comes back when a store asks for the stage. Main thread only;
//! each property notifies its own change, and only a real one.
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
    //! The game error notice: the first store's error, in stage order; empty for none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(QString activeGameSymbol READ activeGameSymbol NOTIFY activeGameSymbolChanged FINAL)
    //! The store whose panel the game stage shows; null when none does.
    Q_PROPERTY(hv::partysession::GameStoreHost *stageGame READ stageGame NOTIFY stageGameChanged FINAL)
    //! The picker is on the game stage.
    Q_PROPERTY(bool showsPicker READ showsPicker NOTIFY showsPickerChanged FINAL)
    //! The "Game ongoing" pill (the screen also hides it while the chat is open).
    Q_PROPERTY(bool showsOngoingPill READ showsOngoingPill NOTIFY showsOngoingPillChanged FINAL)
    Q_PROPERTY(hv::GamePickerModel *picker READ picker CONSTANT FINAL)

public:
    explicit GameSurfaces(std::vector<GameStoreMaker> makers, QObject *parent = nullptr);
    ~GameSurfaces() override;

    //! The current party: a new one gets new stores, which hold no game until their first state; none drops them.
    void setParty(const std::optional<PartyID> &party);
    //! How many are in the call, for the picker.
    void setPlayerCount(int count);

    bool showGamePicker() const { return m_showGamePicker; }
    bool showGameSurface() const { return m_showGameSurface; }
    bool isGameActive() const;
    bool hasStores() const;
    bool busy() const;
    QString errorText() const;
    QString activeGameSymbol() const;
    GameStoreHost *stageGame() const;
    bool showsPicker() const { return !stageGame() && m_showGamePicker && hasStores(); }
    bool showsOngoingPill() const { return isGameActive() && !m_showGameSurface; }
    //! Whether the game stage has something to show: a game whose panel is up, or the picker.
    bool takesStage() const { return (isGameActive() && m_showGameSurface) || m_showGamePicker; }
    GamePickerModel *picker() { return &m_picker; }
    //! The store of `stageKind`, if the party has one.
    GameStoreHost *host(const QString &stageKind) const;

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
    void errorTextChanged();
    void activeGameSymbolChanged();
    void stageGameChanged();
    void showsPickerChanged();
    void showsOngoingPillChanged();
    //! Anything above changed: the screen derives its stage from it.
    void changed();

private:
    struct Running
    {
        std::unique_ptr<GameStoreHost> host;
        TaskHandle observing; // after the host: stopped first
    };

    void publish();
    static QCoro::Task<void> runStart(QPointer<GameStoreHost> host, PartyGameKind kind);

    std::vector<GameStoreMaker> m_makers;
    GamePickerModel m_picker;
    std::optional<PartyID> m_party;
    std::vector<std::unique_ptr<Running>> m_running; // in stage order
    bool m_showGamePicker = false;
    bool m_showGameSurface = true;
    PropertyChanges m_published;
    bool m_publishing = false;
    bool m_publishAgain = false;
};

} // namespace hv::partysession
