/*
 * Joins three parts behind one parties interface: the store, the intake of incoming rings and the
 * sender of declines. The constructor ties them together with callbacks: the rings ask for the
 * current party and send declines through this object, and the declines ask the store whether it
 * is realtime. This object registers as the store's ring handler and passes rings and cancels on
 * to the intake. Changes in the store and the rings are gathered into one notifier object.
 */
#include "Features/Shell/HomePartiesStore.h"

#include "Async/SystemClock.h"
#include "Networking/Rest/APIClient.h"

#include <algorithm>

namespace hv {

HomePartiesStore::HomePartiesStore(HomeStackFactories::PartiesInputs inputs)
    : m_changes(std::make_unique<PartiesStoreChanges>())
{
    PartiesStore::Dependencies deps;
    deps.api = inputs.api;
    deps.signaling = inputs.signaling;
    deps.viewerID = inputs.viewerID;
    deps.reporter = inputs.reporter;
    deps.settlePushRing = inputs.settlePushRing;
    deps.qos = inputs.qos;
    // A missing bearer source is replaced by one that answers none, so the store and the declines,
    // which both get this function, hold something callable.
    deps.bearer = inputs.bearer ? inputs.bearer : [] {
        return std::optional<QString>();
    };
    // The store and the rings share this one clock. It and the bearer must be copied into the
    // other dependencies before deps is moved into the store below.
    deps.clock = std::make_shared<SystemClock>();
    RingDeclines::Dependencies declineDeps;
    declineDeps.api = inputs.api;
    declineDeps.signaling = inputs.signaling;
    declineDeps.bearer = deps.bearer;
    // The declines are built before the store, so the callback checks the pointer and answers
    // false until the store exists.
    declineDeps.realtime = [this] {
        return m_store && m_store->isRealtime();
    };
    m_declines = std::make_unique<RingDeclines>(std::move(declineDeps));
    IncomingRings::Dependencies ringDeps;
    ringDeps.clock = deps.clock;
    ringDeps.reporter = inputs.reporter;
    ringDeps.settlePushRing = inputs.settlePushRing;
    // This goes straight to m_store without such a check, so the rings must not call it before the
    // constructor has made the store.
    ringDeps.currentPartyID = [this] {
        return currentPartyID();
    };
    // Needs m_declines, which is why the declines are made before the rings.
    ringDeps.sendDecline = [this](RingEventDTO ring) {
        return m_declines->sendDecline(std::move(ring));
    };
    m_rings = std::make_unique<IncomingRings>(std::move(ringDeps));
    m_store = std::make_unique<PartiesStore>(std::move(deps));
    // Registered only now that the rings and declines exist, as a ring handed to this object goes
    // straight to m_rings.
    m_store->setRingHandler(this);
    // The notifier is the receiver of all these connections, so they end with it. A change of the
    // current party emits both of its signals, currentChanged first as it is connected first; a
    // new incoming ring, for example, emits stateChanged alone.
    auto *changes = m_changes.get();
    QObject::connect(m_store.get(), &PartiesStore::currentChanged, changes, &PartiesStoreChanges::currentChanged);
    QObject::connect(m_store.get(), &PartiesStore::currentChanged, changes, &PartiesStoreChanges::stateChanged);
    QObject::connect(m_store.get(), &PartiesStore::partiesChanged, changes, &PartiesStoreChanges::stateChanged);
    QObject::connect(m_store.get(), &PartiesStore::realtimeChanged, changes, &PartiesStoreChanges::stateChanged);
    QObject::connect(m_store.get(), &PartiesStore::startingSessionChanged, changes, &PartiesStoreChanges::stateChanged);
    QObject::connect(m_rings.get(), &IncomingRings::incomingRingChanged, changes, &PartiesStoreChanges::stateChanged);
}

HomePartiesStore::~HomePartiesStore()
{
    // The store was given this object as its handler, so the link is cut before the members are
    // destroyed; otherwise the store could call into an object already being torn down.
    m_store->setRingHandler(nullptr);
}

std::unique_ptr<PartiesStoring> HomePartiesStore::make(HomeStackFactories::PartiesInputs inputs)
{
    return std::make_unique<HomePartiesStore>(std::move(inputs));
}

QCoro::Task<void> HomePartiesStore::bootstrap(std::stop_token token)
{
    return m_store->bootstrap(std::move(token));
}

void HomePartiesStore::shutdown(QString reason)
{
    m_store->shutdown(reason);
    m_rings->shutdown();
}

std::optional<PartyID> HomePartiesStore::currentPartyID() const
{
    const auto &current = m_store->current();
    // Returns a copy of the ID, so the caller's value stays the same when the store moves to
    // another party.
    return current ? std::optional(current->id) : std::nullopt;
}

std::optional<QString> HomePartiesStore::currentMemberName(UserID user) const
{
    const auto &current = m_store->current();
    if (!current) {
        return std::nullopt;
    }
    const auto found = std::find_if(current->members.begin(), current->members.end(), [&user](const PartyMemberDTO &m) {
        return m.userID == user;
    });
    // None has two meanings here: there is no current party, or the user is not among its members.
    // Reaching end() must be checked before displayName is read.
    return found != current->members.end() ? std::optional(found->displayName) : std::nullopt;
}

void HomePartiesStore::markAttemptResolved(QUuid attemptID)
{
    m_rings->markAttemptResolved(attemptID);
}

void HomePartiesStore::insertExternallyReported(QUuid attemptID)
{
    m_rings->insertExternallyReported(attemptID);
}

QCoro::Task<void> HomePartiesStore::handleIncomingRing(RingEventDTO ring, bool viaPush)
{
    return m_rings->handleIncomingRing(std::move(ring), viaPush);
}

QCoro::Task<void> HomePartiesStore::handleRingCancel(RingCancelDTO cancel)
{
    return m_rings->handleRingCancel(std::move(cancel));
}

void HomePartiesStore::setSessionEndedHandler(std::function<void(PartyID)> handler)
{
    m_store->setSessionEndedHandler(std::move(handler));
}

void HomePartiesStore::setCallStateChangedHandler(std::function<void()> handler)
{
    m_store->setCallStateChangedHandler(std::move(handler));
}

QCoro::Task<bool> HomePartiesStore::leaveCurrentParty()
{
    return m_store->leave(false);
}

QCoro::Task<void> HomePartiesStore::handleRingState(RingStateDTO)
{
    co_return; // the interim intake keeps no outgoing ring state; the store has recorded the entries
}

QCoro::Task<void> HomePartiesStore::flushPendingDeclines()
{
    return m_declines->flushPendingDeclines();
}

} // namespace hv
