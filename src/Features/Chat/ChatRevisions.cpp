/*
 * Keeps account of which chat revisions have arrived and whether any are missing. Live revisions
 * past the contiguous point wait in a pending set until the point reaches them; a clear can raise
 * the point, and a snapshot sets it outright. Recent message ids sit in a set for lookup and in a
 * list for their age, and the two change together.
 */
#include "Features/Chat/ChatRevisions.h"

#include <algorithm>
#include <limits>

namespace hv {

ChatRevisions::Noted ChatRevisions::note(quint64 revision)
{
    if (revision <= m_contiguousRevision || m_pendingRevisions.contains(revision)) {
        return Noted::Ignored;
    }
    m_latestObservedRevision = std::max(m_latestObservedRevision, revision);
    m_pendingRevisions.insert(revision);
    // With the point at 4 and 6 already pending, noting 5 moves the point to 6 and empties the
    // set.
    advanceContiguousRevision();
    if (m_pendingRevisions.size() > pendingRevisionLimit) {
        // Too many holes to wait for: a snapshot closes them all.
        m_pendingRevisions.clear();
        return Noted::Overflowed;
    }
    return Noted::Noted;
}

void ChatRevisions::applyCleared(quint64 revision)
{
    m_latestObservedRevision = std::max(m_latestObservedRevision, revision);
    m_latestClearRevision = revision;
    // A clear older than the contiguous point does not pull it back.
    m_contiguousRevision = std::max(m_contiguousRevision, revision);
    dropPendingThrough(revision);
}

void ChatRevisions::applySnapshot(quint64 revision)
{
    m_snapshotRevision = revision;
    m_contiguousRevision = revision;
    m_latestObservedRevision = std::max(m_latestObservedRevision, revision);
    // A pending revision + 1 stays pending until the next live revision moves the contiguous point.
    dropPendingThrough(revision);
}

void ChatRevisions::dropPendingThrough(quint64 revision)
{
    m_pendingRevisions.removeIf([revision](quint64 pending) {
        return pending <= revision;
    });
}

void ChatRevisions::advanceContiguousRevision()
{
    // At the largest value the + 1 would wrap to 0, so the loop stops there.
    while (m_contiguousRevision != std::numeric_limits<quint64>::max()
           && m_pendingRevisions.remove(m_contiguousRevision + 1)) {
        ++m_contiguousRevision;
    }
}

void ChatRevisions::remember(const MessageID &id)
{
    if (m_rememberedMessageIDs.contains(id)) {
        return;
    }
    m_rememberedMessageIDs.insert(id);
    m_rememberedMessageOrder.append(id);
    while (m_rememberedMessageOrder.size() > rememberedMessages) {
        m_rememberedMessageIDs.remove(m_rememberedMessageOrder.takeFirst());
    }
}

bool ChatRevisions::gapBefore(quint64 contiguousBefore, quint64 revision)
{
    // With the point at 4, revision 5 leaves no gap and revision 6 does.
    return contiguousBefore != std::numeric_limits<quint64>::max() && contiguousBefore + 1 < revision;
}

} // namespace hv
