#pragma once

#include "Async/OneShot.h"

#include <QCoroTask>

#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace hv::photos {

//! Where heavy photo work runs: decoding and exports the user waits for, or thumbnails nobody waits on.
enum class WorkPriority { UserInitiated, Utility };

QThreadPool &workPool(WorkPriority priority);

//! Runs `work` on a pool thread, detached from the caller (no cancellation reaches it), and resumes the caller on
//! its own thread with the result or the exception.
template <typename Work, typename T = std::invoke_result_t<Work>>
QCoro::Task<T> runDetached(WorkPriority priority, Work work)
{
    auto result = std::make_shared<OneShot<T>>();
    workPool(priority).start([result, work = std::move(work)]() mutable {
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
    auto waiting = result->wait();
    co_return co_await std::move(waiting);
}

} // namespace hv::photos
