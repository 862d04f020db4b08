/*
 * Runs child coroutines under a concurrency limit and reports how the whole set ended. A child is
 * either started at once or queued; when it ends, its supervisor passes the slot to the next
 * queued child or, if none is left running, wakes the waiter. The state is shared with the
 * supervisors and the wait, so these can outlive the group object. The mutex guards the
 * bookkeeping and is released before children are started, the waiter is woken or a stop is
 * requested, since these can run other code that takes it again.
 */
#include "Async/TaskGroup.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"

#include <algorithm>

namespace hv {

namespace detail {

struct TaskGroupState
{
    // A limit of 0 becomes 1; otherwise each child would be queued with no running child to start
    // it.
    explicit TaskGroupState(std::size_t maxConcurrent)
        : maxConcurrent(std::max<std::size_t>(maxConcurrent, 1))
    { }

    const std::size_t maxConcurrent;
    std::stop_source source;
    mutable std::mutex mutex;
    // Slots taken, including one reserved for a child whose factory has not been called yet.
    std::size_t running = 0;
    std::deque<ChildFactory> queue;
    std::exception_ptr firstFailure;
    // Set by cancel() or by the token given to wait(), not by a failure, so that the wait can tell
    // which of the two stopped the group.
    bool stoppedByOwner = false;
    bool abandoned = false; // the TaskGroup object is gone: failures are logged, not reported
    std::shared_ptr<Wakeup> waiter;
};

namespace {

void startChild(const std::shared_ptr<TaskGroupState> &state, ChildFactory factory);

// Keeps the first failure and stops the group on it. A CancelledError thrown while the group has
// not been stopped counts as a failure too.
void recordFailure(const std::shared_ptr<TaskGroupState> &state, std::exception_ptr error)
{
    bool stopNow = false;
    {
        std::lock_guard lock(state->mutex);
        // A CancelledError after the group's own stop is the child obeying it, not a failure.
        if (isCancellation(error) && state->source.stop_requested()) {
            return;
        }
        if (!state->firstFailure) {
            state->firstFailure = error;
            // Cleared under the same lock that records the failure, so the childEnded() call that
            // follows finds no queued child to start.
            state->queue.clear();
            stopNow = true;
        }
        if (state->abandoned) {
            logEscaped(error, "task group child");
        }
    }
    // Stop callbacks run inside request_stop() on this thread, so the lock must be gone by now.
    if (stopNow) {
        state->source.request_stop();
    }
}

// Called when a child ends: starts the next queued child, or wakes the waiter when the group is idle.
void childEnded(const std::shared_ptr<TaskGroupState> &state)
{
    ChildFactory next;
    std::shared_ptr<Wakeup> waiter;
    {
        std::lock_guard lock(state->mutex);
        // With a limit of 2, both slots taken and one child queued, the count goes 2, 1, 2 under
        // one lock.
        --state->running;
        if (!state->queue.empty() && !state->source.stop_requested()) {
            next = std::move(state->queue.front());
            state->queue.pop_front();
            ++state->running; // counted here, so the group never looks idle in between
        } else if (state->running == 0) {
            // Taking the waiter out also frees the place for a later wait.
            waiter = std::exchange(state->waiter, nullptr);
        }
    }
    if (next) {
        startChild(state, std::move(next));
    }
    if (waiter) {
        waiter->wake(WakeReason::Woken);
    }
}

// Takes state and child by value, so that its frame owns both. Success and failure both reach
// childEnded(), which must run exactly once per counted child.
QCoro::Task<void> superviseChild(std::shared_ptr<TaskGroupState> state, QCoro::Task<void> child)
{
    try {
        co_await child;
    } catch (...) {
        recordFailure(state, std::current_exception());
    }
    childEnded(state);
}

// The caller has already counted the child in `running`.
void startChild(const std::shared_ptr<TaskGroupState> &state, ChildFactory factory)
{
    QCoro::Task<void> child;
    try {
        child = factory(state->source.get_token());
    } catch (...) {
        // The factory itself threw, so there is no supervisor to give the slot back; it is done
        // here.
        recordFailure(state, std::current_exception());
        childEnded(state);
        return;
    }
    // Dropped on purpose: the supervisor's frame lives until the child ends.
    superviseChild(state, std::move(child));
}

QCoro::Task<void> waitIdle(std::shared_ptr<TaskGroupState> state)
{
    // Tested again after each wake-up, because children may have been added between the wake and
    // the resumption.
    for (;;) {
        auto wakeup = std::make_shared<Wakeup>();
        {
            std::lock_guard lock(state->mutex);
            // After a stop, leftover queued children will not be started, so they do not hold up
            // the wait.
            if (state->running == 0 && (state->queue.empty() || state->source.stop_requested())) {
                state->queue.clear();
                break;
            }
            if (state->waiter) {
                throw std::logic_error("TaskGroup: two concurrent waits");
            }
            state->waiter = wakeup;
        }
        // The empty stop token means only the last child's end wakes this wait; a stop alone does
        // not cut it short.
        WakeupAwaiter awaiter(wakeup, std::stop_token());
        co_await awaiter;
    }
}

} // namespace

} // namespace detail

TaskGroup::TaskGroup(std::size_t maxConcurrent)
    : m_state(std::make_shared<detail::TaskGroupState>(maxConcurrent))
{ }

TaskGroup::~TaskGroup()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set before the stop is requested, so that children failing in response to it are already
        // logged.
        m_state->abandoned = true;
        m_state->queue.clear();
    }
    m_state->source.request_stop();
}

void TaskGroup::addFactory(detail::ChildFactory factory)
{
    {
        std::lock_guard lock(m_state->mutex);
        // A stop source cannot be reset, so a stopped group accepts no more children.
        if (m_state->source.stop_requested()) {
            return;
        }
        if (m_state->running >= m_state->maxConcurrent) {
            m_state->queue.push_back(std::move(factory));
            return;
        }
        // The slot is reserved before the child starts, because the child may run to its end, and
        // give the slot back, inside startChild().
        ++m_state->running;
    }
    detail::startChild(m_state, std::move(factory));
}

namespace {

QCoro::Task<void> waitOn(std::shared_ptr<detail::TaskGroupState> state, std::stop_token token)
{
    // If the token is already stopped, the callback runs right here, so the group is stopped
    // before the first idle check.
    const std::stop_callback forward(token, [state] {
        {
            std::lock_guard lock(state->mutex);
            state->stoppedByOwner = true;
        }
        state->source.request_stop();
    });
    auto idle = detail::waitIdle(state);
    co_await idle;
    std::exception_ptr failure;
    bool cancelled = false;
    {
        std::lock_guard lock(state->mutex);
        failure = state->firstFailure;
        cancelled = state->stoppedByOwner;
    }
    // A failure takes precedence: a group that failed and was also cancelled rethrows the failure.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (cancelled) {
        throw CancelledError();
    }
}

} // namespace

// Not a coroutine itself: the returned task holds the state, not a pointer to this group.
QCoro::Task<void> TaskGroup::wait(std::stop_token token)
{
    return waitOn(m_state, std::move(token));
}

void TaskGroup::cancel()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stoppedByOwner = true;
        m_state->queue.clear();
    }
    m_state->source.request_stop();
}

std::stop_token TaskGroup::token() const
{
    return m_state->source.get_token();
}

std::size_t TaskGroup::running() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

std::size_t TaskGroup::queued() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->queue.size();
}

} // namespace hv
