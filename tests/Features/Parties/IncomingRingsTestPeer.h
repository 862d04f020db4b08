#pragma once

#include "Features/Parties/IncomingRings.h"

namespace hv {

//! The incoming rings' bookkeeping (the queue, the attempts already settled or reported, the tombstones of ended
//! attempts, the parked cancels), for tests of the rules built on it; no caller of the rings needs it.
class IncomingRingsTestPeer
{
public:
    explicit IncomingRingsTestPeer(const IncomingRings &rings)
        : m_rings(rings)
    { }

    const QList<RingEventDTO> &queuedRings() const { return m_rings.m_queuedRings; }
    const QSet<QUuid> &externallyReportedAttempts() const { return m_rings.m_externallyReportedAttempts; }
    const QSet<QUuid> &systemSuppressedAttempts() const { return m_rings.m_systemSuppressedAttempts; }
    const QList<QUuid> &resolvedAttemptOrder() const { return m_rings.m_resolvedAttemptOrder; }
    const QHash<RingAttemptKey, TerminalTombstone> &terminalTombstones() const { return m_rings.m_terminalTombstones; }
    const QList<RingAttemptKey> &terminalTombstoneOrder() const { return m_rings.m_terminalTombstoneOrder; }
    const QHash<QUuid, RingCancelDTO> &deferredCancels() const { return m_rings.m_deferredCancels; }
    const std::optional<SessionID> &systemCallSessionID() const { return m_rings.m_systemCallSessionID; }

private:
    const IncomingRings &m_rings;
};

inline IncomingRingsTestPeer peerOf(const IncomingRings &rings)
{
    return IncomingRingsTestPeer(rings);
}

} // namespace hv
