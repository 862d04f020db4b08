#include "Features/Arcade/GameKit.h"

#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/Logging.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"

#include <algorithm>

namespace hv::arcade {

QString unreachableSentence()
{
    return FailureText::sentence(Failure::notConnected(), FailureText::Teller::Games);
}

QString failureSentence(const std::exception_ptr &error)
{
    return FailureText::sentence(error, FailureText::Teller::Games);
}

Clock::Duration nudgeDelay(double remainingMs)
{
    // A time that is not a number, or one further than nanoseconds can count, comes from a broken server or clock;
    // converted as it is, it would make the wait undefined (in practice, a nudge at once and again).
    constexpr double longest = std::chrono::duration<double, std::milli>(kLongestNudgeWait).count();
    const double bounded = remainingMs > 0.0 ? std::min(remainingMs, longest) : 0.0;
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double, std::milli>(bounded)) + kNudgeLag;
}

QCoro::Task<void> nudgeWhenDue(QPointer<QObject> store,
                               // The store's clock outlives every nudge that waits on it.
                               // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                               Clock &clock,
                               Clock::Duration delay,
                               std::function<bool()> stillDue,
                               std::function<void()> markSent,
                               std::function<QCoro::Task<void>(std::stop_token)> send,
                               std::stop_token token)
{
    if (!store) {
        co_return;
    }
    // A cancelled sleep throws CancelledError, which ends this run quietly.
    co_await sleepFor(delay, token, clock);
    if (!store || token.stop_requested() || !stillDue()) {
        co_return;
    }
    markSent();
    try {
        co_await send(token);
    } catch (const CancelledError &) {
        throw;
    } catch (const std::exception &error) {
        qCDebug(lcArcade) << "nudge failed:" << error.what();
    }
}

} // namespace hv::arcade

namespace hv {

bool gameStateFits(const char *game, std::initializer_list<GameStateList> lists)
{
    for (const GameStateList &list : lists) {
        if (list.size > list.limit) {
            qCWarning(lcArcade,
                      "refused a %s state: its %s hold %lld rows, at most %lld fit a party",
                      game,
                      list.name,
                      static_cast<long long>(list.size),
                      static_cast<long long>(list.limit));
            return false;
        }
    }
    return true;
}

// ---- the busy gate -------------------------------------------------------------------------------------------

GameStoreBase::GameStoreBase(QObject *parent)
    : QObject(parent)
{ }

GameStoreBase::~GameStoreBase()
{
    m_lifetime.request_stop();
}

void GameStoreBase::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &GameStoreBase::busyChanged);
}

void GameStoreBase::setLastError(std::optional<QString> sentence)
{
    hv::setNotifying(m_lastError, std::move(sentence), this, &GameStoreBase::lastErrorChanged);
}

// ---- the server clock and the nudge --------------------------------------------------------------------------

GameServerClock::GameServerClock(Clock &clock, CalibratedOffset calibratedOffset)
    : m_clock(clock)
    , m_calibratedOffset(std::move(calibratedOffset))
{ }

double GameServerClock::wallNowMs() const
{
    return std::chrono::duration<double, std::milli>(m_clock.wallNow().time_since_epoch()).count();
}

double GameServerClock::secondsLeft(quint64 deadlineMs) const
{
    return std::max(0.0, (static_cast<double>(deadlineMs) - serverNowMs()) / 1000.0);
}

bool GameServerClock::calibrate(quint64 stateServerNowMs)
{
    // A state can be replayed to a late subscriber long after it was made, and its server time then says nothing
    // about the server's clock now. The channel's own measurement from its round trips is not fooled by that, so
    // it wins whenever there is one.
    const std::optional<double> calibrated = m_calibratedOffset ? m_calibratedOffset() : std::nullopt;
    const double offset = calibrated ? *calibrated : static_cast<double>(stateServerNowMs) - wallNowMs();
    return std::exchange(m_offsetMs, offset) != offset;
}

void GameServerClock::startNudge(QPointer<QObject> store,
                                 quint64 event,
                                 QUuid round,
                                 std::function<bool()> stillDue,
                                 std::function<QCoro::Task<void>(QUuid, std::stop_token)> send)
{
    const auto delay = arcade::nudgeDelay(static_cast<double>(event) - serverNowMs());
    m_nudge.start([this, store, delay, event, round, stillDue = std::move(stillDue), send = std::move(send)](
                      std::stop_token token) {
        // The clock is a member of the store: `store` still being there means so is this.
        return arcade::nudgeWhenDue(
            store,
            m_clock,
            delay,
            stillDue,
            [this, event] {
                m_lastNudgedEventMs = event;
            },
            [send, round](std::stop_token stop) {
                return send(round, std::move(stop));
            },
            std::move(token));
    });
}

} // namespace hv

#include "moc_GameKit.cpp"
