/*
 * Supervises a started task and tells those who joined it when it ends. The handle, the supervisor
 * and the joiners share one run record, so a run can outlast its handle or be replaced by a newer
 * one.
 */
#include "Async/TaskHandle.h"

#include "Async/Detach.h"

namespace hv {

namespace detail {

namespace {

QCoro::Task<void> runSupervised(QCoro::Task<void> task, std::shared_ptr<TaskRun> run)
{
    try {
        co_await task;
    } catch (...) {
        logEscaped(std::current_exception(), "task");
    }
    // Reached after success and failure alike, so joiners are woken either way.
    finishRun(*run);
}

QCoro::Task<void> joinRun(std::shared_ptr<TaskRun> run)
{
    if (!run) {
        co_return;
    }
    auto wakeup = std::make_shared<Wakeup>();
    {
        std::lock_guard lock(run->mutex);
        // Checked under the lock that finishRun() sets it under: a joiner either sees the run
        // finished or is in the list before the swap.
        if (run->finished) {
            co_return;
        }
        run->joiners.push_back(wakeup);
    }
    WakeupAwaiter awaiter(wakeup, std::stop_token());
    co_await awaiter;
}

} // namespace

void finishRun(TaskRun &run)
{
    std::vector<std::shared_ptr<Wakeup>> joiners;
    {
        std::lock_guard lock(run.mutex);
        run.finished = true;
        joiners.swap(run.joiners);
    }
    // Woken from a private list, with the mutex already released.
    for (const auto &joiner : joiners) {
        joiner->wake(WakeReason::Woken);
    }
}

void superviseRun(QCoro::Task<void> task, std::shared_ptr<TaskRun> run)
{
    // The supervisor's own Task is dropped on purpose: its frame lives until the run ends.
    runSupervised(std::move(task), std::move(run));
}

} // namespace detail

TaskHandle::~TaskHandle()
{
    cancel();
}

void TaskHandle::cancel()
{
    if (m_run) {
        m_run->source.request_stop();
    }
}

// A cancelled run still counts as unfinished until its task has really ended.
bool TaskHandle::isFinished() const
{
    return !m_run || m_run->finished;
}

std::stop_token TaskHandle::token() const
{
    return m_run ? m_run->source.get_token() : std::stop_token();
}

QCoro::Task<void> TaskHandle::join() const
{
    // Bound to the present run; a later start() does not change what this join waits for.
    return detail::joinRun(m_run);
}

} // namespace hv
