#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/RingRecords.h"
#include "Session/SystemCallAction.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <optional>

namespace hv {

//! What the end of rings leaves to clear: the attempts whose ring notifications go, and the attention requests
//! to cancel. Equal only with the same elements in the same order.
struct RingCleanup
{
    QList<QUuid> attemptIDs;
    QList<qint64> attentionRequestIDs;

    bool operator==(const RingCleanup &) const = default;
};

//! The incoming rings this machine shows now, by attempt: whether each may still be shown, which ring it is,
//! and the attention request made for it. A plain value without clock or lock: its owner passes `now`, keeps
//! the one value under its own lock and acts on it in place. An attempt that has ended once never begins again.
//!
//! Cleanups list attempts in the order of their canonical upper-case text and attention ids numerically, so
//! that the owner's work does not depend on hash order.
class RingLifecycle
{
public:
    //! Takes the ring in when it is live, new and never ended.
    bool begin(const RingEventDTO &ring, Instant now);
    //! The attempt's correlation while it is active and live.
    std::optional<RingCorrelation> correlation(const QUuid &attemptID, Instant now) const;
    //! Attaches an attention request to a live active ring, replacing an earlier one.
    bool recordAttention(qint64 requestID, const QUuid &attemptID, Instant now);
    RingCleanup endAttempt(const QUuid &attemptID);
    RingCleanup endSession(const SessionID &sessionID);
    //! Takes every active ring's attention id (expired rings too); the rings stay active.
    QList<qint64> clearAttention();
    RingCleanup endAll();

    bool isActive(const QUuid &attemptID) const { return m_active.contains(attemptID); }
    bool hasEnded(const QUuid &attemptID) const { return m_ended.contains(attemptID); }
    qsizetype activeCount() const { return m_active.size(); }

private:
    struct ActiveRing
    {
        RingCorrelation correlation;
        Instant expiresAt;
        std::optional<qint64> attentionRequestID;
    };

    static void sortByText(QList<QUuid> &ids);

    QHash<QUuid, ActiveRing> m_active;
    QSet<QUuid> m_ended; // grows by one id per ended attempt for the owner's lifetime: 16 bytes each
};

} // namespace hv
