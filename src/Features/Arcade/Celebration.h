#pragma once

#include "Async/Clock.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>

#include <functional>
#include <stop_token>

namespace hv::arcade {

//! Shows a celebration for `length` on `clock`: `show(true)`, then `show(false)` when the time is up or the run
//! is stopped (its screen went away), as long as `owner` still exists.
QCoro::Task<void> celebrateFor(QPointer<QObject> owner,
                               std::function<void(bool)> show,
                               Clock &clock,
                               Clock::Duration length,
                               std::stop_token token);

} // namespace hv::arcade
