#pragma once

#include "Async/Cancellation.h"
#include "Async/Clock.h"

#include <QCoroTask>

#include <stop_token>

namespace hv {

//! Completes at `deadline` on `clock`; throws `CancelledError` as soon as `token` is stopped (the wake-up is
//! posted by the stop itself, not by a timer, so it needs no time on any clock). A deadline already passed
//! completes at once without suspending. `clock` is used only before suspending, but must outlive the sleep.
QCoro::Task<void> sleepUntil(Clock::TimePoint deadline, std::stop_token token, Clock &clock);

//! `sleepUntil(clock.now() + d, token, clock)`.
QCoro::Task<void> sleepFor(Clock::Duration d, std::stop_token token, Clock &clock);

} // namespace hv
