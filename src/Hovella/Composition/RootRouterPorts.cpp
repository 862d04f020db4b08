#include "Hovella/Composition/RootRouterPorts.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"

namespace hv {

namespace {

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
    ports.ensureSignedInGraph = [root](const UserDTO &user) -> QObject * {
        return root ? root->ensureSignedInGraph(user) : nullptr;
    };
    ports.requestCreateParty = [](QObject *stack, QSet<UserID> picks) {
        if (auto *home = qobject_cast<SignedInGraph *>(stack))
            home->requestCreateParty(std::move(picks));
    };
    ports.contactsOf = [](QObject *stack) -> std::shared_ptr<ContactsSyncEngine> {
        auto *home = qobject_cast<SignedInGraph *>(stack);
        return home ? home->contacts() : nullptr;
    };
    return ports;
}

} // namespace hv
