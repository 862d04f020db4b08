#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/Identifier.h"
#include "DesignSystem/KeyedListModel.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qqmlintegration.h>

#include <optional>
#include <stop_token>

namespace hv {

class ArcadeStore;

//! "Play again", for players; off while a request is out.
struct ArcadePodiumActions
{
    Q_GADGET
    QML_VALUE_TYPE(arcadePodiumActions)

    Q_PROPERTY(bool playAgainVisible MEMBER playAgainVisible)
    Q_PROPERTY(bool playAgainEnabled MEMBER playAgainEnabled)

public:
    bool playAgainVisible = false;
    bool playAgainEnabled = false;

    bool operator==(const ArcadePodiumActions &) const = default;
};

//! The final standings of an arcade game: the steps (second, first, third), the places from the fourth on,
//! "Play again" for players, and a 1.8 s celebration each time the podium comes on screen (none with reduce
//! motion).
class ArcadePodiumModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    //! Left to right: key (the user), place, name, avatarName, scoreText, blockHeight, crown.
    Q_PROPERTY(hv::KeyedListModel *columns READ columns CONSTANT FINAL)
    //! From the fourth on: key (the user), place, name, score.
    Q_PROPERTY(hv::KeyedListModel *otherPlaces READ otherPlaces CONSTANT FINAL)
    Q_PROPERTY(hv::ArcadePodiumActions actions READ actions NOTIFY actionsChanged FINAL)
    Q_PROPERTY(bool celebrating READ celebrating NOTIFY celebratingChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kCelebration{1800};

    ArcadePodiumModel(ArcadeStore &store, Clock &clock, QObject *parent = nullptr);

    KeyedListModel *columns() const { return m_columns; }
    KeyedListModel *otherPlaces() const { return m_otherPlaces; }
    const ArcadePodiumActions &actions() const { return m_actions; }
    bool playAgainVisible() const { return m_actions.playAgainVisible; }
    bool playAgainEnabled() const { return m_actions.playAgainEnabled; }
    bool celebrating() const { return m_celebrating; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    //! The score strip's rows in ranking order: key (the user), name, score, own, highlighted.
    static QList<QVariantMap> scoreStrip(const QList<ArcadeGameDTO::Player> &players,
                                         const UserID &viewer,
                                         const std::optional<UserID> &highlight);

    //! The podium came on screen: the celebration runs unless motion is reduced.
    Q_INVOKABLE void appear();
    //! The podium left the screen: a running celebration ends.
    Q_INVOKABLE void disappear();
    //! A new game of the same kind.
    Q_INVOKABLE void playAgain();

Q_SIGNALS:
    void actionsChanged();
    void celebratingChanged();
    void reduceMotionChanged();

private:
    QString displayName(const ArcadeGameDTO::Player &player) const;
    void rebuild();
    void setCelebrating(bool celebrating);
    static QCoro::Task<void> celebrate(QPointer<ArcadePodiumModel> self, std::stop_token token);

    QPointer<ArcadeStore> m_store;
    Clock &m_clock;
    bool m_celebrating = false;
    bool m_reduceMotion = false;
    TaskHandle m_celebration;
    KeyedListModel *m_columns;
    KeyedListModel *m_otherPlaces;
    ArcadePodiumActions m_actions;
};

} // namespace hv
