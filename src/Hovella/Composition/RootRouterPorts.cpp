#include "Hovella/Composition/RootRouterPorts.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/HomeStack.h"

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
    ports.ensureHomeStack = [root](const UserDTO &user) -> QObject * {
        return root ? root->ensureHomeStack(user) : nullptr;
    };
    ports.requestCreateParty = [](QObject *stack, QSet<UserID> picks) {
        if (auto *home = qobject_cast<HomeStack *>(stack))
            home->requestCreateParty(std::move(picks));
    };
    ports.contactsOf = [](QObject *stack) -> std::shared_ptr<ContactsSyncEngine> {
        auto *home = qobject_cast<HomeStack *>(stack);
        return home ? home->contacts() : nullptr;
    };
    return ports;
}

} // namespace hv
