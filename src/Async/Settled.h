#pragma once

#include "Async/Cancellation.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace hv {

namespace detail {
template <typename E> std::optional<E> failureAs(const std::exception_ptr &failure)
{
    if (!failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const E &error) {
        return error;
    } catch (...) { }
    return std::nullopt;
}
} // namespace detail

//! What an awaited task ended with: its value, or the failure it threw. `co_await settled(task)` gives one and
//! never throws, so the code that handles the failure is ordinary code after the await and may itself `co_await`
//! (GCC 12 refuses a `co_await` inside a catch handler, which is why a failure used to be caught into a local and
//! tested after the block).
template <typename T> class Outcome
{
public:
    Outcome(T value)
        : m_value(std::move(value))
    { }
    static Outcome failed(std::exception_ptr failure) { return Outcome(std::move(failure)); }

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    //! Whether it failed with a cancellation (`CancelledError`): "stop now", no error to tell.
    bool cancelled() const { return isCancellation(m_failure); }
    //! The failure; null when ok().
    const std::exception_ptr &failure() const { return m_failure; }
    //! A copy of the failure when it is an `E`: for code that handles one kind of failure and passes on the rest.
    template <typename E> std::optional<E> failureAs() const { return detail::failureAs<E>(m_failure); }

    //! Only when ok().
    T &value() & { return *m_value; }
    const T &value() const & { return *m_value; }
    T &&value() && { return *std::move(m_value); }
    T &operator*() & { return *m_value; }
    const T &operator*() const & { return *m_value; }
    T *operator->() { return &*m_value; }
    const T *operator->() const { return &*m_value; }

    //! The value, or `fallback` when it failed.
    template <typename U> T valueOr(U &&fallback) &&
    {
        return m_value ? *std::move(m_value) : static_cast<T>(std::forward<U>(fallback));
    }
    //! The value, or the failure thrown again: for code that handled only some failures here.
    T get() &&
    {
        rethrow();
        return *std::move(m_value);
    }
    void rethrow() const
    {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

private:
    explicit Outcome(std::exception_ptr failure)
        : m_failure(std::move(failure))
    { }

    std::optional<T> m_value;
    std::exception_ptr m_failure;
};

template <> class Outcome<void>
{
public:
    Outcome() = default;
    static Outcome failed(std::exception_ptr failure)
    {
        Outcome outcome;
        outcome.m_failure = std::move(failure);
        return outcome;
    }

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    bool cancelled() const { return isCancellation(m_failure); }
    const std::exception_ptr &failure() const { return m_failure; }
    template <typename E> std::optional<E> failureAs() const { return detail::failureAs<E>(m_failure); }
    void rethrow() const
    {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

private:
    std::exception_ptr m_failure;
};

namespace detail {

// Wraps the task's own awaiter: the same suspension and resumption (no extra frame, no extra turn of the loop),
// with the result caught into an Outcome. It holds only the task's address and the task's awaiter, a coroutine
// handle: both trivially destructible, so GCC 12's double destruction of a co_await expression's temporaries
// (see Async.h) finds nothing to destroy.
template <typename T> class SettlingAwaiter
{
public:
    explicit SettlingAwaiter(QCoro::Task<T> &task)
        : m_inner(task.operator co_await())
    { }

    bool await_ready() const noexcept { return m_inner.await_ready(); }
    template <typename Promise> void await_suspend(std::coroutine_handle<Promise> awaiting) noexcept
    {
        m_inner.await_suspend(awaiting);
    }
    Outcome<T> await_resume()
    {
        try {
            if constexpr (std::is_void_v<T>) {
                m_inner.await_resume();
                return Outcome<void>();
            } else {
                return Outcome<T>(m_inner.await_resume());
            }
        } catch (...) {
            return Outcome<T>::failed(std::current_exception());
        }
    }

private:
    using Inner = decltype(std::declval<QCoro::Task<T> &>().operator co_await());
    static_assert(std::is_trivially_destructible_v<Inner>, "the task's awaiter must be safe to destroy twice");
    Inner m_inner;
};

} // namespace detail

//! Awaits `task` and gives its `Outcome` instead of throwing:
//! ```
//! auto request = m_api.createInvite(party, token);   // the task is named first (GCC 12, see Async.h)
//! auto invite = co_await settled(request);
//! if (!self || invite.cancelled()) co_return;
//! if (!invite) { setError(FailureText::sentence(invite.failure(), …)); co_return; }
//! use(*invite);
//! ```
template <typename T> detail::SettlingAwaiter<T> settled(QCoro::Task<T> &task)
{
    return detail::SettlingAwaiter<T>(task);
}
//! A task made inside the co_await expression would be one of the temporaries GCC 12 mishandles: name it first.
template <typename T> void settled(QCoro::Task<T> &&task) = delete;

} // namespace hv
