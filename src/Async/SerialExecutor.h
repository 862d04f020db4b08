#pragma once

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <QPointer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>

class QThread;

namespace hv {

namespace detail {

// The awaiter of SerialExecutor::enter(): posts the awaiting coroutine's resumption to `context`. A plain awaiter,
// not a Task: an eager Task that hopped threads before its caller awaited it would race with that caller.
struct EnterAwaiter
{
    QPointer<ContextObject> context;

    bool await_ready() const noexcept { return context.isNull(); }
    void await_suspend(std::coroutine_handle<> handle) const { postResume(context.data(), handle); }
    void await_resume() const
    {
        if (context.isNull()) {
            throw CancelledError();
        }
    }
};

template <typename T> struct AwaitedType
{
    using type = T;
};
template <typename T> struct AwaitedType<QCoro::Task<T>>
{
    using type = T;
};

} // namespace detail

//! A strand: a context whose work runs one piece at a time, on one thread's event loop (the creating thread's,
//! or the one given). Objects such as SignalingClient touch their state only on their executor, so they can
//! move to a thread of their own later by changing how the executor is built.
//!
//! Destroy an executor only when nothing is queued on it: work posted to a destroyed executor never runs (and
//! a coroutine waiting to enter it is never resumed).
class SerialExecutor
{
public:
    //! A context on the calling thread's event loop.
    SerialExecutor();
    //! A context on `thread`'s event loop (the thread must be running one).
    explicit SerialExecutor(QThread *thread);
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    //! The QObject that lives on the executor's thread (a receiver for queued connections).
    QObject *context() const;
    //! Whether the calling thread is the executor's.
    bool isCurrent() const;

    //! Continues the awaiting coroutine on this executor: `co_await executor.enter();`. Always a posted turn,
    //! even when already on it; later awaits then resume here too (resumption goes to the awaiting context).
    //! Throws `CancelledError` when the executor is gone. A coroutine that enters another thread's executor must
    //! come back (enter its caller's) before it ends, or its caller would be resumed on the wrong thread:
    //! prefer `runOn`, which does that.
    detail::EnterAwaiter enter() const;

    //! Runs `fn` on the executor, later (always posted). Exceptions from `fn` are logged, never propagate.
    void post(std::function<void()> fn) const;

    //! Internal: the context object, guarded.
    QPointer<detail::ContextObject> contextPointer() const;

private:
    detail::ContextObject *m_context;
};

//! `executor.post(fn)`.
inline void post(const SerialExecutor &executor, std::function<void()> fn)
{
    executor.post(std::move(fn));
}

namespace detail {

template <typename R> struct RunOnState
{
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    std::optional<Stored> value; // written before the wakeup is woken
    std::exception_ptr error;
};

// Runs on the executor's thread: calls `fn` (awaiting it there when it returns a Task), then wakes the caller.
template <typename R, typename F>
QCoro::Task<void> runThere(std::shared_ptr<F> fn, std::shared_ptr<RunOnState<R>> state)
{
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<F &>, QCoro::Task<R>>) {
            auto task = (*fn)();
            if constexpr (std::is_void_v<R>) {
                co_await task;
                state->value.emplace(true);
            } else {
                R value = co_await task;
                state->value.emplace(std::move(value));
            }
        } else if constexpr (std::is_void_v<R>) {
            (*fn)();
            state->value.emplace(true);
        } else {
            state->value.emplace((*fn)());
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->wakeup->wake(WakeReason::Woken);
}

// Wakes the caller with Stopped when the posted call is destroyed unrun (the executor went away first).
template <typename R> struct RunOnTicket
{
    explicit RunOnTicket(std::shared_ptr<RunOnState<R>> state)
        : state(std::move(state))
    { }
    RunOnTicket(const RunOnTicket &) = delete;
    RunOnTicket &operator=(const RunOnTicket &) = delete;

    std::shared_ptr<RunOnState<R>> state;
    bool used = false;
    ~RunOnTicket()
    {
        if (!used) {
            state->wakeup->wake(WakeReason::Stopped);
        }
    }
};

template <typename R, typename F> QCoro::Task<R> runOnContext(QPointer<ContextObject> target, F fn)
{
    if (target.isNull()) {
        throw CancelledError();
    }
    auto state = std::make_shared<RunOnState<R>>();
    auto ticket = std::make_shared<RunOnTicket<R>>(state);
    auto callable = std::make_shared<F>(std::move(fn));
    postCall(target.data(), [ticket, callable] {
        ticket->used = true;
        runThere<R>(callable, ticket->state); // its frame lives until fn's work ends
    });
    ticket.reset();
    // This frame never changes threads: it is resumed on the caller's context.
    WakeupAwaiter awaiter(state->wakeup, std::stop_token());
    const auto reason = co_await awaiter;
    if (reason == WakeReason::Stopped) {
        throw CancelledError();
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*state->value);
    }
}

} // namespace detail

//! Runs `fn` on `executor` and resumes on the caller's context with its result (or rethrows its exception).
//! `fn` may return a value or a `QCoro::Task` (awaited on the executor). Two posted turns: there and back.
//! Throws `CancelledError` when the executor is gone before `fn` ran.
template <typename F>
requires std::invocable<F &>
auto runOn(const SerialExecutor &executor, F fn)
    -> QCoro::Task<typename detail::AwaitedType<std::invoke_result_t<F &>>::type>
{
    using R = typename detail::AwaitedType<std::invoke_result_t<F &>>::type;
    return detail::runOnContext<R>(executor.contextPointer(), std::move(fn));
}

} // namespace hv
