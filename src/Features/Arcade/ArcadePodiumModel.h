#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/Identifier.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <qqmlintegration.h>

#include <optional>
#include <stop_token>

namespace hv {

class ArcadeStore;

//! The final standings of an arcade game: the steps (second, first, third), the places from the fourth on,
//! "Play again" for players, and a 1.8 s celebration each time the podium comes on screen (none with reduce
//! motion).
class ArcadePodiumModel final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the arcade's host")
    Q_PROPERTY(QVariantList columns READ columns NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList otherPlaces READ otherPlaces NOTIFY changed FINAL)
    Q_PROPERTY(bool playAgainVisible READ playAgainVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool playAgainEnabled READ playAgainEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool celebrating READ celebrating NOTIFY celebratingChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kCelebration{1800};

    ArcadePodiumModel(ArcadeStore &store, Clock &clock, QObject *parent = nullptr);

    //! Left to right: {place, name, avatarName, scoreText, blockHeight, crown}.
    QVariantList columns() const;
    //! From the fourth on: {place, name, score}.
    QVariantList otherPlaces() const;
    bool playAgainVisible() const;
    bool playAgainEnabled() const;
    bool celebrating() const { return m_celebrating; }
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    //! The score strip's chips in ranking order: {userId, name, score, own, highlighted}.
    static QVariantList scoreStrip(const QList<ArcadeGameDTO::Player> &players,
                                   const UserID &viewer,
                                   const std::optional<UserID> &highlight);

    //! The podium came on screen: the celebration runs unless motion is reduced.
    Q_INVOKABLE void appear();
    //! The podium left the screen: a running celebration ends.
    Q_INVOKABLE void disappear();
    //! A new game of the same kind.
    Q_INVOKABLE void playAgain();

Q_SIGNALS:
    void changed();
    void celebratingChanged();
    void reduceMotionChanged();

private:
    QString displayName(const ArcadeGameDTO::Player &player) const;
    void setCelebrating(bool celebrating);
    static QCoro::Task<void> celebrate(QPointer<ArcadePodiumModel> self, std::stop_token token);

    QPointer<ArcadeStore> m_store;
    Clock &m_clock;
    bool m_celebrating = false;
    bool m_reduceMotion = false;
    TaskHandle m_celebration;
};

} // namespace hv
