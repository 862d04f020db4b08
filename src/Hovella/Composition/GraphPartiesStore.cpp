/*
 * Wires the parties store, the incoming rings, the ring declines and the system call actions into
 * one object for the signed-in graph. The parts don't know each other: each gets callbacks that
 * lead through this object to the others, so a ring's answer becomes a join in the store and its
 * refusal goes to the declines. Ring events read by the store come back here through the ring
 * handler and are passed on. Changes in the store and the rings are merged into one signal object.
 * bootstrap() starts the background loops beside the store's own run.
 */
#include "Hovella/Composition/GraphPartiesStore.h"

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Networking/Rest/APIClient.h"
#include "Session/SystemCallReporting.h"

#include <algorithm>

namespace hv {

// The store is made last, while callbacks given to the other parts already refer to it through
// this object. Apart from the realtime check they use it without testing for null, so none of them
// may run before the constructor has made it.
GraphPartiesStore::GraphPartiesStore(SignedInGraphFactories::PartiesInputs inputs)
    : m_changes(std::make_unique<PartiesStoreChanges>())
{
    PartiesStore::Dependencies deps;
    deps.api = inputs.api;
    deps.signaling = inputs.signaling;
    deps.viewerID = inputs.viewerID;
    deps.reporter = inputs.reporter;
    deps.settlePushRing = inputs.settlePushRing;
    deps.qos = inputs.qos;
    // An absent bearer becomes a function that returns nullopt, so the store and the declines can
    // call it without checking for an empty std::function.
    deps.bearer = inputs.bearer ? inputs.bearer : [] {
        return std::optional<QString>();
    };
    // One clock serves the store, declines, rings and actions. The other parts copy it from deps,
    // which has to happen before deps is moved into the store.
    deps.clock = std::make_shared<SystemClock>();
    RingDeclines::Dependencies declineDeps;
    declineDeps.api = inputs.api;
    declineDeps.signaling = inputs.signaling;
    declineDeps.bearer = deps.bearer;
    declineDeps.realtime = [this] {
        return m_store && m_store->socket().isRealtime();
    };
    declineDeps.clock = deps.clock;
    declineDeps.refresh = [this] {
        return refreshList();
    };
    m_declines = std::make_unique<RingDeclines>(std::move(declineDeps));
    IncomingRings::Dependencies ringDeps;
    ringDeps.clock = deps.clock;
    ringDeps.reporter = inputs.reporter;
    ringDeps.settlePushRing = inputs.settlePushRing;
    ringDeps.currentPartyID = [this] {
        return currentPartyID();
    };
    ringDeps.sendDecline = [this](RingEventDTO ring) {
        return m_declines->sendDecline(std::move(ring));
    };
    ringDeps.join = [this](RingEventDTO ring) {
        return joinRinging(std::move(ring));
    };
    ringDeps.systemCallSessionChanged = [this](std::optional<SessionID> session) {
        m_store->setSystemCallSessionID(std::move(session));
    };
    m_rings = std::make_unique<IncomingRings>(std::move(ringDeps));
    SystemCallActions::Dependencies actionDeps;
    actionDeps.rings = m_rings.get();
    actionDeps.clock = deps.clock;
    // Gives nullopt both when there is no current party and when the current one has no live
    // session.
    actionDeps.currentSessionID = [this] {
        const auto &current = m_store->current();
        return current && current->liveSession ? std::optional(current->liveSession->id) : std::nullopt;
    };
    actionDeps.leave = [this] {
        return m_store->leave(true);
    };
    actionDeps.muteBinding = [this] {
        return m_store->mute().systemMuteBinding();
    };
    m_actions = std::make_unique<SystemCallActions>(std::move(actionDeps));
    m_reporter = inputs.reporter;
    m_store = std::make_unique<PartiesStore>(std::move(deps));
    // The handler interface is a private base, so only code inside this class can pass the object
    // as one.
    m_store->setRingHandler(this);
    auto *changes = m_changes.get();
    // A change of the current party raises both signals, currentChanged first, because Qt runs
    // connections in the order they were made. The other sources below raise stateChanged alone.
    QObject::connect(m_store.get(), &PartiesStore::currentChanged, changes, &PartiesStoreChanges::currentChanged);
    QObject::connect(m_store.get(), &PartiesStore::currentChanged, changes, &PartiesStoreChanges::stateChanged);
    QObject::connect(m_store.get(), &PartiesStore::partiesChanged, changes, &PartiesStoreChanges::stateChanged);
    QObject::connect(&m_store->socket(),
                     &PartySocketBinding::realtimeChanged,
                     changes,
                     &PartiesStoreChanges::stateChanged);
    QObject::connect(&m_store->actions(),
                     &PartyActionState::startingSessionChanged,
                     changes,
                     &PartiesStoreChanges::stateChanged);
    QObject::connect(m_rings.get(), &IncomingRings::incomingRingChanged, changes, &PartiesStoreChanges::stateChanged);
}

GraphPartiesStore::~GraphPartiesStore()
{
    // The members are still alive in the destructor's body, so the store lets go of this handler
    // before any of them is destroyed.
    m_store->setRingHandler(nullptr);
}

BuiltParties GraphPartiesStore::make(SignedInGraphFactories::PartiesInputs inputs)
{
    return built(std::make_unique<GraphPartiesStore>(std::move(inputs)));
}

BuiltParties GraphPartiesStore::built(std::unique_ptr<GraphPartiesStore> parties)
{
    // Both pointers are read before ownership moves into the result. They refer to objects on the
    // heap, so they stay valid while the result keeps the parties alive.
    PartiesStore *store = &parties->store();
    IncomingRings *rings = &parties->rings();
    BuiltParties result(std::move(parties));
    result.store = store;
    result.rings = rings;
    return result;
}

QCoro::Task<void> GraphPartiesStore::bootstrap(std::stop_token token)
{
    // The poll and the action loop live as long as the store's run: the same token stops them.
    detach(m_declines->runFallbackPoll(token));
    // Without a reporter there is no stream of system actions to follow, so the loop isn't
    // started.
    if (m_reporter) {
        detach(m_actions->run(m_reporter->actions(), token));
    }
    // The token is moved only here, after the loops have taken their copies. This function is not
    // a coroutine itself, so the loops are detached at the call, even before the returned task is
    // awaited.
    return m_store->bootstrap(std::move(token));
}

QCoro::Task<void> GraphPartiesStore::refreshList()
{
    auto refreshing = m_store->refresh();
    co_await refreshing;
}

QCoro::Task<bool> GraphPartiesStore::joinRinging(RingEventDTO ring)
{
    const auto &parties = m_store->parties();
    const auto found = std::find_if(parties.begin(), parties.end(), [&ring](const PartyDTO &p) {
        return p.id == ring.partyID;
    });
    PartyDTO party;
    if (found != parties.end()) {
        // Copied out of the list, so a refresh that changes the list during the join can't affect
        // the record in use.
        party = *found;
    } else {
        // A ring can come before the list knows its party; the join answer brings the whole record.
        party.id = ring.partyID;
        party.name = ring.partyName;
        // The caller stands in as the creator; fields not set here keep their defaults.
        party.creatorUserID = ring.callerUserID;
    }
    auto joining = m_store->join(std::move(party), std::move(ring));
    const bool joined = co_await joining;
    co_return joined;
}

QCoro::Task<bool> GraphPartiesStore::answerRing(bool fromSystem)
{
    return m_rings->answerRing(fromSystem);
}

QCoro::Task<bool> GraphPartiesStore::declineRing(bool fromSystem, bool advanceQueue)
{
    return m_rings->declineRing(fromSystem, advanceQueue);
}

void GraphPartiesStore::shutdown(QString reason)
{
    m_store->shutdown(reason);
    m_rings->shutdown();
}

std::optional<PartyID> GraphPartiesStore::currentPartyID() const
{
    const auto &current = m_store->current();
    return current ? std::optional(current->id) : std::nullopt;
}

// Looks only among the current party's members: with no current party, or for a user outside it,
// the answer is nullopt, and the caller needs its own fallback.
std::optional<QString> GraphPartiesStore::currentMemberName(UserID user) const
{
    const auto &current = m_store->current();
    if (!current) {
        return std::nullopt;
    }
    const auto found = std::find_if(current->members.begin(), current->members.end(), [&user](const PartyMemberDTO &m) {
        return m.userID == user;
    });
    return found != current->members.end() ? std::optional(found->displayName) : std::nullopt;
}

void GraphPartiesStore::markAttemptResolved(QUuid attemptID)
{
    m_rings->markAttemptResolved(attemptID);
}

void GraphPartiesStore::insertExternallyReported(QUuid attemptID)
{
    m_rings->insertExternallyReported(attemptID);
}

QCoro::Task<void> GraphPartiesStore::handleIncomingRing(RingEventDTO ring, bool viaPush)
{
    return m_rings->handleIncomingRing(std::move(ring), viaPush);
}

QCoro::Task<void> GraphPartiesStore::handleRingCancel(RingCancelDTO cancel)
{
    return m_rings->handleRingCancel(std::move(cancel));
}

void GraphPartiesStore::setSessionEndedHandler(std::function<void(PartyID)> handler)
{
    m_store->setSessionEndedHandler(std::move(handler));
}

void GraphPartiesStore::setCallStateChangedHandler(std::function<void()> handler)
{
    m_store->setCallStateChangedHandler(std::move(handler));
}

QCoro::Task<bool> GraphPartiesStore::leaveCurrentParty(std::stop_token token)
{
    return m_store->leave(false, std::move(token));
}

// The viewer's id comes from the store, because the ring state alone is handed over without saying
// who is reading it.
QCoro::Task<void> GraphPartiesStore::handleRingState(RingStateDTO state)
{
    // The store has recorded the state's entries; what is left is the viewer's own rings it shows as over.
    return m_rings->handleRingState(std::move(state), m_store->viewerID());
}

// Goes to the declines rather than the rings, since they are the part that sends refusals.
QCoro::Task<void> GraphPartiesStore::flushPendingDeclines()
{
    return m_declines->flushPendingDeclines();
}

} // namespace hv
