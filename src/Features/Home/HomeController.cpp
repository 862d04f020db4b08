/*
 * Gathers what the stores, the selection and the clock say into one set of facts, has the panes
 * worked out from them, and decides when the call surface lies over the home. Many signals go
 * straight to rebuild(); those for the current party, the create request and the mini window first
 * pass a handler that compares with m_seen. Actions run the other way as detached coroutines that
 * return nothing, so what they change reaches the home through the stores' signals. The
 * constructor connects and builds once, but the handlers first run in start().
 */
#include "Features/Home/HomeController.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Home/HomeFormat.h"

#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

Instant instantFrom(Clock::WallTime time)
{
    // Chrono does not convert to a coarser unit implicitly. A part finer than a millisecond is cut
    // off toward zero, so 1500.9 ms becomes 1500 ms.
    return std::chrono::time_point_cast<std::chrono::milliseconds>(time);
}

} // namespace

// m_deps is declared before the children, so it is filled before they read from it; the parameter
// itself has been moved from by then. The children are parented to the home, which deletes them.
HomeController::HomeController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_sheets(new HomeSheets(m_deps.account, this))
    , m_hangPicker(new HomeHangPicker(this))
    , m_navigation(new HomeNavigation(this))
    , m_refresh(new HomeRefresh(m_deps.parties, m_deps.contacts, this))
    , m_lists(new HomeLists(this))
{
    // The account is not in the list because it may be null; start() tests it before use.
    Q_ASSERT(m_deps.parties && m_deps.contacts && m_deps.createRequests && m_deps.presentation && m_deps.clock);
    HomeParties *parties = m_deps.parties;
    // The sidebar's invite button says when an invite is being fetched.
    connect(m_sheets, &HomeSheets::friendInviteLoadingChanged, this, &HomeController::rebuild);
    connect(m_hangPicker, &HomeHangPicker::dismissed, this, &HomeController::hangPickerDismissed);
    // The create sheet opened over a call that has not shown yet holds it back: nothing stays made under it.
    connect(m_hangPicker, &HomeHangPicker::changed, this, [this] {
        // Once m_sessionPresented is true, opening the picker leaves both flags alone.
        if (m_hangPicker->isPresented() && !m_sessionPresented) {
            setSessionPrepared(false);
        }
    });
    connect(m_navigation, &HomeNavigation::selectionChanged, this, &HomeController::rebuild);
    connect(m_refresh, &HomeRefresh::finished, this, &HomeController::refreshFinished);
    connect(m_navigation, &HomeNavigation::inspectorPresentedChanged, this, &HomeController::rebuild);
    connect(m_navigation, &HomeNavigation::inspectorTabChanged, this, &HomeController::rebuild);
    connect(parties, &HomeParties::partiesChanged, this, &HomeController::rebuild);
    connect(parties, &HomeParties::listStateChanged, this, &HomeController::rebuild);
    connect(parties, &HomeParties::startingSessionChanged, this, &HomeController::rebuild);
    connect(parties, &HomeParties::realtimeChanged, this, &HomeController::rebuild);
    connect(parties, &HomeParties::actionErrorChanged, this, &HomeController::rebuild);
    connect(parties, &HomeParties::currentChanged, this, &HomeController::currentPartyChanged);
    connect(m_deps.contacts, &HomeContacts::friendsChanged, this, &HomeController::rebuild);
    connect(m_deps.contacts, &HomeContacts::peopleChanged, this, &HomeController::rebuild);
    connect(m_deps.createRequests, &HomeCreateRequests::pendingChanged, this, &HomeController::createRequestChanged);
    connect(m_deps.presentation, &CallWindowPresenting::activeWindowChanged, this, &HomeController::miniWindowChanged);
    // Fills the panes before the constructor returns, so a first read finds built values and not
    // defaults.
    rebuild();
}

HomeController::~HomeController() = default;

// ---- state ----

HomeAccountView HomeController::account() const
{
    return {m_deps.user.id.description(), m_deps.user.displayName, m_deps.user.phoneE164.value_or(QString())};
}

// The selection holds just an ID, and the party is looked up in the store's list on each call. A
// selection without a party ID and an ID that has left the list both give nullopt.
std::optional<PartyDTO> HomeController::selectedParty() const
{
    const std::optional<HomeSelection> &selection = m_navigation->selection();
    const std::optional<PartyID> id = selection ? selection->partyID() : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    for (const PartyDTO &party : m_deps.parties->parties()) {
        if (party.id == *id) {
            return party;
        }
    }
    return std::nullopt;
}

// Searches people(), not the friends() list that rebuild() also passes on, which is one reason why
// peopleChanged has to trigger a rebuild.
std::optional<ContactMatchDTO> HomeController::selectedFriend() const
{
    const std::optional<HomeSelection> &selection = m_navigation->selection();
    const std::optional<UserID> id = selection ? selection->friendID() : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    for (const ContactMatchDTO &person : m_deps.contacts->people()) {
        if (person.userId == *id) {
            return person;
        }
    }
    return std::nullopt;
}

bool HomeController::isInHang() const
{
    return m_deps.parties->current().has_value();
}

bool HomeController::isCallInMiniWindow() const
{
    return m_deps.presentation->isMiniCallActive();
}

// ---- lifecycle ----

void HomeController::start()
{
    // The flag is set before any work, so a repeated call does not start the tasks or run the
    // handlers again.
    if (std::exchange(m_started, true)) {
        return;
    }
    m_deps.contacts->startObserving();
    detach(appearanceContacts(m_deps.contacts));
    if (m_deps.account) {
        detach(appearanceInvite(m_deps.account));
    }
    // The handlers run once with the values at hand, so a home made during a hang takes it up.
    m_seen.createRequest.reset();
    createRequestChanged();
    m_seen.currentID.reset();
    // Storing the opposite of the present value forces the handler to see a change. In a hang,
    // false is stored, the handler finds true and schedules the presentation; outside one, it
    // clears up instead.
    m_seen.inHang = !isInHang();
    currentPartyChanged();
    // The same trick for the mini window. With a hang in the main window both handlers schedule,
    // and the second pair of timers finds the flags already set and changes nothing.
    m_seen.miniWindow = !isCallInMiniWindow();
    miniWindowChanged();
}

void HomeController::setSceneActive(bool active)
{
    if (active) {
        detach(syncIfStaleTask(m_deps.contacts));
    }
}

// Static, with its argument by value: the coroutine frame owns what it uses and never touches the
// home, which may be destroyed while the task is suspended. The other tasks here follow the same
// pattern.
QCoro::Task<void> HomeController::appearanceContacts(QPointer<HomeContacts> contacts)
{
    if (!contacts) {
        co_return;
    }
    auto sync = contacts->sync();
    co_await std::move(sync);
}

// The shared pointer held in the frame keeps the account alive until the check ends. It is not
// tested here, so the caller must pass one that is not null.
QCoro::Task<void> HomeController::appearanceInvite(std::shared_ptr<HomeAccount> account)
{
    auto check = account->checkDeferredInvite(account->token());
    co_await std::move(check);
}

QCoro::Task<void> HomeController::syncIfStaleTask(QPointer<HomeContacts> contacts)
{
    if (!contacts) {
        co_return;
    }
    auto sync = contacts->syncIfStale();
    co_await std::move(sync);
}

// ---- change handlers ----

void HomeController::createRequestChanged()
{
    const std::optional<QUuid> id = m_deps.createRequests->pendingID();
    if (id == m_seen.createRequest) {
        return;
    }
    // Recorded before consume(). If consuming signals pendingChanged while it runs, the nested
    // call has to find this ID already seen, or it could take up the same request twice.
    m_seen.createRequest = id;
    if (!id) {
        return;
    }
    // A request that yields no picks still opens the picker, with nobody chosen.
    const QSet<UserID> picks = m_deps.createRequests->consume(*id).value_or(QSet<UserID>());
    m_hangPicker->present(HangPickerRequest::make(std::nullopt, picks));
}

void HomeController::currentPartyChanged()
{
    const std::optional<PartyDTO> current = m_deps.parties->current();
    const std::optional<PartyID> currentID = current ? std::optional(current->id) : std::nullopt;
    // The ID and being in a hang are compared separately. Moving from party A straight to party B
    // selects B but schedules no new presentation, because inHang stays true. Leaving a hang keeps
    // the selection where it is.
    if (currentID != m_seen.currentID) {
        m_seen.currentID = currentID;
        if (currentID) {
            m_navigation->select(HomeSelection::party(*currentID));
        }
    }
    const bool inHang = current.has_value();
    if (inHang != m_seen.inHang) {
        m_seen.inHang = inHang;
        if (inHang) {
            // If the mini window or the picker is in the way, nothing is scheduled now;
            // miniWindowChanged() or hangPickerDismissed() does it once that has gone.
            if (!isCallInMiniWindow() && !m_hangPicker->isPresented()) {
                presentSessionAfterDelay();
            }
        } else {
            setSessionPresented(false);
            m_delays.clear(); // out of the hang, none of them could present anything
            // If this ends a mini call, miniWindowChanged() finds no hang and schedules nothing.
            m_deps.presentation->returnToMainWindow();
        }
    }
    // Runs even when both comparisons found no change, since the same party may have come with new
    // contents.
    rebuild();
}

void HomeController::miniWindowChanged()
{
    const bool mini = isCallInMiniWindow();
    if (mini == m_seen.miniWindow) {
        return;
    }
    m_seen.miniWindow = mini;
    if (mini) {
        // The call is shown in one place at a time, so the surface over the home goes at once,
        // while its return below waits for the usual delay.
        setSessionPresented(false);
    } else if (isInHang() && !m_hangPicker->isPresented()) {
        presentSessionAfterDelay();
    }
    rebuild();
}

// These are the conditions under which a presentation is scheduled, read again when a timer fires.
// If the picker opens 100 ms into the delay, both timers find false here and do nothing.
bool HomeController::presentsSession() const
{
    return isInHang() && !isCallInMiniWindow() && !m_hangPicker->isPresented();
}

void HomeController::presentSessionAfterDelay()
{
    QPointer<HomeController> self(this);
    const Clock::TimePoint now = m_deps.clock->now();
    // Both times count from the same now: the surface is made at 350 - 150 = 200 ms and shown at
    // 350 ms. The callbacks hold a QPointer because they may run after the home is gone.
    m_delays.push_back(m_deps.clock->schedule(now + kPresentationDelay - kPreparationLead, [self] {
        if (self && self->presentsSession()) {
            self->setSessionPrepared(true);
        }
    }));
    m_delays.push_back(m_deps.clock->schedule(now + kPresentationDelay, [self] {
        if (self && self->presentsSession()) {
            self->setSessionPresented(true);
        }
    }));
}

// ---- actions ----

void HomeController::hangPickerDismissed()
{
    // The call the picker was opened over comes back once the sheet has gone.
    if (isInHang() && !isCallInMiniWindow()) {
        presentSessionAfterDelay();
    }
}

void HomeController::startHangWithSelectedFriend()
{
    // Tests the pane as last built, so the action is gated by the same value QML reads.
    if (!m_friendPage.friendStartEnabled) {
        return; // the server is out of reach
    }
    if (const std::optional<ContactMatchDTO> person = selectedFriend()) {
        startHangWithFriend(*person);
    }
}

void HomeController::startHangWithFriend(const ContactMatchDTO &person)
{
    detach(startPartyTask(m_deps.parties, {person.userId}, std::nullopt));
}

void HomeController::performSelectedPartyAction()
{
    if (!m_partyPage.partyActionEnabled) {
        return; // the server is out of reach
    }
    if (const std::optional<PartyDTO> party = selectedParty()) {
        performPartyAction(*party);
    }
}

void HomeController::performPartyAction(const PartyDTO &party)
{
    const std::optional<PartyDTO> current = m_deps.parties->current();
    // Comes before the isActive() test, so the party the user is already in is shown and not
    // started or joined again.
    if (current && current->id == party.id) {
        if (!isCallInMiniWindow()) {
            // Presents at once, without the delay or the hidden preparation, because the user
            // asked for a call that is already running.
            setSessionPresented(true);
        } else {
            bringMiniCallForward();
        }
        return;
    }
    if (!party.isActive()) {
        const QSet<UserID> others = party.homeCrew(m_deps.user.id);
        // Two or more others open the picker with all of them chosen, so the user can change who
        // is asked. With one other, or none, there is nothing to choose and the hang starts
        // directly, with an empty list in the latter case.
        if (others.size() > 1) {
            m_hangPicker->present(HangPickerRequest::make(party.id, others));
        } else {
            detach(startPartyTask(m_deps.parties, QList<UserID>(others.begin(), others.end()), party.id));
        }
        return;
    }
    detach(joinTask(m_deps.parties, party));
}

void HomeController::bringMiniCallForward()
{
    detach(moveToMiniTask(m_deps.presentation));
}

QCoro::Task<void>
HomeController::startPartyTask(QPointer<HomeParties> parties, QList<UserID> members, std::optional<PartyID> preferred)
{
    if (!parties) {
        co_return;
    }
    auto start = parties->startParty(std::move(members), std::move(preferred));
    co_await std::move(start);
}

// The party is taken by value because performPartyAction() has only a reference, which may be gone
// before the task ends.
QCoro::Task<void> HomeController::joinTask(QPointer<HomeParties> parties, PartyDTO party)
{
    if (!parties) {
        co_return;
    }
    auto join = parties->join(std::move(party));
    co_await std::move(join);
}

QCoro::Task<void> HomeController::moveToMiniTask(QPointer<CallWindowPresenting> presentation)
{
    if (!presentation) {
        co_return;
    }
    auto move = presentation->moveToMiniCall();
    co_await std::move(move); // a move that fails or times out leaves the home as it is
}

void HomeController::refreshFinished(bool listFailed)
{
    // With the connection up, rebuild() clears this flag straight away, so a failed Refresh counts
    // only while realtime is down.
    m_refreshFailed = listFailed;
    rebuild();
}

// ---- setters ----

void HomeController::setSessionPresented(bool presented)
{
    // A surface taken off the screen is not kept made: the next presentation prepares it again.
    const bool preparedBefore = std::exchange(m_sessionPrepared, m_sessionPrepared && presented);
    // The second test catches a surface that was prepared but not yet shown: m_sessionPresented
    // stays false, yet m_sessionPrepared drops from true to false and the panes must learn of it.
    // The exchange stands on the left of the || so that it runs every time.
    if (std::exchange(m_sessionPresented, presented) != presented || preparedBefore != m_sessionPrepared) {
        rebuild();
    }
}

void HomeController::setSessionPrepared(bool prepared)
{
    if (std::exchange(m_sessionPrepared, prepared) != prepared) {
        rebuild();
    }
}

// ---- display ----

void HomeController::rebuild()
{
    HomeFacts facts;
    facts.user = m_deps.user;
    facts.parties = m_deps.parties->parties();
    facts.friends = m_deps.contacts->friends();
    facts.current = m_deps.parties->current();
    const std::optional<HomeSelection> &selection = m_navigation->selection();
    // Having no selection counts as the overview.
    facts.selectionKind = selection ? selection->kind() : HomeSelection::Kind::Overview;
    facts.selectedParty = selectedParty();
    facts.selectedFriend = selectedFriend();
    facts.listState = m_deps.parties->listState();
    facts.actionError = m_deps.parties->actionError();
    facts.realtime = m_deps.parties->isRealtime();
    // Not before the first connection: a home that is still connecting is not out of reach.
    if (facts.realtime) {
        m_wasRealtime = true;
        m_refreshFailed = false;
    }
    facts.refreshFailed = m_refreshFailed;
    // While first connecting, with the list still loading, all three reasons are false and the
    // home is not offline. A failed list makes it so, and after one successful connection any loss
    // does at once.
    facts.offline =
        !facts.realtime
        && (m_wasRealtime || m_refreshFailed || facts.listState.kind == PartiesStore::ListState::Kind::Failed);
    facts.startingSession = m_deps.parties->isStartingSession();
    facts.friendInviteLoading = m_sheets->isFriendInviteLoading();
    facts.inspectorPresented = m_navigation->isInspectorPresented();
    facts.sessionPresented = m_sessionPresented;
    facts.sessionPrepared = m_sessionPrepared;
    facts.callInMiniWindow = isCallInMiniWindow();
    facts.now = instantFrom(m_deps.clock->wallNow());
    HomePanes panes = HomePanes::make(facts);

    // The rows are updated before the parts notify, so QML that reacts to a changed part finds
    // matching lists. It also needs panes whole, before its parts are moved out.
    m_lists->apply(panes);

    hv::setNotifying(m_chrome, std::move(panes.chrome), this, &HomeController::chromeChanged);
    hv::setNotifying(m_sidebar, std::move(panes.sidebar), this, &HomeController::sidebarChanged);
    hv::setNotifying(m_overview, std::move(panes.overview), this, &HomeController::overviewChanged);
    hv::setNotifying(m_partyPage, std::move(panes.partyPage), this, &HomeController::partyPageChanged);
    hv::setNotifying(m_friendPage, std::move(panes.friendPage), this, &HomeController::friendPageChanged);
    hv::setNotifying(m_inspector, std::move(panes.inspector), this, &HomeController::inspectorChanged);
}

} // namespace hv::home

#include "moc_HomeController.cpp"
#include "moc_HomePorts.cpp"
