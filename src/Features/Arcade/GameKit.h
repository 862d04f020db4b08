#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Cancellation.h"
#include "Async/Clock.h"
#include "Async/Settled.h"
#include "Async/TaskHandle.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <utility>

// What the party games' stores share: the busy gate and its one sentence, the loop over a game feed, the
// estimate of the server's clock and the nudge that tells the server an event is due. Each store keeps only its
// requests and the rules of its payload.

namespace hv {

namespace arcade {

//! How long after a game's next event, on the estimated server clock, a player's client nudges the server.
constexpr std::chrono::milliseconds kNudgeLag{400};

//! The sentence a game store shows for a failed request: the back end's own refusal as it was sent, and
//! "Can't reach the party right now." for anything else (not connected, timed out, a bad reply, a lost socket).
QString failureSentence(const std::exception_ptr &error);
QString unreachableSentence();

//! The longest a nudge waits for its event: a game's events lie minutes ahead, so one further off is nudged then.
constexpr std::chrono::hours kLongestNudgeWait{24};

//! The wait before nudging an event `remainingMs` away on the server's clock: the lag after it, or after now
//! for an event already past (or a time that is not a number); at most `kLongestNudgeWait` and the lag.
Clock::Duration nudgeDelay(double remainingMs);

//! Sleeps `delay`, then sends the nudge when the store still exists and `stillDue` says its game still waits
//! for that event; `markSent` runs just before the send, so an event is nudged once even when the send fails.
//! A failed nudge is only logged; a stopped one ends quietly.
QCoro::Task<void> nudgeWhenDue(QPointer<QObject> store,
                               Clock &clock,
                               Clock::Duration delay,
                               std::function<bool()> stillDue,
                               std::function<void()> markSent,
                               std::function<QCoro::Task<void>(std::stop_token)> send,
                               std::stop_token token);

//! Awaits `request` and drops its reply, for the requests whose state comes back through the feed.
template <class Reply> QCoro::Task<void> discardReply(QCoro::Task<Reply> request)
{
    co_await std::move(request);
}

inline QCoro::Task<void> nothingToDo()
{
    co_return;
}

} // namespace arcade

//! What a party can hold, for the lists a game state carries. A state with a longer list comes from a broken or
//! hostile server and is refused whole: the store keeps the state it had.
struct GameStateLimits
{
    //! Lists of one row per member at most: players and their scores, answers given, votes, statuses, awards.
    static constexpr qsizetype kMembers = 64;
    //! A question's options, a prompt's entries, a drawer's word choices.
    static constexpr qsizetype kChoices = 64;
    //! A turn's guess feed and the words of a heads-up turn.
    static constexpr qsizetype kFeedRows = 500;
};

//! One list of a received game state: its name for the log, its length and its bound.
struct GameStateList
{
    const char *name;
    qsizetype size;
    qsizetype limit;
};

//! Whether every list of a `game` state is within its bound; the first one past it is logged.
bool gameStateFits(const char *game, std::initializer_list<GameStateList> lists);

//! The part of a game store every game shares: the busy gate, the sentence of the last failed request, the
//! loop over the game's feed, and the lifetime that stops requests in flight when the store goes. Main thread
//! only, like every task it runs.
class GameStoreBase : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged FINAL)

public:
    ~GameStoreBase() override;

    bool busy() const { return m_busy; }
    //! Empty when the last request did not fail.
    QString lastError() const { return m_lastError.value_or(QString()); }
    const std::optional<QString> &lastErrorSentence() const { return m_lastError; }

Q_SIGNALS:
    void busyChanged();
    void lastErrorChanged();

protected:
    explicit GameStoreBase(QObject *parent = nullptr);

    //! Stopped when the store goes, so that requests in flight stop touching it.
    std::stop_token lifetime() const { return m_lifetime.get_token(); }

    //! Runs the request `make()` starts behind the busy gate: nothing while another runs; the error clears when
    //! it starts, and a failure ends up in `lastError`. `applyReply` takes the reply of one that succeeded.
    template <class Make, class Apply> QCoro::Task<void> gated(Make make, Apply applyReply)
    {
        if (m_busy) {
            co_return;
        }
        QPointer<GameStoreBase> self(this);
        setBusy(true);
        setLastError(std::nullopt);
        auto request = make();
        auto reply = co_await settled(request);
        if (!self) {
            co_return;
        }
        if (reply) {
            applyReply(std::move(reply).value());
        } else {
            setLastError(arcade::failureSentence(reply.failure()));
        }
        setBusy(false);
    }

    //! The same without the gate, for what a player may send while a request is in flight (actions, guesses);
    //! the reply is dropped.
    template <class Make> QCoro::Task<void> ungated(Make make)
    {
        QPointer<GameStoreBase> self(this);
        setLastError(std::nullopt);
        auto request = make();
        const auto sent = co_await settled(request);
        if (self && !sent) {
            setLastError(arcade::failureSentence(sent.failure()));
        }
    }

    //! Hands each element of `feed` to `apply` until the feed ends, `token` stops or the store goes. Returns
    //! whether the store is still there, so the caller may stop what the feed started.
    template <class Signal, class Apply>
    QCoro::Task<bool> follow(AsyncChannel<Signal> feed, std::stop_token token, Apply apply)
    {
        QPointer<GameStoreBase> self(this);
        try {
            while (auto signal = co_await feed.next(token)) {
                if (!self || token.stop_requested()) {
                    break;
                }
                apply(std::move(*signal));
            }
        } catch (const CancelledError &) {
            // Leaving the hang's screen ends the observation.
        }
        co_return !self.isNull();
    }

    void setLastError(std::optional<QString> sentence);

private:
    void setBusy(bool busy);

    bool m_busy = false;
    std::optional<QString> m_lastError;
    std::stop_source m_lifetime;
};

//! The server's clock as a game store estimates it, and the nudge that tells the server its game's next event
//! is due once that moment has passed there by `kNudgeLag`. A member of its store, which it never outlives.
class GameServerClock
{
public:
    //! Milliseconds to add to the local wall clock to read the server's, as the channel measured it from its own
    //! round trips; none while it has no measurement.
    using CalibratedOffset = std::function<std::optional<double>()>;

    GameServerClock(Clock &clock, CalibratedOffset calibratedOffset);

    Clock &clock() const { return m_clock; }
    //! Server clock minus the local wall clock, in milliseconds.
    double offsetMs() const { return m_offsetMs; }
    double wallNowMs() const;
    //! The estimated server time now, in milliseconds since 1970.
    double serverNowMs() const { return wallNowMs() + m_offsetMs; }
    //! Seconds until `deadlineMs` on the estimated server clock, never negative.
    double secondsLeft(quint64 deadlineMs) const;

    //! Takes the offset from a state the server made at `stateServerNowMs`, unless the channel measured it;
    //! returns whether it changed.
    bool calibrate(quint64 stateServerNowMs);

    //! The event whose nudge went out last.
    std::optional<quint64> lastNudgedEventMs() const { return m_lastNudgedEventMs; }
    //! Whether a nudge waits for its moment.
    bool nudgePending() const { return !m_nudge.isFinished() && !m_nudge.token().stop_requested(); }
    void cancelNudge() { m_nudge.cancel(); }

    //! Replaces the pending nudge with one for the next event of the game `current` reads, when the viewer
    //! plays and that event was not nudged yet. When the moment comes the nudge goes out only if the store is
    //! still there and its game still waits for the same event of the same round; `send` sends it.
    template <class Game>
    void scheduleNudge(QObject *store,
                       std::function<const std::optional<Game> &()> current,
                       std::function<QCoro::Task<void>(QUuid round, std::stop_token)> send)
    {
        m_nudge.cancel();
        const std::optional<Game> &game = current();
        if (!game || !game->youArePlayer || !game->nextEventMs || m_lastNudgedEventMs == game->nextEventMs) {
            return;
        }
        const quint64 event = *game->nextEventMs;
        const QUuid round = game->roundID;
        auto stillDue = [current, round, event] {
            const std::optional<Game> &now = current();
            return now && now->roundID == round && now->nextEventMs == event;
        };
        startNudge(QPointer<QObject>(store), event, round, std::move(stillDue), std::move(send));
    }

private:
    void startNudge(QPointer<QObject> store,
                    quint64 event,
                    QUuid round,
                    std::function<bool()> stillDue,
                    std::function<QCoro::Task<void>(QUuid, std::stop_token)> send);

    Clock &m_clock;
    const CalibratedOffset m_calibratedOffset;
    double m_offsetMs = 0;
    std::optional<quint64> m_lastNudgedEventMs;
    TaskHandle m_nudge;
};

} // namespace hv
