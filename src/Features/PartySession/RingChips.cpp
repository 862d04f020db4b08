/*
 * Sorts outgoing rings into the chips of a row and builds the keys and texts that go with them.
 * Rings of seated people are dropped by chipEntries, and select then leaves out the entries whose
 * key is already cleared. Both it and the key lists use ringEntryKey, so a cleared key matches
 * exactly one generation of a member's ring. The functions keep no state, and input order is
 * preserved throughout.
 */
#include "Features/PartySession/RingChips.h"

#include <QCoreApplication>
#include <QStringTokenizer>

using namespace Qt::StringLiterals;

namespace hv::partysession {

RingChipSelection RingChipSelection::select(const QList<RingEntryDTO> &rings, const QSet<QString> &cleared)
{
    RingChipSelection selection;
    for (const RingEntryDTO &entry : rings) {
        if (cleared.contains(ringEntryKey(entry))) {
            continue;
        }
        // Everything that is not ringing lands here, whatever its state, and without a limit.
        if (!entry.isRinging()) {
            selection.ringAgain.append(entry);
        } else if (selection.ringingShown.size() < kMaxRingingAvatars) {
            selection.ringingShown.append(entry);
        } else {
            // Reached only once the avatars are full, so isEmpty need not look at this count. Five
            // ringing entries give three avatars and a count of 2.
            ++selection.moreRinging;
        }
    }
    return selection;
}

QList<RingEntryDTO> chipEntries(const QList<RingEntryDTO> &rings, const QList<ParticipantDTO> &participants)
{
    QSet<UserID> seated;
    for (const ParticipantDTO &p : participants) {
        seated.insert(p.userID);
    }
    QList<RingEntryDTO> out;
    for (const RingEntryDTO &entry : rings) {
        if (!seated.contains(entry.userID)) {
            out.append(entry);
        }
    }
    return out;
}

QString ringEntryKey(const RingEntryDTO &entry)
{
    // The generation is part of the key, so a member's next ring is not hidden by the cleared key
    // of the previous one.
    return entry.userID.description() + u':' + QString::number(entry.generation);
}

QStringList ringEntryKeys(const QList<RingEntryDTO> &rings)
{
    QStringList keys;
    keys.reserve(rings.size());
    for (const RingEntryDTO &entry : rings) {
        keys.append(ringEntryKey(entry));
    }
    return keys;
}

QStringList settlingKeys(const QList<RingEntryDTO> &rings)
{
    QStringList keys;
    for (const RingEntryDTO &entry : rings) {
        if (!entry.isRinging()) {
            keys.append(ringEntryKey(entry));
        }
    }
    return keys;
}

QString ringFirstName(const QString &displayName)
{
    // The loop returns on its first pass: "  Maya Lee" gives "Maya". An empty name, or one of
    // spaces alone, yields no piece and is returned unchanged below.
    for (const auto piece : QStringTokenizer(displayName, u' ', Qt::SkipEmptyParts)) {
        return piece.toString();
    }
    return displayName;
}

QString moreRingingText(int count)
{
    return QCoreApplication::translate("RingChips", "+%1").arg(count);
}

QString moreRingingAccessibilityLabel(int count)
{
    return QCoreApplication::translate("RingChips", "and %1 more ringing").arg(count);
}

QString ringingAccessibilityLabel(const RingEntryDTO &entry)
{
    return QCoreApplication::translate("RingChips", "Ringing %1").arg(ringFirstName(entry.displayName));
}

QString ringAgainAccessibilityLabel(const RingEntryDTO &entry)
{
    const QString name = ringFirstName(entry.displayName);
    // Any state but "declined" reads as missed, so this fits only the entries that select puts in
    // ringAgain.
    const QString phrase = entry.state == u"declined"_s
                               ? QCoreApplication::translate("RingChips", "%1 declined").arg(name)
                               : QCoreApplication::translate("RingChips", "%1 missed it").arg(name);
    return QCoreApplication::translate("RingChips", "%1 — ring again").arg(phrase);
}

} // namespace hv::partysession
