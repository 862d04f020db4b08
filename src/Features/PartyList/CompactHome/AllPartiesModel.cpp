#include "Features/PartyList/CompactHome/AllPartiesModel.h"

#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "CoreModels/Notifying.h"
#include "Features/CreateHang/PersonName.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/PartyListing.h"
#include "Features/PartyList/CompactHome/PartyRowContent.h"

using namespace Qt::StringLiterals;

namespace hv::partylist {

namespace {

QList<KeyedListModel::Row> bubbleRows(const QList<ContactMatchDTO> &people, const QString &prefix)
{
    QList<KeyedListModel::Row> rows;
    for (int i = 0; i < people.size(); ++i) {
        const QString name = createhang::shownName(people[i]);
        rows.append(KeyedListModel::Row{
            people[i].userId.description() + u'#' + QString::number(i),
            {people[i].userId.description(), name, createhang::firstName(name), QString(prefix + QString::number(i))}});
    }
    return rows;
}

QList<KeyedListModel::Row> partyRows(const QList<PartyDTO> &parties, const UserID &viewer, bool live)
{
    QList<KeyedListModel::Row> rows;
    for (int i = 0; i < parties.size(); ++i) {
        rows.append(KeyedListModel::Row{
            parties[i].id.description(),
            {parties[i].id.description(), PartyRowContent::make(parties[i], viewer, i, live).toVariantMap()}});
    }
    return rows;
}

} // namespace

AllPartiesModel::AllPartiesModel(Inputs inputs, QObject *parent)
    : QObject(parent)
    , m_store(inputs.store)
    , m_contacts(inputs.contacts)
    , m_createRequests(inputs.createRequests)
    , m_viewer(inputs.viewer)
    , m_clock(inputs.clock ? std::move(inputs.clock) : std::make_shared<SystemClock>())
    , m_copyToPasteboard(inputs.copyToPasteboard)
    , m_profile(new AllPartiesProfile(std::move(inputs.user), inputs.session, inputs.photos, this))
    , m_invite(new AllPartiesInvite(
          {std::move(inputs.createFriendInvite), m_clock, std::move(inputs.copyToPasteboard), std::move(inputs.email)},
          this))
    , m_friends(new KeyedListModel({"userId", "name", "shortName", "identifier"}, this))
    , m_suggested(new KeyedListModel({"userId", "name", "shortName", "identifier"}, this))
    , m_live(new KeyedListModel({"partyId", "content"}, this))
    , m_earlier(new KeyedListModel({"partyId", "content"}, this))
    , m_presentation(inputs.presentation)
    , m_checkDeferredInvite(std::move(inputs.checkDeferredInvite))
    , m_ring(inputs.ring)
{
    if (m_presentation) {
        connect(m_presentation, &CallWindowPresenting::activeWindowChanged, this, &AllPartiesModel::miniWindowChanged);
    }
    m_seenMiniWindow = isCallInMiniWindow();
    if (m_store) {
        connect(m_store, &PartiesStore::partiesChanged, this, &AllPartiesModel::rebuild);
        connect(m_store, &PartiesStore::stateChanged, this, &AllPartiesModel::rebuild);
        connect(&m_store->actions(), &PartyActionState::actionErrorChanged, this, &AllPartiesModel::rebuild);
        connect(&m_store->actions(), &PartyActionState::startingSessionChanged, this, &AllPartiesModel::rebuild);
        connect(m_store, &PartiesStore::currentChanged, this, &AllPartiesModel::rebuild);
        connect(m_store, &PartiesStore::currentChanged, this, &AllPartiesModel::currentPartyChanged);
        connect(m_store, &PartiesStore::currentChanged, this, &AllPartiesModel::callPresentationChanged);
    }
    if (m_contacts) {
        connect(m_contacts->results(), &ContactsSyncResults::friendsChanged, this, &AllPartiesModel::rebuild);
        connect(m_contacts->results(), &ContactsSyncResults::suggestedUsersChanged, this, &AllPartiesModel::rebuild);
    }
    if (m_createRequests) {
        connect(m_createRequests, &CreatePartyRequests::pendingChanged, this, &AllPartiesModel::handleCreateRequest);
    }
    rebuild();
    // What happens when the home comes on screen: a request made elsewhere meanwhile, a party already current.
    handleCreateRequest();
    m_hadCurrentParty = !hasCurrentParty();
    currentPartyChanged();
}

AllPartiesModel::~AllPartiesModel() = default;

CompactHomeKinds::ListState AllPartiesModel::listState() const
{
    using State = CompactHomeKinds::ListState;
    if (!m_store) {
        return State::ListLoading;
    }
    switch (m_store->state().kind) {
    case PartiesStore::ListState::Kind::Loading:
        return State::ListLoading;
    case PartiesStore::ListState::Kind::Failed:
        return State::ListFailed;
    case PartiesStore::ListState::Kind::Loaded:
        return State::ListLoaded;
    }
    return State::ListLoading;
}

QString AllPartiesModel::listFailure() const
{
    return m_store ? m_store->state().failure : QString();
}

QString AllPartiesModel::actionError() const
{
    return listState() == CompactHomeKinds::ListState::ListLoaded && m_store ? m_store->actions().actionErrorText()
                                                                             : QString();
}

bool AllPartiesModel::showsEmptyState() const
{
    return listState() == CompactHomeKinds::ListState::ListLoaded && m_liveList.isEmpty() && m_earlierList.isEmpty();
}

QString AllPartiesModel::emptySymbol() const
{
    return m_contacts && !m_contacts->results()->people().isEmpty() ? u"sparkles"_s : u"video.badge.plus"_s;
}

QString AllPartiesModel::emptyTitle() const
{
    return m_contacts && !m_contacts->results()->people().isEmpty() ? tr("Start your first hang") : tr("Start a hang");
}

QString AllPartiesModel::emptyMessage() const
{
    return m_contacts && !m_contacts->results()->people().isEmpty()
               ? tr("Tap a friend above or start a new hang together.")
               : tr("See the room first, then invite someone to join you from inside.");
}

bool AllPartiesModel::isStartingSession() const
{
    return m_store && m_store->actions().isStartingSession();
}

bool AllPartiesModel::hasCurrentParty() const
{
    return m_store && m_store->hasCurrentParty();
}

void AllPartiesModel::startNewHang()
{
    if (m_contacts && !m_contacts->results()->people().isEmpty()) {
        openPicker({QUuid::createUuid(), std::nullopt, {}});
    } else {
        startWith({}, std::nullopt);
    }
}

void AllPartiesModel::startHangWithFriend(int row)
{
    if (m_contacts && row >= 0 && row < m_contacts->results()->friends().size()) {
        startWith({m_contacts->results()->friends()[row].userId}, std::nullopt);
    }
}

void AllPartiesModel::startHangWithSuggested(int row)
{
    if (m_contacts && row >= 0 && row < m_contacts->results()->suggestedUsers().size()) {
        startWith({m_contacts->results()->suggestedUsers()[row].userId}, std::nullopt);
    }
}

void AllPartiesModel::joinLive(int row)
{
    if (m_store && row >= 0 && row < m_liveList.size()) {
        detach(m_store->join(m_liveList[row], std::nullopt));
    }
}

void AllPartiesModel::openEarlier(int row)
{
    if (row < 0 || row >= m_earlierList.size()) {
        return;
    }
    const PartyDTO &party = m_earlierList[row];
    const QSet<UserID> others = party.homeCrew(m_viewer);
    if (others.size() > 1) {
        openPicker({QUuid::createUuid(), party.id, others});
    } else {
        startWith(others.values(), party.id);
    }
}

void AllPartiesModel::presentSessionIfReady()
{
    setSessionPresented(hasCurrentParty() && !m_hangPicker);
}

bool AllPartiesModel::isCallInMiniWindow() const
{
    return m_presentation && m_presentation->isMiniCallActive();
}

bool AllPartiesModel::isLiveCallVisible() const
{
    return m_sessionPresented && hasCurrentParty() && !isCallInMiniWindow();
}

bool AllPartiesModel::isPlaceholderVisible() const
{
    return hasCurrentParty() && isCallInMiniWindow();
}

void AllPartiesModel::appeared()
{
    if (m_contacts) {
        m_contacts->startObserving();
        detach(syncTask(m_contacts, false));
    }
    if (m_checkDeferredInvite) {
        detach(deferredInviteTask(m_checkDeferredInvite));
    }
}

void AllPartiesModel::setSceneActive(bool active)
{
    if (active && m_contacts) {
        detach(syncTask(m_contacts, true));
    }
}

void AllPartiesModel::showMiniCall()
{
    detach(moveToMiniTask(m_presentation));
}

QCoro::Task<void> AllPartiesModel::syncTask(QPointer<ContactsSyncEngine> contacts, bool onlyIfStale)
{
    if (!contacts) {
        co_return;
    }
    // The engine reports its own failures; the column only asks.
    auto syncing = onlyIfStale ? contacts->syncIfStale() : contacts->sync();
    co_await std::move(syncing);
}

QCoro::Task<void> AllPartiesModel::deferredInviteTask(std::function<QCoro::Task<void>()> check)
{
    auto checking = check();
    co_await std::move(checking);
}

QCoro::Task<void> AllPartiesModel::moveToMiniTask(QPointer<CallWindowPresenting> presentation)
{
    if (!presentation) {
        co_return;
    }
    auto move = presentation->moveToMiniCall();
    co_await std::move(move); // a failed or late move leaves the call where it is
}

void AllPartiesModel::miniWindowChanged()
{
    const bool mini = isCallInMiniWindow();
    if (std::exchange(m_seenMiniWindow, mini) == mini) {
        return;
    }
    // Back from the mini call window: the sheet comes back at once, with no delay.
    if (!mini && hasCurrentParty()) {
        setSessionPresented(true);
    }
    Q_EMIT callPresentationChanged();
}

void AllPartiesModel::openPicker(HangPickerRequest request)
{
    if (m_createSheet) {
        m_createSheet->deleteLater();
    }
    m_hangPicker = request;
    createhang::CreatePartySheetModel::Inputs inputs;
    inputs.store = m_store;
    inputs.contacts = m_contacts;
    inputs.preferredPartyID = request.partyID;
    inputs.initialPicks = request.memberUserIDs;
    inputs.copyToPasteboard = m_copyToPasteboard;
    inputs.onStart = [self = QPointer(this)] {
        if (self) {
            self->m_hangPicker.reset();
            // A hang started from the sheet opens parked in the mini call window.
            self->showMiniCall();
        }
    };
    m_createSheet = new createhang::CreatePartySheetModel(std::move(inputs), this);
    connect(m_createSheet,
            &createhang::CreatePartySheetModel::dismissRequested,
            this,
            &AllPartiesModel::pickerDismissed);
    Q_EMIT createSheetChanged();
}

void AllPartiesModel::pickerDismissed()
{
    m_hangPicker.reset();
    if (m_createSheet) {
        m_createSheet->deleteLater(); // its start may still be running; the store holds the outcome
        m_createSheet = nullptr;
        Q_EMIT createSheetChanged();
    }
    if (hasCurrentParty()) {
        presentAfterDelay();
    }
}

void AllPartiesModel::handleCreateRequest()
{
    const std::optional<QUuid> pending = m_createRequests ? m_createRequests->pendingID() : std::nullopt;
    if (!pending) {
        return;
    }
    const QUuid id = *pending;
    const QSet<UserID> picks = m_createRequests->consume(id).value_or(QSet<UserID>());
    openPicker({QUuid::createUuid(), std::nullopt, picks});
}

void AllPartiesModel::currentPartyChanged()
{
    const bool current = hasCurrentParty();
    if (std::exchange(m_hadCurrentParty, current) == current) {
        return;
    }
    if (!current) {
        setSessionPresented(false);
        if (m_presentation) {
            m_presentation->returnToMainWindow(); // fails a move in flight; the call belongs to the main window
        }
    } else if (!m_hangPicker) {
        presentAfterDelay();
    }
}

void AllPartiesModel::presentAfterDelay()
{
    m_presentations.add([self = QPointer(this), clock = m_clock](std::stop_token token) {
        return presentLater(self, clock, std::move(token));
    });
}

QCoro::Task<void>
AllPartiesModel::presentLater(QPointer<AllPartiesModel> self, std::shared_ptr<Clock> clock, std::stop_token token)
{
    auto waiting = sleepFor(kPresentDelay, std::move(token), *clock);
    co_await std::move(waiting);
    if (self) {
        self->presentSessionIfReady(); // reads its conditions again: no generation needed
    }
}

void AllPartiesModel::startWith(QList<UserID> members, std::optional<PartyID> preferred)
{
    if (m_store) {
        detach(m_store->startParty(std::move(members), preferred));
    }
}

void AllPartiesModel::setSessionPresented(bool presented)
{
    if (hv::setNotifying(m_sessionPresented, presented, this, &AllPartiesModel::sessionPresentedChanged)) {
        Q_EMIT callPresentationChanged();
    }
}

void AllPartiesModel::rebuild()
{
    if (m_contacts) {
        m_friends->setRows(bubbleRows(m_contacts->results()->friends(), u"home.friend."_s));
        m_suggested->setRows(bubbleRows(m_contacts->results()->suggestedUsers(), u"home.suggested."_s));
    }
    if (m_store) {
        auto [live, earlier] = PartyListing::liveAndEarlier(m_store->parties(), m_viewer);
        m_liveList = std::move(live);
        m_earlierList = std::move(earlier);
    }
    m_live->setRows(partyRows(m_liveList, m_viewer, true));
    m_earlier->setRows(partyRows(m_earlierList, m_viewer, false));
    hv::setNotifying(m_view, currentView(), this, &AllPartiesModel::viewChanged);
}

AllPartiesView AllPartiesModel::currentView() const
{
    return {listState(),
            listFailure(),
            actionError(),
            showsEmptyState(),
            emptySymbol(),
            emptyTitle(),
            emptyMessage(),
            isStartingSession(),
            hasCurrentParty(),
            !hasCurrentParty()};
}

} // namespace hv::partylist

#include "moc_AllPartiesModel.cpp"
