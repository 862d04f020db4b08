#pragma once

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace hv {

//! A single result delivered later: the producer calls `resolve` or `fail` once; one consumer awaits `wait`.
//!
//! The awaiter's resumption is always posted to the context where it began to wait, never run inside `resolve`:
//! a reply resolved inside a dispatch is seen only after that dispatch returns, after events posted before it.
//! Any thread may resolve. Move-only; destroying an unresolved one-shot fails it with `CancelledError` (the
//! producer is gone), so no awaiter waits forever.
template <typename T = void> class OneShot
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State
    {
        std::mutex mutex;
        bool done = false; // resolved or failed
        bool taken = false; // a waiter received the outcome
        std::optional<Stored> value;
        std::exception_ptr error;
        std::shared_ptr<detail::Wakeup> waiter;
    };

public:
    OneShot()
        : m_state(std::make_shared<State>())
    { }
    ~OneShot() { failUnlessDone(); }
    OneShot(OneShot &&) noexcept = default;
    OneShot &operator=(OneShot &&other) noexcept
    {
        if (this != &other) {
            failUnlessDone();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    OneShot(const OneShot &) = delete;
    OneShot &operator=(const OneShot &) = delete;

    //! Delivers `value`. Returns false (and does nothing) when already resolved or failed.
    template <typename U = T>
    requires(!std::is_void_v<T> && std::is_convertible_v<U &&, T>) bool resolve(U &&value)
    {
        return complete(Stored(std::forward<U>(value)), nullptr);
    }

    //! Delivers completion. Returns false (and does nothing) when already resolved or failed.
    bool resolve() requires std::is_void_v<T> { return complete(Stored(), nullptr); }

    //! Delivers `error` (rethrown by `wait`). Returns false (and does nothing) when already resolved or failed.
    bool fail(std::exception_ptr error) { return complete(std::nullopt, std::move(error)); }

    //! `fail(std::make_exception_ptr(error))`.
    template <typename E>
    requires std::is_base_of_v<std::exception, E>
    bool fail(E error) { return fail(std::make_exception_ptr(std::move(error))); }

    //! Whether `resolve` or `fail` has been called.
    bool isDone() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }

    //! The value, or rethrows the failure. Throws `CancelledError` when `token` is stopped first (another wait may
    //! then take the outcome). When already done, completes without suspending. One waiter at a time and one
    //! outcome: a second concurrent wait, or a wait after the outcome was taken, throws `std::logic_error`.
    QCoro::Task<T> wait(std::stop_token token = {}) const { return waitOn(m_state, std::move(token)); }

private:
    // The producer is going: an awaiter must not wait for ever. Checked first, so that the usual case (already
    // resolved) makes no exception object.
    void failUnlessDone()
    {
        if (m_state && !isDone()) {
            fail(std::make_exception_ptr(CancelledError()));
        }
    }

    bool complete(std::optional<Stored> value, std::exception_ptr error)
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->done) {
            return false;
        }
        m_state->done = true;
        m_state->value = std::move(value);
        m_state->error = std::move(error);
        if (auto waiter = std::exchange(m_state->waiter, nullptr)) {
            waiter->wake(detail::WakeReason::Woken);
        }
        return true;
    }

    static QCoro::Task<T> waitOn(std::shared_ptr<State> state, std::stop_token token)
    {
        throwIfCancelled(token);
        auto wakeup = std::make_shared<detail::Wakeup>();
        bool mustWait = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->waiter || state->taken) {
                throw std::logic_error("OneShot: awaited twice");
            }
            if (!state->done) {
                state->waiter = wakeup;
                mustWait = true;
            }
        }
        if (mustWait) {
            detail::WakeupAwaiter awaiter(wakeup, token);
            const auto reason = co_await awaiter;
            if (reason == detail::WakeReason::Stopped) {
                std::lock_guard lock(state->mutex);
                if (state->waiter == wakeup) {
                    state->waiter = nullptr;
                }
                throw CancelledError();
            }
        }
        std::unique_lock lock(state->mutex);
        state->taken = true;
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            Stored value = std::move(*state->value);
            lock.unlock();
            co_return value;
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace hv
