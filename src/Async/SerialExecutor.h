#pragma once

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <QPointer>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

class QThread;

namespace hv {

namespace detail {

// Suspends and resumes on `context`'s thread (always posted, even when already there). Throws CancelledError
// when the context is already gone.
QCoro::Task<void> enterContext(QPointer<ContextObject> context);

template<typename T>
struct AwaitedType
{
    using type = T;
};
template<typename T>
struct AwaitedType<QCoro::Task<T>>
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
    QCoro::Task<void> enter() const;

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

template<typename R, typename F>
QCoro::Task<R> runOnContext(QPointer<ContextObject> target, F fn)
{
    QPointer<ContextObject> home(currentContext());
    auto entering = enterContext(target);
    co_await entering;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::optional<Stored> result;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<R>) {
            if constexpr (std::is_same_v<std::invoke_result_t<F &>, QCoro::Task<void>>) {
                auto task = fn();
                co_await task;
            } else {
                fn();
            }
            result.emplace(true);
        } else if constexpr (std::is_same_v<std::invoke_result_t<F &>, QCoro::Task<R>>) {
            auto task = fn();
            R value = co_await task;
            result.emplace(std::move(value));
        } else {
            result.emplace(fn());
        }
    } catch (...) {
        error = std::current_exception();
    }
    auto returning = enterContext(home);
    co_await returning;
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result);
    }
}

} // namespace detail

//! Runs `fn` on `executor` and resumes on the caller's context with its result (or rethrows its exception).
//! `fn` may return a value or a `QCoro::Task` (awaited on the executor). Two posted turns: there and back.
template<typename F>
    requires std::invocable<F &>
auto runOn(const SerialExecutor &executor, F fn)
    -> QCoro::Task<typename detail::AwaitedType<std::invoke_result_t<F &>>::type>
{
    using R = typename detail::AwaitedType<std::invoke_result_t<F &>>::type;
    return detail::runOnContext<R>(executor.contextPointer(), std::move(fn));
}

} // namespace hv
