#pragma once

#include "Async/Clock.h"

namespace hv {

//! The real clock: `std::chrono::steady_clock` and `system_clock`; timers are precise Qt timers on the calling
//! thread's event loop (millisecond resolution, rounded up so they never fire early).
class SystemClock final : public Clock
{
public:
    TimePoint now() const override;
    WallTime wallNow() const override;
    [[nodiscard]] std::unique_ptr<TimerHandle> schedule(TimePoint deadline, std::function<void()> callback) override;
};

} // namespace hv
