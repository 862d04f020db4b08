#pragma once

#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"

#include <QList>
#include <QSet>
#include <QString>

namespace hv::partysession {

//! Which ring chips show, from the outgoing ring entries and the keys the row already settled: at most
//! three ringing avatars and a count of the rest, then a ring-again chip for each declined or missed ring.
struct RingChipSelection
{
    static constexpr int kMaxRingingAvatars = 3;

    QList<RingEntryDTO> ringingShown; //!< the first three ringing entries
    int moreRinging = 0; //!< ringing entries beyond the first three
    QList<RingEntryDTO> ringAgain; //!< every other entry that is not settled

    bool isEmpty() const { return ringingShown.isEmpty() && ringAgain.isEmpty(); }

    static RingChipSelection select(const QList<RingEntryDTO> &rings, const QSet<QString> &cleared);
};

//! The entries the row shows: every outgoing ring except those of people already in the hang (the viewer
//! included), whose ring is over however the server has recorded it.
QList<RingEntryDTO> chipEntries(const QList<RingEntryDTO> &rings, const QList<ParticipantDTO> &participants);

//! A ring's identity in the row: the member and the ring's generation, so a new ring of a settled member
//! shows again.
QString ringEntryKey(const RingEntryDTO &entry);
//! The keys of every entry, in order: the row's settling restarts whenever this list changes.
QStringList ringEntryKeys(const QList<RingEntryDTO> &rings);
//! The keys of the entries that settle (every entry that is not ringing).
QStringList settlingKeys(const QList<RingEntryDTO> &rings);
//! The first space-separated word of a display name, or the whole name when it has none.
QString ringFirstName(const QString &displayName);
//! "+2" beside the avatars, and what assistive technology reads for it.
QString moreRingingText(int count);
QString moreRingingAccessibilityLabel(int count);
//! "Ringing Maya".
QString ringingAccessibilityLabel(const RingEntryDTO &entry);
//! "Maya declined — ring again" or "Maya missed it — ring again".
QString ringAgainAccessibilityLabel(const RingEntryDTO &entry);

} // namespace hv::partysession
