#pragma once

#include "Async/PoolWork.h"

#include <QCoroTask>

#include <QThreadPool>

#include <type_traits>

namespace hv::photos {

//! Where heavy photo work runs: decoding and exports the user waits for, or thumbnails nobody waits on.
enum class WorkPriority { UserInitiated, Utility };

QThreadPool &workPool(WorkPriority priority);

//! Runs `work` on a pool thread, detached from the caller (no cancellation reaches it), and resumes the caller on
//! its own thread with the result or the exception.
template <typename Work, typename T = std::invoke_result_t<Work &>>
QCoro::Task<T> runDetached(WorkPriority priority, Work work)
{
    return runOnPool(workPool(priority), std::move(work));
}

} // namespace hv::photos
