/*
 * Builds the home's controller over a signed-in graph. Adapters wrap the graph's store, contacts,
 * create requests and call window, and the controller gets plain pointers to them, while the
 * account and the clock go in as shared pointers. Changes of the application's active state are
 * passed on to the controller for as long as it lives.
 */
#include "Hovella/Composition/HomeBinding.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Home/HomeAdapters.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Composition/GraphCreateRequests.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Session/SessionController.h"

#include <QGuiApplication>

namespace hv::home {

HomeBinding::HomeBinding(UserDTO user,
                         SessionController *session,
                         SignedInGraph *stack,
                         onboarding::FullAppInviteModel *invite,
                         std::shared_ptr<Clock> clock,
                         QObject *parent)
    : QObject(parent)
{
    m_parties = std::make_unique<StoreParties>(stack->partiesStore());
    m_contacts = std::make_unique<EngineContacts>(stack->contacts());
    m_requests = std::make_unique<GraphCreateRequests>(stack);
    m_presentation =
        std::make_unique<RoutedCallPresentation>(stack->callScenes()->presentation(), stack->windowRouter());
    HomeController::Dependencies deps;
    deps.user = std::move(user);
    deps.parties = m_parties.get();
    deps.contacts = m_contacts.get();
    deps.createRequests = m_requests.get();
    deps.presentation = m_presentation.get();
    deps.account = std::make_shared<SessionAccount>(session, invite);
    deps.clock = std::move(clock);
    m_controller = new HomeController(std::move(deps), this);
    // The application coming back to the foreground runs the contacts sync when it is stale.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // With the controller as context the connection ends with it, so the lambda never runs on
        // a deleted m_controller.
        connect(app, &QGuiApplication::applicationStateChanged, m_controller, [this](Qt::ApplicationState state) {
            m_controller->setSceneActive(state == Qt::ApplicationActive);
        });
    }
}

// Parentage alone would be too late: ~QObject deletes children after the members, adapters
// included, are gone. Deleting the controller here also takes it off the child list, so it is not
// deleted twice.
HomeBinding::~HomeBinding()
{
    delete m_controller; // before the adapters it reads through
}

} // namespace hv::home

#include "moc_HomeBinding.cpp"
