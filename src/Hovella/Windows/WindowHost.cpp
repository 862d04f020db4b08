/*
 * Connects the router's queue to real windows. When the router has a new current request, the host
 * gets or makes the window it names, marks the request opened, and passes it to that window's
 * probe, which shows the window and confirms it. A confirmation can come back within the same call
 * and move the router to its next request, so these methods may be re-entered and read the
 * router's state afresh.
 */
#include "Hovella/Windows/WindowHost.h"

#include "Hovella/Common/Logging.h"

namespace hv {

WindowHost::WindowHost(WindowRouter *router, std::shared_ptr<Clock> clock, WindowFactory factory, QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_factory(std::move(factory))
    , m_mainProbe(new WindowPresentationProbe(router, clock, this))
    , m_miniProbe(new WindowPresentationProbe(router, clock, this))
{
    // Both connections come before the first routing below: a request confirmed during it moves
    // the router on, and the host hears of the next one only through these signals.
    connect(router, &WindowRouter::currentRequestChanged, this, &WindowHost::routeCurrentRequest);
    connect(router, &WindowRouter::hostOpenedRequestIDChanged, this, &WindowHost::updateProbes);
    // A request queued before the host existed (the launch's own) is served now.
    routeCurrentRequest();
}

QWindow *WindowHost::window(WindowDestination destination) const
{
    return destination == WindowDestination::Main ? m_main.data() : m_miniCall.data();
}

WindowPresentationProbe *WindowHost::probe(WindowDestination destination) const
{
    return destination == WindowDestination::Main ? m_mainProbe : m_miniProbe;
}

std::optional<WindowRouteRequest> WindowHost::pendingRequest(WindowDestination destination) const
{
    if (!m_router) {
        return std::nullopt;
    }
    const auto &current = m_router->currentRequest();
    // Until the host's mark matches the current id, the probes are given nothing to present.
    if (!current || current->destination != destination || m_router->hostOpenedRequestID() != current->id) {
        return std::nullopt;
    }
    return current;
}

void WindowHost::setActivationToken(const QByteArray &token)
{
    // Only the main probe gets the token, since presenting the mini call window makes no use of
    // one.
    m_mainProbe->setActivationToken(token);
}

QWindow *WindowHost::ensureWindow(WindowDestination destination)
{
    auto &slot = destination == WindowDestination::Main ? m_main : m_miniCall;
    // The slot turns null when the window is deleted elsewhere, so a later request makes a new
    // one.
    if (!slot && m_factory) {
        slot = m_factory(destination);
        if (slot) {
            Q_EMIT windowCreated(destination, slot);
        }
    }
    return slot;
}

void WindowHost::routeCurrentRequest()
{
    if (!m_router) {
        return;
    }
    // A copy, because the router may replace its current request during the calls below.
    const auto current = m_router->currentRequest();
    if (current && current->id != m_routedID) {
        // Noted before any call that can signal back here, so that a nested run does not route the
        // same request twice.
        m_routedID = current->id;
        if (ensureWindow(current->destination) == nullptr) {
            qCWarning(lcApp) << "no window could be made for" << Windows::identifier(current->destination);
            // Failing moves the router on, and its signal has already routed the next request and
            // updated the probes when this returns.
            m_router->fail(current->id);
            return;
        }
        // The probe shows the window once the request is marked opened (below, through the router's signal).
        m_router->markHostOpened(current->id);
    }
    updateProbes();
}

void WindowHost::updateProbes()
{
    m_mainProbe->update(m_main, pendingRequest(WindowDestination::Main));
    // Read only after the main probe has run, which may have confirmed its request and changed
    // what is pending.
    m_miniProbe->update(m_miniCall, pendingRequest(WindowDestination::MiniCall));
}

} // namespace hv

#include "moc_WindowHost.cpp"
