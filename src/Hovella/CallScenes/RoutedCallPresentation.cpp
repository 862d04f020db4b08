/*
 * Forwards the views' requests to the presentation coordinator, handing it the router with each
 * move or reset, and relays its surface changes as window changes. Both objects are held weakly,
 * and the coordinator is tested at each call, so this port may outlive them.
 */
#include "Hovella/CallScenes/RoutedCallPresentation.h"

#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/Windows/WindowRouter.h"

namespace hv {

RoutedCallPresentation::RoutedCallPresentation(CallPresentationCoordinator *presentation,
                                               WindowRouter *router,
                                               QObject *parent)
    : CallWindowPresenting(parent)
    , m_presentation(presentation)
    , m_router(router)
{
    if (presentation) {
        connect(presentation,
                &CallPresentationCoordinator::activeSurfaceChanged,
                this,
                &CallWindowPresenting::activeWindowChanged);
    }
}

bool RoutedCallPresentation::isMiniCallActive() const
{
    return m_presentation && m_presentation->isMiniCallActive();
}

QCoro::Task<bool> RoutedCallPresentation::moveToMiniCall()
{
    if (!m_presentation) {
        co_return false;
    }
    // A router that is gone arrives as null, and the move then returns false before it routes
    // anything.
    co_return co_await m_presentation->move(WindowDestination::MiniCall,
                                            m_router,
                                            CallPresentationCoordinator::kMoveTimeout);
}

void RoutedCallPresentation::returnToMainWindow()
{
    if (m_presentation) {
        // This works without a router too: the call still goes back to the main window.
        m_presentation->reset(m_router);
    }
}

} // namespace hv
