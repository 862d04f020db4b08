#pragma once

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace hv {

namespace detail {

struct TaskRun
{
    std::stop_source source;
    std::atomic<bool> finished = false;
    std::mutex mutex;
    std::vector<std::shared_ptr<Wakeup>> joiners;
};

void superviseRun(QCoro::Task<void> task, std::shared_ptr<TaskRun> run);
void finishRun(TaskRun &run);

} // namespace detail

//! A started task that owns its own stop source: the usual way for an object to run asynchronous work.
//!
//! ```
//! void PartiesStore::refresh() { m_refresh.start([this](std::stop_token t) { return refreshImpl(t); }); }
//! ```
//! `start` stops the previous run (if any) and starts a new one with a fresh token; destroying the handle stops
//! the current run. A stopped run is not waited for: it ends at its next cancellation point. The run's
//! `CancelledError` is dropped quietly; any other escaping exception is logged (catch it in the task instead).
//! Use from one thread (the owner's).
class TaskHandle
{
public:
    TaskHandle() = default;
    //! Stops the current run.
    ~TaskHandle();
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;

    //! Stops the previous run, then calls `fn(token)` at once (it runs until its first suspension inside this call).
    //! `fn` must not be a coroutine lambda with captures (GCC 12): let it return a member or free coroutine's task.
    template <typename F>
    requires std::invocable<F &, std::stop_token> && std::same_as<std::invoke_result_t<F &, std::stop_token>,
                                                                  QCoro::Task<void>>
    void start(F &&fn)
    {
        cancel();
        auto run = std::make_shared<detail::TaskRun>();
        m_run = run;
        QCoro::Task<void> task;
        try {
            task = std::invoke(fn, run->source.get_token());
        } catch (...) {
            detail::finishRun(*run);
            throw;
        }
        detail::superviseRun(std::move(task), std::move(run));
    }

    //! Requests a stop of the current run (if any). Does not wait.
    void cancel();

    //! Whether the last started run has finished (true when nothing was started).
    bool isFinished() const;

    //! The current run's stop token (a never-stopped token when nothing was started).
    std::stop_token token() const;

    //! Completes when the run current at the time of the call has finished (at once if none). Never throws;
    //! resumption is posted to the awaiting context.
    QCoro::Task<void> join() const;

private:
    std::shared_ptr<detail::TaskRun> m_run;
};

} // namespace hv
