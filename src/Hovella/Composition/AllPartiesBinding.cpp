/*
 * Wires the compact home model to a signed-in graph. The constructor makes the ring model, the
 * create requests and the call presentation first, because the model's inputs carry plain pointers
 * to them. The two invite closures hold guarded pointers and read the bearer token when called,
 * not when wired. The destructor takes the model down before the parts it points to.
 */
#include "Hovella/Composition/AllPartiesBinding.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Parties/IncomingRingModel.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Composition/GraphCreateRequests.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Session/SessionController.h"

#include <QGuiApplication>

#include <stdexcept>

namespace hv::partylist {

namespace {

QCoro::Task<void> checkInvite(QPointer<onboarding::FullAppInviteModel> invite, QPointer<SessionController> session)
{
    if (invite) {
        auto check = invite->checkDeferredInvite(session ? session->bearerToken() : std::nullopt);
        co_await std::move(check);
    }
}

// The caller awaits an invite, so a vanished model has to end as an exception; checkInvite() has
// no result and just finishes.
QCoro::Task<FriendInviteDTO> createInvite(QPointer<onboarding::FullAppInviteModel> invite,
                                          QPointer<SessionController> session)
{
    if (!invite) {
        throw std::runtime_error("the invite model is gone");
    }
    // A missing token is the invite model's to refuse.
    auto create = invite->createFriendInvite(session ? session->bearerToken() : std::nullopt);
    co_return co_await std::move(create);
}

} // namespace

AllPartiesBinding::AllPartiesBinding(UserDTO user,
                                     SessionController *session,
                                     SignedInGraph *stack,
                                     onboarding::FullAppInviteModel *invite,
                                     std::shared_ptr<Clock> clock,
                                     Extras extras,
                                     QObject *parent)
    : QObject(parent)
{
    // A graph may have no ring half; `m_ring` then stays null and is handed on as null.
    if (IncomingRings *rings = stack->incomingRings()) {
        m_ring = new IncomingRingModel(rings, this);
    }
    m_requests = std::make_unique<GraphCreateRequests>(stack);
    m_presentation =
        std::make_unique<RoutedCallPresentation>(stack->callScenes() ? stack->callScenes()->presentation() : nullptr,
                                                 stack->windowRouter());
    AllPartiesModel::Inputs inputs;
    inputs.store = stack->partiesStore();
    inputs.contacts = stack->contacts().get();
    inputs.createRequests = m_requests.get();
    // Copied before the next line moves `user` away, which would leave the ID in an unspecified
    // state.
    inputs.viewer = user.id;
    inputs.user = std::move(user);
    inputs.session = session;
    inputs.photos = extras.photos;
    const QPointer<onboarding::FullAppInviteModel> inviteModel(invite);
    const QPointer<SessionController> sessionController(session);
    inputs.createFriendInvite = [inviteModel, sessionController] {
        return createInvite(inviteModel, sessionController);
    };
    inputs.checkDeferredInvite = [inviteModel, sessionController] {
        return checkInvite(inviteModel, sessionController);
    };
    inputs.clock = std::move(clock);
    inputs.copyToPasteboard = std::move(extras.copyToPasteboard);
    inputs.email = std::move(extras.email);
    inputs.presentation = m_presentation.get();
    inputs.ring = m_ring;
    m_home = new AllPartiesModel(std::move(inputs), this);
    // The cast yields null under a plain QCoreApplication, and scene activity is then not
    // followed. With `m_home` as the context object, the connection ends with the model.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, m_home, [this](Qt::ApplicationState state) {
            m_home->setSceneActive(state == Qt::ApplicationActive);
        });
    }
}

// Child objects are deleted only in ~QObject, after `m_presentation` and `m_requests` are
// destroyed, so the model goes here while both still exist.
AllPartiesBinding::~AllPartiesBinding()
{
    delete m_home; // before the ring model it shows
}

} // namespace hv::partylist

#include "moc_AllPartiesBinding.cpp"
