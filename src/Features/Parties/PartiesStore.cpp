#include "Features/Parties/PartiesStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Sleep.h"
#include "Async/TaskGroup.h"
#include "CoreModels/Notifying.h"
#include "Features/Parties/Logging.h"
#include "Features/Parties/PartyErrorText.h"
#include "Features/Parties/PartyListing.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Networking/Signaling/SignalingConnecting.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Performance/CallQoSCenter.h"
#include "Session/SystemCallReporting.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<std::optional<QString>> readyToken(std::optional<QString> token)
{
    co_return token;
}

bool isGuestEndStatus(int status)
{
    return status == 401 || status == 403 || status == 404 || status == 410;
}

// The status failure behind `error`, if that is what it is.
std::optional<APIFailure> statusFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &failure) {
        if (failure.kind() == APIFailure::Kind::Status) {
            return failure;
        }
    } catch (...) {
    }
    return std::nullopt;
}

const QString kGuestEnded = u"This guest session has expired or was revoked"_s;

} // namespace

PartiesStore::PartiesStore(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_signalingObject(dynamic_cast<QObject *>(m_deps.signaling))
    , m_signalingGuarded(m_signalingObject != nullptr)
{
    Q_ASSERT(m_deps.api && m_deps.clock && m_deps.bearer);
    if (!m_deps.random) {
        m_deps.random = &ReconnectBackoff::systemRandom;
    }
}

PartiesStore::~PartiesStore()
{
    if (m_resyncStop) {
        m_resyncStop->request_stop();
    }
}

// ---- readers ----

QList<PartyDTO> PartiesStore::liveParties() const
{
    return PartyListing::live(m_parties);
}

QList<PartyDTO> PartiesStore::idleParties() const
{
    return PartyListing::idle(m_parties);
}

std::pair<QList<PartyDTO>, QList<PartyDTO>> PartiesStore::liveAndEarlierParties(const UserID &viewer) const
{
    return PartyListing::liveAndEarlier(m_parties, viewer);
}

void PartiesStore::setParties(QList<PartyDTO> parties)
{
    hv::setNotifying(m_parties, std::move(parties), this, &PartiesStore::partiesChanged);
}

void PartiesStore::setState(ListState state)
{
    hv::setNotifying(m_state, std::move(state), this, &PartiesStore::stateChanged);
}

void PartiesStore::setCurrent(std::optional<PartyDTO> party)
{
    hv::setNotifying(m_current, std::move(party), this, &PartiesStore::currentChanged);
}

void PartiesStore::setActionError(std::optional<QString> text)
{
    hv::setNotifying(m_actionError, std::move(text), this, &PartiesStore::actionErrorChanged);
}

void PartiesStore::setLastJoinStatus(std::optional<int> status)
{
    hv::setNotifying(m_lastJoinStatus, status, this, &PartiesStore::lastJoinStatusChanged);
}

void PartiesStore::setTerminalSessionStatus(std::optional<int> status)
{
    hv::setNotifying(m_terminalSessionStatus, status, this, &PartiesStore::terminalSessionStatusChanged);
}

void PartiesStore::setRealtime(bool realtime)
{
    hv::setNotifying(m_realtime, realtime, this, &PartiesStore::realtimeChanged);
}

void PartiesStore::setMediaReadiness(std::optional<MediaReadiness> readiness)
{
    hv::setNotifying(m_mediaReadiness, readiness, this, &PartiesStore::mediaReadinessChanged);
}

void PartiesStore::setStartingSession(bool starting)
{
    hv::setNotifying(m_isStartingSession, starting, this, &PartiesStore::startingSessionChanged);
}

void PartiesStore::setLeaving(bool leaving)
{
    hv::setNotifying(m_isLeaving, leaving, this, &PartiesStore::leavingChanged);
}

void PartiesStore::setSocketBoundPartyID(std::optional<PartyID> party)
{
    hv::setNotifying(m_socketBoundPartyID, party, this, &PartiesStore::socketBindingChanged);
}

void PartiesStore::setBindingPartyID(std::optional<PartyID> party)
{
    m_bindingPartyID = std::move(party);
}

void PartiesStore::setSystemCallSessionID(std::optional<SessionID> session)
{
    m_systemCallSessionID = std::move(session);
}

void PartiesStore::clearSocketBinding()
{
    setSocketBoundPartyID(std::nullopt);
    setMediaReadiness(std::nullopt);
    notifyCallStateChanged();
}

void PartiesStore::notifyCallStateChanged()
{
    if (!m_callStateChangedHandler) {
        return;
    }
    // Never inside the operation that changed the state: the handler may read the store, and every call gets
    // its own run (not merged), as the call layer re-evaluates on each.
    std::function<void()> handler = m_callStateChangedHandler;
    QMetaObject::invokeMethod(
        this,
        [handler] {
            handler();
        },
        Qt::QueuedConnection);
}

SignalingConnecting *PartiesStore::signaling() const
{
    // The channel belongs to the signed-in graph; once it is gone the store carries on as without one.
    if (m_signalingGuarded && !m_signalingObject) {
        return nullptr;
    }
    return m_deps.signaling;
}

std::optional<std::uint64_t> PartiesStore::receivedPartyStateGeneration() const
{
    if (!signaling()) {
        return std::nullopt;
    }
    return signaling()->partyStateGeneration();
}

std::optional<std::uint64_t> PartiesStore::connectedSocketGeneration() const
{
    if (!signaling()) {
        return std::nullopt;
    }
    return signaling()->connectionGeneration();
}

// ---- lifecycle ----

QCoro::Task<void> PartiesStore::bootstrap(std::stop_token token)
{
    QPointer self(this);
    if (!signaling()) {
        try {
            auto first = refresh(token);
            co_await first;
            if (self) {
                auto polling = runPoll(token);
                co_await polling;
            }
        } catch (const CancelledError &) {
        }
        co_return;
    }
    SignalingConnecting *signaling = this->signaling();
    QPointer<QObject> signalingGuard = m_signalingObject;
    const bool guarded = m_signalingGuarded;
    std::function<std::optional<QString>()> bearer = m_deps.bearer;
    signaling->start([bearer] {
        return readyToken(bearer ? bearer() : std::nullopt);
    });
    try {
        auto first = refresh(token);
        co_await first;
        if (self && !token.stop_requested()) {
            // The fallback poll and the system call action loop belong to the ring half; the event loop is the
            // one child this store runs itself.
            auto loop = runEventLoop(token);
            co_await loop;
        }
    } catch (const CancelledError &) {
    }
    if (self) {
        dropRealtime();
    }
    if (guarded && !signalingGuard) {
        co_return;
    }
    auto stopping = signaling->stop();
    co_await stopping;
}

QCoro::Task<void> PartiesStore::runPoll(std::stop_token token)
{
    QPointer self(this);
    while (self && !token.stop_requested()) {
        try {
            auto sleeping = sleepFor(kPollInterval, token, *m_deps.clock);
            co_await sleeping;
        } catch (const CancelledError &) {
            co_return; // the refresh after an interrupted sleep would be dropped by its own cancellation check
        }
        if (!self) {
            co_return;
        }
        auto refreshing = refresh(token);
        co_await refreshing;
    }
}

void PartiesStore::shutdown(const QString &reason)
{
    ++m_listGeneration;
    ++m_sessionGeneration;
    setBindingPartyID(std::nullopt);
    dropRealtime();
    clearSocketBinding();
    if (m_current) {
        endCurrentSession(std::nullopt, reason);
    }
    if (m_deps.qos) {
        m_deps.qos->endActive(reason);
    }
    m_qosOperationID.reset();
    m_pendingQoSReconnectPartyID.reset();
}

void PartiesStore::dropRealtime()
{
    setRealtime(false);
    clearSocketBinding();
    ++m_resyncGeneration;
    m_resyncFollowUpNeeded = false;
    m_pendingReconnectBind.reset();
    if (m_resyncRunning) {
        m_resyncRunning = false;
        if (m_resyncStop) {
            m_resyncStop->request_stop();
        }
        m_resyncStop.reset();
    }
}

// ---- signaling events ----

QCoro::Task<void> PartiesStore::runEventLoop(std::stop_token token)
{
    QPointer self(this);
    AsyncChannel<SignalingEvent> events = signaling()->eventStream();
    for (;;) {
        auto reading = events.next(token);
        std::optional<SignalingEvent> event = co_await reading;
        if (!event || !self) {
            co_return;
        }
        auto handling = handleSignalingEvent(std::move(*event));
        co_await handling;
    }
}

QCoro::Task<void> PartiesStore::handleSignalingEvent(SignalingEvent event)
{
    QPointer self(this);
    switch (event.kind()) {
    case SignalingEvent::Kind::PartyState: {
        PartyDTO party = std::get<PartyDTO>(event.value);
        ++m_socketPushGeneration;
        m_socketPartyPushGenerations[party.id] += 1;
        auto upserting = upsertParty(std::move(party), true);
        co_await upserting;
        co_return;
    }
    case SignalingEvent::Kind::Ring:
        if (m_rings) {
            auto handling = m_rings->handleIncomingRing(std::get<RingEventDTO>(event.value), false);
            co_await handling;
        }
        co_return;
    case SignalingEvent::Kind::RingCancel:
        if (m_rings) {
            auto handling = m_rings->handleRingCancel(std::get<RingCancelDTO>(event.value));
            co_await handling;
        }
        co_return;
    case SignalingEvent::Kind::RingState: {
        RingStateDTO ringState = std::get<RingStateDTO>(event.value);
        std::optional<SessionID> live;
        if (m_current && m_current->id == ringState.partyID) {
            live = m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
        } else {
            const auto found = std::find_if(m_parties.begin(), m_parties.end(), [&ringState](const PartyDTO &p) {
                return p.id == ringState.partyID;
            });
            if (found != m_parties.end() && found->liveSession) {
                live = found->liveSession->id;
            }
            // A party this socket is not bound to gets no party state, but every member hears its ring state:
            // one that names no session, or another session, says the listed hang has ended or changed, so the
            // list is read again rather than offering a hang that is over.
            if (found != m_parties.end() && live != ringState.sessionID
                && (live.has_value() || ringState.sessionID.has_value())) {
                qCInfo(lcParties, "ring state of a listed party shows another session; refreshing");
                detach(refresh());
            }
        }
        // Entries recorded for another session than the party's live one are an old state.
        if (!ringState.rings.isEmpty() && live && live != ringState.sessionID) {
            co_return;
        }
        const bool empty = ringState.rings.isEmpty();
        if (m_ringStates.record(ringState.partyID,
                                empty ? std::nullopt : std::optional(ringState.rings),
                                empty ? std::nullopt : ringState.sessionID)) {
            Q_EMIT ringStatesChanged();
        }
        if (ringState.incoming && m_rings) {
            auto handling = m_rings->handleIncomingRing(*ringState.incoming, false);
            co_await handling;
        }
        if (self && m_rings) {
            auto handling = m_rings->handleRingState(std::move(ringState));
            co_await handling;
        }
        co_return;
    }
    case SignalingEvent::Kind::Connected: {
        setRealtime(true);
        if (m_ringStates.clear()) {
            Q_EMIT ringStatesChanged();
        }
        const std::optional<PartyID> kept = m_current ? std::optional(m_current->id) : std::nullopt;
        if (m_hasConnected) {
            m_pendingQoSReconnectPartyID = kept;
        }
        m_hasConnected = true;
        requestResync(kept, m_sessionGeneration, false);
        if (m_rings) {
            auto flushing = m_rings->flushPendingDeclines();
            co_await flushing;
        }
        co_return;
    }
    case SignalingEvent::Kind::ResyncRequired:
        requestResync(std::nullopt, 0, true);
        co_return;
    case SignalingEvent::Kind::Disconnected:
        clearSocketBinding();
        dropRealtime();
        co_return;
    }
}

void PartiesStore::requestResync(std::optional<PartyID> rebindPartyID, int sessionGeneration, bool followUp)
{
    if (!signaling()) {
        return;
    }
    if (rebindPartyID && !followUp) {
        m_pendingReconnectBind = ReconnectBind{*rebindPartyID, sessionGeneration};
    }
    if (m_resyncRunning) {
        m_resyncFollowUpNeeded = true;
        return;
    }
    const int generation = ++m_resyncGeneration;
    m_resyncRunning = true;
    m_resyncStop = std::make_shared<std::stop_source>();
    detach(runResync(generation, m_resyncStop->get_token()));
}

QCoro::Task<void> PartiesStore::runResync(int generation, std::stop_token token)
{
    QPointer self(this);
    // A refresh that was merely overtaken is retried after the usual second; one the server failed backs off
    // (doubling, jittered, capped), so a server that is down is not asked every second for as long as it is.
    ReconnectBackoff failures{0, double(kResyncRetryInterval.count()), double(kResyncRetryCap.count())};
    co_await nextTurn();
    for (;;) {
        if (!self) {
            co_return;
        }
        if (token.stop_requested() || !m_realtime) {
            finishResync(generation);
            co_return;
        }
        auto refreshing = refresh(token);
        const bool applied = co_await refreshing;
        if (!self) {
            co_return;
        }
        if (applied) {
            if (SignalingConnecting *channel = signaling()) {
                channel->acknowledgeResync();
            }
            if (m_pendingReconnectBind) {
                const ReconnectBind bind = *std::exchange(m_pendingReconnectBind, std::nullopt);
                auto rebinding = rebindAfterResync(bind.id, bind.generation);
                co_await rebinding;
                if (!self) {
                    co_return;
                }
            }
            finishResync(generation);
            co_return;
        }
        const Clock::Duration wait = m_lastRefreshFailed
                                         ? std::chrono::duration_cast<Clock::Duration>(failures.next(m_deps.random))
                                         : Clock::Duration(kResyncRetryInterval);
        try {
            auto sleeping = sleepFor(wait, token, *m_deps.clock);
            co_await sleeping;
        } catch (const CancelledError &) {
            // Seen by the check at the top of the loop.
        }
    }
}

void PartiesStore::finishResync(int generation)
{
    if (m_resyncGeneration != generation) {
        return; // superseded: a newer run or dropRealtime owns the bookkeeping now
    }
    m_resyncRunning = false;
    m_resyncStop.reset();
    if (m_resyncFollowUpNeeded && m_realtime) {
        m_resyncFollowUpNeeded = false;
        requestResync(std::nullopt, 0, true);
    }
}

// ---- list ----

QCoro::Task<bool> PartiesStore::refresh(std::stop_token token)
{
    if (m_isStartingSession) {
        co_return false;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer) {
        co_return false;
    }
    QPointer self(this);
    const int listGeneration = ++m_listGeneration;
    const int sessionGeneration = m_sessionGeneration;
    const std::uint64_t pushGeneration = m_socketPushGeneration;
    const std::optional<std::uint64_t> before = receivedPartyStateGeneration();
    const std::optional<PartyID> guest = m_deps.guestParty;

    QList<PartyDTO> fetched;
    std::exception_ptr error;
    m_lastRefreshFailed = false;
    try {
        if (guest) {
            auto fetching = m_deps.api->party(*guest, *bearer, token);
            PartyDTO one = co_await fetching;
            fetched.append(std::move(one));
        } else {
            auto listing = m_deps.api->parties(*bearer, token);
            fetched = co_await listing;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (error) {
        if (isCancellation(error)) {
            co_return false;
        }
        m_lastRefreshFailed = true;
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            if (m_listGeneration == listGeneration) {
                setTerminalSessionStatus(status->httpStatus());
                auto removing =
                    removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
                co_await removing;
                if (self) {
                    setState(ListState::failed(kGuestEnded));
                }
            }
            co_return false;
        }
        if (m_listGeneration == listGeneration && m_parties.isEmpty()) {
            setState(ListState::failed(PartyErrorText::describeError(error)));
        }
        co_return false;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    if (m_listGeneration != listGeneration || m_sessionGeneration != sessionGeneration || token.stop_requested()
        || m_socketPushGeneration != pushGeneration || after != before) {
        co_return false;
    }
    setParties(fetched);
    for (const PartyDTO &party : fetched) {
        if (m_ringStates.reconcile(party)) {
            Q_EMIT ringStatesChanged();
        }
    }
    setState(ListState::loaded());
    if (m_current) {
        const PartyID currentID = m_current->id;
        const auto found = std::find_if(fetched.begin(), fetched.end(), [&currentID](const PartyDTO &p) {
            return p.id == currentID;
        });
        if (found != fetched.end() && PartyListing::isInLiveSession(*found, m_deps.viewerID)) {
            endCurrentSession(*found, u"party_switch"_s);
        } else {
            auto removing =
                removeCurrentAuthoritatively(found != fetched.end() ? u"authoritative_removal"_s : u"remote_end"_s);
            co_await removing;
            if (!self) {
                co_return false;
            }
        }
    }
    m_lastRefreshGeneration = RefreshGeneration{pushGeneration, before};
    co_return true;
}

QCoro::Task<void> PartiesStore::upsertParty(PartyDTO party, bool authoritative)
{
    if (m_ringStates.reconcile(party)) {
        Q_EMIT ringStatesChanged();
    }
    QList<PartyDTO> parties = m_parties;
    const auto found = std::find_if(parties.begin(), parties.end(), [&party](const PartyDTO &p) {
        return p.id == party.id;
    });
    if (found != parties.end()) {
        *found = party;
    } else {
        parties.append(party);
    }
    PartyListing::sort(parties);
    setParties(std::move(parties));
    setState(ListState::loaded());
    if (m_current && m_current->id == party.id) {
        auto applying = applyCurrentPartyUpdate(std::move(party), authoritative);
        co_await applying;
        co_return;
    }
    if (authoritative && m_socketBoundPartyID == party.id && !PartyListing::isInLiveSession(party, m_deps.viewerID)) {
        clearSocketBinding();
        if (SignalingConnecting *channel = signaling()) {
            channel->invalidatePartyBinding(party.id);
        }
    }
}

QCoro::Task<void> PartiesStore::applyCurrentPartyUpdate(PartyDTO party, bool authoritative)
{
    if (authoritative && !PartyListing::isInLiveSession(party, m_deps.viewerID)) {
        auto removing = removeCurrentAuthoritatively(u"authoritative_removal"_s);
        co_await removing;
        co_return;
    }
    endCurrentSession(std::move(party), u"party_switch"_s);
}

// ---- binding ----

QCoro::Task<void> PartiesStore::bindSocket(PartyID partyID, int sessionGeneration)
{
    if (!m_realtime || m_isLeaving || m_sessionGeneration != sessionGeneration || !m_current
        || m_current->id != partyID || m_bindingPartyID || !signaling()) {
        co_return;
    }
    QPointer self(this);
    SignalingConnecting *signaling = this->signaling();
    setBindingPartyID(partyID);
    const std::uint64_t pushAtStart = m_socketPartyPushGenerations.value(partyID);
    const std::optional<std::uint64_t> socket = signaling->connectionGeneration();
    if (!socket) {
        clearBindingPartyID(partyID);
        co_return;
    }
    std::optional<SignalingPartyResult> result;
    try {
        // Not tied to the caller's cancellation: a join the server has accepted is either used or abandoned.
        auto joining = signaling->joinPartyVersioned(partyID, {});
        result = co_await joining;
    } catch (...) {
    }
    if (!self) {
        co_return;
    }
    signaling = this->signaling();
    if (!result || !signaling) {
        clearSocketBinding();
        clearBindingPartyID(partyID);
        co_return;
    }
    const std::uint64_t stateNow = signaling->partyStateGeneration();
    const std::optional<std::uint64_t> socketNow = signaling->connectionGeneration();
    if (m_realtime && !m_isLeaving && m_sessionGeneration == sessionGeneration && m_current
        && m_current->id == partyID) {
        if (socketNow && socketNow == socket) {
            publishMediaReadiness(partyID);
            if (stateNow == result->stateGeneration || m_socketPartyPushGenerations.value(partyID) == pushAtStart) {
                endCurrentSession(result->party, u"party_switch"_s);
            }
        }
    } else if (socketNow && socketNow == socket && m_socketBoundPartyID != partyID) {
        // The store no longer wants this party: do not leave the viewer seated in it on the server.
        try {
            auto abandoning = signaling->abandonParty(partyID, {});
            co_await abandoning;
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    clearBindingPartyID(partyID);
}

void PartiesStore::publishMediaReadiness(const PartyID &partyID)
{
    setSocketBoundPartyID(partyID);
    setMediaReadiness(MediaReadiness{partyID, ++m_nextMediaReadinessGeneration});
    notifyCallStateChanged();
    if (m_pendingQoSReconnectPartyID == partyID) {
        m_pendingQoSReconnectPartyID.reset();
        if (m_deps.qos) {
            m_deps.qos->recordReconnect(partyID);
        }
    }
}

void PartiesStore::clearBindingPartyID(const PartyID &partyID)
{
    if (m_bindingPartyID == partyID) {
        setBindingPartyID(std::nullopt);
    }
}

QCoro::Task<void> PartiesStore::rebindAfterResync(std::optional<PartyID> partyID, int sessionGeneration)
{
    if (!partyID || sessionGeneration != m_sessionGeneration || m_isLeaving || !m_current || m_current->id != *partyID
        || !PartyListing::isInLiveSession(m_current, m_deps.viewerID) || !m_lastRefreshGeneration) {
        co_return;
    }
    if (m_lastRefreshGeneration->local != m_socketPushGeneration) {
        requestResync(partyID, sessionGeneration, false);
        co_return;
    }
    if (!m_lastRefreshGeneration->signaling) {
        auto binding = bindSocket(*partyID, sessionGeneration);
        co_await binding;
        co_return;
    }
    if (signaling() && signaling()->partyStateGeneration() == *m_lastRefreshGeneration->signaling) {
        auto binding = bindSocket(*partyID, sessionGeneration);
        co_await binding;
        co_return;
    }
    requestResync(partyID, sessionGeneration, false);
}

// ---- opening and joining ----

QCoro::Task<void> PartiesStore::startParty(QList<UserID> memberIDs,
                                           std::optional<PartyID> preferredPartyID,
                                           std::stop_token token)
{
    std::optional<PartyDTO> target = PartyListing::partyToJoin(m_parties, memberIDs, preferredPartyID, m_deps.viewerID);
    if (target) {
        auto joining = join(std::move(*target), std::nullopt, token);
        co_await joining;
        co_return;
    }
    auto creating = createParty(std::nullopt, std::move(memberIDs), token);
    co_await creating;
}

QCoro::Task<bool> PartiesStore::join(PartyDTO party, std::optional<RingEventDTO> ring, std::stop_token token)
{
    if (token.stop_requested()) {
        co_return false;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || m_isStartingSession || m_isLeaving) {
        co_return false;
    }
    QPointer self(this);
    if (m_current && m_current->id != party.id) {
        auto leaving = leave(false, token);
        const bool left = co_await leaving;
        if (!self) {
            co_return false;
        }
        if (!left) {
            if (!m_actionError) {
                setActionError(tr("Couldn't leave the current party"));
            }
            co_return false;
        }
    }
    if (m_isStartingSession || m_isLeaving) {
        co_return false;
    }

    setStartingSession(true);
    ++m_listGeneration;
    const int generation = ++m_sessionGeneration;
    const std::uint64_t pushCount = m_socketPartyPushGenerations.value(party.id);
    setActionError(std::nullopt);
    setLastJoinStatus(std::nullopt);
    setTerminalSessionStatus(std::nullopt);
    std::optional<QUuid> operation;
    if (m_deps.qos) {
        operation = m_deps.qos->begin(party.id);
    }
    m_qosOperationID = operation;

    SignalingConnecting *signaling = this->signaling();
    std::optional<PartyDTO> answered;
    std::optional<std::uint64_t> answerGeneration;
    bool overSignaling = false;
    std::optional<std::uint64_t> joinSocket;
    bool answeredRing = false;
    std::exception_ptr error;
    try {
        throwIfCancelled(token);
        bool viaREST = true;
        if (m_realtime && signaling) {
            joinSocket = signaling->connectionGeneration();
            std::exception_ptr signalingError;
            try {
                // Not tied to the caller's cancellation: a join the server accepted must be seen through.
                if (ring) {
                    auto answering = signaling->answerRing(*ring, {});
                    answered = co_await answering;
                    answeredRing = true;
                } else {
                    auto joining = signaling->joinPartyVersioned(party.id, {});
                    const SignalingPartyResult result = co_await joining;
                    answered = result.party;
                    answerGeneration = result.stateGeneration;
                }
                overSignaling = true;
                viaREST = false;
            } catch (...) {
                signalingError = std::current_exception();
            }
            if (signalingError && !PartyErrorText::isConnectivityError(signalingError)) {
                std::rethrow_exception(signalingError);
            }
            if (!self) {
                co_return false;
            }
        }
        if (viaREST) {
            if (ring) {
                auto answering = m_deps.api->answerRing(*ring, *bearer, token);
                answered = co_await answering;
            } else {
                auto joining = m_deps.api->joinParty(party.id, *bearer, token);
                answered = co_await joining;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (error) {
        auto failing = finishJoinFailure(error, generation, operation);
        co_await failing;
        co_return false;
    }

    signaling = this->signaling();
    if (answeredRing) {
        answerGeneration = receivedPartyStateGeneration().value_or(0);
    }
    const std::optional<std::uint64_t> received = receivedPartyStateGeneration();
    const std::optional<std::uint64_t> socketNow = connectedSocketGeneration();
    if (m_sessionGeneration != generation || token.stop_requested()) {
        if (overSignaling && m_socketBoundPartyID != party.id) {
            clearSocketBinding();
        }
        finishQoSOperation(false, operation);
        setStartingSession(false);
        co_return false;
    }
    const bool bindingHolds = overSignaling && m_realtime && joinSocket && socketNow && joinSocket == socketNow;
    const bool fresh = !answerGeneration || (signaling && answerGeneration == received)
                       || m_socketPartyPushGenerations.value(party.id) == pushCount;
    if (fresh) {
        endCurrentSession(*answered, u"party_switch"_s);
    } else {
        // A push of this party arrived during the join and is newer than the answer: the listed copy holds.
        const PartyID id = party.id;
        const auto listed = std::find_if(m_parties.begin(), m_parties.end(), [&id](const PartyDTO &p) {
            return p.id == id;
        });
        if (listed != m_parties.end() && PartyListing::isInLiveSession(*listed, m_deps.viewerID)) {
            endCurrentSession(*listed, u"party_switch"_s);
        } else {
            clearSocketBinding();
            if (signaling) {
                signaling->invalidatePartyBinding(party.id);
            }
            finishQoSOperation(false, operation);
            setStartingSession(false);
            co_return false;
        }
    }

    setActionError(std::nullopt);
    setLastJoinStatus(std::nullopt);
    if (m_deps.qos) {
        m_deps.qos->mark(CallQoSCenter::Mark::Seated,
                         party.id,
                         m_current && m_current->liveSession ? std::optional(m_current->liveSession->id)
                                                             : std::nullopt);
    }
    if (!overSignaling) {
        clearSocketBinding();
        auto binding = bindSocket(party.id, generation);
        co_await binding;
        if (!self) {
            co_return false;
        }
    } else if (bindingHolds) {
        publishMediaReadiness(party.id);
    } else {
        clearSocketBinding();
        requestResync(party.id, generation, false);
    }
    // Dismissing a ring of the joined party belongs to the ring half, which watches `current`.
    setStartingSession(false);
    co_return true;
}

QCoro::Task<void> PartiesStore::finishJoinFailure(std::exception_ptr error, int generation, std::optional<QUuid> operation)
{
    if (!isCancellation(error) && m_sessionGeneration == generation) {
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            setTerminalSessionStatus(status->httpStatus());
        }
        setLastJoinStatus(status ? std::optional(status->httpStatus()) : std::nullopt);
        setActionError(PartyErrorText::describeError(error));
    }
    finishQoSOperation(false, operation);
    setStartingSession(false);
    co_return;
}

// ---- creating ----

QCoro::Task<void> PartiesStore::createParty(std::optional<QString> name, QList<UserID> memberIDs, std::stop_token token)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer) {
        co_return;
    }
    if (m_isStartingSession || m_isLeaving) {
        setActionError(tr("Another party is already opening"));
        co_return;
    }
    QPointer self(this);
    setStartingSession(true);
    const int generation = ++m_sessionGeneration;
    setActionError(std::nullopt);
    std::optional<QUuid> operation;
    if (m_deps.qos) {
        operation = m_deps.qos->begin(std::nullopt);
    }
    m_qosOperationID = operation;
    qCInfo(lcParties, "create: requested");

    std::optional<PartyDTO> created;
    std::exception_ptr error;
    try {
        auto creating = m_deps.api->createParty(name, memberIDs, *bearer, token);
        created = co_await creating;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (error) {
        if (!isCancellation(error) && m_sessionGeneration == generation) {
            setActionError(PartyErrorText::describeError(error));
        }
        finishQoSOperation(false, operation);
        setStartingSession(false);
        co_return;
    }
    if (m_sessionGeneration != generation || token.stop_requested()) {
        finishQoSOperation(false, operation);
        setStartingSession(false);
        co_return;
    }
    qCInfo(lcParties, "create: seated (REST returned)");
    auto upserting = upsertParty(*created, false);
    co_await upserting;
    if (!self) {
        co_return;
    }
    setActionError(std::nullopt);
    clearSocketBinding();
    if (operation && m_deps.qos) {
        m_deps.qos->attachParty(*operation, created->id);
    }
    endCurrentSession(*created, u"party_switch"_s);
    if (m_deps.qos) {
        m_deps.qos->mark(CallQoSCenter::Mark::Seated,
                         created->id,
                         created->liveSession ? std::optional(created->liveSession->id) : std::nullopt);
    }
    auto binding = bindSocket(created->id, generation);
    co_await binding;
    if (!self) {
        co_return;
    }
    qCInfo(lcParties, "create: socket bind finished");
    setStartingSession(false);
}

void PartiesStore::finishQoSOperation(bool seated, std::optional<QUuid> operationID)
{
    if (seated || !operationID) {
        return;
    }
    if (m_deps.qos) {
        m_deps.qos->cancel(*operationID);
    }
    if (m_qosOperationID == operationID) {
        m_qosOperationID.reset();
    }
}

// ---- leaving and heartbeat ----

QCoro::Task<bool> PartiesStore::leave(bool fromSystem, std::stop_token token)
{
    if (token.stop_requested() || m_isLeaving) {
        co_return false;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current) {
        co_return false;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const std::optional<SessionID> sessionID =
        m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
    const int generation = ++m_sessionGeneration;
    setLeaving(true);
    setActionError(std::nullopt);
    qCInfo(lcParties, "leave: requested");

    SignalingConnecting *signaling = this->signaling();
    std::optional<PartyDTO> answer;
    std::exception_ptr error;
    try {
        throwIfCancelled(token);
        bool viaREST = true;
        if (m_realtime && m_socketBoundPartyID == partyID && signaling) {
            std::exception_ptr signalingError;
            try {
                auto leaving = signaling->leaveParty(partyID, token);
                answer = co_await leaving;
                viaREST = false;
            } catch (...) {
                signalingError = std::current_exception();
            }
            if (signalingError && !PartyErrorText::isConnectivityError(signalingError)) {
                std::rethrow_exception(signalingError);
            }
            if (!self) {
                co_return false;
            }
        }
        if (viaREST) {
            auto leaving = m_deps.api->leaveParty(partyID, *bearer, token);
            answer = co_await leaving;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (error) {
        if (isCancellation(error)) {
            if (m_sessionGeneration == generation) {
                setLeaving(false);
            }
            co_return false;
        }
        if (m_sessionGeneration != generation) {
            co_return false;
        }
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            setTerminalSessionStatus(status->httpStatus());
            auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
            co_await removing;
            if (self) {
                setLeaving(false);
            }
            co_return true;
        }
        setLeaving(false);
        setActionError(PartyErrorText::describeError(error));
        co_return false;
    }
    if (m_sessionGeneration != generation) {
        co_return false;
    }
    qCInfo(lcParties, "leave: server confirmed");
    auto upserting = upsertParty(*answer, false);
    co_await upserting;
    if (!self) {
        co_return false;
    }
    clearSocketBinding();
    endCurrentSession(std::nullopt, u"left"_s);
    if (SignalingConnecting *channel = this->signaling()) {
        channel->invalidatePartyBinding(partyID);
    }
    setLeaving(false);
    setActionError(std::nullopt);
    if (sessionID && sessionID == m_systemCallSessionID) {
        m_systemCallSessionID.reset();
        if (!fromSystem) {
            auto ending = endSystemCall(sessionID, true);
            co_await ending;
            if (!self) {
                co_return true;
            }
        }
    }
    if (!m_realtime) {
        auto refreshing = refresh(token);
        co_await refreshing;
    }
    co_return true;
}

QCoro::Task<void> PartiesStore::endSystemCall(std::optional<SessionID> session, bool leaving)
{
    if (!session) {
        co_return;
    }
    if (std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter) {
        auto ending = reporter->reportEnded(*session, leaving ? CallEndReason::LocalHangup : CallEndReason::RemoteHangup);
        co_await ending;
    }
}

QCoro::Task<void> PartiesStore::runHeartbeatLoop(Clock::Duration interval, std::stop_token token)
{
    QPointer self(this);
    // The call session and the in-call screen each run a loop during a hang; only the oldest running loop sends,
    // so the server gets one heartbeat per interval, and a standing-by loop takes over when that one ends.
    const quint64 loop = ++m_lastHeartbeatLoop;
    m_heartbeatLoops.append(loop);
    const auto unregister = qScopeGuard([self, loop] {
        if (self) {
            self->m_heartbeatLoops.removeOne(loop);
        }
    });
    while (self && !token.stop_requested()) {
        if (m_heartbeatLoops.first() == loop && m_current && m_socketBoundPartyID != m_current->id) {
            auto sending = sendHeartbeat(token);
            co_await sending;
            if (!self) {
                co_return;
            }
        }
        try {
            auto sleeping = sleepFor(interval, token, *m_deps.clock);
            co_await sleeping;
        } catch (const CancelledError &) {
        }
    }
}

QCoro::Task<void> PartiesStore::sendHeartbeat(std::stop_token token)
{
    if (m_isLeaving) {
        co_return;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current) {
        co_return;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const int generation = m_sessionGeneration;
    const std::uint64_t pushGeneration = m_socketPushGeneration;
    const std::optional<std::uint64_t> before = receivedPartyStateGeneration();
    std::optional<PartyDTO> answer;
    std::exception_ptr error;
    try {
        auto beating = m_deps.api->heartbeatParty(partyID, *bearer, token);
        answer = co_await beating;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    const bool currentUnchanged = m_current && m_current->id == partyID;
    if (!error) {
        if (token.stop_requested() || m_isLeaving || m_sessionGeneration != generation || !currentUnchanged
            || m_socketPushGeneration != pushGeneration || after != before) {
            co_return;
        }
        if (PartyListing::isInLiveSession(answer, m_deps.viewerID)) {
            endCurrentSession(*answer, u"party_switch"_s);
        } else {
            auto removing = removeCurrentAuthoritatively(u"authoritative_removal"_s);
            co_await removing;
        }
        co_return;
    }
    const std::optional<APIFailure> status = statusFailure(error);
    if (!status) {
        co_return; // transport, decoding and anything else: the next pass tries again
    }
    if (status->httpStatus() == 409) {
        // The server no longer has the viewer in the session.
        if (!m_isLeaving && m_sessionGeneration == generation && currentUnchanged
            && m_socketPushGeneration == pushGeneration && after == before) {
            auto removing = removeCurrentAuthoritatively(u"expired"_s);
            co_await removing;
            if (self) {
                auto refreshing = refresh(token);
                co_await refreshing;
            }
        }
        co_return;
    }
    if (isGuestEndStatus(status->httpStatus()) && m_deps.guestParty && m_sessionGeneration == generation
        && currentUnchanged) {
        setTerminalSessionStatus(status->httpStatus());
        auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
        co_await removing;
    }
}

// ---- invites and members ----

QCoro::Task<std::optional<InviteDTO>> PartiesStore::mintInvite(std::optional<QString> targetName,
                                                               std::optional<QString> targetPhone)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current || m_deps.guestParty) {
        co_return std::nullopt;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const QString region = QLocale::territoryToCode(QLocale().territory());
    const std::optional<QString> country = region.isEmpty() ? std::nullopt : std::optional(region);
    std::optional<InviteDTO> invite;
    std::exception_ptr error;
    try {
        auto creating = m_deps.api->createInvite(partyID, targetName, targetPhone, country, *bearer, {});
        invite = co_await creating;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return invite;
    }
    if (error) {
        setActionError(PartyErrorText::describeError(error));
        co_return std::nullopt;
    }
    setActionError(std::nullopt);
    co_return invite;
}

QCoro::Task<void> PartiesStore::addMember(UserID userID, std::stop_token token)
{
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer || !m_current) {
        co_return;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const int generation = m_sessionGeneration;
    const std::uint64_t pushGeneration = m_socketPushGeneration;
    const std::optional<std::uint64_t> before = receivedPartyStateGeneration();
    setActionError(std::nullopt);
    std::optional<PartyDTO> updated;
    std::exception_ptr error;
    try {
        auto adding = m_deps.api->addPartyMember(partyID, userID, *bearer, token);
        updated = co_await adding;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (error) {
        if (!isCancellation(error) && m_sessionGeneration == generation) {
            setActionError(PartyErrorText::describeError(error));
        }
        co_return;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    if (m_sessionGeneration != generation || m_isLeaving || !m_current || m_current->id != partyID
        || token.stop_requested() || m_socketPushGeneration != pushGeneration || after != before) {
        co_return;
    }
    endCurrentSession(*updated, u"party_switch"_s);
    setActionError(std::nullopt);
    if (!updated->liveSession) {
        co_return;
    }
    const auto member = std::find_if(updated->members.begin(), updated->members.end(), [&userID](const PartyMemberDTO &m) {
        return m.userID == userID;
    });
    if (member == updated->members.end()) {
        co_return;
    }
    // Shown as ringing until the server's ring state for the party replaces it.
    const Instant expires =
        std::chrono::time_point_cast<std::chrono::milliseconds>(m_deps.clock->wallNow()) + std::chrono::seconds(30);
    const RingEntryDTO ringing(userID, member->displayName, u"ringing"_s, QUuid::createUuid(), 1, expires);
    if (m_ringStates.showRinging(partyID, ringing, false)) {
        Q_EMIT ringStatesChanged();
    }
}

QCoro::Task<void> PartiesStore::applyServerParty(PartyDTO party)
{
    if (m_isLeaving || !m_current || m_current->id != party.id) {
        co_return;
    }
    QPointer self(this);
    auto upserting = upsertParty(std::move(party), true);
    co_await upserting;
    if (self) {
        setActionError(std::nullopt);
    }
}

// ---- mute mirroring ----

namespace {

QString sessionText(const std::optional<SessionID> &session)
{
    return session ? session->rawValue().toString(QUuid::WithoutBraces).toUpper() : u"none"_s;
}

// Holds no reference to the store: the flag reaches the server even if the store goes first.
QCoro::Task<void> pushMuteToPeers(std::shared_ptr<PartiesAPI> api,
                                  PartyID partyID,
                                  bool muted,
                                  QString bearer,
                                  std::stop_token token)
{
    try {
        auto sending = api->setPartyMute(partyID, muted, bearer, token);
        co_await sending;
        qCInfo(lcMute, "peer sync ok: muted=%d", muted);
    } catch (...) {
        qCWarning(lcMute,
                  "peer sync failed (advisory, badge may stale): muted=%d error=%s",
                  muted,
                  qPrintable(PartyErrorText::describeError(std::current_exception())));
    }
}

} // namespace

QCoro::Task<void> PartiesStore::reportAppMute(bool muted, SessionID sessionID)
{
    QPointer self(this);
    const std::optional<SessionID> live =
        m_current && m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
    if (live != sessionID) {
        qCWarning(lcMute,
                  "reportAppMute(%d) dropped: session mismatch (current=%s requested=%s)",
                  muted,
                  qPrintable(sessionText(live)),
                  qPrintable(sessionText(sessionID)));
        co_return;
    }
    const std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter;
    qCInfo(lcMute, "reportAppMute(%d) -> system mirror hasReporter=%d", muted, reporter != nullptr);
    if (reporter) {
        auto reporting = reporter->reportMuted(muted, sessionID);
        co_await reporting;
        if (!self) {
            co_return;
        }
    }
    syncMuteToPeers(muted, sessionID);
}

void PartiesStore::syncMuteToPeers(bool muted, SessionID sessionID)
{
    const std::optional<SessionID> live =
        m_current && m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
    const std::optional<QString> bearer = m_deps.bearer();
    if (live != sessionID || !m_current || !bearer) {
        qCWarning(lcMute,
                  "syncMuteToPeers(%d) dropped: sessionMatch=%d hasParty=%d hasBearer=%d",
                  muted,
                  live == sessionID,
                  m_current.has_value(),
                  bearer.has_value());
        return;
    }
    if (m_muteSyncStop) {
        m_muteSyncStop->request_stop();
    }
    m_muteSyncStop = std::make_shared<std::stop_source>();
    detach(pushMuteToPeers(m_deps.api, m_current->id, muted, *bearer, m_muteSyncStop->get_token()));
}

QUuid PartiesStore::bindSystemMute(SessionID sessionID, std::function<QCoro::Task<bool>(bool)> handler)
{
    const QUuid token = QUuid::createUuid();
    m_systemMuteBinding = SystemMuteBinding{sessionID, token, std::move(handler)};
    return token;
}

void PartiesStore::unbindSystemMute(const QUuid &token)
{
    if (m_systemMuteBinding && m_systemMuteBinding->token == token) {
        m_systemMuteBinding.reset();
    }
}

QList<RingEntryDTO> PartiesStore::currentRingEntries() const
{
    return m_current ? m_ringStates.entriesOf(m_current->id) : QList<RingEntryDTO>();
}

QCoro::Task<void> PartiesStore::ringMember(UserID userID, std::stop_token token)
{
    if (!m_current || !m_current->liveSession || !signaling()) {
        co_return;
    }
    QPointer self(this);
    const PartyID partyID = m_current->id;
    const SessionID sessionID = m_current->liveSession->id;
    setActionError(std::nullopt);

    const auto member = std::find_if(m_current->members.begin(), m_current->members.end(), [&userID](const PartyMemberDTO &m) {
        return m.userID == userID;
    });
    const QString name = member != m_current->members.end() ? member->displayName : tr("Friend");
    const Instant expires =
        std::chrono::time_point_cast<std::chrono::milliseconds>(m_deps.clock->wallNow()) + std::chrono::seconds(30);
    const RingEntryDTO optimistic(userID, name, u"ringing"_s, QUuid::createUuid(), 1, expires);
    m_ringStates.showRinging(partyID, optimistic, true);
    Q_EMIT ringStatesChanged();

    // The server rings only into a party the socket carries; give a binding in flight a moment to land.
    const std::shared_ptr<Clock> clock = m_deps.clock;
    const Clock::TimePoint deadline = clock->now() + kRingSocketWait;
    while (self && m_socketBoundPartyID != partyID && m_current && m_current->id == partyID
           && !token.stop_requested() && clock->now() < deadline) {
        try {
            auto sleeping = sleepFor(kRingSocketPoll, token, *clock);
            co_await sleeping;
        } catch (const CancelledError &) {
        }
    }
    if (!self || !m_current || m_current->id != partyID) {
        co_return; // the user moved on; the entry waits for the server's word or the next reconciliation
    }
    SignalingConnecting *channel = signaling();
    if (!channel) {
        co_return;
    }
    std::exception_ptr error;
    try {
        auto ringing = channel->ringMember(partyID, sessionID, userID, token);
        co_await ringing;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!error) {
        setActionError(std::nullopt);
        co_return;
    }
    if (m_ringStates.removeAttempt(partyID, optimistic.attemptID)) {
        Q_EMIT ringStatesChanged();
    }
    setActionError(PartyErrorText::describeError(error));
}

void PartiesStore::requestInviteSheet()
{
    m_inviteSheetRequestID = QUuid::createUuid();
    Q_EMIT inviteSheetRequestChanged();
}

void PartiesStore::clearInviteSheetRequest(const QUuid &id)
{
    if (m_inviteSheetRequestID && *m_inviteSheetRequestID == id) {
        m_inviteSheetRequestID.reset();
        Q_EMIT inviteSheetRequestChanged();
    }
}

// ---- current party ----

void PartiesStore::endCurrentSession(std::optional<PartyDTO> party, const QString &reason)
{
    const std::optional<PartyID> previous = m_current ? std::optional(m_current->id) : std::nullopt;
    const std::optional<PartyID> next = party ? std::optional(party->id) : std::nullopt;
    setCurrent(std::move(party));
    notifyCallStateChanged();
    if (!previous || next == previous) {
        return;
    }
    if (m_deps.qos) {
        m_deps.qos->end(*previous, reason);
    }
    m_qosOperationID.reset();
    if (m_pendingQoSReconnectPartyID == previous) {
        m_pendingQoSReconnectPartyID.reset();
    }
    if (m_sessionEndedHandler) {
        m_sessionEndedHandler(*previous);
    }
}

QCoro::Task<void> PartiesStore::removeCurrentAuthoritatively(QString reason)
{
    const bool wasLeaving = m_isLeaving;
    const QString effective = wasLeaving && reason == u"authoritative_removal" ? u"left"_s : reason;
    std::optional<PartyID> unbind = m_current ? std::optional(m_current->id)
                                              : (m_socketBoundPartyID ? m_socketBoundPartyID : m_bindingPartyID);
    const std::optional<SessionID> session =
        m_current && m_current->liveSession ? std::optional(m_current->liveSession->id) : std::nullopt;
    if (!wasLeaving) {
        ++m_sessionGeneration;
    }
    const bool hadCurrent = m_current.has_value();
    setBindingPartyID(std::nullopt);
    clearSocketBinding();
    endCurrentSession(std::nullopt, effective);
    if (hadCurrent && effective != u"left" && !m_deps.guestParty) {
        // The server ended the hang without the user asking (often after an outage): say so, rather than
        // leaving them to find the party's "Join Hang" where their call was.
        setActionError(PartyErrorText::hangEndedText(effective));
    }
    if (SignalingConnecting *channel = signaling(); unbind && channel) {
        channel->invalidatePartyBinding(*unbind);
    }
    if (session && session == m_systemCallSessionID) {
        m_systemCallSessionID.reset();
        auto ending = endSystemCall(session, wasLeaving);
        co_await ending;
    }
}

} // namespace hv

#include "moc_PartiesStore.cpp"
