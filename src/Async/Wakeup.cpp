/*
 * Runs work by way of Qt's event queue, so that a coroutine resumes on the thread of the context
 * object it suspended on. A waiter leaves its handle and context in a Wakeup through arm(); the
 * first waker to move the reason away from Pending, under the mutex, posts that handle. When the
 * waker comes before arm(), only the reason is recorded, and arm() then returns false so the
 * coroutine carries on.
 */
#include "Async/Wakeup.h"

#include "Async/Logging.h"
#include "Async/StoppedWork.h"

#include <QCoreApplication>

namespace hv::detail {

namespace {

const QEvent::Type kPostedEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Each thread counts only the events delivered on it, so the counter needs no lock.
thread_local std::uint64_t postedRun = 0;

class PostedEvent final : public QEvent
{
public:
    explicit PostedEvent(std::coroutine_handle<> handle)
        : QEvent(kPostedEventType)
        , handle(handle)
    { }
    explicit PostedEvent(std::function<void()> fn)
        : QEvent(kPostedEventType)
        , fn(std::move(fn))
    { }

    std::coroutine_handle<> handle;
    std::function<void()> fn;
};

} // namespace

bool ContextObject::event(QEvent *event)
{
    if (event->type() != kPostedEventType) {
        return QObject::event(event);
    }
    // Counted before the work runs, so the work itself already sees its own event included.
    ++postedRun;
    auto *posted = static_cast<PostedEvent *>(event);
    if (posted->handle) {
        posted->handle.resume();
        return true;
    }
    // No exception reaches the event loop.
    try {
        posted->fn();
    } catch (const std::exception &error) {
        qCWarning(lcAsync, "posted call threw: %s", error.what());
    } catch (...) {
        qCWarning(lcAsync, "posted call threw a non-standard exception");
    }
    return true;
}

std::uint64_t postedRunOnThisThread()
{
    return postedRun;
}

ContextObject *currentContext()
{
    thread_local std::unique_ptr<ContextObject> context = std::make_unique<ContextObject>();
    return context.get();
}

void postResume(ContextObject *context, std::coroutine_handle<> handle)
{
    QCoreApplication::postEvent(context, new PostedEvent(handle));
}

void postCall(ContextObject *context, std::function<void()> fn)
{
    QCoreApplication::postEvent(context, new PostedEvent(std::move(fn)));
}

bool Wakeup::arm(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_mutex);
    if (m_reason != WakeReason::Pending) {
        return false;
    }
    m_handle = handle;
    m_context = currentContext();
    return true;
}

void Wakeup::watch(const std::stop_token &token)
{
    if (token.stop_possible()) {
        m_onStop.emplace(token, OnStop{this});
    }
}

void Wakeup::unwatch()
{
    // Destroying the stop callback waits for one still running on another thread, so afterwards no
    // stop can reach this Wakeup through it.
    m_onStop.reset();
}

bool Wakeup::wake(WakeReason reason)
{
    std::lock_guard lock(m_mutex);
    if (m_reason != WakeReason::Pending) {
        return false;
    }
    m_reason = reason;
    if (m_handle) {
        postResume(m_context, m_handle);
    }
    return true;
}

Wakeup::Won Wakeup::wakeHere(WakeReason reason)
{
    std::lock_guard lock(m_mutex);
    if (m_reason != WakeReason::Pending) {
        return {};
    }
    m_reason = reason;
    if (!m_handle) {
        return {true, {}};
    }
    // A waiter of another thread must resume through its own event loop; the empty handle tells
    // the caller there is nothing to resume here.
    if (m_context != currentContext()) {
        postResume(m_context, m_handle);
        return {true, {}};
    }
    return {true, m_handle};
}

WakeReason Wakeup::reason() const
{
    std::lock_guard lock(m_mutex);
    return m_reason;
}

} // namespace hv::detail
