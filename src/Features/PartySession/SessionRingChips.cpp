/*
 * Turns the hang's outgoing rings into chip rows and a summary row for QML. Control enters through
 * setRings, which stores the list, rebuilds the row at once and, when the set of entries has
 * changed, starts a timed settle run. When its wait ends, that run adds its keys to m_cleared and
 * rebuilds from the stored list. Both paths end in rebuild, which leaves the selection to
 * RingChipSelection, given m_rings and m_cleared.
 */
#include "Features/PartySession/SessionRingChips.h"

#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/PartySession/RingChips.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace hv::partysession {

SessionRingChips::SessionRingChips(SessionPartiesPort *parties, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_parties(parties)
    , m_clock(std::move(clock))
    , m_chips({"userId", "ringing", "position", "displayName", "accessibilityLabel", "identifier"})
{
    Q_ASSERT(m_parties && m_clock);
}

void SessionRingChips::setRings(const QList<RingEntryDTO> &rings, bool shows)
{
    m_rings = rings;
    // The row's view state goes with the row: when it is gone, its settled chips show again next time.
    if (!shows) {
        // Cancelled before m_cleared is emptied, so that a wait begun for the old row cannot mark
        // chips in the next one.
        m_settle.cancel();
        m_settleKey.reset();
        m_cleared.clear();
    }
    rebuild(shows);
    // An update with the same keys leaves the running wait alone instead of pushing it back
    // another twenty seconds. After a hide the key is unset, which differs even from an empty
    // list, so the next show starts afresh.
    if (shows && m_settleKey != ringEntryKeys(rings)) {
        m_settleKey = ringEntryKeys(rings);
        m_settle.start([this, keys = settlingKeys(rings)](std::stop_token token) {
            return settle(keys, token);
        });
    }
}

void SessionRingChips::rebuild(bool shows)
{
    const RingChipSelection selection = RingChipSelection::select(m_rings, m_cleared);
    SessionRingRow row;
    row.shows = shows;
    row.moreRingingText = selection.moreRinging > 0 ? moreRingingText(selection.moreRinging) : QString();
    row.moreRingingLabel = selection.moreRinging > 0 ? moreRingingAccessibilityLabel(selection.moreRinging) : QString();
    QList<QVariantMap> rows;
    const auto chip = [&rows](const RingEntryDTO &entry, int position, bool ringing) {
        // Positions count from 0 in each group, so the prefix keeps identifiers apart:
        // party.ring.chip.0 and party.ring.again.0 can stand side by side.
        rows.append(QVariantMap{
            {u"key"_s, entry.userID.description()},
            {u"userId"_s, entry.userID.description()},
            {u"ringing"_s, ringing},
            {u"position"_s, position},
            {u"displayName"_s, entry.displayName},
            {u"accessibilityLabel"_s, ringing ? ringingAccessibilityLabel(entry) : ringAgainAccessibilityLabel(entry)},
            {u"identifier"_s,
             QString((ringing ? u"party.ring.chip."_s : u"party.ring.again."_s) + QString::number(position))}});
    };
    if (shows) {
        for (int i = 0; i < selection.ringingShown.size(); ++i) {
            chip(selection.ringingShown.at(i), i, true);
        }
        for (int i = 0; i < selection.ringAgain.size(); ++i) {
            chip(selection.ringAgain.at(i), i, false);
        }
    }
    m_chips.setRows(rows);
    hv::setNotifying(m_row, std::move(row), this, &SessionRingChips::rowChanged);
}

QCoro::Task<void> SessionRingChips::settle(QStringList keys, std::stop_token token)
{
    if (keys.isEmpty()) {
        co_return;
    }
    QPointer self(this);
    const std::shared_ptr<Clock> clock = m_clock;
    co_await sleepFor(kSettle, token, *clock);
    // The row may have been destroyed during the wait, so no member is touched before this check;
    // the clock is held by a local pointer for the same reason.
    if (!self || token.stop_requested()) {
        co_return;
    }
    for (const QString &key : keys) {
        // Keys are added to those of earlier runs, so chips that settled before stay out of the
        // row.
        m_cleared.insert(key);
    }
    rebuild(m_row.shows);
}

void SessionRingChips::ringAgain(const QString &userID)
{
    // Text that is no UUID parses to a null one and is ignored.
    const QUuid uuid(userID);
    if (uuid.isNull()) {
        return;
    }
    hv::detach(m_parties->ringMember(UserID(uuid)));
}

} // namespace hv::partysession

#include "moc_SessionRingChips.cpp"
