#pragma once

#include "Features/Parties/PartiesStore.h"

namespace hv {

//! The parties store's bookkeeping, for tests of the rules built on it (which generation a result must match,
//! whether a resynchronisation still runs, what waits to be bound again); no caller of the store needs it.
class PartiesStoreTestPeer
{
public:
    explicit PartiesStoreTestPeer(const PartiesStore &store)
        : m_store(store)
    { }

    const QHash<PartyID, SessionID> &ringStateSessions() const { return m_store.m_outgoing.sessions(); }
    const std::optional<PartyID> &pendingQoSReconnectPartyID() const { return m_store.m_qos.pendingReconnectPartyID; }
    int sessionGeneration() const { return m_store.m_generations.session; }
    std::uint64_t socketPushGeneration() const { return m_store.m_generations.socketPush; }
    std::uint64_t socketPartyPushGeneration(const PartyID &party) const
    {
        return m_store.m_generations.socketPartyPush.value(party);
    }
    bool hasLastRefreshGeneration() const { return m_store.m_generations.lastRefresh.has_value(); }
    bool isResyncRunning() const { return m_store.m_resync.running; }
    int resyncGeneration() const { return m_store.m_resync.generation; }
    bool resyncFollowUpNeeded() const { return m_store.m_resync.followUpNeeded; }
    bool hasPendingReconnectBind() const { return m_store.m_resync.pendingBind.has_value(); }

private:
    const PartiesStore &m_store;
};

inline PartiesStoreTestPeer peerOf(const PartiesStore &store)
{
    return PartiesStoreTestPeer(store);
}

//! The store's own steps, one at a time, for tests that drive what its run would do: a pushed event, an upsert, a
//! heartbeat, the channel going.
class PartiesStoreTestSteps
{
public:
    explicit PartiesStoreTestSteps(PartiesStore &store)
        : m_store(store)
    { }

    QCoro::Task<void> handleSignalingEvent(SignalingEvent event)
    {
        return m_store.handleSignalingEvent(std::move(event));
    }
    QCoro::Task<void> upsertParty(PartyDTO party, bool authoritative)
    {
        return m_store.upsertParty(std::move(party), authoritative);
    }
    QCoro::Task<void> sendHeartbeat(std::stop_token token = {}) { return m_store.sendHeartbeat(token); }
    void dropRealtime() { m_store.dropRealtime(); }

private:
    PartiesStore &m_store;
};

inline PartiesStoreTestSteps stepsOf(PartiesStore &store)
{
    return PartiesStoreTestSteps(store);
}

} // namespace hv
