#include "Features/PartyList/AllPartiesBinding.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Parties/IncomingRingModel.h"
#include "Features/Shell/HomePartiesStore.h"
#include "Features/Shell/HomeStack.h"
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
                                     HomeStack *stack,
                                     onboarding::FullAppInviteModel *invite,
                                     std::shared_ptr<Clock> clock,
                                     Extras extras,
                                     QObject *parent)
    : QObject(parent)
{
    auto *partiesStore = dynamic_cast<HomePartiesStore *>(stack->store());
    if (partiesStore) {
        m_ring = new IncomingRingModel(&partiesStore->rings(), this);
    }
    AllPartiesModel::Inputs inputs;
    inputs.store = partiesStore ? &partiesStore->store() : nullptr;
    inputs.contacts = stack->contacts().get();
    inputs.stack = stack;
    inputs.viewer = user.id;
    inputs.user = std::move(user);
    inputs.session = session;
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
    inputs.presentation = stack->callScenes() ? stack->callScenes()->presentation() : nullptr;
    inputs.windowRouter = stack->windowRouter();
    inputs.ring = m_ring;
    m_home = new AllPartiesModel(std::move(inputs), this);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, m_home, [this](Qt::ApplicationState state) {
            m_home->setSceneActive(state == Qt::ApplicationActive);
        });
    }
}

AllPartiesBinding::~AllPartiesBinding()
{
    delete m_home; // before the ring model it shows
}

} // namespace hv::partylist

#include "moc_AllPartiesBinding.cpp"
