#pragma once

#include "Async/Cancellation.h"
#include "Async/OneShot.h"

#include <QCoroTask>

#include <QThreadPool>

#include <exception>
#include <memory>
#include <stop_token>
#include <type_traits>

namespace hv {

//! Runs `work` on a thread of `pool` and resumes the caller on its own thread with the result or the exception.
//!
//! A stop of `stop` before the result has come resumes the caller at once with `CancelledError`. Work not yet
//! begun is then skipped; work already running is not interrupted: it ends on the pool thread, which drops its
//! result and everything `work` captured, so nothing of the caller is touched after the stop. The pool must wait for
//! its jobs before the application goes (Qt's global pool does), so that no result is handed to an event loop that has
//! ended.
template <typename Work, typename T = std::invoke_result_t<Work &>>
QCoro::Task<T> runOnPool(QThreadPool &pool, Work work, std::stop_token stop = {})
{
    auto result = std::make_shared<OneShot<T>>();
    pool.start([result, stop, work = std::move(work)]() mutable {
        if (stop.stop_requested()) {
            result->fail(std::make_exception_ptr(CancelledError()));
            return;
        }
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                result->resolve();
            } else {
                result->resolve(work());
            }
        } catch (...) {
            result->fail(std::current_exception());
        }
    });
    // Not a coroutine: the task returned holds only the outcome, and no reference to the pool outlives this call.
    return result->wait(std::move(stop));
}

} // namespace hv
