#include "Features/Home/HomeBinding.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Home/HomeAdapters.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Shell/HomePartiesStore.h"
#include "Features/Shell/HomeStack.h"
#include "Session/SessionController.h"

#include <QGuiApplication>

namespace hv::home {

HomeBinding::HomeBinding(UserDTO user,
                         SessionController *session,
                         HomeStack *stack,
                         onboarding::FullAppInviteModel *invite,
                         std::shared_ptr<Clock> clock,
                         QObject *parent)
    : QObject(parent)
{
    auto *partiesStore = dynamic_cast<HomePartiesStore *>(stack->store());
    m_parties = std::make_unique<StoreParties>(partiesStore ? &partiesStore->store() : nullptr);
    m_contacts = std::make_unique<EngineContacts>(stack->contacts());
    m_requests = std::make_unique<StackCreateRequests>(stack);
    HomeController::Dependencies deps;
    deps.user = std::move(user);
    deps.parties = m_parties.get();
    deps.contacts = m_contacts.get();
    deps.createRequests = m_requests.get();
    deps.presentation = stack->callScenes()->presentation();
    deps.router = stack->windowRouter();
    deps.account = std::make_shared<SessionAccount>(session, invite);
    deps.clock = std::move(clock);
    m_controller = new HomeController(std::move(deps), this);
    // The application coming back to the foreground runs the contacts sync when it is stale.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, m_controller, [this](Qt::ApplicationState state) {
            m_controller->setSceneActive(state == Qt::ApplicationActive);
        });
    }
}

HomeBinding::~HomeBinding()
{
    delete m_controller; // before the adapters it reads through
}

} // namespace hv::home

#include "moc_HomeBinding.cpp"
