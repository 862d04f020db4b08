#pragma once

#include "Async/Clock.h"
#include "Features/Arcade/GameKit.h"

#include <QCoroTask>

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! A game store's estimate of the server's clock, taken from the states of its party (unless the channel measured
//! it), and the one nudge the store owes at the next event of the game in front. Tells its own change of offset;
//! the panels read their deadlines on it. The arcade's store keeps one, and so does every game store built on the
//! arcade's kit whose states carry the server's time and next event (the drawing game's).
class ArcadeClock final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double offsetMs READ offsetMs NOTIFY offsetMsChanged FINAL)

public:
    ArcadeClock(Clock &clock, GameServerClock::CalibratedOffset calibratedOffset, QObject *parent = nullptr);
    ~ArcadeClock() override;

    //! The clock the store waits on; the panels' timers use it too.
    Clock &clock() const { return m_serverClock.clock(); }
    //! Server clock minus the local wall clock, in milliseconds.
    double offsetMs() const { return m_serverClock.offsetMs(); }
    //! Seconds until `deadlineMs` on the estimated server clock, never negative.
    double secondsLeft(quint64 deadlineMs) const { return m_serverClock.secondsLeft(deadlineMs); }
    //! The estimated server time now, in milliseconds since 1970.
    double serverNowMs() const { return m_serverClock.serverNowMs(); }

    //! The event whose nudge went out last.
    std::optional<quint64> lastNudgedEventMs() const { return m_serverClock.lastNudgedEventMs(); }
    //! Whether a nudge waits for its moment.
    bool nudgePending() const { return m_serverClock.nudgePending(); }

    //! Takes the offset from `game`, made by the server at its `serverNowMs`.
    template <class Game> void calibrate(const Game &game)
    {
        if (m_serverClock.calibrate(game.serverNowMs)) {
            Q_EMIT offsetMsChanged();
        }
    }
    //! Replaces the pending nudge with one for the next event of the game `current` reads (see
    //! GameServerClock::scheduleNudge); `send` sends it, while `store` is still there.
    template <class Game>
    void scheduleNudge(QObject *store,
                       std::function<const std::optional<Game> &()> current,
                       std::function<QCoro::Task<void>(QUuid round, std::stop_token)> send)
    {
        m_serverClock.scheduleNudge<Game>(store, std::move(current), std::move(send));
    }
    void cancelNudge() { m_serverClock.cancelNudge(); }

Q_SIGNALS:
    void offsetMsChanged();

private:
    GameServerClock m_serverClock;
};

} // namespace hv
