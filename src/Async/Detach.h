#pragma once

#include "Async/Cancellation.h"

#include <QCoroTask>

#include <exception>

namespace hv {

namespace detail {

// Logs `error` on lcAsync unless it is a CancelledError. `what` names the owner of the failed task.
void logEscaped(const std::exception_ptr &error, const char *what) noexcept;

template <typename T> QCoro::Task<void> runDetached(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        logEscaped(std::current_exception(), "detached task");
    }
}

} // namespace detail

//! Lets `task` run to its end without an owner. Its frame stays alive until it finishes (QCoro frees it then);
//! its result is discarded; an escaping exception is logged (a `CancelledError` is dropped quietly).
//! A task that never finishes leaks: give long-lived work a stop token, or use `TaskHandle`.
template <typename T> void detach(QCoro::Task<T> task)
{
    // Dropping the runner's Task is what keeps it alive: QCoro destroys a suspended frame only when it finishes.
    detail::runDetached(std::move(task));
}

} // namespace hv
