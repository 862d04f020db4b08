/*
 * Chooses the main window's screen and carries out the change. Signals from the session and both
 * gates, and the end of the first-friends step, lead to evaluate(), which derives the screen from
 * scratch; enter() runs only when the result differs from what is showing. For a ready user the
 * checks go in a fixed order: contacts access, first-friends marker, notifications gate, then
 * home. Session and gates are held as QPointers and tested before use, since they can go away
 * first.
 */
#include "Features/Onboarding/RootRouter.h"

#include "Async/Detach.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/Notifying.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/ProfileSteps.h"
#include "Session/SessionController.h"

#include <QUuid>

namespace hv::onboarding {

using Kind = SessionController::StateKind;

RootRouter::RootRouter(SessionController *session,
                       ContactsGateModel *contactsGate,
                       NotificationsGateModel *notificationsGate,
                       FullAppInviteModel *invite,
                       UserDefaults defaults,
                       std::shared_ptr<Clock> clock,
                       Ports ports,
                       QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_contactsGate(contactsGate)
    , m_notificationsGate(notificationsGate)
    , m_defaults(std::move(defaults))
    , m_ports(std::move(ports))
{
    // Has to exist before the first evaluate(), which reaches it through enter(); the same holds
    // for m_invite below.
    m_screens = new RootScreenModels(session, std::move(clock), this);
    connect(session, &SessionController::stateChanged, this, [this] {
        evaluate();
        Q_EMIT userChanged();
    });
    // A new token, signing in or out, changes which signed-in graph should exist.
    connect(session, &SessionController::bearerTokenChanged, this, [this] {
        if (m_ports.reconcileSession)
            m_ports.reconcileSession();
    });
    m_keyringNotice = new KeyringNotice(session, this);
    connect(contactsGate, &ContactsGateModel::statusChanged, this, &RootRouter::evaluate);
    connect(notificationsGate, &NotificationsGateModel::statusChanged, this, &RootRouter::evaluate);
    m_invite = new InvitePresentation(
        session,
        invite,
        [self = QPointer(this)] {
            return refreshFriends(self);
        },
        this);
    // Settles the first screen without waiting for a signal. m_entered is still false, so even
    // Loading, the initial value of m_screen, is entered properly.
    evaluate();
    if (m_ports.reconcileSession)
        m_ports.reconcileSession();
}

RootRouter::~RootRouter() = default;

QString RootRouter::userName() const
{
    const auto &user = m_session ? m_session->currentUser() : std::nullopt;
    return user ? user->displayName : QString();
}

QString RootRouter::markerKey(const UserID &user) const
{
    return kFirstFriendsKeyPrefix + user.description();
}

// The remembered id answers for this run without reading the settings back; an unset one equals no
// user.
bool RootRouter::firstFriendsDone(const UserID &user) const
{
    return m_completedFirstFriendsFor == user || m_defaults.value(markerKey(user)).toBool();
}

void RootRouter::evaluate()
{
    if (!m_session)
        return;
    const auto &state = m_session->state();
    Screen next = Screen::Loading;
    switch (state.kind) {
    case Kind::Restoring:
        next = Screen::Loading;
        break;
    case Kind::SignedOut:
        next = Screen::SignIn;
        break;
    case Kind::NeedsPhone:
        next = Screen::PhoneStep;
        break;
    case Kind::NeedsName:
        next = Screen::NameStep;
        break;
    case Kind::Ready: {
        // A vanished contacts gate counts as closed, whereas a vanished notifications gate further
        // down lets the user through.
        if (!m_contactsGate || !m_contactsGate->isFull()) {
            next = Screen::ContactsGate;
            break;
        }
        // The graph exists from here on, so the picker and the notifications gate can use it.
        HomeStack *stack = m_ports.ensureSignedInGraph ? m_ports.ensureSignedInGraph(*state.user) : nullptr;
        // Stored before homeStackChanged goes out, so a listener that calls homeStackPort() gets
        // the pointer belonging to the new object.
        m_homeStackPort = stack;
        hv::setNotifying(m_homeStack, stack ? stack->homeObject() : nullptr, this, &RootRouter::homeStackChanged);
        // With no marker and a gate at Ask the result is FirstFriends; once the marker is set, the
        // same gate gives NotificationsGate. A status still Unknown does not hold the user back:
        // Home shows, and a later change to Ask replaces it.
        if (!firstFriendsDone(state.user->id))
            next = Screen::FirstFriends;
        else if (m_notificationsGate && m_notificationsGate->status() == NotificationsGateModel::Status::Ask)
            next = Screen::NotificationsGate;
        else
            next = Screen::Home;
        break;
    }
    }
    // A signal that leaves the screen the same keeps its model, and with it what the user has
    // typed. The invite is refreshed either way.
    if (!m_entered || next != m_screen)
        enter(next);
    m_invite->refresh();
}

void RootRouter::enter(Screen screen)
{
    m_entered = true;
    m_screen = screen;
    switch (screen) {
    case Screen::SignIn:
        m_screens->makeSignInFlow();
        break;
    case Screen::PhoneStep:
        m_screens->makePhoneStep();
        break;
    case Screen::NameStep:
        m_screens->makeNameStep();
        break;
    case Screen::FirstFriends:
        // The graph is current here, because evaluate() stored it before choosing this screen.
        // Without one the picker gets a null engine.
        m_screens->makeFirstFriends(homeStackPort() ? homeStackPort()->contactsEngine() : nullptr);
        break;
    default:
        m_screens->clear();
        break;
    }
    // The focus first, so that the new screen's field finds it when it is built.
    switch (screen) {
    case Screen::PhoneStep:
        setFocusedField(OnboardingInputField::ProfilePhone);
        break;
    case Screen::NameStep:
        setFocusedField(OnboardingInputField::Name);
        break;
    default:
        setFocusedField(OnboardingInputField::None);
        break;
    }
    // Screen, models and focus are all settled by now, so a handler of this signal reads a
    // consistent router; only the models' own changed() is still to come.
    Q_EMIT screenChanged();
    m_screens->announce();
    if (m_ports.reconcileSession)
        m_ports.reconcileSession();
}

void RootRouter::appear()
{
    if (m_ports.start)
        detach(m_ports.start());
    if (m_invite->model())
        detach(m_invite->model()->resumePendingFriendInvite());
    if (m_notificationsGate)
        m_notificationsGate->startRefresh();
}

void RootRouter::activate()
{
    if (m_notificationsGate)
        m_notificationsGate->startRefresh();
    if (m_contactsGate)
        m_contactsGate->refresh();
}

// Text that is not a UUID parses to null and is dropped, and duplicates merge in the set. If
// nothing is left, the step still finishes, just without a party request.
void RootRouter::finishFirstFriends(const QStringList &picks)
{
    QSet<UserID> ids;
    for (const QString &text : picks) {
        const QUuid uuid(text);
        if (!uuid.isNull())
            ids.insert(UserID(uuid));
    }
    finishFirstFriends(ids);
}

void RootRouter::finishFirstFriends(const QSet<UserID> &picks)
{
    const auto &user = m_session ? m_session->currentUser() : std::nullopt;
    if (!user || m_session->stateKind() != Kind::Ready)
        return;
    if (!picks.isEmpty() && homeStackPort())
        homeStackPort()->requestCreatePartyWith(picks);
    // Both records come before evaluate(), which reads them through firstFriendsDone(); the other
    // way round it would choose FirstFriends again and the screen would stay.
    m_defaults.setValue(markerKey(user->id), true);
    m_defaults.sync();
    m_completedFirstFriendsFor = user->id;
    evaluate();
}

// Static with a guarded pointer, so the task does not rely on the router living on. After the
// await it touches nothing of the router, and the local shared_ptr keeps the engine alive until
// the refresh is through.
QCoro::Task<void> RootRouter::refreshFriends(QPointer<RootRouter> self)
{
    // A new friend is listed at once when a signed-in graph is there to list them.
    if (!self || !self->homeStackPort())
        co_return;
    std::shared_ptr<ContactsSyncEngine> contacts = self->homeStackPort()->contactsEngine();
    if (!contacts)
        co_return;
    auto refreshing = contacts->refreshPeople();
    co_await std::move(refreshing);
}

void RootRouter::setVersionGate(AppVersionGateModel *gate)
{
    hv::setNotifying(m_versionGate, gate, this, &RootRouter::versionGateChanged);
}

void RootRouter::setFocusedField(OnboardingInputField field)
{
    hv::setNotifying(m_focus, field, this, &RootRouter::focusedFieldChanged);
}

void RootRouter::signOut()
{
    if (m_session)
        detach(m_session->signOut());
}

} // namespace hv::onboarding

#include "moc_RootRouter.cpp"
