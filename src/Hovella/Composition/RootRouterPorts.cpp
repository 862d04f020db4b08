/*
 * Adapts the application's services to the callbacks the root router works through. Each callback
 * holds a guarded pointer, so a call made after the services are gone does nothing or gives null.
 */
#include "Hovella/Composition/RootRouterPorts.h"

#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"

namespace hv {

namespace {

// Finishes at once, so the start port still returns a task to await when the services are gone.
QCoro::Task<void> nothingToStart()
{
    co_return;
}

} // namespace

onboarding::RootRouter::Ports rootRouterPorts(AppServices *services)
{
    const QPointer<AppServices> root(services);
    onboarding::RootRouter::Ports ports;
    ports.start = [root]() -> QCoro::Task<void> {
        return root ? root->start() : nothingToStart();
    };
    ports.reconcileSession = [root] {
        if (root)
            root->reconcileSession();
    };
    ports.ensureSignedInGraph = [root](const UserDTO &user) -> onboarding::HomeStack * {
        return root ? root->ensureSignedInGraph(user) : nullptr;
    };
    return ports;
}

} // namespace hv
