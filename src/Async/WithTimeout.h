#pragma once

#include "Async/Cancellation.h"
#include "Async/Clock.h"
#include "Async/Detach.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <atomic>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace hv {

//! Thrown by `withTimeout` when the time runs out first.
class TimeoutError : public std::runtime_error
{
public:
    TimeoutError()
        : std::runtime_error("timed out")
    { }
};

namespace detail {

template <typename T> struct Race
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    enum Outcome : int { Open, Completed, TimedOut };

    std::atomic<int> outcome = Open;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    std::optional<Stored> value; // written before `outcome` becomes Completed
    std::exception_ptr error;
};

template <typename T> QCoro::Task<void> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    std::optional<typename Race<T>::Stored> value;
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            value.emplace();
        } else {
            T result = co_await task;
            value.emplace(std::move(result));
        }
    } catch (...) {
        error = std::current_exception();
    }
    int open = Race<T>::Open;
    if (race->outcome.compare_exchange_strong(open, Race<T>::Completed)) {
        race->value = std::move(value);
        race->error = error;
        race->wakeup->wake(WakeReason::Woken);
    } else {
        logEscaped(error, "task after its timeout");
    }
}

struct TimeoutScope
{
    std::stop_source source;
    std::atomic<bool> timedOut = false;
};

} // namespace detail

//! `task`'s result, or `TimeoutError` when `d` passes on `clock` first. A task cannot be stopped from outside, so
//! after a timeout it runs on detached (result dropped, failure logged): prefer the overload taking a callable.
// The clock outlives every task that waits on it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
template <typename T> QCoro::Task<T> withTimeout(QCoro::Task<T> task, Clock::Duration d, Clock &clock)
{
    auto race = std::make_shared<detail::Race<T>>();
    detail::runRace(std::move(task), race); // its frame lives until the task ends
    const auto timer = clock.schedule(clock.now() + d, [race] {
        int open = detail::Race<T>::Open;
        if (race->outcome.compare_exchange_strong(open, detail::Race<T>::TimedOut)) {
            race->wakeup->wake(detail::WakeReason::Woken);
        }
    });
    detail::WakeupAwaiter awaiter(race->wakeup, std::stop_token());
    co_await awaiter;
    if (race->outcome == detail::Race<T>::TimedOut) {
        throw TimeoutError();
    }
    if (race->error) {
        std::rethrow_exception(race->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*race->value);
    }
}

//! Runs `fn(childToken)` and returns its result. When `d` passes on `clock` first, stops the child's token,
//! waits for the child to end, and throws `TimeoutError` (the child's result, if it still returns one, wins).
//! A stop of `token` stops the child too and ends in `CancelledError`.
template <typename F>
requires std::invocable<F &, std::stop_token>
// The clock outlives every task that waits on it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
auto withTimeout(F fn, Clock::Duration d, Clock &clock, std::stop_token token = {})
    -> std::invoke_result_t<F &, std::stop_token>
{
    using R = typename std::invoke_result_t<F &, std::stop_token>::value_type;
    auto scope = std::make_shared<detail::TimeoutScope>();
    const std::stop_callback forward(token, [scope] {
        scope->source.request_stop();
    });
    const auto timer = clock.schedule(clock.now() + d, [scope] {
        scope->timedOut = true;
        scope->source.request_stop();
    });
    const std::stop_token childToken = scope->source.get_token();
    auto child = std::invoke(fn, childToken);
    try {
        if constexpr (std::is_void_v<R>) {
            co_await child;
            co_return;
        } else {
            R result = co_await child;
            co_return result;
        }
    } catch (const CancelledError &) {
        if (scope->timedOut && !token.stop_requested()) {
            throw TimeoutError();
        }
        throw;
    }
}

} // namespace hv
