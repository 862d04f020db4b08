#include "Features/Arcade/GameRequests.h"

#include "Async/Cancellation.h"
#include "Async/Sleep.h"
#include "Features/Arcade/Logging.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <QCoreApplication>

#include <algorithm>

namespace hv::arcade {

QString unreachableSentence()
{
    return QCoreApplication::translate("hv::ArcadeStore", "Can't reach the party right now.");
}

QString failureSentence(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SignalingFailure &failure) {
        if (failure.kind() == SignalingFailure::Kind::Server) {
            return failure.message();
        }
    } catch (...) {
        // Not connected, timed out, a bad reply, a lost socket, or a request stopped with the store.
    }
    return unreachableSentence();
}

Clock::Duration nudgeDelay(double remainingMs)
{
    return std::chrono::duration_cast<Clock::Duration>(
               std::chrono::duration<double, std::milli>(std::max(0.0, remainingMs)))
           + kNudgeLag;
}

QCoro::Task<void> nudgeWhenDue(QPointer<QObject> store,
                               // The clock outlives every task that waits on it.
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
