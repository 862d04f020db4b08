/*
 * Moves the call between windows in a coroutine: a route request goes out, its transition is
 * stored, and the router's answer decides whether the active surface changes. The stored
 * transition is both the busy flag that turns a second move away and the token by which a resumed
 * move learns whether it is still the current one.
 */
#include "Hovella/CallScenes/CallPresentationCoordinator.h"

#include "CoreModels/Notifying.h"

#include <QPointer>

namespace hv {

CallPresentationCoordinator::CallPresentationCoordinator(QObject *parent)
    : QObject(parent)
{ }

QCoro::Task<bool>
CallPresentationCoordinator::move(WindowDestination destination, WindowRouter *router, Clock::Duration timeout)
{
    if (m_transition || !router) {
        co_return false;
    }
    // Only the main window brings the application forward; the mini call window floats without taking focus.
    const QUuid id = router->request(destination, destination == WindowDestination::Main);
    setTransition(CallSurfaceTransition{id, m_activeSurface, destination});
    QPointer self(this);
    auto waiting = router->waitUntilRouted(id, timeout);
    const bool routed = co_await waiting;
    // The object may have been destroyed during the wait, so `self` is tested before any member.
    // Comparing IDs matters too: after a reset a second move may have begun, and its transition
    // must not be cleared here.
    if (!self || !m_transition || m_transition->requestID != id) {
        co_return false;
    }
    setTransition(std::nullopt);
    if (routed) {
        setActiveSurface(destination);
    }
    co_return routed;
}

void CallPresentationCoordinator::reset(WindowRouter *router)
{
    // Without a router the request cannot be failed, yet clearing the transition below still makes
    // the waiting move return false.
    if (m_transition && router) {
        router->fail(m_transition->requestID);
    }
    setTransition(std::nullopt);
    setActiveSurface(WindowDestination::Main);
}

void CallPresentationCoordinator::setActiveSurface(WindowDestination surface)
{
    hv::setNotifying(m_activeSurface, surface, this, &CallPresentationCoordinator::activeSurfaceChanged);
}

void CallPresentationCoordinator::setTransition(std::optional<CallSurfaceTransition> transition)
{
    hv::setNotifying(m_transition, std::move(transition), this, &CallPresentationCoordinator::transitionChanged);
}

} // namespace hv

#include "moc_CallPresentationCoordinator.cpp"
