#pragma once

// Internal building block of the toolkit (namespace hv::detail): one suspended coroutine, woken at most once,
// whose resumption is always posted to the context (thread) it suspended on. Not for use outside src/Async.

#include <QEvent>
#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace hv::detail {

// Receives posted resumptions and calls. One per thread (currentContext()) and one per SerialExecutor.
class ContextObject final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool event(QEvent *event) override;
};

// The calling thread's context object, created on first use and destroyed when the thread ends.
ContextObject *currentContext();

// Both post an event to `context`'s thread; callable from any thread.
void postResume(ContextObject *context, std::coroutine_handle<> handle);
void postCall(ContextObject *context, std::function<void()> fn);

enum class WakeReason : unsigned char { Pending, Woken, Stopped };

class Wakeup
{
public:
    // On the waiting thread, from await_suspend. False when already woken: then continue without suspending.
    bool arm(std::coroutine_handle<> handle);
    // On the waiting thread, after arm(): a stop of `token` wakes this with Stopped (at once if already stopped).
    void watch(const std::stop_token &token);
    // On the waiting thread, when resumed: deregisters the stop callback.
    void unwatch();
    // Any thread. The first call wins: it records `reason` and (if armed) posts the resumption. Returns whether it won.
    bool wake(WakeReason reason);
    // Like wake(), except that a waiter armed on the calling thread is not posted: its handle is returned for the
    // caller to resume once it holds no lock. Returns whether it won, and that handle (null when there is none or
    // the resumption was posted to another thread).
    struct Won
    {
        bool won = false;
        std::coroutine_handle<> resumeHere;
    };
    Won wakeHere(WakeReason reason);
    WakeReason reason() const;

private:
    struct OnStop
    {
        Wakeup *wakeup; // the callback lives inside *wakeup
        void operator()() const noexcept { wakeup->wake(WakeReason::Stopped); }
    };

    mutable std::mutex m_mutex;
    WakeReason m_reason = WakeReason::Pending;
    std::coroutine_handle<> m_handle;
    ContextObject *m_context = nullptr;
    // Touched only by the waiting thread, never under m_mutex (its callback takes m_mutex).
    std::optional<std::stop_callback<OnStop>> m_onStop;
};

// Suspends until the wakeup is woken; a stop of `token` wakes it with Stopped. Use as a named local:
// `WakeupAwaiter awaiter(wakeup, token); auto reason = co_await awaiter;` (GCC 12: no temporaries in co_await).
// Copyable on purpose: GCC 12 copies an lvalue awaiter in co_await, so all state lives in the Wakeup.
class WakeupAwaiter
{
public:
    WakeupAwaiter(std::shared_ptr<Wakeup> wakeup, std::stop_token token)
        : m_wakeup(std::move(wakeup))
        , m_token(std::move(token))
    { }

    bool await_ready() const noexcept { return m_wakeup->reason() != WakeReason::Pending; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        if (!m_wakeup->arm(handle)) {
            return false;
        }
        m_wakeup->watch(m_token);
        return true;
    }
    WakeReason await_resume()
    {
        m_wakeup->unwatch();
        return m_wakeup->reason();
    }

private:
    std::shared_ptr<Wakeup> m_wakeup;
    std::stop_token m_token;
};

} // namespace hv::detail
