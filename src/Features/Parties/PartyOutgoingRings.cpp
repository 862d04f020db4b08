/*
 * Keeps the ring entries shown for each party and rings members into the current party's live
 * session. Changes go through PartyRingStates, whose result decides whether the changed signal is
 * sent. A ring started here first appears as a local entry, then waits for the socket to carry the
 * party, and only then goes to the signaling channel. If the channel reports a failure, that entry
 * is taken back and the error goes to the store. Since the store and this object can change during
 * each wait, both are checked again afterwards.
 */
#include "Features/Parties/PartyOutgoingRings.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Features/Parties/PartyErrorText.h"
#include "Networking/Signaling/SignalingConnecting.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

PartyOutgoingRings::PartyOutgoingRings(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    Q_ASSERT(m_deps.clock && m_deps.current && m_deps.signaling && m_deps.socketBound && m_deps.setActionError);
}

QList<RingEntryDTO> PartyOutgoingRings::currentEntries() const
{
    const std::optional<PartyDTO> &current = m_deps.current();
    return current ? m_states.entriesOf(current->id) : QList<RingEntryDTO>();
}

void PartyOutgoingRings::record(const PartyID &party,
                                std::optional<QList<RingEntryDTO>> entries,
                                std::optional<SessionID> session)
{
    if (m_states.record(party, std::move(entries), std::move(session))) {
        Q_EMIT changed();
    }
}

void PartyOutgoingRings::reconcile(const PartyDTO &party)
{
    if (m_states.reconcile(party)) {
        Q_EMIT changed();
    }
}

void PartyOutgoingRings::clear()
{
    if (m_states.clear()) {
        Q_EMIT changed();
    }
}

void PartyOutgoingRings::showRinging(const PartyID &party, const RingEntryDTO &entry)
{
    if (m_states.showRinging(party, entry, false)) {
        Q_EMIT changed();
    }
}

// Without a current party, a live session or a channel it returns at once, leaving the previous
// action error in place.
QCoro::Task<void> PartyOutgoingRings::ringMember(UserID userID, std::stop_token token)
{
    const std::optional<PartyDTO> &current = m_deps.current();
    if (!current || !current->liveSession || !m_deps.signaling()) {
        co_return;
    }
    // The party and session ids are copied before the first wait, because the reference to the
    // current party follows the store and may show another party later.
    QPointer self(this);
    const PartyID partyID = current->id;
    const SessionID sessionID = current->liveSession->id;
    m_deps.setActionError(std::nullopt);

    const auto member =
        std::find_if(current->members.begin(), current->members.end(), [&userID](const PartyMemberDTO &m) {
            return m.userID == userID;
        });
    const QString name = member != current->members.end() ? member->displayName
                                                          : QCoreApplication::translate("hv::PartiesStore", "Friend");
    // Expiry is in wall-clock time cut to milliseconds: an entry made at 12:00:00.250 expires at
    // 12:00:30.250. The wait further down uses the clock's now() instead.
    const Instant expires =
        std::chrono::time_point_cast<std::chrono::milliseconds>(m_deps.clock->wallNow()) + std::chrono::seconds(30);
    const RingEntryDTO optimistic(userID, name, u"ringing"_s, QUuid::createUuid(), 1, expires);
    // Replacing a listed entry always counts as a change, so the signal needs no check here.
    m_states.showRinging(partyID, optimistic, true);
    Q_EMIT changed();

    // The server rings only into a party the socket carries; give a binding in flight a moment to land.
    const std::shared_ptr<Clock> clock = m_deps.clock;
    const Clock::TimePoint deadline = clock->now() + kRingSocketWait;
    const auto stillCurrent = [this, &partyID] {
        const std::optional<PartyDTO> &now = m_deps.current();
        return now && now->id == partyID;
    };
    // The test of self must stay first, as the others read members through this. At 100 ms a poll,
    // the 4 s allow about 40 rounds. Reaching the deadline doesn't give up: the ring is still
    // sent.
    while (self && m_deps.socketBound() != partyID && stillCurrent() && !token.stop_requested()
           && clock->now() < deadline) {
        try {
            auto sleeping = sleepFor(kRingSocketPoll, token, *clock);
            // A cancelled sleep is swallowed, and the loop then ends on the stop request in its
            // condition.
            co_await sleeping;
        } catch (const CancelledError &) { }
    }
    if (!self || !stillCurrent()) {
        co_return; // the user moved on; the entry waits for the server's word or the next reconciliation
    }
    // Fetched anew, since the channel seen at the start may have gone during the wait.
    SignalingConnecting *channel = m_deps.signaling();
    if (!channel) {
        co_return;
    }
    auto ringing = channel->ringMember(partyID, sessionID, userID, token);
    // Holds success or failure as a value, so the check that this object still exists comes before
    // either is handled.
    const auto rung = co_await settled(ringing);
    if (!self) {
        co_return;
    }
    if (rung) {
        m_deps.setActionError(std::nullopt);
        co_return;
    }
    // Removal goes by attempt, not by person. If the server's entries or a newer ring have
    // replaced this one, nothing matches and they stay.
    if (m_states.removeAttempt(partyID, optimistic.attemptID)) {
        Q_EMIT changed();
    }
    m_deps.setActionError(PartyErrorText::describeError(rung.failure()));
}

// Each request gets a new id, so asking twice in a row is seen as two requests.
void PartyOutgoingRings::requestInviteSheet()
{
    m_inviteSheetRequestID = QUuid::createUuid();
    Q_EMIT inviteSheetRequestChanged();
}

// An id from an earlier request is ignored, so a sheet that closes late can't cancel a newer
// request.
void PartyOutgoingRings::clearInviteSheetRequest(const QUuid &id)
{
    if (m_inviteSheetRequestID && *m_inviteSheetRequestID == id) {
        m_inviteSheetRequestID.reset();
        Q_EMIT inviteSheetRequestChanged();
    }
}

} // namespace hv

#include "moc_PartyOutgoingRings.cpp"
