/*
 * Decides whether a window may close. It may close at once when no call runs or the call is shown
 * elsewhere; otherwise the answer waits for the call to move to the other window.
 */
#include "Hovella/CallWindowClosing.h"

#include "Features/Shell/AppServices.h"
#include "Features/Shell/CallPresentationCoordinator.h"
#include "Features/Shell/CallSceneCoordinator.h"
#include "Features/Shell/HomeStack.h"

namespace hv {

QCoro::Task<bool> callWindowMayClose(QPointer<AppServices> services, WindowDestination closing)
{
    auto *home = services ? services->home() : nullptr;
    if (!home || !home->store() || !home->store()->currentPartyID() || !home->callScenes()) {
        co_return true;
    }
    QPointer presentation = home->callScenes()->presentation();
    if (presentation->activeSurface() != closing) {
        co_return true;
    }
    const auto other = closing == WindowDestination::Main ? WindowDestination::MiniCall : WindowDestination::Main;
    QPointer router = services->windowRouter();
    // Without a router the call cannot be moved, so the window has to stay.
    if (!router) {
        co_return false;
    }
    auto moving = presentation->move(other, router, CallPresentationCoordinator::kMoveTimeout);
    const bool moved = co_await std::move(moving);
    co_return moved;
}

} // namespace hv
