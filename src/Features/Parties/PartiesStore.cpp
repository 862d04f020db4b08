/*
 * Keeps the party list and the current party in step with two sources: listings read over REST and
 * states pushed over the signaling channel. bootstrap() runs it: without a channel it polls, with
 * one it reads events one by one. A connect starts a resync, which repeats refresh() until a
 * listing is applied and then joins the current party over the channel again. Listings and join
 * results count only while the generation counters noted before the request still fit, so a slow
 * answer cannot undo a newer push. Coroutines check a QPointer after an await, because the store
 * may be destroyed meanwhile.
 */
#include "Features/Parties/PartiesStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/TaskGroup.h"
#include "CoreModels/Notifying.h"
#include "Features/Parties/Logging.h"
#include "Features/Parties/PartiesStore_p.h"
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
using namespace parties_store;

namespace {

// The guest's one party, or the user's list: either way a list, so one await serves both.
QCoro::Task<QList<PartyDTO>>
partiesOf(std::shared_ptr<PartiesAPI> api, std::optional<PartyID> guest, QString bearer, std::stop_token token)
{
    if (guest) {
        auto fetching = api->party(*guest, bearer, token);
        PartyDTO one = co_await fetching;
        co_return QList<PartyDTO>{std::move(one)};
    }
    auto listing = api->parties(bearer, token);
    co_return co_await listing;
}

} // namespace

// The guard notes whether the channel was a QObject at all, because a null pointer means
// "destroyed" only in that case. The helpers get lambdas rather than values, so they read the
// current party, the channel and the bound party as they are at the time of the call.
PartiesStore::PartiesStore(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_signalingGuard{dynamic_cast<QObject *>(m_deps.signaling), dynamic_cast<QObject *>(m_deps.signaling) != nullptr}
    , m_mute({m_deps.api,
              m_deps.reporter,
              m_deps.bearer,
              [this]() -> const std::optional<PartyDTO> & {
                  return m_current;
              }})
    , m_outgoing({m_deps.clock,
                  [this]() -> const std::optional<PartyDTO> & {
                      return m_current;
                  },
                  [this] {
                      return signaling();
                  },
                  [this] {
                      return m_socket.bound();
                  },
                  [this](std::optional<QString> text) {
                      m_actions.setActionError(std::move(text));
                  }})
{
    Q_ASSERT(m_deps.api && m_deps.clock && m_deps.bearer);
    if (!m_deps.random) {
        m_deps.random = &ReconnectBackoff::systemRandom;
    }
}

// A resync coroutine may outlive the store: the stop request cuts its sleep or fetch short, and
// its QPointer tells it not to touch the store again.
PartiesStore::~PartiesStore()
{
    if (m_resync.stop) {
        m_resync.stop->request_stop();
    }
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

void PartiesStore::setSystemCallSessionID(std::optional<SessionID> session)
{
    m_systemCallSessionID = std::move(session);
}

// Notifies even when nothing was bound. A join under way is marked separately by binding(), which
// stays as it is here.
void PartiesStore::clearSocketBinding()
{
    m_socket.clearBound();
    notifyCallStateChanged();
}

void PartiesStore::notifyCallStateChanged()
{
    if (!m_hooks.callStateChanged) {
        return;
    }
    // Never inside the operation that changed the state: the handler may read the store, and every call gets
    // its own run (not merged), as the call layer re-evaluates on each.
    std::function<void()> handler = m_hooks.callStateChanged;
    // With the store as context object, Qt discards the queued call if the store is destroyed
    // first. The copied handler is the one that was set when the state changed.
    QMetaObject::invokeMethod(
        this,
        [handler] {
            handler();
        },
        Qt::QueuedConnection);
}

// A pointer obtained before an await may be stale after it, so callers ask again, as bindSocket()
// does after its join.
SignalingConnecting *PartiesStore::signaling() const
{
    // The channel belongs to the signed-in graph; once it is gone the store carries on as without one.
    if (m_signalingGuard.guarded && !m_signalingGuard.object) {
        return nullptr;
    }
    return m_deps.signaling;
}

// Without a channel both snapshots taken by refresh() are nullopt and compare equal, so polled
// listings are still applied.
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
    // Runs until the token is cancelled or the event stream ends. Cancellation is swallowed in
    // both branches, so the clean-up at the end runs in that case too.
    QPointer self(this);
    if (!signaling()) {
        try {
            auto first = refresh(token);
            co_await first;
            if (self) {
                auto polling = runPoll(token);
                co_await polling;
            }
        } catch (const CancelledError &) { }
        co_return;
    }
    SignalingConnecting *signaling = this->signaling();
    // Local copies for the clean-up, which must not read members once the store is gone.
    QPointer<QObject> signalingGuard = m_signalingGuard.object;
    const bool guarded = m_signalingGuard.guarded;
    std::function<std::optional<QString>()> bearer = m_deps.bearer;
    // The callback holds its own copy of the bearer function instead of the store, and calls it
    // each time, so a renewed token is picked up.
    signaling->start([bearer] {
        return readyToken(bearer ? bearer() : std::nullopt);
    });
    try {
        // The result is ignored: the event loop starts even if this listing failed, and the next
        // Connected event asks for another one.
        auto first = refresh(token);
        co_await first;
        if (self && !token.stop_requested()) {
            // The fallback poll and the system call action loop belong to the ring half; the event loop is the
            // one child this store runs itself.
            auto loop = runEventLoop(token);
            co_await loop;
        }
    } catch (const CancelledError &) { }
    if (self) {
        dropRealtime();
    }
    // A guarded channel that was destroyed during the awaits must not be called any more.
    if (guarded && !signalingGuard) {
        co_return;
    }
    auto stopping = signaling->stop();
    co_await stopping;
}

// Sleeps before it refreshes, since bootstrap() has just done the first refresh. The interval
// starts when the previous refresh has ended, so polls do not overlap.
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
    // Raised before anything else: a listing or join still in flight then fails its generation
    // check and cannot bring back what is torn down here.
    ++m_generations.list;
    ++m_generations.session;
    m_socket.setBinding(std::nullopt);
    dropRealtime();
    clearSocketBinding();
    if (m_current) {
        endCurrentSession(std::nullopt, reason);
    }
    if (m_deps.qos) {
        m_deps.qos->endActive(reason);
    }
    m_qos.operationID.reset();
    m_qos.pendingReconnectPartyID.reset();
}

// Forgets the channel's state and disowns a running resync. If that run has generation 4, the
// counter becomes 5 here, so its later finishResync(4) does nothing and cannot clear the flags of
// a run started after a reconnect. That is why the flags are cleared here.
void PartiesStore::dropRealtime()
{
    m_socket.setRealtime(false);
    clearSocketBinding();
    ++m_resync.generation;
    m_resync.followUpNeeded = false;
    m_resync.pendingBind.reset();
    if (m_resync.running) {
        m_resync.running = false;
        if (m_resync.stop) {
            m_resync.stop->request_stop();
        }
        m_resync.stop.reset();
    }
}

// ---- signaling events ----

QCoro::Task<void> PartiesStore::runEventLoop(std::stop_token token)
{
    // The next event is read only after the current one has been handled, which keeps the order of
    // the channel. Slow work such as a resync is therefore detached by the handler.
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
        // Counted even when the state is only held back below, so a listing in flight is rejected
        // either way. The counter per party lets bindSocket() see whether this very party was
        // pushed during its join.
        ++m_generations.socketPush;
        m_generations.socketPartyPush[party.id] += 1;
        // A state that would end the viewer's hang is not believed at once: it waits for the hold
        // time, and a following state that keeps the hang cancels it.
        if (endsCurrentHang(party)) {
            m_heldHangEnd.state = std::move(party);
            // A second ending state replaces the held one but does not restart the timer, so
            // repeated ones cannot put off the end.
            if (!m_heldHangEnd.timer) {
                m_heldHangEnd.timer = m_deps.clock->schedule(m_deps.clock->now() + kHangEndHold, [self] {
                    if (self) {
                        detach(self->takeHeldHangEnd());
                    }
                });
            }
            co_return;
        }
        // This newer state overrules the held one. With the held state cleared, takeHeldHangEnd()
        // would have nothing to apply even if it still ran.
        if (m_current && m_current->id == party.id && m_heldHangEnd.state) {
            qCInfo(lcParties, "the party's state keeps the hang again; its ending state is dropped");
            m_heldHangEnd.state.reset();
            m_heldHangEnd.timer.reset();
        }
        auto upserting = upsertParty(std::move(party), true);
        co_await upserting;
        co_return;
    }
    case SignalingEvent::Kind::Ring:
        if (m_hooks.rings) {
            auto handling = m_hooks.rings->handleIncomingRing(std::get<RingEventDTO>(event.value), false);
            co_await handling;
        }
        co_return;
    case SignalingEvent::Kind::RingCancel:
        if (m_hooks.rings) {
            auto handling = m_hooks.rings->handleRingCancel(std::get<RingCancelDTO>(event.value));
            co_await handling;
        }
        co_return;
    case SignalingEvent::Kind::RingState: {
        RingStateDTO ringState = std::get<RingStateDTO>(event.value);
        std::optional<SessionID> live;
        // The current party's own copy comes first; the list is searched only for other parties.
        // `live` stays empty when the party is unknown or has no session.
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
                // Detached so that the event loop does not wait for the listing.
                detach(refresh());
            }
        }
        // Entries recorded for another session than the party's live one are an old state.
        if (!ringState.rings.isEmpty() && live && live != ringState.sessionID) {
            // Skips the incoming ring and the rings hook as well. An empty list gets past this
            // check, so it can still clear the record below; so does a state for a party without a
            // known live session.
            co_return;
        }
        const bool empty = ringState.rings.isEmpty();
        m_outgoing.record(ringState.partyID,
                          empty ? std::nullopt : std::optional(ringState.rings),
                          empty ? std::nullopt : ringState.sessionID);
        // Handled before the ring state because the last call moves `ringState` away.
        if (ringState.incoming && m_hooks.rings) {
            auto handling = m_hooks.rings->handleIncomingRing(*ringState.incoming, false);
            co_await handling;
        }
        if (self && m_hooks.rings) {
            auto handling = m_hooks.rings->handleRingState(std::move(ringState));
            co_await handling;
        }
        co_return;
    }
    case SignalingEvent::Kind::Connected: {
        // Must precede the resync request, since runResync() gives up at once while the store is
        // not in realtime.
        m_socket.setRealtime(true);
        m_outgoing.clear();
        const std::optional<PartyID> kept = m_current ? std::optional(m_current->id) : std::nullopt;
        // On a reconnect the kept party is remembered until publishMediaReadiness() finds it
        // joined again and records the reconnect.
        if (m_socket.noteConnected()) {
            m_qos.pendingReconnectPartyID = kept;
        }
        // With a current party the resync also joins it again; without one it only reads the list.
        requestResync(kept, m_generations.session, false);
        if (m_hooks.rings) {
            auto flushing = m_hooks.rings->flushPendingDeclines();
            co_await flushing;
        }
        co_return;
    }
    case SignalingEvent::Kind::ResyncRequired:
        // No party to join, so the generation 0 is not used. If a run is already going, this only
        // asks for another one after it.
        requestResync(std::nullopt, 0, true);
        co_return;
    case SignalingEvent::Kind::Disconnected:
        clearSocketBinding();
        dropRealtime();
        co_return;
    }
}

// Compares the viewer's place in the session before and after, not merely whether a session
// exists. While the user is leaving, the ending is expected and is applied without the hold.
bool PartiesStore::endsCurrentHang(const PartyDTO &state) const
{
    return m_current && m_current->id == state.id && !m_actions.isLeaving()
           && PartyListing::isInLiveSession(*m_current, m_deps.viewerID)
           && !PartyListing::isInLiveSession(state, m_deps.viewerID);
}

QCoro::Task<void> PartiesStore::takeHeldHangEnd()
{
    // The spent handle is dropped first so that the next ending state can arm a new timer. The
    // state is taken out before the await, so it cannot be applied twice, and it is discarded if
    // the user has moved to another party.
    m_heldHangEnd.timer.reset();
    std::optional<PartyDTO> state = std::exchange(m_heldHangEnd.state, std::nullopt);
    if (!state || !m_current || m_current->id != state->id) {
        co_return;
    }
    auto upserting = upsertParty(std::move(*state), true);
    co_await upserting;
}

// Allows one run at a time; further requests during a run collapse into a single follow-up.
void PartiesStore::requestResync(std::optional<PartyID> rebindPartyID, int sessionGeneration, bool followUp)
{
    if (!signaling()) {
        return;
    }
    // Stored before the check for a running resync: that run, or its follow-up, takes the join
    // over after its refresh.
    if (rebindPartyID && !followUp) {
        m_resync.pendingBind = ReconnectBind{*rebindPartyID, sessionGeneration};
    }
    if (m_resync.running) {
        m_resync.followUpNeeded = true;
        return;
    }
    const int generation = ++m_resync.generation;
    m_resync.running = true;
    m_resync.stop = std::make_shared<std::stop_source>();
    detach(runResync(generation, m_resync.stop->get_token()));
}

QCoro::Task<void> PartiesStore::runResync(int generation, std::stop_token token)
{
    QPointer self(this);
    // A refresh that was merely overtaken is retried after the usual second; one the server failed backs off
    // (doubling, jittered, capped), so a server that is down is not asked every second for as long as it is.
    ReconnectBackoff failures{0, double(kResyncRetryInterval.count()), double(kResyncRetryCap.count())};
    // Lets the caller finish its own turn before the first check and fetch.
    co_await nextTurn();
    for (;;) {
        if (!self) {
            co_return;
        }
        if (token.stop_requested() || !m_socket.isRealtime()) {
            finishResync(generation);
            co_return;
        }
        auto refreshing = refresh(token);
        const bool applied = co_await refreshing;
        if (!self) {
            co_return;
        }
        // The channel gets its acknowledgement only after a listing has been applied, not after a
        // mere attempt.
        if (applied) {
            if (SignalingConnecting *channel = signaling()) {
                channel->acknowledgeResync();
            }
            if (m_resync.pendingBind) {
                // Emptied before the await because rebindAfterResync() may ask for another resync
                // and store a new join here. This run is still marked as running then, so the
                // request becomes a follow-up that finishResync() starts.
                const ReconnectBind bind = *std::exchange(m_resync.pendingBind, std::nullopt);
                auto rebinding = rebindAfterResync(bind.id, bind.generation);
                co_await rebinding;
                if (!self) {
                    co_return;
                }
            }
            finishResync(generation);
            co_return;
        }
        // An overtaken refresh waits the plain interval and does not advance the backoff, so only
        // server failures lengthen the wait.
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
    if (m_resync.generation != generation) {
        return; // superseded: a newer run or dropRealtime owns the bookkeeping now
    }
    // Must be cleared before the follow-up is requested; otherwise requestResync() would take this
    // run as still going and merely set the flag again.
    m_resync.running = false;
    m_resync.stop.reset();
    if (m_resync.followUpNeeded && m_socket.isRealtime()) {
        m_resync.followUpNeeded = false;
        requestResync(std::nullopt, 0, true);
    }
}

// ---- list ----

QCoro::Task<bool> PartiesStore::refresh(std::stop_token token)
{
    // True means that a listing was applied. False covers a session being started, a missing
    // token, a failure and a listing overtaken by something newer; runResync() tries again on each
    // of them.
    if (m_actions.isStartingSession()) {
        co_return false;
    }
    const std::optional<QString> bearer = m_deps.bearer();
    if (!bearer) {
        co_return false;
    }
    QPointer self(this);
    // The latest refresh wins: if one starts with 7 and another with 8 before the first returns,
    // the first finds 8 and drops its result.
    const int listGeneration = ++m_generations.list;
    const int sessionGeneration = m_generations.session;
    const std::uint64_t pushGeneration = m_generations.socketPush;
    const std::optional<std::uint64_t> before = receivedPartyStateGeneration();
    const std::optional<PartyID> guest = m_deps.guestParty;

    m_lastRefreshFailed = false;
    auto fetching = partiesOf(m_deps.api, guest, *bearer, token);
    // Failure and cancellation arrive as a value here instead of being thrown, so both are sorted
    // out below.
    auto fetchedOutcome = co_await settled(fetching);
    if (!self) {
        co_return false;
    }
    const std::exception_ptr error = fetchedOutcome.failure();
    if (error) {
        // A cancelled fetch is no server failure, so the backoff flag stays false.
        if (fetchedOutcome.cancelled()) {
            co_return false;
        }
        m_lastRefreshFailed = true;
        const std::optional<APIFailure> status = statusFailure(error);
        if (status && isGuestEndStatus(status->httpStatus()) && m_deps.guestParty) {
            // An overtaken fetch must not end the guest's session; only the newest one may.
            if (m_generations.list == listGeneration) {
                m_actions.setTerminalSessionStatus(status->httpStatus());
                auto removing = removeCurrentAuthoritatively(status->httpStatus() == 410 ? u"expired"_s : u"revoked"_s);
                co_await removing;
                // The failed state is set after the removal, once the store is known to have
                // survived the await.
                if (self) {
                    setState(ListState::failed(kGuestEnded));
                }
            }
            co_return false;
        }
        // An error replaces the view only when there is nothing to show; a list read earlier
        // stays.
        if (m_generations.list == listGeneration && m_parties.isEmpty()) {
            setState(ListState::failed(PartyErrorText::describeError(error)));
        }
        co_return false;
    }
    const std::optional<std::uint64_t> after = receivedPartyStateGeneration();
    // Something newer happened while the listing was on its way: another refresh, a session
    // change, a cancellation or a pushed party state. With 5 pushes handled at the start and 6
    // now, the listing may predate the sixth and is dropped.
    if (m_generations.list != listGeneration || m_generations.session != sessionGeneration || token.stop_requested()
        || m_generations.socketPush != pushGeneration || after != before) {
        co_return false;
    }
    const QList<PartyDTO> fetched = std::move(fetchedOutcome).value();
    setParties(fetched);
    for (const PartyDTO &party : fetched) {
        m_outgoing.reconcile(party);
    }
    setState(ListState::loaded());
    if (m_current) {
        const PartyID currentID = m_current->id;
        const auto found = std::find_if(fetched.begin(), fetched.end(), [&currentID](const PartyDTO &p) {
            return p.id == currentID;
        });
        // Being listed is not enough: the viewer must also be in the live session. A listed party
        // without the viewer is removed as "authoritative_removal", a vanished one as
        // "remote_end".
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
    // Stores the counters from before the fetch, not the present ones, so rebindAfterResync() also
    // notices pushes that came during the awaits above.
    m_generations.lastRefresh = RefreshGeneration{pushGeneration, before};
    co_return true;
}

QCoro::Task<void> PartiesStore::upsertParty(PartyDTO party, bool authoritative)
{
    m_outgoing.reconcile(party);
    QList<PartyDTO> parties = m_parties;
    const auto found = std::find_if(parties.begin(), parties.end(), [&party](const PartyDTO &p) {
        return p.id == party.id;
    });
    if (found != parties.end()) {
        *found = party;
    } else {
        parties.append(party);
    }
    // Sorted in the copy, so observers see one change of the list and never an unsorted one.
    PartyListing::sort(parties);
    setParties(std::move(parties));
    // One pushed party is enough to count as loaded, which also replaces an earlier failed state.
    setState(ListState::loaded());
    if (m_current && m_current->id == party.id) {
        auto applying = applyCurrentPartyUpdate(std::move(party), authoritative);
        co_await applying;
        co_return;
    }
    // The socket may still be bound to a party that is no longer the current one. Once the
    // server's state shows the viewer outside its session, the binding is dropped here and in the
    // channel.
    if (authoritative && m_socket.bound() == party.id && !PartyListing::isInLiveSession(party, m_deps.viewerID)) {
        clearSocketBinding();
        if (SignalingConnecting *channel = signaling()) {
            channel->invalidatePartyBinding(party.id);
        }
    }
}

QCoro::Task<void> PartiesStore::applyCurrentPartyUpdate(PartyDTO party, bool authoritative)
{
    // Only an authoritative state may remove the current party; any other update without the
    // viewer in the session just refreshes it.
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
    // Joins only the party that is still current in the same session, and only while no other join
    // is under way, which binding() marks.
    if (!m_socket.isRealtime() || m_actions.isLeaving() || m_generations.session != sessionGeneration || !m_current
        || m_current->id != partyID || m_socket.binding() || !signaling()) {
        co_return;
    }
    QPointer self(this);
    SignalingConnecting *signaling = this->signaling();
    m_socket.setBinding(partyID);
    // Noted before the join, to judge afterwards whether its answer is still the newest word on
    // this party and belongs to the same connection.
    const std::uint64_t pushAtStart = m_generations.socketPartyPush.value(partyID);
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
    } catch (...) { }
    if (!self) {
        co_return;
    }
    signaling = this->signaling();
    // A failed join leaves `result` empty; both marks are cleared so that a later attempt can pass
    // the check at the top.
    if (!result || !signaling) {
        clearSocketBinding();
        clearBindingPartyID(partyID);
        co_return;
    }
    const std::uint64_t stateNow = signaling->partyStateGeneration();
    const std::optional<std::uint64_t> socketNow = signaling->connectionGeneration();
    if (m_socket.isRealtime() && !m_actions.isLeaving() && m_generations.session == sessionGeneration && m_current
        && m_current->id == partyID) {
        // A join made on an earlier connection says nothing about the present one, so its result
        // is ignored.
        if (socketNow && socketNow == socket) {
            publishMediaReadiness(partyID);
            // The answer's party is applied if no state has arrived since it, or none of this
            // party was handled during the join. If the party's counter went from 3 to 4 and the
            // channel's moved on too, the pushed state is newer and stands.
            if (stateNow == result->stateGeneration || m_generations.socketPartyPush.value(partyID) == pushAtStart) {
                endCurrentSession(result->party, u"party_switch"_s);
            }
        }
    } else if (socketNow && socketNow == socket && m_socket.bound() != partyID) {
        // The store no longer wants this party: do not leave the viewer seated in it on the server.
        try {
            // Awaited before the binding mark is cleared, so a new join does not normally start
            // while the old seat is being given up.
            auto abandoning = signaling->abandonParty(partyID, {});
            co_await abandoning;
        } catch (...) { }
        if (!self) {
            co_return;
        }
    }
    clearBindingPartyID(partyID);
}

// Marks the party as bound, then tells the call layer. The pending reconnect is cleared when used,
// so it is recorded once.
void PartiesStore::publishMediaReadiness(const PartyID &partyID)
{
    m_socket.publish(partyID);
    notifyCallStateChanged();
    if (m_qos.pendingReconnectPartyID == partyID) {
        m_qos.pendingReconnectPartyID.reset();
        if (m_deps.qos) {
            m_deps.qos->recordReconnect(partyID);
        }
    }
}

// Clears the mark only if it still names this party; after a shutdown() it may belong to a later
// join.
void PartiesStore::clearBindingPartyID(const PartyID &partyID)
{
    if (m_socket.binding() == partyID) {
        m_socket.setBinding(std::nullopt);
    }
}

QCoro::Task<void> PartiesStore::rebindAfterResync(std::optional<PartyID> partyID, int sessionGeneration)
{
    // The session may have changed or ended during the refresh, so the request is checked against
    // the present state before it is acted on.
    if (!partyID || sessionGeneration != m_generations.session || m_actions.isLeaving() || !m_current
        || m_current->id != *partyID || !PartyListing::isInLiveSession(m_current, m_deps.viewerID)
        || !m_generations.lastRefresh) {
        co_return;
    }
    // A push handled since the snapshot makes the listing old, so the join waits for another
    // refresh.
    if (m_generations.lastRefresh->local != m_generations.socketPush) {
        requestResync(partyID, sessionGeneration, false);
        co_return;
    }
    // The refresh ran without a channel counter, so there is nothing to compare and the local
    // check above suffices.
    if (!m_generations.lastRefresh->signaling) {
        auto binding = bindSocket(*partyID, sessionGeneration);
        co_await binding;
        co_return;
    }
    // An unchanged channel counter shows that no further party state came in after the listing was
    // requested; otherwise the resync is repeated with the same party.
    if (signaling() && signaling()->partyStateGeneration() == *m_generations.lastRefresh->signaling) {
        auto binding = bindSocket(*partyID, sessionGeneration);
        co_await binding;
        co_return;
    }
    requestResync(partyID, sessionGeneration, false);
}

} // namespace hv

#include "moc_PartiesStore.cpp"
