/*
 * Stores ring entries per party beside the live session they were recorded for, in two hashes that
 * can be filled independently. Server reports replace a party's whole list, while a ring just
 * started adds or swaps a single entry and leaves the recorded session alone. Reconciling compares
 * the recorded session with the party's live one and drops both records when they differ.
 */
#include "Features/Parties/PartyRingStates.h"

#include <algorithm>

namespace hv {

bool PartyRingStates::record(const PartyID &party,
                             std::optional<QList<RingEntryDTO>> entries,
                             std::optional<SessionID> session)
{
    bool changed = false;
    if (entries) {
        // Looking up a missing party gives an empty list, equal to an empty report. The contains
        // test makes storing that first empty list count as a change; only an absent list removes
        // the party.
        if (m_entries.value(party) != *entries || !m_entries.contains(party)) {
            m_entries.insert(party, std::move(*entries));
            changed = true;
        }
    } else {
        changed = m_entries.remove(party) > 0;
    }
    if (session) {
        if (m_sessions.value(party) != *session || !m_sessions.contains(party)) {
            m_sessions.insert(party, *session);
            changed = true;
        }
    } else {
        // The removal stands before the "or" so that it runs even when the entries have already
        // changed; the other way round it would be skipped.
        changed = m_sessions.remove(party) > 0 || changed;
    }
    return changed;
}

bool PartyRingStates::reconcile(const PartyDTO &party)
{
    const std::optional<SessionID> recorded =
        m_sessions.contains(party.id) ? std::optional(m_sessions.value(party.id)) : std::nullopt;
    const std::optional<SessionID> live = party.liveSession ? std::optional(party.liveSession->id) : std::nullopt;
    // Two absent sessions are equal as well, so an entry shown before any session is known
    // survives while the party isn't live. If session A was recorded and B is live, or none is,
    // both records go.
    if (recorded == live) {
        return false;
    }
    m_entries.remove(party.id);
    m_sessions.remove(party.id);
    return true;
}

bool PartyRingStates::clear()
{
    if (m_entries.isEmpty() && m_sessions.isEmpty()) {
        return false;
    }
    m_entries.clear();
    m_sessions.clear();
    return true;
}

bool PartyRingStates::showRinging(const PartyID &party, const RingEntryDTO &entry, bool replaceListed)
{
    // Works on a copy that is stored only on a change. A party without entries starts from an
    // empty list.
    QList<RingEntryDTO> entries = m_entries.value(party);
    const auto listed = std::find_if(entries.begin(), entries.end(), [&entry](const RingEntryDTO &e) {
        return e.userID == entry.userID;
    });
    // Each person is listed once. With x and y listed, a new entry for x takes x's place if
    // replacing is allowed and is refused otherwise; one for z goes to the end.
    if (listed == entries.end()) {
        entries.append(entry);
    } else if (replaceListed) {
        *listed = entry;
    } else {
        return false;
    }
    m_entries.insert(party, std::move(entries));
    return true;
}

bool PartyRingStates::removeAttempt(const PartyID &party, const QUuid &attemptID)
{
    QList<RingEntryDTO> entries = m_entries.value(party);
    const auto found = std::find_if(entries.begin(), entries.end(), [&attemptID](const RingEntryDTO &e) {
        return e.attemptID == attemptID;
    });
    // Not finding the attempt is normal: a server report may have replaced the list since the ring
    // began.
    if (found == entries.end()) {
        return false;
    }
    entries.erase(found);
    // The party goes with its last entry, so no empty list is left behind by a removal. Its
    // recorded session stays.
    if (entries.isEmpty()) {
        m_entries.remove(party);
    } else {
        m_entries.insert(party, std::move(entries));
    }
    return true;
}

} // namespace hv
