#include "Features/Home/HomeController.h"

#include "Async/Detach.h"
#include "Features/Home/HomeFormat.h"

#include <QMetaObject>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

Instant instantFrom(Clock::WallTime time)
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(time);
}

//! Rows keep the first of several entries with one key: a list model needs unique identities.
void appendUnique(QList<HomeRow> &rows, QSet<QString> &seen, HomeRow row)
{
    if (seen.contains(row.key)) {
        return;
    }
    seen.insert(row.key);
    rows.append(std::move(row));
}

HomeRow labelled(QString key, QString label, QString value)
{
    return {std::move(key), std::move(label), std::move(value), {}, false};
}

bool isInRoom(const PartyDTO &party, const UserID &user)
{
    if (!party.liveSession) {
        return false;
    }
    const auto &participants = party.liveSession->participants;
    return std::any_of(participants.begin(), participants.end(), [&](const ParticipantDTO &participant) {
        return participant.userID == user;
    });
}

} // namespace

HomeController::HomeController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_liveRows(new HomeRowModel(u"mac.home.live."_s, this))
    , m_friendRows(new HomeRowModel(u"mac.home.friend."_s, this))
    , m_recentRows(new HomeRowModel(u"mac.home.recent."_s, this))
    , m_liveCards(new HomeRowModel(u"mac.home.liveCard."_s, this))
    , m_friendCards(new HomeRowModel(u"mac.home.friendCard."_s, this))
    , m_partyMembers(new HomeRowModel(u"mac.party.member."_s, this))
    , m_partyRoom(new HomeRowModel(u"mac.party.room."_s, this))
    , m_inspectorMembers(new HomeRowModel(u"mac.inspector.member."_s, this))
    , m_detailsRows(new HomeRowModel(u"mac.inspector.row."_s, this))
{
    Q_ASSERT(m_deps.parties && m_deps.contacts && m_deps.createRequests && m_deps.presentation && m_deps.clock);
    HomeParties *parties = m_deps.parties;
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
    rebuild();
}

HomeController::~HomeController() = default;

// ---- state ----

QString HomeController::selectionKind() const
{
    if (!m_selection) {
        return u"none"_s;
    }
    switch (m_selection->kind()) {
    case HomeSelection::Kind::Overview:
        return u"overview"_s;
    case HomeSelection::Kind::Friend:
        return u"friend"_s;
    case HomeSelection::Kind::Party:
        return u"party"_s;
    }
    return u"none"_s;
}

QString HomeController::selectionKey() const
{
    if (!m_selection || m_selection->kind() == HomeSelection::Kind::Overview) {
        return {};
    }
    return uuidLowerText(m_selection->uuid());
}

QString HomeController::hangPickerPartyID() const
{
    return m_hangPicker && m_hangPicker->partyID ? m_hangPicker->partyID->description() : QString();
}

QStringList HomeController::hangPickerMemberIDs() const
{
    QStringList ids;
    if (m_hangPicker) {
        for (const UserID &member : m_hangPicker->memberUserIDs) {
            ids.append(member.description());
        }
        ids.sort();
    }
    return ids;
}

QString HomeController::friendInviteURL() const
{
    return m_friendInvite ? m_friendInvite->url.toString() : QString();
}

std::optional<PartyDTO> HomeController::selectedParty() const
{
    const std::optional<PartyID> id = m_selection ? m_selection->partyID() : std::nullopt;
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

std::optional<ContactMatchDTO> HomeController::selectedFriend() const
{
    const std::optional<UserID> id = m_selection ? m_selection->friendID() : std::nullopt;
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
    if (std::exchange(m_started, true)) {
        return;
    }
    m_deps.contacts->startObserving();
    detach(appearanceContacts(m_deps.contacts));
    if (m_deps.account) {
        detach(appearanceInvite(m_deps.account));
    }
    // The handlers run once with the values at hand, so a home made during a hang takes it up.
    m_seenCreateRequest.reset();
    createRequestChanged();
    m_seenCurrentID.reset();
    m_seenInHang = !isInHang();
    currentPartyChanged();
    m_seenMiniWindow = !isCallInMiniWindow();
    miniWindowChanged();
}

void HomeController::setSceneActive(bool active)
{
    if (active) {
        detach(syncIfStaleTask(m_deps.contacts));
    }
}

QCoro::Task<void> HomeController::appearanceContacts(QPointer<HomeContacts> contacts)
{
    if (!contacts) {
        co_return;
    }
    auto sync = contacts->sync();
    co_await std::move(sync);
}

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
    if (id == m_seenCreateRequest) {
        return;
    }
    m_seenCreateRequest = id;
    if (!id) {
        return;
    }
    const QSet<UserID> picks = m_deps.createRequests->consume(*id).value_or(QSet<UserID>());
    setHangPicker(HangPickerRequest::make(std::nullopt, picks));
}

void HomeController::currentPartyChanged()
{
    const std::optional<PartyDTO> current = m_deps.parties->current();
    const std::optional<PartyID> currentID = current ? std::optional(current->id) : std::nullopt;
    if (currentID != m_seenCurrentID) {
        m_seenCurrentID = currentID;
        if (currentID) {
            setSelection(HomeSelection::party(*currentID));
        }
    }
    const bool inHang = current.has_value();
    if (inHang != m_seenInHang) {
        m_seenInHang = inHang;
        if (inHang) {
            if (!isCallInMiniWindow() && !m_hangPicker) {
                presentSessionAfterDelay();
            }
        } else {
            setSessionPresented(false);
            m_delays.clear(); // out of the hang, none of them could present anything
            m_deps.presentation->returnToMainWindow();
        }
    }
    rebuild();
}

void HomeController::miniWindowChanged()
{
    const bool mini = isCallInMiniWindow();
    if (mini == m_seenMiniWindow) {
        return;
    }
    m_seenMiniWindow = mini;
    if (mini) {
        setSessionPresented(false);
    } else if (isInHang() && !m_hangPicker) {
        presentSessionAfterDelay();
    }
    rebuild();
}

void HomeController::presentSessionAfterDelay()
{
    QPointer<HomeController> self(this);
    m_delays.push_back(m_deps.clock->schedule(m_deps.clock->now() + kPresentationDelay, [self] {
        if (self && self->isInHang() && !self->isCallInMiniWindow() && !self->m_hangPicker) {
            self->setSessionPresented(true);
        }
    }));
}

// ---- selection and panes ----

void HomeController::select(std::optional<HomeSelection> selection)
{
    setSelection(std::move(selection));
}

void HomeController::selectOverview()
{
    setSelection(HomeSelection::overview());
}

void HomeController::selectParty(const QString &partyID)
{
    const QUuid uuid(partyID);
    if (!uuid.isNull()) {
        setSelection(HomeSelection::party(PartyID(uuid)));
    }
}

void HomeController::selectFriend(const QString &userID)
{
    const QUuid uuid(userID);
    if (!uuid.isNull()) {
        setSelection(HomeSelection::friendUser(UserID(uuid)));
    }
}

void HomeController::setInspectorTab(const QString &raw)
{
    const std::optional<InspectorTab> tab = inspectorTabFromRaw(raw);
    if (!tab || *tab == m_inspectorTab) {
        return;
    }
    m_inspectorTab = *tab;
    Q_EMIT inspectorTabChanged();
    rebuild();
}

void HomeController::toggleInspector()
{
    setInspectorPresented(!m_inspectorPresented);
}

// ---- actions ----

void HomeController::openNewHangPicker()
{
    setHangPicker(HangPickerRequest::make(std::nullopt, {}));
}

void HomeController::dismissHangPicker()
{
    setHangPicker(std::nullopt);
    if (isInHang() && !isCallInMiniWindow()) {
        presentSessionAfterDelay();
    }
}

void HomeController::startHangWithSelectedFriend()
{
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
    if (const std::optional<PartyDTO> party = selectedParty()) {
        performPartyAction(*party);
    }
}

void HomeController::performPartyAction(const PartyDTO &party)
{
    const std::optional<PartyDTO> current = m_deps.parties->current();
    if (current && current->id == party.id) {
        if (!isCallInMiniWindow()) {
            setSessionPresented(true);
        } else {
            bringMiniCallForward();
        }
        return;
    }
    if (!party.isActive()) {
        const QSet<UserID> others = party.homeCrew(m_deps.user.id);
        if (others.size() > 1) {
            setHangPicker(HangPickerRequest::make(party.id, others));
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

void HomeController::inviteFriend()
{
    if (m_friendInviteLoading) {
        return;
    }
    setFriendInviteLoading(true);
    detach(inviteFriendTask(this, m_deps.account));
}

QCoro::Task<void> HomeController::inviteFriendTask(QPointer<HomeController> self, std::shared_ptr<HomeAccount> account)
{
    if (!self->m_friendInvite && account) {
        std::optional<FriendInviteDTO> made;
        try {
            auto create = account->createFriendInvite(account->token());
            made = co_await std::move(create);
        } catch (...) {
            made.reset(); // no sheet and no message: the button simply comes back
        }
        if (!self) {
            co_return;
        }
        self->setFriendInvite(std::move(made));
    }
    self->setFriendInvitePresented(self->m_friendInvite.has_value());
    self->setFriendInviteLoading(false);
}

void HomeController::dismissFriendInvite()
{
    setFriendInvitePresented(false);
    setFriendInvite(std::nullopt); // the next invite is a new one
}

void HomeController::refreshAll()
{
    if (m_refreshing) {
        return;
    }
    setRefreshing(true);
    detach(refreshAllTask(this, m_deps.parties, m_deps.contacts));
}

QCoro::Task<void> HomeController::refreshAllTask(QPointer<HomeController> self,
                                                 QPointer<HomeParties> parties,
                                                 QPointer<HomeContacts> contacts)
{
    // Both start at once (the tasks run eagerly up to their first wait); the list is awaited first.
    std::optional<QCoro::Task<void>> refresh;
    std::optional<QCoro::Task<void>> sync;
    if (parties) {
        refresh.emplace(parties->refresh());
    }
    if (contacts) {
        sync.emplace(contacts->sync());
    }
    if (refresh) {
        co_await std::move(*refresh);
    }
    if (sync) {
        co_await std::move(*sync);
    }
    if (self) {
        self->setRefreshing(false);
    }
}

void HomeController::toggleAccount()
{
    setAccountPresented(!m_accountPresented);
}

void HomeController::setAccountPresented(bool presented)
{
    if (std::exchange(m_accountPresented, presented) == presented) {
        return;
    }
    if (presented) {
        setSigningOut(false); // a popover shown anew has not started a sign-out
    }
    Q_EMIT accountPresentedChanged();
}

void HomeController::editProfile()
{
    setAccountPresented(false);
    // On a later turn, once the popover has begun to close.
    QMetaObject::invokeMethod(
        this,
        [this] {
            setProfilePresented(true);
        },
        Qt::QueuedConnection);
}

void HomeController::dismissProfile()
{
    setProfilePresented(false);
    ++m_avatarVersion;
    Q_EMIT avatarVersionChanged();
}

void HomeController::signOut()
{
    if (m_signingOut || !m_deps.account) {
        return;
    }
    setSigningOut(true); // never cleared here: signing out replaces the home
    detach(signOutTask(m_deps.account));
}

QCoro::Task<void> HomeController::signOutTask(std::shared_ptr<HomeAccount> account)
{
    auto signOut = account->signOut();
    co_await std::move(signOut);
}

// ---- setters ----

void HomeController::setSelection(std::optional<HomeSelection> selection)
{
    if (selection == m_selection) {
        return;
    }
    m_selection = std::move(selection);
    Q_EMIT selectionChanged();
    rebuild();
}

void HomeController::setHangPicker(std::optional<HangPickerRequest> request)
{
    if (request == m_hangPicker) {
        return;
    }
    m_hangPicker = std::move(request);
    Q_EMIT hangPickerChanged();
}

void HomeController::setSessionPresented(bool presented)
{
    if (std::exchange(m_sessionPresented, presented) != presented) {
        Q_EMIT sessionPresentedChanged();
        rebuild();
    }
}

void HomeController::setProfilePresented(bool presented)
{
    if (std::exchange(m_profilePresented, presented) != presented) {
        Q_EMIT profilePresentedChanged();
    }
}

void HomeController::setFriendInvitePresented(bool presented)
{
    if (std::exchange(m_friendInvitePresented, presented) != presented) {
        Q_EMIT friendInvitePresentedChanged();
    }
}

void HomeController::setFriendInvite(std::optional<FriendInviteDTO> invite)
{
    if (invite == m_friendInvite) {
        return;
    }
    m_friendInvite = std::move(invite);
    Q_EMIT friendInviteChanged();
}

void HomeController::setFriendInviteLoading(bool loading)
{
    if (std::exchange(m_friendInviteLoading, loading) != loading) {
        Q_EMIT friendInviteLoadingChanged();
        rebuild();
    }
}

void HomeController::setRefreshing(bool refreshing)
{
    if (std::exchange(m_refreshing, refreshing) != refreshing) {
        Q_EMIT refreshingChanged();
    }
}

void HomeController::setSigningOut(bool signingOut)
{
    if (std::exchange(m_signingOut, signingOut) != signingOut) {
        Q_EMIT signingOutChanged();
    }
}

void HomeController::setInspectorPresented(bool presented)
{
    if (std::exchange(m_inspectorPresented, presented) != presented) {
        Q_EMIT inspectorPresentedChanged();
        rebuild();
    }
}

// ---- display ----

void HomeController::rebuild()
{
    const UserID &viewer = m_deps.user.id;
    const HomeParties &store = *m_deps.parties;
    const std::optional<PartyDTO> current = store.current();
    const bool inHang = current.has_value();
    const bool mini = isCallInMiniWindow();
    const Instant now = instantFrom(m_deps.clock->wallNow());

    HomeDisplay d;
    d.showCallSurface = m_sessionPresented && inHang && !mini;
    d.showMiniCallButton = inHang && mini;
    d.showRingOverlay = !inHang;
    d.inspectorToggleHelp = m_inspectorPresented ? tr("Hide Inspector") : tr("Show Inspector");
    d.inspectorToggleName = m_inspectorPresented ? tr("Hide inspector") : tr("Show inspector");
    d.startingSession = store.isStartingSession();

    // The live and earlier split of the store's list, in its order.
    QList<PartyDTO> live;
    QList<PartyDTO> earlier;
    for (const PartyDTO &party : store.parties()) {
        if (party.isActive()) {
            live.append(party);
        } else if (!party.homeCrew(viewer).isEmpty()) {
            earlier.append(party);
        }
    }
    const QList<ContactMatchDTO> &friends = m_deps.contacts->friends();

    // Sidebar.
    auto partyRows = [&](const QList<PartyDTO> &parties, bool isLive) {
        QList<HomeRow> rows;
        QSet<QString> seen;
        for (const PartyDTO &party : parties) {
            const QString title = party.displayTitle(viewer);
            appendUnique(rows, seen, {party.id.description(), title, {}, title, isLive});
        }
        return rows;
    };
    m_liveRows->setRows(partyRows(live, true));
    m_recentRows->setRows(partyRows(earlier, false));
    {
        QList<HomeRow> rows;
        QSet<QString> seen;
        for (const ContactMatchDTO &person : friends) {
            appendUnique(rows,
                         seen,
                         {person.userId.description(), person.preferredName(), {}, person.preferredName(), false});
        }
        m_friendRows->setRows(rows);
    }
    d.showHint = live.isEmpty() && earlier.isEmpty() && friends.isEmpty();
    d.realtime = store.isRealtime();
    d.connectionText = d.realtime ? tr("Connected") : tr("Reconnecting");
    d.inviteText = m_friendInviteLoading ? tr("Preparing Invite…") : tr("Invite a Friend");
    d.inviteAccessibleName = m_friendInviteLoading ? tr("Preparing friend invite") : tr("Invite a friend");

    // Overview.
    d.greeting = tr("Good to see you, %1.").arg(firstName(m_deps.user.displayName));
    const PartiesStore::ListState listState = store.listState();
    switch (listState.kind) {
    case PartiesStore::ListState::Kind::Loading:
        d.listState = u"loading"_s;
        break;
    case PartiesStore::ListState::Kind::Loaded:
        d.listState = u"loaded"_s;
        break;
    case PartiesStore::ListState::Kind::Failed:
        d.listState = u"failed"_s;
        d.listFailure = listState.failure;
        break;
    }
    {
        QList<HomeRow> rows;
        QSet<QString> seen;
        for (const PartyDTO &party : live) {
            const qsizetype count = party.liveSession ? party.liveSession->participants.size() : 0;
            const QString people = count == 1 ? tr("1 person in the room") : tr("%1 people in the room").arg(count);
            const QString title = party.displayTitle(viewer);
            appendUnique(rows, seen, {party.id.description(), title, people, title, true});
        }
        m_liveCards->setRows(rows);
    }
    {
        QList<HomeRow> rows;
        QSet<QString> seen;
        for (const ContactMatchDTO &person : friends) {
            appendUnique(rows,
                         seen,
                         {person.userId.description(), person.displayName, tr("Friend"), person.displayName, false});
        }
        m_friendCards->setRows(rows);
    }
    d.showEmpty = live.isEmpty() && friends.isEmpty();
    if (const std::optional<QString> error = store.actionError()) {
        d.actionError = *error;
        d.hasActionError = true;
    }

    // Detail column.
    const std::optional<PartyDTO> party = selectedParty();
    const std::optional<ContactMatchDTO> person = selectedFriend();
    const HomeSelection::Kind kind = m_selection ? m_selection->kind() : HomeSelection::Kind::Overview;
    if (kind == HomeSelection::Kind::Overview) {
        d.detailKind = u"overview"_s;
        d.detailTitle = tr("Home");
    } else if (party) {
        d.detailKind = u"party"_s;
        d.detailTitle = party->displayTitle(viewer);
    } else if (person) {
        d.detailKind = u"friend"_s;
        d.detailTitle = person->preferredName();
    } else {
        d.detailKind = u"unavailable"_s;
    }

    // Party page.
    {
        QList<HomeRow> faces;
        QList<HomeRow> room;
        if (party) {
            d.partyTitle = party->displayTitle(viewer);
            d.partyLive = party->isActive();
            d.partyIsCurrent = current && current->id == party->id;
            d.partyStatusText =
                d.partyLive ? tr("Live now") : tr("Last active %1").arg(relativeDatePhrase(party->lastActivityAt, now));
            if (d.partyIsCurrent) {
                d.partyActionSymbol = u"arrow.up.forward.app"_s;
                d.partyActionText = tr("Open Call");
                d.partyActionHelp = tr("Return to the active call");
            } else if (d.partyLive) {
                d.partyActionSymbol = u"video.fill"_s;
                d.partyActionText = tr("Join Hang");
                d.partyActionHelp = tr("Join this live hang");
            } else {
                d.partyActionSymbol = u"phone.arrow.up.right.fill"_s;
                d.partyActionText = tr("Start Hang Again");
                d.partyActionHelp = tr("Ring this group again");
            }
            d.partyActionGreen = d.partyLive;
            QSet<QString> seen;
            for (const PartyMemberDTO &member : party->members) {
                if (member.userID != viewer && faces.size() < 4) {
                    appendUnique(faces,
                                 seen,
                                 {member.userID.description(), member.displayName, {}, member.displayName, false});
                }
            }
            d.partyTitleAvatar = faces.isEmpty();
            if (party->liveSession) {
                QSet<QString> seenInRoom;
                for (const ParticipantDTO &participant : party->liveSession->participants) {
                    appendUnique(room,
                                 seenInRoom,
                                 {participant.userID.description(),
                                  participant.displayName,
                                  {},
                                  participant.displayName,
                                  participant.muted});
                }
            }
        }
        m_partyMembers->setRows(faces);
        m_partyRoom->setRows(room);
    }

    // Friend page.
    if (person) {
        const QString name = person->preferredName();
        d.friendName = name;
        if (!person->contactName.isEmpty() && person->contactName != person->displayName) {
            d.friendDisplayName = person->displayName;
        }
        d.friendStartText = d.startingSession ? tr("Starting…") : tr("Start a Hang");
        d.friendStartHelp = tr("Start a hang with %1").arg(name);
        d.friendExplanation =
            tr("Starting a hang rings %1 and opens the call here on this computer.").arg(firstName(name));
    }

    // Inspector.
    {
        QList<HomeRow> members;
        QList<HomeRow> details;
        if (party) {
            d.peopleKind = u"hang"_s;
            d.peopleHeading = party->isActive() ? tr("In this hang") : tr("People");
            QSet<QString> seen;
            for (const PartyMemberDTO &member : party->members) {
                if (member.userID == viewer) {
                    continue;
                }
                const bool inRoom = isInRoom(*party, member.userID);
                appendUnique(members,
                             seen,
                             {member.userID.description(),
                              member.displayName,
                              inRoom ? tr("In the room") : tr("Not in the room"),
                              member.displayName,
                              inRoom});
            }
            d.justYou = members.isEmpty();
            d.detailsHeader = tr("Hang");
            details = {labelled(u"status"_s, tr("Status"), party->isActive() ? tr("Live") : tr("Ended")),
                       labelled(u"people"_s, tr("People"), QString::number(party->homeCrew(viewer).size() + 1)),
                       labelled(u"lastActive"_s, tr("Last active"), abbreviatedDateTime(party->lastActivityAt)),
                       labelled(u"created"_s, tr("Created"), abbreviatedDate(party->createdAt))};
        } else if (person) {
            d.peopleKind = u"friend"_s;
            d.inspectorFriendName = person->preferredName();
            d.detailsHeader = tr("Friend");
            details.append(labelled(u"hovellaName"_s, tr("Hovella name"), person->displayName));
            if (!person->contactName.isEmpty() && person->contactName != person->displayName) {
                details.append(labelled(u"contactName"_s, tr("Contact name"), person->contactName));
            }
            if (person->mutualCount >= 1) {
                details.append(labelled(u"mutual"_s, tr("Mutual friends"), QString::number(person->mutualCount)));
            }
        } else {
            d.peopleKind = u"none"_s;
            d.detailsHeader = tr("Hovella");
            details.append(labelled(u"connection"_s, tr("Connection"), d.connectionText));
        }
        m_inspectorMembers->setRows(members);
        m_detailsRows->setRows(details);
    }

    if (d != m_display) {
        m_display = std::move(d);
        Q_EMIT displayChanged();
    }
}

} // namespace hv::home

#include "moc_HomeController.cpp"
#include "moc_HomePorts.cpp"
