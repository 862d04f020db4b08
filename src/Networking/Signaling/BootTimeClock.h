#pragma once

#include "Async/Clock.h"

namespace hv {

//! A clock that keeps counting while the machine sleeps (Linux CLOCK_BOOTTIME). Timeouts of the signaling channel
//! run on it, so that after a resume from suspend a hello wait, a request timeout or a backoff delay that has run
//! out fires at once instead of waiting out the remainder it had when the machine went to sleep. Timers are
//! timerfds watched by the calling thread's event loop.
class BootTimeClock final : public Clock
{
public:
    TimePoint now() const override;
    WallTime wallNow() const override;
    [[nodiscard]] std::unique_ptr<TimerHandle> schedule(TimePoint deadline, std::function<void()> callback) override;
};

} // namespace hv
