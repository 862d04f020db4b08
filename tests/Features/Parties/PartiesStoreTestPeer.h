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

    std::optional<int> lastJoinStatus() const { return m_store.m_lastJoinStatus; }
    std::optional<int> terminalSessionStatus() const { return m_store.m_terminalSessionStatus; }
    const QHash<PartyID, SessionID> &ringStateSessions() const { return m_store.m_ringStates.sessions(); }
    const std::optional<PartyID> &pendingQoSReconnectPartyID() const { return m_store.m_pendingQoSReconnectPartyID; }
    int sessionGeneration() const { return m_store.m_sessionGeneration; }
    std::uint64_t socketPushGeneration() const { return m_store.m_socketPushGeneration; }
    std::uint64_t socketPartyPushGeneration(const PartyID &party) const
    {
        return m_store.m_socketPartyPushGenerations.value(party);
    }
    bool hasLastRefreshGeneration() const { return m_store.m_lastRefreshGeneration.has_value(); }
    const std::optional<PartyID> &bindingPartyID() const { return m_store.m_bindingPartyID; }
    const std::optional<PartyID> &socketBoundPartyID() const { return m_store.m_socketBoundPartyID; }
    bool isResyncRunning() const { return m_store.m_resyncRunning; }
    int resyncGeneration() const { return m_store.m_resyncGeneration; }
    bool resyncFollowUpNeeded() const { return m_store.m_resyncFollowUpNeeded; }
    bool hasPendingReconnectBind() const { return m_store.m_pendingReconnectBind.has_value(); }

private:
    const PartiesStore &m_store;
};

inline PartiesStoreTestPeer peerOf(const PartiesStore &store)
{
    return PartiesStoreTestPeer(store);
}

} // namespace hv
