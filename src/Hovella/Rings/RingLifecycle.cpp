/*
 * Keeps the book of incoming rings: an attempt may become active once, and after it has ended it
 * stays ended. `begin` puts it in the active hash; the end methods move it to the ended set and
 * return what the owner has to clear. Expiry is only compared with the `now` passed in, so an
 * expired ring gets no correlation and no attention request, yet stays in the hash until an end
 * method takes it out.
 */
#include "Hovella/Rings/RingLifecycle.h"

#include <algorithm>

namespace hv {

namespace {
QByteArray canonicalText(const QUuid &id)
{
    return id.toByteArray(QUuid::WithoutBraces).toUpper();
}
} // namespace

void RingLifecycle::sortByText(QList<QUuid> &ids)
{
    std::sort(ids.begin(), ids.end(), [](const QUuid &a, const QUuid &b) {
        return canonicalText(a) < canonicalText(b);
    });
}

bool RingLifecycle::begin(const RingEventDTO &ring, Instant now)
{
    // A ring that expires exactly at `now` counts as over: with expiry at 100 it begins at 99 but
    // not at 100.
    if (!(ring.expiresAt > now) || m_active.contains(ring.attemptID) || m_ended.contains(ring.attemptID)) {
        return false;
    }
    m_active.insert(ring.attemptID, ActiveRing{RingCorrelation::fromRing(ring), ring.expiresAt, std::nullopt});
    return true;
}

std::optional<RingCorrelation> RingLifecycle::correlation(const QUuid &attemptID, Instant now) const
{
    const auto found = m_active.constFind(attemptID);
    if (found == m_active.constEnd() || !(found->expiresAt > now)) {
        return std::nullopt;
    }
    return found->correlation;
}

bool RingLifecycle::recordAttention(qint64 requestID, const QUuid &attemptID, Instant now)
{
    const auto found = m_active.find(attemptID);
    if (found == m_active.end() || !(found->expiresAt > now) || m_ended.contains(attemptID)) {
        return false;
    }
    found->attentionRequestID = requestID;
    return true;
}

RingCleanup RingLifecycle::endAttempt(const QUuid &attemptID)
{
    // Marked even when the attempt was never active, so a ring that arrives after its own end
    // cannot begin. `take` on an unknown attempt yields a default entry without an attention id,
    // and the cleanup still names the attempt.
    m_ended.insert(attemptID);
    RingCleanup cleanup{{attemptID}, {}};
    if (const auto removed = m_active.take(attemptID); removed.attentionRequestID) {
        cleanup.attentionRequestIDs.append(*removed.attentionRequestID);
    }
    return cleanup;
}

RingCleanup RingLifecycle::endSession(const SessionID &sessionID)
{
    RingCleanup cleanup;
    // The ids are gathered first and taken out in a second loop, because removing entries during
    // the walk would invalidate the iterator.
    for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
        if (it->correlation.sessionID == sessionID) {
            cleanup.attemptIDs.append(it.key());
        }
    }
    sortByText(cleanup.attemptIDs);
    for (const QUuid &attempt : std::as_const(cleanup.attemptIDs)) {
        m_ended.insert(attempt);
        if (const auto removed = m_active.take(attempt); removed.attentionRequestID) {
            cleanup.attentionRequestIDs.append(*removed.attentionRequestID);
        }
    }
    std::sort(cleanup.attentionRequestIDs.begin(), cleanup.attentionRequestIDs.end());
    return cleanup;
}

QList<qint64> RingLifecycle::clearAttention()
{
    QList<qint64> ids;
    for (auto &ring : m_active) {
        if (ring.attentionRequestID) {
            // Emptied while the ring stays, so a second call returns nothing for it until
            // `recordAttention` attaches a new id.
            ids.append(*std::exchange(ring.attentionRequestID, std::nullopt));
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

RingCleanup RingLifecycle::endAll()
{
    RingCleanup cleanup;
    for (auto it = m_active.cbegin(); it != m_active.cend(); ++it) {
        cleanup.attemptIDs.append(it.key());
        if (it->attentionRequestID) {
            cleanup.attentionRequestIDs.append(*it->attentionRequestID);
        }
    }
    sortByText(cleanup.attemptIDs);
    std::sort(cleanup.attentionRequestIDs.begin(), cleanup.attentionRequestIDs.end());
    m_active.clear();
    for (const QUuid &attempt : std::as_const(cleanup.attemptIDs)) {
        m_ended.insert(attempt);
    }
    return cleanup;
}

} // namespace hv
