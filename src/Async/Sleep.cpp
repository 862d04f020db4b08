/*
 * Turns a clock's timer callback into something a coroutine can await; the timer and the stop
 * token race to wake it.
 */
#include "Async/Sleep.h"

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

namespace hv {

// The clock outlives every task that waits on it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<void> sleepUntil(Clock::TimePoint deadline, std::stop_token token, Clock &clock)
{
    // Tested before the deadline, so a stopped token throws even when the deadline has passed.
    throwIfCancelled(token);
    if (deadline <= clock.now()) {
        co_return;
    }
    auto wakeup = std::make_shared<detail::Wakeup>();
    // The handle stays in the frame because destroying it cancels the timer, as happens when the
    // stop wins.
    const auto timer = clock.schedule(deadline, [wakeup] {
        wakeup->wake(detail::WakeReason::Woken);
    });
    detail::WakeupAwaiter awaiter(wakeup, token);
    const auto reason = co_await awaiter;
    if (reason == detail::WakeReason::Stopped) {
        throw CancelledError();
    }
}

QCoro::Task<void> sleepFor(Clock::Duration d, std::stop_token token, Clock &clock)
{
    return sleepUntil(clock.now() + d, std::move(token), clock);
}

} // namespace hv
