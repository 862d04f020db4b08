/*
 * Settles a call action once, whichever thread gets there first. `succeed` and `fail` share
 * `finish`, while `cancel` has its own path because it also runs the cancellation handler. Each
 * path changes the state and moves the callbacks out under the lock, then calls them after
 * releasing it, so a callback may enter the request again without deadlock.
 */
#include "Session/SystemCallAction.h"

namespace hv {

std::shared_ptr<SystemCallActionRequest> SystemCallActionRequest::create(SessionID sessionID,
                                                                         std::optional<RingCorrelation> correlation,
                                                                         std::function<void(bool)> completion)
{
    // The constructor is private, which `std::make_shared` could not reach, hence the plain `new`.
    return std::shared_ptr<SystemCallActionRequest>(
        new SystemCallActionRequest(sessionID, std::move(correlation), std::move(completion)));
}

SystemCallActionRequest::SystemCallActionRequest(SessionID sessionID,
                                                 std::optional<RingCorrelation> correlation,
                                                 std::function<void(bool)> completion)
    : m_correlation(std::move(correlation))
    , m_sessionID(sessionID)
    , m_completion(std::move(completion))
{ }

bool SystemCallActionRequest::isPending() const
{
    std::lock_guard guard(m_lock);
    return m_state == State::Pending;
}

bool SystemCallActionRequest::finish(bool outcome)
{
    std::function<void(bool)> completion;
    std::function<void()> dropped;
    {
        std::lock_guard guard(m_lock);
        if (m_state != State::Pending) {
            return false;
        }
        // Leaving Pending under the lock picks the winner: if `succeed` and `cancel` race, the
        // later one sees another state and returns false without touching the callbacks.
        m_state = State::Finished;
        completion = std::move(m_completion);
        dropped = std::move(m_cancellationHandler);
    }
    // The dropped handler is destroyed here, outside the lock, so its captures' destructors cannot deadlock.
    dropped = nullptr;
    if (completion) {
        completion(outcome);
    }
    return true;
}

bool SystemCallActionRequest::succeed()
{
    return finish(true);
}

bool SystemCallActionRequest::fail()
{
    return finish(false);
}

bool SystemCallActionRequest::cancel()
{
    std::function<void(bool)> completion;
    std::function<void()> handler;
    {
        std::lock_guard guard(m_lock);
        if (m_state != State::Pending) {
            return false;
        }
        m_state = State::Cancelled;
        completion = std::move(m_completion);
        handler = std::move(m_cancellationHandler);
    }
    // The handler runs before the completion, so whoever waits for the outcome hears of it after
    // the cancellation work was started.
    if (handler) {
        handler();
    }
    if (completion) {
        completion(false);
    }
    return true;
}

void SystemCallActionRequest::onCancel(std::function<void()> handler)
{
    std::function<void()> replaced;
    bool runNow = false;
    {
        std::lock_guard guard(m_lock);
        switch (m_state) {
        case State::Pending:
            // The earlier handler is moved into `replaced`, declared outside the locked block, so
            // its captures are destroyed after the lock is released.
            replaced = std::exchange(m_cancellationHandler, std::move(handler));
            break;
        case State::Cancelled:
            runNow = true;
            break;
        case State::Finished:
            break;
        }
    }
    // `handler` is still intact here, since only the Pending case moves from it. It runs on the
    // thread that called `onCancel`, not on the one that cancelled.
    if (runNow && handler) {
        handler();
    }
}

} // namespace hv
