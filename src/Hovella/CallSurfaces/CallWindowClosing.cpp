/*
 * Decides whether a call window may close, moving the call to the other window first if it is on
 * the closing one. The overload taking the services looks up the presentation and router and
 * awaits the other, which decides. Both hold their objects through `QPointer`, so one that is
 * destroyed reads as null.
 */
#include "Hovella/CallSurfaces/CallWindowClosing.h"

#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"

namespace hv {

QCoro::Task<bool> callWindowMayClose(QPointer<AppServices> services, WindowDestination closing)
{
    auto *home = services ? services->home() : nullptr;
    if (!home || !home->store() || !home->store()->currentPartyID() || !home->callScenes()) {
        co_return true;
    }
    auto deciding =
        callWindowMayClose(QPointer(home->callScenes()->presentation()), QPointer(services->windowRouter()), closing);
    const bool mayClose = co_await std::move(deciding);
    co_return mayClose;
}

QCoro::Task<bool> callWindowMayClose(QPointer<CallPresentationCoordinator> presentation,
                                     QPointer<WindowRouter> router,
                                     WindowDestination closing)
{
    if (!presentation || presentation->activeSurface() != closing) {
        co_return true;
    }
    // The call is on the closing window and there is nothing to move it with, so the window has to
    // stay.
    if (!router) {
        co_return false;
    }
    const auto other = closing == WindowDestination::Main ? WindowDestination::MiniCall : WindowDestination::Main;
    auto moving = presentation->move(other, router, CallPresentationCoordinator::kMoveTimeout);
    const bool moved = co_await std::move(moving);
    co_return moved;
}

} // namespace hv
