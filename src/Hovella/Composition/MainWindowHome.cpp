#include "Hovella/Composition/MainWindowHome.h"

#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/CreateHang/CreatePartySheetModel.h"
#include "Features/Home/HomeController.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/RootRouter.h"
#include "Features/Parties/IncomingRingModel.h"
#include "Features/PartyList/FriendInvite/FriendInviteShareModel.h"
#include "Features/PartyList/Profile/ProfileSheetModel.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/HomeBinding.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Session/SessionController.h"

namespace hv {

namespace {

//! How long the window draws nothing before the call screen's warm-up takes its place under the home.
constexpr std::chrono::milliseconds kWarmUpStillness{200};

//! Lets go of a model the views may still hold on this turn.
template <typename T> void release(T *&object)
{
    if (object) {
        object->disconnect();
        object->deleteLater();
        object = nullptr;
    }
}

} // namespace

MainWindowHome::MainWindowHome(onboarding::RootRouter *router,
                               AppServices *services,
                               onboarding::FullAppInviteModel *invite,
                               partylist::ProfilePhotoStore *photos,
                               std::shared_ptr<Clock> clock,
                               QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_services(services)
    , m_session(services->session())
    , m_invite(invite)
    , m_photos(photos)
    , m_clock(std::move(clock))
    , m_callScreenWarmUp(new CallScreenWarmUp(m_clock, kWarmUpStillness, this))
{
    connect(this, &MainWindowHome::createSheetChanged, this, &MainWindowHome::followQuiet);
    connect(this, &MainWindowHome::profileSheetChanged, this, &MainWindowHome::followQuiet);
    connect(this, &MainWindowHome::inviteShareChanged, this, &MainWindowHome::followQuiet);
    connect(router, &onboarding::RootRouter::screenChanged, this, &MainWindowHome::follow);
    connect(router, &onboarding::RootRouter::homeStackChanged, this, &MainWindowHome::follow);
    connect(m_session, &SessionController::stateChanged, this, &MainWindowHome::follow);
    connect(services, &AppServices::homeChanged, this, &MainWindowHome::follow);
    follow();
}

MainWindowHome::~MainWindowHome()
{
    // The sheets and the ring read through the home's stores: they go first, then the home.
    delete m_createSheet;
    delete m_profileSheet;
    delete m_inviteShare;
    delete m_ring;
    delete m_binding;
}

home::HomeController *MainWindowHome::home() const
{
    return m_binding ? m_binding->controller() : nullptr;
}

void MainWindowHome::follow()
{
    SignedInGraph *stack = nullptr;
    std::optional<UserDTO> user;
    if (m_router && m_session && m_router->screen() == onboarding::RootRouter::Screen::Home
        && m_session->stateKind() == SessionController::StateKind::Ready) {
        // The graph the router shows, as the root that built it hands it over.
        SignedInGraph *graph = m_services ? m_services->home() : nullptr;
        if (graph && m_router->homeStack() == graph)
            stack = graph;
        user = m_session->currentUser();
    }
    if (!stack || !user || stack->isShutDown() || stack->viewerID() != user->id) {
        drop();
        return;
    }
    if (m_binding && m_stack == stack && m_user == user->id) {
        return;
    }
    drop();
    build(stack);
}

void MainWindowHome::build(SignedInGraph *stack)
{
    const UserDTO user = *m_session->currentUser();
    m_stack = stack;
    m_user = user.id;
    m_binding = new home::HomeBinding(user, m_session, stack, m_invite, m_clock, this);
    if (IncomingRings *rings = stack->incomingRings()) {
        m_ring = new IncomingRingModel(rings, this);
    }
    // A graph torn down under the home (signing out, another account): the home goes with it.
    connect(stack, &QObject::destroyed, this, &MainWindowHome::follow);
    auto *controller = m_binding->controller();
    connect(controller->hangPicker(), &home::HomeHangPicker::changed, this, &MainWindowHome::followHangPicker);
    home::HomeSheets *sheets = controller->sheets();
    connect(sheets, &home::HomeSheets::profilePresentedChanged, this, &MainWindowHome::followProfile);
    connect(sheets, &home::HomeSheets::friendInvitePresentedChanged, this, &MainWindowHome::followFriendInvite);
    connect(sheets, &home::HomeSheets::friendInviteChanged, this, &MainWindowHome::followFriendInvite);
    connect(controller, &home::HomeController::chromeChanged, this, &MainWindowHome::followQuiet);
    connect(sheets, &home::HomeSheets::accountPresentedChanged, this, &MainWindowHome::followQuiet);
    if (m_ring) {
        connect(m_ring, &IncomingRingModel::presentChanged, this, &MainWindowHome::followQuiet);
        connect(m_ring, &IncomingRingModel::awaitsAnswerChanged, this, &MainWindowHome::followQuiet);
    }
    Q_EMIT homeChanged();
    // A create request handed over before the home existed (the first friends' picks) opens the sheet now.
    followHangPicker();
    followProfile();
    followFriendInvite();
    followQuiet();
}

void MainWindowHome::drop()
{
    if (!m_binding) {
        return;
    }
    const bool hadCreate = m_createSheet, hadProfile = m_profileSheet, hadShare = m_inviteShare;
    release(m_createSheet);
    m_createRequest.reset();
    release(m_profileSheet);
    release(m_inviteShare);
    release(m_ring);
    if (m_stack) {
        disconnect(m_stack, nullptr, this, nullptr);
    }
    m_binding->controller()->disconnect(this);
    m_binding->controller()->hangPicker()->disconnect(this);
    // The home view lets go of the controller on these signals; the binding goes on a later turn.
    home::HomeBinding *old = std::exchange(m_binding, nullptr);
    m_stack.clear();
    m_user.reset();
    if (hadCreate) {
        Q_EMIT createSheetChanged();
    }
    if (hadProfile) {
        Q_EMIT profileSheetChanged();
    }
    if (hadShare) {
        Q_EMIT inviteShareChanged();
    }
    Q_EMIT homeChanged();
    old->deleteLater();
    followQuiet();
}

void MainWindowHome::followHangPicker()
{
    auto *controller = home();
    const std::optional<home::HangPickerRequest> request =
        controller ? controller->hangPicker()->request() : std::optional<home::HangPickerRequest>();
    const std::optional<QUuid> id = request ? std::optional(request->id) : std::nullopt;
    if (id == m_createRequest && (m_createSheet != nullptr) == id.has_value()) {
        return;
    }
    if (m_createSheet) {
        // The view lets go of the old sheet first, so a new request gets a sheet of its own, seeded afresh.
        release(m_createSheet);
        Q_EMIT createSheetChanged();
    }
    m_createRequest = id;
    PartiesStore *store = m_stack ? m_stack->partiesStore() : nullptr;
    if (request && store) {
        createhang::CreatePartySheetModel::Inputs inputs;
        inputs.store = store;
        inputs.contacts = m_stack->contacts().get();
        inputs.preferredPartyID = request->partyID;
        inputs.initialPicks = request->memberUserIDs;
        const QPointer<home::HomeHangPicker> guarded(controller->hangPicker());
        // A plain start closes the picker at once; the home brings the call up when it is live.
        inputs.onStart = [guarded] {
            if (guarded && guarded->isPresented()) {
                guarded->dismiss();
            }
        };
        m_createSheet = new createhang::CreatePartySheetModel(std::move(inputs), this);
        connect(m_createSheet, &createhang::CreatePartySheetModel::dismissRequested, guarded, [guarded] {
            if (guarded && guarded->isPresented()) {
                guarded->dismiss();
            }
        });
        Q_EMIT createSheetChanged();
    }
}

void MainWindowHome::followProfile()
{
    auto *controller = home();
    const bool wanted = controller && controller->sheets()->isProfilePresented() && m_session;
    if (wanted == (m_profileSheet != nullptr)) {
        return;
    }
    release(m_profileSheet);
    if (wanted) {
        m_profileSheet = new partylist::ProfileSheetModel(controller->user(), m_session, m_photos, {}, this);
        const QPointer<home::HomeController> guarded(controller);
        connect(m_profileSheet, &partylist::ProfileSheetModel::dismissRequested, controller, [guarded] {
            if (guarded && guarded->sheets()->isProfilePresented()) {
                guarded->sheets()->dismissProfile();
            }
        });
    }
    Q_EMIT profileSheetChanged();
}

void MainWindowHome::followFriendInvite()
{
    auto *controller = home();
    // The share sheet shows the invite the home fetched; while it is still loading there is nothing to share.
    const home::HomeSheets *sheets = controller ? controller->sheets() : nullptr;
    const QString url = sheets && sheets->isFriendInvitePresented() ? sheets->friendInviteURL() : QString();
    if (m_inviteShare ? m_inviteShare->url() == url : url.isEmpty()) {
        return;
    }
    release(m_inviteShare);
    if (!url.isEmpty()) {
        partylist::FriendInviteShareModel::Inputs inputs;
        inputs.url = url;
        inputs.clock = m_clock;
        m_inviteShare = new partylist::FriendInviteShareModel(std::move(inputs), this);
        const QPointer<home::HomeController> guarded(controller);
        connect(m_inviteShare, &partylist::FriendInviteShareModel::dismissRequested, controller, [guarded] {
            if (guarded && guarded->sheets()->isFriendInvitePresented()) {
                guarded->sheets()->dismissFriendInvite();
            }
        });
    }
    Q_EMIT inviteShareChanged();
}

void MainWindowHome::followQuiet()
{
    auto *controller = home();
    if (!controller) {
        m_callScreenWarmUp->setRingShown(false);
        m_callScreenWarmUp->setQuiet(false);
        return;
    }
    const home::HomeChrome &chrome = controller->chrome();
    if (chrome.showCallSurface) {
        m_callScreenWarmUp->callShown();
    }
    // The ring overlay stands down for the length of a hang.
    const bool inHang = !chrome.showRingOverlay;
    const bool homeAlone =
        !inHang && !m_createSheet && !m_profileSheet && !m_inviteShare && !controller->sheets()->isAccountPresented();
    const bool ringing = m_ring && m_ring->isPresent();
    // From the answer on, the window draws what it brings as soon as it can.
    m_callScreenWarmUp->setRingShown(homeAlone && ringing && m_ring->awaitsAnswer());
    m_callScreenWarmUp->setQuiet(homeAlone && !ringing);
}

} // namespace hv

#include "moc_MainWindowHome.cpp"
