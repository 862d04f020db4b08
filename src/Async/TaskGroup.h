#pragma once

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <concepts>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>

namespace hv {

namespace detail {

struct TaskGroupState;
using ChildFactory = std::function<QCoro::Task<void>(std::stop_token)>;

} // namespace detail

//! Children run with bounded concurrency under one stop source; `wait()` collects them.
//!
//! On the first failure (any exception but a `CancelledError` caused by the group's own stop) the group stops
//! the other children and drops the queued ones, waits for every running child to end, then `wait()` rethrows
//! that first failure. Use from one thread (the owner's).
class TaskGroup
{
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    //! At most `maxConcurrent` children run at a time (at least one); the rest wait in order.
    explicit TaskGroup(std::size_t maxConcurrent = kUnlimited);
    //! Stops the children and drops the queued ones; running children end in the background.
    ~TaskGroup();
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;

    //! Starts `fn(groupToken)` now (it runs until its first suspension inside this call) when below the limit,
    //! otherwise queues it. Ignored once the group has stopped. `fn` is copied and must not be a coroutine
    //! lambda with captures (GCC 12).
    template <typename F>
    requires std::invocable<F &, std::stop_token> && std::same_as<std::invoke_result_t<F &, std::stop_token>,
                                                                  QCoro::Task<void>>
    void add(F fn) { addFactory(detail::ChildFactory(std::move(fn))); }

    //! Completes when no child is running or queued. Rethrows the first failure if there was one; throws
    //! `CancelledError` if the group was stopped by `cancel()` or by `token` (a stop of `token` stops the group,
    //! and the wait still lasts until the running children have ended). One waiter at a time.
    QCoro::Task<void> wait(std::stop_token token = {});

    //! Stops the running children and drops the queued ones.
    void cancel();

    //! The token handed to the children.
    std::stop_token token() const;
    //! Children started and not yet ended.
    std::size_t running() const;
    //! Children waiting for a free slot.
    std::size_t queued() const;

private:
    void addFactory(detail::ChildFactory factory);

    std::shared_ptr<detail::TaskGroupState> m_state;
};

} // namespace hv
