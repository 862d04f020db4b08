/*
 * Decides which ring is shown, which ones wait and how an attempt ends. handleIncomingRing drops,
 * shows, queues or declines an arrival; the shown ring leaves by answer, decline, expiry or
 * cancel, and finishRingAttempt then brings up the next one waiting. Work interleaves wherever a
 * coroutine suspends, so expiry, cancel and decline take the ring away and mark its attempt
 * resolved before they first wait, while an answer marks the attempt as being resolved. Coroutines
 * that go on to use members after a wait first check through a QPointer that the object still
 * exists.
 */
#include "IncomingRings.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Settled.h"
#include "CoreModels/Notifying.h"
#include "Logging.h"
#include "Session/SystemCallReporting.h"

#include <QPointer>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Holds its own reference to the reporter, so that the report outlives whoever started it.
QCoro::Task<void> reportAnsweredTo(std::shared_ptr<SystemCallReporting> reporter, SessionID session)
{
    co_await reporter->reportAnswered(session);
}

} // namespace

IncomingRings::IncomingRings(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

IncomingRings::~IncomingRings() = default;

void IncomingRings::shutdown()
{
    // The timer goes first and the queue is emptied before the shown ring leaves, so a listener to
    // the last change finds nothing waiting to take its place. No attempt is marked resolved and
    // no end is reported here.
    cancelRingExpiry();
    setQueuedRings({});
    setIncomingRing(std::nullopt);
}

Instant IncomingRings::wallNow() const
{
    // Cuts the clock's reading to whole milliseconds: 12.9 ms counts as 12.
    return std::chrono::time_point_cast<std::chrono::milliseconds>(m_deps.clock->wallNow());
}

CallEndReason IncomingRings::endReason(const QString &cancelReason)
{
    if (cancelReason == u"answered") {
        return CallEndReason::AnsweredElsewhere;
    }
    if (cancelReason == u"declined") {
        return CallEndReason::DeclinedElsewhere;
    }
    if (cancelReason == u"timeout") {
        return CallEndReason::Unanswered;
    }
    // Any other reason ends up here, among them the "session_ended" that handleRingState makes up.
    return CallEndReason::RemoteHangup;
}

bool IncomingRings::cancelMatches(const RingEventDTO &ring, const RingCancelDTO &cancel)
{
    // A cancel without a session matches no ring. The generation is not compared, so a cancel ends
    // the attempt whichever generation of it is held.
    return ring.partyID == cancel.partyID && cancel.sessionID && *cancel.sessionID == ring.sessionID
        && ring.attemptID == cancel.attemptID;
}

void IncomingRings::setIncomingRing(std::optional<RingEventDTO> ring)
{
    // A newer generation of the same attempt has not left the screen, so its timing goes on. The
    // old attempt's identifier has to be read before the assignment below replaces it.
    if (m_incomingRing && (!ring || ring->attemptID != m_incomingRing->attemptID)) {
        m_onScreen.left(m_incomingRing->attemptID);
    }
    hv::setNotifying(m_incomingRing, std::move(ring), this, &IncomingRings::incomingRingChanged);
}

void IncomingRings::setQueuedRings(QList<RingEventDTO> rings)
{
    hv::setNotifying(m_queuedRings, std::move(rings), this, &IncomingRings::queuedRingsChanged);
}

void IncomingRings::settle(const RingEventDTO &ring)
{
    if (m_deps.settlePushRing) {
        m_deps.settlePushRing(RingCorrelation::fromRing(ring));
    }
}

QCoro::Task<void> IncomingRings::reportEnded(RingCorrelation correlation, CallEndReason reason)
{
    // The local reference keeps the reporter alive through the wait even if this object is
    // destroyed meanwhile. No member is touched afterwards; callers that go on must check for
    // themselves.
    const std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter;
    if (reporter) {
        co_await reporter->reportEnded(correlation, reason);
    }
}

QCoro::Task<void> IncomingRings::handleIncomingRing(RingEventDTO ring, bool reportedExternally)
{
    QPointer<IncomingRings> self(this);
    const Instant now = wallNow();
    // Pruning comes before the lookup below, so a tombstone past its time can no longer drop a
    // ring.
    pruneTombstones(now);
    const RingAttemptKey key{ring.sessionID, ring.attemptID};
    const RingCorrelation correlation = RingCorrelation::fromRing(ring);

    std::optional<CallEndReason> dropReason;
    // A cancel can overtake its ring. If a "timeout" cancel came first, the late ring finds its
    // tombstone here and is dropped as Unanswered instead of being shown. The party must agree as
    // well as the session and attempt.
    if (const auto tombstone = m_terminalTombstones.constFind(key);
        tombstone != m_terminalTombstones.cend() && tombstone->partyID == ring.partyID) {
        dropReason = tombstone->reason;
    } else if (const std::optional<PartyID> current = m_deps.currentPartyID ? m_deps.currentPartyID() : std::nullopt;
               current && *current == ring.partyID) {
        // The user is already in the party this ring invites to, so there is nothing left to
        // answer.
        dropReason = CallEndReason::AnsweredElsewhere;
    }
    if (dropReason) {
        settle(ring);
        markAttemptResolved(ring.attemptID);
        // Resolved before the wait, so a second delivery arriving meanwhile is not treated as new.
        // Only a ring presented outside already has an end to report.
        if (reportedExternally) {
            co_await reportEnded(correlation, *dropReason);
        }
        co_return;
    }

    // An attempt still remembered as resolved cannot come back through a repeated delivery. A ring
    // that expires exactly now counts as expired.
    if (m_resolvedAttempts.contains(ring.attemptID) || ring.expiresAt <= now) {
        co_return;
    }
    if (reportedExternally) {
        m_externallyReportedAttempts.insert(ring.attemptID);
    }

    if (m_incomingRing) {
        if (m_incomingRing->attemptID == ring.attemptID) {
            // The same attempt again is an update, not a new ring. With generation 3 shown, an
            // arriving 2 is ignored, while 3 or 4 replaces it and restarts the timer from its own
            // expiry.
            if (ring.generation >= m_incomingRing->generation) {
                setIncomingRing(ring);
                scheduleRingExpiry(ring);
            }
            co_return;
        }
        const bool queued = std::any_of(m_queuedRings.cbegin(), m_queuedRings.cend(), [&ring](const RingEventDTO &q) {
            return q.attemptID == ring.attemptID;
        });
        // A repeat of a waiting attempt leaves the queued copy as it was, so an attempt takes up
        // one place at most.
        if (queued) {
            co_return;
        }
        if (m_queuedRings.size() < kMaximumQueuedRings) {
            // The list is changed in a copy and then set as a whole, so that the setter can
            // compare old with new and notify.
            QList<RingEventDTO> rings = m_queuedRings;
            rings.append(ring);
            setQueuedRings(std::move(rings));
            co_return;
        }
        qCInfo(lcParties) << "ring queue full; declining attempt" << ring.attemptID;
        // This ring is neither shown nor queued, so autoDeclineRing finds nothing to remove and
        // goes straight on to resolving and declining it.
        co_await autoDeclineRing(ring, reportedExternally);
        co_return;
    }

    // Everything above ran in this turn: the timing spans the ring's arrival to where the user sees it. The windows
    // that will draw it say so as it is shown, in this turn too.
    m_onScreen.begin(ring.attemptID);
    setIncomingRing(ring);
    // The expiry is armed before the wait below, so the ring still ends on time if the reporter is
    // slow or throws.
    scheduleRingExpiry(ring);
    const std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter;
    // A ring that was reported from outside is not presented a second time.
    if (reporter && !reportedExternally) {
        try {
            co_await reporter->reportIncoming(ring);
        } catch (...) {
            // The ring stays shown here and ends through its expiry like any other.
            qCWarning(lcParties) << "the desktop refused the ring of attempt" << ring.attemptID;
        }
        if (!self) {
            co_return;
        }
    }
    m_onScreen.notified(ring.attemptID);
}

// Declines without the user's say, wherever the ring stands: shown, queued or in neither place. It
// does not bring up the next ring, which is left to the caller. The result is what sendDecline
// gave, or false when nothing was sent.
QCoro::Task<bool> IncomingRings::autoDeclineRing(RingEventDTO ring, bool reportedExternally)
{
    QPointer<IncomingRings> self(this);
    if (m_incomingRing && m_incomingRing->attemptID == ring.attemptID) {
        setIncomingRing(std::nullopt);
        cancelRingExpiry();
    } else {
        QList<RingEventDTO> rings = m_queuedRings;
        rings.removeIf([&ring](const RingEventDTO &q) { return q.attemptID == ring.attemptID; });
        setQueuedRings(std::move(rings));
    }
    settle(ring);
    markAttemptResolved(ring.attemptID);
    if (reportedExternally) {
        co_await reportEnded(RingCorrelation::fromRing(ring), CallEndReason::DeclinedElsewhere);
        if (!self) {
            co_return false;
        }
    }
    if (!m_deps.sendDecline) {
        co_return false;
    }
    // The copied function stays valid through the wait even if this object and its dependencies
    // go. After it only the local result is used, so no further check is needed.
    const auto sendDecline = m_deps.sendDecline;
    const bool sent = co_await sendDecline(ring);
    co_return sent;
}

void IncomingRings::cancelRingExpiry()
{
    if (m_ringExpiry) {
        m_ringExpiry->cancel();
    }
}

void IncomingRings::scheduleRingExpiry(const RingEventDTO &ring)
{
    // One timer serves whichever ring is shown, so the previous one is cancelled first. A ring
    // with 25 seconds left fires 25 seconds after the monotonic now(); one already past its end
    // gets a delay of zero, not a negative one.
    cancelRingExpiry();
    // The ring's end is a wall-clock instant; the timer runs on the monotonic clock from the remaining time.
    const auto remaining = std::max(Clock::Duration::zero(), Clock::Duration(ring.expiresAt - m_deps.clock->wallNow()));
    QPointer<IncomingRings> self(this);
    // The closure carries its own copy of the ring, by which runRingExpiry can tell whether that
    // attempt is still the one shown.
    m_ringExpiry = m_deps.clock->schedule(m_deps.clock->now() + remaining, [self, ring] {
        if (self) {
            detach(self->runRingExpiry(ring));
        }
    });
}

QCoro::Task<void> IncomingRings::runRingExpiry(RingEventDTO ring)
{
    QPointer<IncomingRings> self(this);
    // A timer that fires after its ring has gone must not take down the ring now in its place.
    if (!m_incomingRing || m_incomingRing->attemptID != ring.attemptID) {
        co_return;
    }
    setIncomingRing(std::nullopt);
    settle(ring);
    markAttemptResolved(ring.attemptID);
    co_await reportEnded(RingCorrelation::fromRing(ring), CallEndReason::Unanswered);
    if (!self) {
        co_return;
    }
    co_await finishRingAttempt();
}

QCoro::Task<void> IncomingRings::finishRingAttempt()
{
    QPointer<IncomingRings> self(this);
    // Goes on until a ring is shown or the queue is empty. With A expired, B for the party the
    // user is in and C still live, A is marked resolved, B is dropped by handleIncomingRing, and C
    // is shown, which ends the loop. The conditions are tested afresh after each wait, the
    // object's existence first.
    while (self && !m_incomingRing && !m_queuedRings.isEmpty()) {
        QList<RingEventDTO> rings = m_queuedRings;
        const RingEventDTO next = rings.takeFirst();
        setQueuedRings(std::move(rings));
        if (next.expiresAt > wallNow() && !m_resolvedAttempts.contains(next.attemptID)) {
            bool suppressed = false;
            // While a system call is on, a ring not yet presented outside is shown only here.
            // Passing it on as externally reported keeps handleIncomingRing from calling the
            // reporter; the suppressed mark lets reportRingToSystem present it later.
            if (m_systemCallSessionID && !m_externallyReportedAttempts.contains(next.attemptID)) {
                m_systemSuppressedAttempts.insert(next.attemptID);
                suppressed = true;
            }
            const bool external = suppressed || m_externallyReportedAttempts.contains(next.attemptID);
            co_await handleIncomingRing(next, external);
            continue;
        }
        // Has to be read before markAttemptResolved, which removes the attempt from this set.
        const bool wasExternal = m_externallyReportedAttempts.contains(next.attemptID);
        markAttemptResolved(next.attemptID);
        if (wasExternal) {
            co_await reportEnded(RingCorrelation::fromRing(next), CallEndReason::Unanswered);
        }
    }
}

// Presents the shown ring to the desktop if it was held back during a system call. Does nothing
// while such a call is still on.
QCoro::Task<void> IncomingRings::reportRingToSystem()
{
    QPointer<IncomingRings> self(this);
    if (m_systemCallSessionID || !m_incomingRing) {
        co_return;
    }
    const RingEventDTO ring = *m_incomingRing;
    // remove() also tells whether the mark was there, so a ring is claimed once and a second call
    // for it finds nothing to do.
    if (!m_systemSuppressedAttempts.remove(ring.attemptID)) {
        co_return;
    }
    // The mark stood in for a report that had not been made. The real one follows, so the ring is
    // now treated like any that this class reports itself.
    m_externallyReportedAttempts.remove(ring.attemptID);
    const std::shared_ptr<SystemCallReporting> reporter = m_deps.reporter;
    if (!reporter) {
        co_return;
    }
    auto reporting = reporter->reportIncoming(ring);
    // A failure comes back as an empty outcome instead of an exception. Unlike a refusal in
    // handleIncomingRing, which leaves the ring shown, one here declines the ring and moves on to
    // the next.
    const auto reported = co_await settled(reporting);
    if (reported || !self) {
        co_return;
    }
    co_await autoDeclineRing(ring, false);
    if (self) {
        co_await finishRingAttempt();
    }
}

// Remembers that an attempt is over and clears what was noted about it. m_resolvingAttempts is
// left alone, because the answer or decline under way removes its own entry. The signal comes
// last, once the sets agree with each other, and only the first time for an attempt still
// remembered.
void IncomingRings::markAttemptResolved(const QUuid &attempt)
{
    if (m_resolvedAttempts.contains(attempt)) {
        return;
    }
    m_resolvedAttempts.insert(attempt);
    m_resolvedAttemptOrder.append(attempt);
    m_externallyReportedAttempts.remove(attempt);
    m_systemSuppressedAttempts.remove(attempt);
    m_deferredCancels.remove(attempt);
    // The list keeps the order of arrival that the set lacks, so the oldest attempts are forgotten
    // first. Once forgotten, an attempt is no longer recognised as resolved.
    while (m_resolvedAttemptOrder.size() > kMaximumResolvedAttempts) {
        m_resolvedAttempts.remove(m_resolvedAttemptOrder.takeFirst());
    }
    Q_EMIT attemptResolved();
}

void IncomingRings::pruneTombstones(Instant now)
{
    if (m_terminalTombstoneOrder.isEmpty()) {
        return;
    }
    // Drops expired tombstones from the hash and the order list together, along with keys the hash
    // no longer holds. One that expires exactly now goes too.
    m_terminalTombstoneOrder.removeIf([this, now](const RingAttemptKey &key) {
        const auto tombstone = m_terminalTombstones.constFind(key);
        if (tombstone == m_terminalTombstones.cend()) {
            return true;
        }
        if (tombstone->expiresAt <= now) {
            m_terminalTombstones.erase(tombstone);
            return true;
        }
        return false;
    });
}

void IncomingRings::recordTombstone(const RingCancelDTO &cancel)
{
    // The session is half of the key, so a cancel without one cannot be recorded.
    if (!cancel.sessionID) {
        return;
    }
    const Instant now = wallNow();
    pruneTombstones(now);
    const RingAttemptKey key{*cancel.sessionID, cancel.attemptID};
    // A repeated cancel renews the reason and lifetime but keeps its first place in the order.
    // Each key is therefore listed once, and the trimming below goes by first arrival, not by
    // expiry.
    if (!m_terminalTombstones.contains(key)) {
        m_terminalTombstoneOrder.append(key);
    }
    m_terminalTombstones.insert(key, TerminalTombstone{cancel.partyID, endReason(cancel.reason),
                                                       now + std::chrono::milliseconds(kTerminalTombstoneTTL)});
    while (m_terminalTombstoneOrder.size() > kMaximumTerminalTombstones) {
        m_terminalTombstones.remove(m_terminalTombstoneOrder.takeFirst());
    }
}

QCoro::Task<void> IncomingRings::handleRingCancel(RingCancelDTO cancel)
{
    QPointer<IncomingRings> self(this);
    // Recorded before any ring is looked for, because the ring it belongs to may not have arrived
    // yet.
    recordTombstone(cancel);

    std::optional<RingEventDTO> target;
    bool shown = false;
    if (m_incomingRing && cancelMatches(*m_incomingRing, cancel)) {
        target = m_incomingRing;
        shown = true;
    } else {
        for (const RingEventDTO &queued : m_queuedRings) {
            if (cancelMatches(queued, cancel)) {
                target = queued;
                break;
            }
        }
    }
    if (!target) {
        co_return;
    }
    if (m_resolvingAttempts.contains(target->attemptID)) {
        // The user's own answer or decline of this attempt decides; the cancel is parked and never applied.
        m_deferredCancels.insert(target->attemptID, cancel);
        co_return;
    }
    if (shown) {
        setIncomingRing(std::nullopt);
        cancelRingExpiry();
    } else {
        QList<RingEventDTO> rings = m_queuedRings;
        rings.removeIf([&target](const RingEventDTO &q) { return q.attemptID == target->attemptID; });
        setQueuedRings(std::move(rings));
    }
    settle(*target);
    // Read now, since marking the attempt resolved clears it.
    const bool wasExternal = m_externallyReportedAttempts.contains(target->attemptID);
    markAttemptResolved(target->attemptID);
    // A queued ring that was not presented outside has no outside presentation to end.
    if (!shown && !wasExternal) {
        co_return;
    }
    co_await reportEnded(RingCorrelation::fromRing(*target), endReason(cancel.reason));
    // Only the loss of the shown ring frees the place for the next; taking one out of the queue
    // does not.
    if (shown && self) {
        co_await finishRingAttempt();
    }
}

// ---- answering and declining ----

bool IncomingRings::takeShownRing(const RingEventDTO &ring)
{
    // Callers may have waited since they read the ring, so another may be shown by now. In that
    // case nothing is touched and false is returned.
    if (!m_incomingRing || m_incomingRing->attemptID != ring.attemptID) {
        return false;
    }
    setIncomingRing(std::nullopt);
    cancelRingExpiry();
    return true;
}

void IncomingRings::setSystemCall(std::optional<SessionID> session)
{
    // The member is set before the callback runs, so code that the callback reaches sees the new
    // session.
    m_systemCallSessionID = session;
    if (m_deps.systemCallSessionChanged) {
        m_deps.systemCallSessionChanged(std::move(session));
    }
}

void IncomingRings::blockMediaActivation(const SessionID &session)
{
    m_mediaActivationBlocks.insert(session);
    // Emitted even when the session was blocked already: the call layer re-evaluates on every change.
    Q_EMIT mediaActivationBlocksChanged();
}

void IncomingRings::unblockMediaActivation(const SessionID &session)
{
    m_mediaActivationBlocks.remove(session);
    Q_EMIT mediaActivationBlocksChanged();
}

// Releases the attempt after an answer. The media block is lifted too, unless it has been handed
// to another task that will lift it.
void IncomingRings::endAnswerAttempt(const RingEventDTO &ring, bool handedOff)
{
    m_resolvingAttempts.remove(ring.attemptID);
    if (!handedOff) {
        unblockMediaActivation(ring.sessionID);
    }
}

// Answers the shown ring by joining its party. The ring stays on screen while the join runs and is
// taken off by the outcome.
QCoro::Task<bool> IncomingRings::answerRing(bool fromSystem, std::stop_token token)
{
    QPointer<IncomingRings> self(this);
    if (!m_incomingRing) {
        co_return false;
    }
    const RingEventDTO ring = *m_incomingRing;
    if (m_resolvedAttempts.contains(ring.attemptID) || m_resolvingAttempts.contains(ring.attemptID)) {
        co_return false;
    }
    // Both marks go up before the first wait. The first makes a second press return false and
    // makes handleRingCancel park a cancel; the second keeps media from being activated for the
    // session while the join runs.
    m_resolvingAttempts.insert(ring.attemptID);
    blockMediaActivation(ring.sessionID);
    // The stop request is looked at only here; one that comes during the join does not undo it.
    // The ring stays shown and unresolved, so it can still be answered.
    if (token.stop_requested() || !m_deps.join) {
        endAnswerAttempt(ring, false);
        co_return false;
    }

    const auto join = m_deps.join;
    auto joining = join(ring);
    auto joinedOutcome = co_await settled(joining);
    // The join reports its own failures on the store; here a failure only means "not joined".
    const bool joined = std::move(joinedOutcome).valueOr(false);
    if (!self) {
        co_return false;
    }
    // The outcome of the join is known, so a cancel parked during it has no further use.
    m_deferredCancels.remove(ring.attemptID);
    if (joined && m_incomingRing && m_incomingRing->attemptID == ring.attemptID) {
        takeShownRing(ring);
        settle(ring);
        markAttemptResolved(ring.attemptID);
        // Set before the settling task starts, because that task ends by advancing the queue, and
        // finishRingAttempt holds back reports while a system call is on.
        setSystemCall(ring.sessionID);
        // The media block now belongs to the settling task, which lifts it.
        detach(settleResolvedAttempt(fromSystem, m_deps.reporter, ring));
        // Removed only now that the attempt is marked resolved, so at no moment does it look open
        // to another answer.
        m_resolvingAttempts.remove(ring.attemptID);
        co_return true;
    }
    // The join did not succeed. The ring is not offered again: it ends as Failed and the next in
    // the queue gets its turn.
    if (takeShownRing(ring)) {
        settle(ring);
        markAttemptResolved(ring.attemptID);
        // Told even when the choice came from the desktop: the desktop believes the call was taken.
        co_await reportEnded(RingCorrelation::fromRing(ring), CallEndReason::Failed);
        if (self) {
            co_await finishRingAttempt();
        }
    }
    if (self) {
        endAnswerAttempt(ring, false);
    }
    co_return false;
}

QCoro::Task<void> IncomingRings::settleResolvedAttempt(bool fromSystem,
                                                       std::shared_ptr<SystemCallReporting> reporter,
                                                       RingEventDTO ring)
{
    QPointer<IncomingRings> self(this);
    // Whether answered here or in a desktop notification, the session's other ring presentations (rings of the
    // same session still on the desktop) end with this answer. After an answer made in the app, media waits for
    // the desktop to have taken the call over, so that the microphone and camera open in the call it knows about.
    if (reporter) {
        auto reporting = reportAnsweredTo(reporter, ring.sessionID);
        // The desktop already knows of an answer that came from it, so the report runs on its own
        // and does not hold up media.
        if (fromSystem) {
            detach(std::move(reporting));
        } else {
            co_await reporting;
        }
    }
    // Even when nothing was awaited above, the release is put off to a later turn, so that it does
    // not run inside the answerRing call that started this task.
    co_await nextTurn();
    if (self) {
        self->releaseResolvingAttempt(ring);
    }
}

void IncomingRings::releaseResolvingAttempt(const RingEventDTO &ring)
{
    // Lifted before the queue is advanced, so media for the answered session does not wait for the
    // next ring to be handled.
    unblockMediaActivation(ring.sessionID);
    // A ring queued while the answer ran is shown now.
    detach(finishRingAttempt());
}

// Declines the shown ring. Unlike an answer, it takes the ring off the screen at once, before
// anything is sent, and a decline that fails to send does not bring it back.
QCoro::Task<bool> IncomingRings::declineRing(bool fromSystem, bool advanceQueue, std::stop_token token)
{
    QPointer<IncomingRings> self(this);
    if (!m_incomingRing) {
        co_return false;
    }
    const RingEventDTO ring = *m_incomingRing;
    if (m_resolvedAttempts.contains(ring.attemptID) || m_resolvingAttempts.contains(ring.attemptID)) {
        co_return false;
    }
    // Marked before the ring is taken off, since the changes below notify listeners, which might
    // call back in here.
    m_resolvingAttempts.insert(ring.attemptID);
    takeShownRing(ring);
    settle(ring);
    markAttemptResolved(ring.attemptID);
    // A decline that came from the desktop needs no report back to it.
    if (!fromSystem && m_deps.reporter) {
        co_await reportEnded(RingCorrelation::fromRing(ring), CallEndReason::DeclinedElsewhere);
        if (!self) {
            co_return false;
        }
    }
    if (token.stop_requested()) {
        // Off the screen and resolved already; only the decline itself is not sent.
        m_resolvingAttempts.remove(ring.attemptID);
        co_return false;
    }
    bool sent = false;
    if (m_deps.sendDecline) {
        const auto sendDecline = m_deps.sendDecline;
        auto sending = sendDecline(ring);
        sent = co_await sending;
    }
    if (!self) {
        co_return sent;
    }
    m_deferredCancels.remove(ring.attemptID);
    // Without advanceQueue the waiting rings stay queued, and it is for the caller to bring up the
    // next one.
    if (advanceQueue) {
        co_await finishRingAttempt();
        if (!self) {
            co_return sent;
        }
    }
    m_resolvingAttempts.remove(ring.attemptID);
    co_return sent;
}

// ---- ring states ----

QCoro::Task<void> IncomingRings::handleRingState(RingStateDTO state, UserID viewerID)
{
    // Brings the held rings of one party into line with the state received for it. A ring that the
    // state no longer lists as ringing for this viewer is ended as if a cancel had come.
    QPointer<IncomingRings> self(this);
    // Taken once: the cancels below change the shown ring and the queue.
    QList<RingEventDTO> mine;
    if (m_incomingRing && m_incomingRing->partyID == state.partyID) {
        mine.append(*m_incomingRing);
    }
    for (const RingEventDTO &queued : m_queuedRings) {
        if (queued.partyID == state.partyID) {
            mine.append(queued);
        }
    }
    for (const RingEventDTO &ring : mine) {
        // Stands when the state has no session or a different one, or has no entry for this viewer
        // and attempt.
        QString reason = u"session_ended"_s;
        if (state.sessionID && *state.sessionID == ring.sessionID) {
            const auto entry = std::find_if(state.rings.cbegin(), state.rings.cend(), [&](const RingEntryDTO &e) {
                return e.userID == viewerID && e.attemptID == ring.attemptID;
            });
            if (entry != state.rings.cend()) {
                if (entry->state == u"ringing") {
                    continue;
                }
                // With "ringing" already passed over, every state but "declined" is treated as a
                // timeout, which endReason turns into Unanswered.
                reason = entry->state == u"declined" ? u"declined"_s : u"timeout"_s;
            }
        }
        // Going through handleRingCancel gives the ring a tombstone against late deliveries and
        // leaves an attempt the user is just answering to that answer.
        const RingCancelDTO cancel(ring.partyID, ring.sessionID, reason, ring.attemptID);
        auto cancelling = handleRingCancel(cancel);
        co_await cancelling;
        // The loop itself runs over local copies, but handling the next ring needs the object.
        if (!self) {
            co_return;
        }
    }
}

} // namespace hv

#include "moc_IncomingRings.cpp"
