#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

namespace hv {

//! The ring entries of each party: what the server last reported, for the live session it reported them for,
//! and the entries of rings the user just started, shown at once until the server's word replaces them. Every
//! change returns whether anything changed, so that the owner announces real changes only.
class PartyRingStates
{
public:
    const QHash<PartyID, QList<RingEntryDTO>> &entries() const { return m_entries; }
    QList<RingEntryDTO> entriesOf(const PartyID &party) const { return m_entries.value(party); }
    const QHash<PartyID, SessionID> &sessions() const { return m_sessions; }

    //! The server's word for `party`: its entries and their session, each absent when the server has none.
    bool record(const PartyID &party, std::optional<QList<RingEntryDTO>> entries, std::optional<SessionID> session);
    //! Forgets `party`'s entries once its live session is not the one they were recorded for.
    bool reconcile(const PartyDTO &party);
    bool clear();
    //! Shows `entry` for `party`. `replaceListed`: it replaces an entry of the same person; otherwise a person
    //! listed already keeps theirs and nothing changes.
    bool showRinging(const PartyID &party, const RingEntryDTO &entry, bool replaceListed);
    //! Removes the entry of `attemptID` (a ring that failed to start).
    bool removeAttempt(const PartyID &party, const QUuid &attemptID);

private:
    QHash<PartyID, QList<RingEntryDTO>> m_entries;
    QHash<PartyID, SessionID> m_sessions;
};

} // namespace hv
