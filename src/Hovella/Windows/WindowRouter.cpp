/*
 * Keeps a queue of window requests and reports one outcome for each id. A request is queued,
 * becomes current, is marked opened by the host, and then is confirmed, failed or timed out;
 * finishing it makes the next in the queue current. The outcome goes to the coroutines waiting on
 * the id or, when there are none, into a short record that a later wait can claim. Signals are
 * emitted in the middle of these steps and their receivers may call back in, so the order of the
 * steps matters.
 */
#include "Hovella/Windows/WindowRouter.h"

#include "Async/Cancellation.h"
#include "CoreModels/Notifying.h"
#include "Hovella/Common/Logging.h"

#include <QPointer>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

QString Windows::identifier(WindowDestination destination)
{
    return destination == WindowDestination::Main ? kMain : kMiniCall;
}

WindowRouter::WindowRouter(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{ }

WindowRouter::~WindowRouter()
{
    m_watchdog.reset();
    // Waiters still suspended end with CancelledError. Their one-shots are failed rather than let go: each waiting
    // frame holds its own, so letting go would leave it suspended for good.
    for (const std::vector<Waiter> &waiters : std::as_const(m_waiters)) {
        for (const Waiter &waiter : waiters) {
            waiter->fail(CancelledError());
        }
    }
    m_waiters.clear();
}

QUuid WindowRouter::request(WindowDestination destination, bool activatesApp)
{
    WindowRouteRequest request{QUuid::createUuid(), destination, activatesApp};
    // Never merged: two requests for one window are presented and confirmed one after the other.
    m_queued.push_back(request);
    // With nothing current, the request is announced before this returns, and may even be finished
    // before the caller has its id. It is therefore queued first, as finishing pops the front of
    // the queue, and its outcome is recorded for a wait that starts later.
    if (!m_currentRequest) {
        setCurrentRequest(request);
    }
    return request.id;
}

QUuid WindowRouter::requestMain()
{
    return request(WindowDestination::Main, true);
}

void WindowRouter::markHostOpened(const QUuid &id)
{
    if (m_currentRequest && m_currentRequest->id == id) {
        setHostOpenedRequestID(id);
    }
}

void WindowRouter::confirmPresented(const QUuid &id)
{
    // A confirmation counts only after the host's mark, so a late one for an earlier request
    // cannot finish the current one.
    if (!m_currentRequest || m_currentRequest->id != id || m_hostOpenedRequestID != id) {
        return;
    }
    finishCurrent(id, true);
}

bool WindowRouter::fail(const QUuid &id)
{
    const auto matches = [&id](const WindowRouteRequest &r) {
        return r.id == id;
    };
    // The current request stays at the front of the queue until it finishes, so this one search
    // covers both cases.
    if (std::none_of(m_queued.begin(), m_queued.end(), matches)) {
        return false;
    }
    // Failing the current request must also start the next one; a request further back is just
    // taken out, and the current one goes on undisturbed.
    if (m_currentRequest && m_currentRequest->id == id) {
        finishCurrent(id, false);
        return true;
    }
    m_queued.erase(std::remove_if(m_queued.begin(), m_queued.end(), matches), m_queued.end());
    resolve(id, false);
    return true;
}

void WindowRouter::finishCurrent(const QUuid &id, bool outcome)
{
    if (!m_currentRequest || m_currentRequest->id != id) {
        return;
    }
    // The next request is made current last: its signal may serve and finish that request before
    // returning, which needs the queue, the mark and this outcome already settled.
    m_queued.pop_front();
    setHostOpenedRequestID(std::nullopt);
    resolve(id, outcome);
    setCurrentRequest(m_queued.empty() ? std::nullopt : std::optional(m_queued.front()));
}

void WindowRouter::resolve(const QUuid &id, bool outcome)
{
    // An outcome is either handed to its waiters or recorded, not both.
    if (auto waiters = m_waiters.take(id); !waiters.empty()) {
        // Each resumption is posted: the waiters run after the router has moved on.
        for (const auto &waiter : waiters) {
            waiter->resolve(outcome);
        }
        return;
    }
    m_completed.insert(id, outcome);
    m_completedOrder.push_back(id);
    // With a limit of 64, the 65th unclaimed outcome pushes out the oldest.
    if (m_completedOrder.size() > kCompletedHistoryLimit) {
        m_completed.remove(m_completedOrder.front());
        m_completedOrder.pop_front();
    }
}

// Claims an outcome, which works once: a later wait on the same id finds no record. The id leaves
// both containers, so that the order list does not count an outcome that is gone.
std::optional<bool> WindowRouter::takeRecorded(const QUuid &id)
{
    const auto found = m_completed.constFind(id);
    if (found == m_completed.constEnd()) {
        return std::nullopt;
    }
    const bool outcome = *found;
    m_completed.erase(found);
    m_completedOrder.erase(std::remove(m_completedOrder.begin(), m_completedOrder.end(), id), m_completedOrder.end());
    return outcome;
}

// Looks at a recorded outcome without claiming it, so a later wait still gets it.
std::optional<bool> WindowRouter::recordedOutcome(const QUuid &id) const
{
    const auto found = m_completed.constFind(id);
    return found == m_completed.constEnd() ? std::nullopt : std::optional(*found);
}

QCoro::Task<bool> WindowRouter::waitUntilRouted(QUuid id, std::optional<Clock::Duration> timeout, std::stop_token token)
{
    throwIfCancelled(token);
    // The request may have finished before anyone waited, so the record is tried before a waiter
    // is added.
    if (const auto recorded = takeRecorded(id)) {
        co_return *recorded;
    }
    auto waiter = std::make_shared<OneShot<bool>>();
    // Several coroutines may wait on one id; each has its own one-shot and all get the same
    // outcome.
    m_waiters[id].push_back(waiter);
    // The clock must outlive the timer, which this frame may destroy after the router has gone.
    std::shared_ptr<Clock> clock = m_clock;
    std::unique_ptr<TimerHandle> timer;
    if (timeout) {
        QPointer self(this);
        std::weak_ptr<OneShot<bool>> weakWaiter = waiter;
        // The callback holds the router and the one-shot weakly, so it does nothing when either
        // has gone.
        timer = clock->schedule(clock->now() + *timeout, [self, id, weakWaiter] {
            auto waiting = weakWaiter.lock();
            if (self && waiting) {
                self->waitTimedOut(id, waiting);
            }
        });
    }
    // The router may be destroyed while this frame is suspended, so after the wait it is reached
    // only through this pointer.
    QPointer self(this);
    bool outcome = false;
    try {
        auto waiting = waiter->wait(token);
        outcome = co_await waiting;
    } catch (const CancelledError &) {
        // Cancelling ends this wait only; the request stays in the queue. With its waiter removed,
        // an outcome that comes later is recorded unless someone else is still waiting.
        timer.reset();
        if (self) {
            self->removeWaiter(id, waiter);
        }
        throw;
    }
    timer.reset();
    co_return outcome;
}

void WindowRouter::waitTimedOut(const QUuid &id, const Waiter &waiter)
{
    // The timeout fails the request itself, so every other waiter on the id also gets false, even
    // one that set no timeout.
    if (fail(id)) {
        return;
    }
    // An id that is neither queued nor recorded would otherwise keep its waiter forever.
    removeWaiter(id, waiter);
    waiter->resolve(false);
}

void WindowRouter::removeWaiter(const QUuid &id, const Waiter &waiter)
{
    auto found = m_waiters.find(id);
    if (found == m_waiters.end()) {
        return;
    }
    auto &list = found.value();
    list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
    if (list.empty()) {
        m_waiters.erase(found);
    }
}

void WindowRouter::watchdogFired(const QUuid &id)
{
    // A watchdog set for an earlier request must not fail the one that is current now.
    if (!m_currentRequest || m_currentRequest->id != id) {
        return;
    }
    // The opened value tells the two stalls apart: 0 means the host never marked the request, 1
    // that the window was not confirmed after the mark.
    qCWarning(lcShell,
              "window route unconfirmed window=%s opened=%d: failed after %llds",
              qUtf8Printable(Windows::identifier(m_currentRequest->destination)),
              m_hostOpenedRequestID == id ? 1 : 0,
              static_cast<long long>(kWatchdogTimeout.count()));
    finishCurrent(id, false);
}

void WindowRouter::setCurrentRequest(std::optional<WindowRouteRequest> request)
{
    if (m_currentRequest == request) {
        return;
    }
    m_currentRequest = std::move(request);
    // Each request gets its own five seconds, counted from when it becomes current and not from
    // when it was queued. One queued at 0 s behind a request that runs out at 5 s has until 10 s.
    m_watchdog.reset();
    if (m_currentRequest) {
        QPointer self(this);
        const QUuid id = m_currentRequest->id;
        m_watchdog = m_clock->schedule(m_clock->now() + kWatchdogTimeout, [self, id] {
            if (self) {
                self->watchdogFired(id);
            }
        });
    }
    Q_EMIT currentRequestChanged();
}

void WindowRouter::setHostOpenedRequestID(std::optional<QUuid> id)
{
    hv::setNotifying(m_hostOpenedRequestID, id, this, &WindowRouter::hostOpenedRequestIDChanged);
}

QString WindowRouter::currentRequestIDText() const
{
    return m_currentRequest ? m_currentRequest->id.toString(QUuid::WithoutBraces) : QString();
}

QString WindowRouter::currentWindow() const
{
    return m_currentRequest ? Windows::identifier(m_currentRequest->destination) : QString();
}

QString WindowRouter::hostOpenedRequestIDText() const
{
    return m_hostOpenedRequestID ? m_hostOpenedRequestID->toString(QUuid::WithoutBraces) : QString();
}

} // namespace hv

#include "moc_WindowRouter.cpp"
