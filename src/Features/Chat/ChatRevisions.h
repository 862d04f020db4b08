#pragma once

#include "CoreModels/Identifier.h"

#include <QList>
#include <QSet>

namespace hv {

//! The revisions a chat has seen: the snapshot it holds, the newest clear, the newest revision observed, and the
//! contiguous point up to which nothing is missing; plus the ids of recent messages, so that a message the list
//! limit has already cut is still recognised. A gap or too many holes tell the timeline to load the history again.
class ChatRevisions
{
public:
    static constexpr int rememberedMessages = 400;
    static constexpr int pendingRevisionLimit = 256;

    enum class Noted {
        Ignored, //!< seen already, or not past the contiguous point
        Noted,
        Overflowed, //!< noted, but too many holes to wait for: the pending ones were dropped
    };

    quint64 snapshotRevision() const { return m_snapshotRevision; }
    quint64 latestClearRevision() const { return m_latestClearRevision; }
    quint64 latestObservedRevision() const { return m_latestObservedRevision; }
    quint64 contiguousRevision() const { return m_contiguousRevision; }

    //! Whether a revision is at or below the held snapshot or the newest clear.
    bool isSettled(quint64 revision) const
    {
        return revision <= m_snapshotRevision || revision <= m_latestClearRevision;
    }
    Noted note(quint64 revision);
    void applyCleared(quint64 revision);
    void applySnapshot(quint64 revision);

    bool remembers(const MessageID &id) const { return m_rememberedMessageIDs.contains(id); }
    void remember(const MessageID &id);

    //! Whether a message at `revision` skipped one after `contiguousBefore`, the contiguous point before it.
    static bool gapBefore(quint64 contiguousBefore, quint64 revision);

private:
    void dropPendingThrough(quint64 revision);
    void advanceContiguousRevision();

    quint64 m_snapshotRevision = 0;
    quint64 m_latestClearRevision = 0;
    quint64 m_latestObservedRevision = 0;
    quint64 m_contiguousRevision = 0;
    QSet<quint64> m_pendingRevisions;
    QSet<MessageID> m_rememberedMessageIDs;
    QList<MessageID> m_rememberedMessageOrder;
};

} // namespace hv
