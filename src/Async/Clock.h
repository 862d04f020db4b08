#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace hv {

//! A scheduled callback. Destroying the handle cancels the timer (destroy it on the thread that scheduled it).
class TimerHandle
{
public:
    virtual ~TimerHandle() = default;
    //! Cancels the timer if it has not fired yet; the callback will not run.
    virtual void cancel() = 0;
};

//! The injectable source of time: `SystemClock` in the app, `VirtualClock` in tests.
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;
    //! Monotonic time: only differences mean something.
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    //! Wall-clock time (UTC), for timestamps shown or sent; never for measuring intervals.
    using WallTime = std::chrono::time_point<std::chrono::system_clock, Duration>;

    virtual ~Clock() = default;

    //! Monotonic now.
    virtual TimePoint now() const = 0;
    //! Wall-clock now.
    virtual WallTime wallNow() const = 0;
    //! Runs `callback` once at (not before) `deadline`, on the calling thread's event loop, unless cancelled first.
    //! The callback may destroy the handle. The returned handle must be kept: destroying it cancels the timer.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> schedule(TimePoint deadline, std::function<void()> callback) = 0;
};

} // namespace hv
