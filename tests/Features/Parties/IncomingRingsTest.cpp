/*
 * Exercises IncomingRings without a view: which ring is shown, which ones wait, what the desktop
 * is told, and how answers, declines, cancels, expiries and party states end a ring. The hooks and
 * the reporter write short ids into separate lists, so the tests can compare exact effects and
 * their order. Lifetimes run on the virtual clock, but work that the store starts on its own also
 * needs the event loop, which is why runUntil often follows an advance. Internal state is read
 * through peerOf.
 */
#include "Async/OneShot.h"
#include "Async/Sleep.h"
#include "Async/VirtualClock.h"
#include "Features/Parties/IncomingRings.h"
#include "IncomingRingsTestPeer.h"
#include "Session/SystemCallReporting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::runTask;

// The first eight hex digits keep log lines readable, and random ids within one test hardly ever
// share them.
QString shortID(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).left(8);
}

// The switch has no default, so a compiler can warn when a new reason is missing here. A value
// outside the enum gives an empty name.
QString reasonName(CallEndReason reason)
{
    switch (reason) {
    case CallEndReason::LocalHangup: return u"localHangup"_s;
    case CallEndReason::RemoteHangup: return u"remoteHangup"_s;
    case CallEndReason::Unanswered: return u"unanswered"_s;
    case CallEndReason::Failed: return u"failed"_s;
    case CallEndReason::AnsweredElsewhere: return u"answeredElsewhere"_s;
    case CallEndReason::DeclinedElsewhere: return u"declinedElsewhere"_s;
    }
    return {};
}

//! Records reports as "incoming <id>" and "ended <id> <reason>"; `refuseIncoming` makes reportIncoming throw, and
//! `answerTakenOver`, while set, holds the report of an answer until the test resolves it.
class RecordingReporter final : public SystemCallReporting
{
public:
    using SystemCallReporting::reportEnded;

    QCoro::Task<void> reportIncoming(RingEventDTO ring) override
    {
        // Logged before the refusal is thrown, so a refused report still leaves its "incoming"
        // line.
        log.append(u"incoming "_s + shortID(ring.attemptID));
        if (refuseIncoming) {
            throw std::runtime_error("refused");
        }
        co_return;
    }
    QCoro::Task<void> reportEnded(RingCorrelation correlation, CallEndReason reason) override
    {
        log.append(u"ended "_s + shortID(correlation.attemptID) + u' ' + reasonName(reason));
        co_return;
    }
    QCoro::Task<void> reportAnswered(SessionID session) override
    {
        // This line carries the session's id, whereas the incoming and ended lines carry the
        // attempt's.
        log.append(u"answered "_s + shortID(session.rawValue()));
        // The local copy keeps the OneShot alive during the wait, even if the test replaces the
        // member meanwhile.
        if (const std::shared_ptr<OneShot<void>> held = answerTakenOver) {
            co_await held->wait();
        }
    }
    QCoro::Task<void> reportMalformedIncoming(QUuid) override { co_return; }
    QCoro::Task<void> reportOutgoing(SessionID, QString) override { co_return; }
    QCoro::Task<void> reportConnected(SessionID) override { co_return; }
    QCoro::Task<void> reportMuted(bool, SessionID) override { co_return; }
    // Ends given by session stay out of the log, so an "ended" line is about one ring attempt.
    QCoro::Task<void> reportEnded(SessionID, CallEndReason) override { co_return; }
    AsyncChannel<SystemCallAction> actions() override { return m_actions; }

    QStringList log;
    bool refuseIncoming = false;
    std::shared_ptr<OneShot<void>> answerTakenOver;

private:
    AsyncChannel<SystemCallAction> m_actions{Buffering::unbounded()};
};

// Takes the ring by value and a pointer to the list, so the coroutine does not depend on the
// lambda that called it.
QCoro::Task<bool> recordDecline(QStringList *declines, RingEventDTO ring)
{
    declines->append(shortID(ring.attemptID));
    co_return true;
}

// A join that takes `joinDelay` on the virtual clock and answers `joinResult`.
QCoro::Task<bool> fakeJoin(QStringList *joins, VirtualClock *clock, std::chrono::milliseconds delay, bool result,
                           RingEventDTO ring)
{
    // Noted before the delay, so joins shows a join that has started but not finished.
    joins->append(shortID(ring.attemptID));
    // Without a delay the join ends without the clock being advanced, so tests that leave
    // joinDelay at zero need no advance.
    if (delay.count() > 0) {
        co_await sleepFor(delay, {}, *clock);
    }
    co_return result;
}

class IncomingRingsTest : public ::testing::Test
{
protected:
    QStringList joins;
    std::chrono::milliseconds joinDelay{0};
    bool joinResult = true;
    std::optional<SessionID> systemCall;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    QStringList settled;
    QStringList declines;
    std::optional<PartyID> current;
    // Declared last and so destroyed first: its hooks write into the members above through this.
    std::unique_ptr<IncomingRings> rings;

    // A test may call this again for a fresh store. The clock, the reporter and the lists are
    // kept, so it has to clear those it compares.
    void SetUp() override
    {
        IncomingRings::Dependencies deps;
        deps.clock = clock;
        deps.reporter = reporter;
        deps.settlePushRing = [this](RingCorrelation c) {
            settled << shortID(c.attemptID);
        };
        // Asks for current at the moment of the call, so a test can change the party without
        // building a new store.
        deps.currentPartyID = [this] {
            return current;
        };
        deps.sendDecline = [this](RingEventDTO ring) {
            return recordDecline(&declines, std::move(ring));
        };
        // joinDelay and joinResult are read when the join starts, so set them before the answer,
        // not necessarily before SetUp.
        deps.join = [this](RingEventDTO ring) {
            return fakeJoin(&joins, clock.get(), joinDelay, joinResult, std::move(ring));
        };
        deps.systemCallSessionChanged = [this](std::optional<SessionID> session) {
            systemCall = session;
        };
        rings = std::make_unique<IncomingRings>(std::move(deps));
    }

    // Cut to milliseconds to match expiresAt, so that comparisons of ends are exact.
    Instant now() const { return std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow()); }

    // New ids on each call, so a copy of a ring is made by copying the object. A lifetime of 0s
    // gives a ring whose end is now, which counts as expired.
    RingEventDTO ring(std::chrono::seconds lifetime = 30s, qint64 generation = 1)
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        r.generation = generation;
        r.partyName = u"Friday"_s;
        r.callerUserID = UserID(QUuid::createUuid());
        r.callerDisplayName = u"Ada"_s;
        r.expiresInSecs = lifetime.count();
        r.expiresAt = now() + lifetime;
        return r;
    }

    // Carries the ring's own party, session and attempt. Session and attempt form the tombstone's
    // key, and the party has to match as well for the tombstone to apply.
    static RingCancelDTO cancelOf(const RingEventDTO &r, QString reason)
    {
        return RingCancelDTO(r.partyID, r.sessionID, std::move(reason), r.attemptID);
    }

    // external marks a ring delivered by push, whose end the desktop is told even if the store
    // never reported it as incoming.
    void arrive(const RingEventDTO &r, bool external = false) { runTask(rings->handleIncomingRing(r, external)); }
    // With nothing shown this is a null id, so a comparison with a real attempt fails instead of
    // reading an empty optional.
    QUuid shownAttempt() const { return rings->incomingRing() ? rings->incomingRing()->attemptID : QUuid(); }
    // Front of the queue first, which is the order in which rings come forward.
    QList<QUuid> queuedAttempts() const
    {
        QList<QUuid> ids;
        for (const RingEventDTO &r : peerOf(*rings).queuedRings()) {
            ids << r.attemptID;
        }
        return ids;
    }
};

TEST_F(IncomingRingsTest, FirstRingIsShownAndReportedAndLaterOnesQueueThenTheFifthIsDeclined)
{
    const RingEventDTO first = ring();
    arrive(first);
    EXPECT_EQ(shownAttempt(), first.attemptID);
    EXPECT_EQ(reporter->log, QStringList{u"incoming "_s + shortID(first.attemptID)});

    // One ring shown and three waiting is the limit, so the next one finds no place.
    QList<RingEventDTO> waiting{ring(), ring(), ring()};
    for (const RingEventDTO &r : waiting) {
        arrive(r);
    }
    EXPECT_EQ(queuedAttempts(), (QList<QUuid>{waiting[0].attemptID, waiting[1].attemptID, waiting[2].attemptID}));
    EXPECT_EQ(reporter->log.size(), 1) << "queued rings are not reported";

    // The queue is full: a push-delivered fifth ring is declined at once and ended at the desktop.
    const RingEventDTO fifth = ring();
    arrive(fifth, true);
    // The declined ring leaves traces everywhere: a decline sent, the push ring settled and the
    // attempt resolved, so a late copy of it is recognised.
    EXPECT_EQ(declines, QStringList{shortID(fifth.attemptID)});
    EXPECT_EQ(settled, QStringList{shortID(fifth.attemptID)});
    EXPECT_TRUE(rings->resolvedAttempts().contains(fifth.attemptID));
    EXPECT_FALSE(peerOf(*rings).externallyReportedAttempts().contains(fifth.attemptID));
    EXPECT_EQ(reporter->log.last(), u"ended "_s + shortID(fifth.attemptID) + u" declinedElsewhere"_s);
    EXPECT_EQ(shownAttempt(), first.attemptID);
    // The ring on screen and the three waiting ones are untouched by the fifth.
    EXPECT_EQ(peerOf(*rings).queuedRings().size(), 3);

    // A copy of a queued attempt changes nothing, not even with a higher generation.
    RingEventDTO copy = waiting[1];
    copy.generation = 9;
    arrive(copy);
    EXPECT_EQ(peerOf(*rings).queuedRings()[1].generation, 1);
}

TEST_F(IncomingRingsTest, CopiesOfTheShownRingFollowTheGeneration)
{
    // Starts at generation 2, so that a lower and an equal generation can both be tried.
    const RingEventDTO shown = ring(30s, 2);
    arrive(shown);

    RingEventDTO older = shown;
    older.generation = 1;
    older.expiresAt = now() + 60s;
    arrive(older);
    // The older copy also promised a later end, 60 s against 30 s, but a lower generation is
    // dropped whatever else it says.
    EXPECT_EQ(rings->incomingRing()->generation, 2);

    // A push copy with an equal generation restarts the expiry from its own end and is marked external.
    RingEventDTO push = shown;
    push.expiresAt = now() + 50s;
    arrive(push, true);
    EXPECT_EQ(rings->incomingRing()->expiresAt, push.expiresAt);
    EXPECT_TRUE(peerOf(*rings).externallyReportedAttempts().contains(shown.attemptID));
    // The copy is taken in without a second "incoming" line.
    EXPECT_EQ(reporter->log.size(), 1);

    // 40 s is past the first end at 30 s and short of the new one at 50 s; the next 10 s land
    // exactly on 50 s, and that already expires the ring.
    clock->advance(40s);
    EXPECT_EQ(shownAttempt(), shown.attemptID) << "the first expiry was replaced";
    clock->advance(10s);
    test::runUntil([this] { return !rings->incomingRing(); });
    EXPECT_FALSE(rings->incomingRing());
    EXPECT_EQ(reporter->log.last(), u"ended "_s + shortID(shown.attemptID) + u" unanswered"_s);
    EXPECT_EQ(settled, QStringList{shortID(shown.attemptID)});
}

TEST_F(IncomingRingsTest, RingsDroppedOnArrival)
{
    struct Case
    {
        const char *name;
        bool expired;
        bool tombstoned;
        bool ofCurrentParty;
        bool external;
        bool resolved;
        QString reported; //!< the end reported to the desktop, or empty
    };
    // A report needs a push ring, but that is not enough: the expired one came by push and is
    // dropped with no report, not even resolved.
    const QList<Case> cases{
        {"expired", true, false, false, true, false, {}},
        {"tombstone before the ring", false, true, false, false, true, {}},
        {"tombstone before a push ring", false, true, false, true, true, u"remoteHangup"_s},
        {"tombstone before an expired ring", true, true, false, false, true, {}},
        {"ring of the current party", false, false, true, false, true, {}},
        {"push ring of the current party", false, false, true, true, true, u"answeredElsewhere"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lists outlive the store that SetUp replaces, so they are emptied for each row. The
        // new store brings no tombstones or resolved attempts from the row before.
        settled.clear();
        reporter->log.clear();
        SetUp();
        RingEventDTO r = ring(c.expired ? 0s : 30s);
        if (c.tombstoned) {
            runTask(rings->handleRingCancel(cancelOf(r, u"session_ended"_s)));
            // One second short of the 120 s a tombstone lasts, so it still has to catch the ring.
            clock->advance(119s);
            // The 119 s have used up the ring's 30 s, so its end is set again from the moved
            // clock; otherwise each tombstone row would test an expired ring.
            r.expiresAt = c.expired ? now() : now() + 30s;
        }
        current = c.ofCurrentParty ? std::optional<PartyID>(r.partyID) : std::nullopt;
        arrive(r, c.external);
        EXPECT_FALSE(rings->incomingRing());
        EXPECT_TRUE(peerOf(*rings).queuedRings().isEmpty());
        EXPECT_EQ(rings->resolvedAttempts().contains(r.attemptID), c.resolved);
        // Resolving and settling go together here: the tombstone and current-party rows do both
        // once, the merely expired ring neither.
        EXPECT_EQ(settled.size(), c.resolved ? 1 : 0);
        EXPECT_EQ(reporter->log, c.reported.isEmpty() ? QStringList{}
                                                      : QStringList{u"ended "_s + shortID(r.attemptID) + u' ' + c.reported});
        EXPECT_FALSE(peerOf(*rings).externallyReportedAttempts().contains(r.attemptID));
        current.reset();
    }
}

TEST_F(IncomingRingsTest, TombstonesLapseAndOnlyMatchTheirParty)
{
    // Lives 300 s, so that the ring's own expiry cannot be mistaken for the end of the tombstone.
    const RingEventDTO r = ring(300s);
    runTask(rings->handleRingCancel(cancelOf(r, u"declined"_s)));

    RingEventDTO elsewhere = r;
    // Session and attempt, the tombstone's key, stay the same; the party alone tells the two rings
    // apart.
    elsewhere.partyID = PartyID(QUuid::createUuid());
    arrive(elsewhere);
    EXPECT_EQ(shownAttempt(), r.attemptID) << "a tombstone of another party is ignored";
    runTask(rings->handleRingCancel(cancelOf(elsewhere, u"declined"_s)));
    EXPECT_FALSE(rings->incomingRing());

    // After 120 s the tombstone is gone and a ring of a fresh attempt key is shown normally.
    const RingEventDTO later = ring(300s);
    runTask(rings->handleRingCancel(cancelOf(later, u"timeout"_s)));
    // Exactly 120 s is enough for it to lapse, while the test above shows it in force at 119 s.
    clock->advance(120s);
    RingEventDTO renewed = later;
    renewed.expiresAt = now() + 30s;
    arrive(renewed);
    EXPECT_EQ(shownAttempt(), later.attemptID);

    // A cancel without a session leaves no tombstone.
    RingCancelDTO sessionless = cancelOf(ring(), u"answered"_s);
    sessionless.sessionID.reset();
    // Earlier tombstones may still be stored, so the size is compared with itself and not with
    // zero.
    const qsizetype before = peerOf(*rings).terminalTombstones().size();
    runTask(rings->handleRingCancel(sessionless));
    EXPECT_EQ(peerOf(*rings).terminalTombstones().size(), before);
}

TEST_F(IncomingRingsTest, CancelReasonsMapToEnds)
{
    EXPECT_EQ(IncomingRings::endReason(u"answered"_s), CallEndReason::AnsweredElsewhere);
    EXPECT_EQ(IncomingRings::endReason(u"declined"_s), CallEndReason::DeclinedElsewhere);
    EXPECT_EQ(IncomingRings::endReason(u"timeout"_s), CallEndReason::Unanswered);
    EXPECT_EQ(IncomingRings::endReason(u"session_ended"_s), CallEndReason::RemoteHangup);
    // Matching minds case, and an unknown or empty reason counts as a remote hangup.
    EXPECT_EQ(IncomingRings::endReason(u"Answered"_s), CallEndReason::RemoteHangup);
    EXPECT_EQ(IncomingRings::endReason(QString()), CallEndReason::RemoteHangup);
}

TEST_F(IncomingRingsTest, CancelOfTheShownRingPromotesTheNextAndQueuedCancelsAreSilentUnlessPushed)
{
    const RingEventDTO shown = ring();
    const RingEventDTO bySignaling = ring();
    const RingEventDTO byPush = ring();
    const RingEventDTO last = ring();
    arrive(shown);
    arrive(bySignaling);
    arrive(byPush, true);
    arrive(last);
    // Drops the "incoming" line of the shown ring, so the checks below see only what the cancels
    // cause.
    reporter->log.clear();

    // The desktop was never told of this waiting ring, so there is nothing to end there.
    runTask(rings->handleRingCancel(cancelOf(bySignaling, u"declined"_s)));
    EXPECT_EQ(queuedAttempts(), (QList<QUuid>{byPush.attemptID, last.attemptID}));
    EXPECT_TRUE(reporter->log.isEmpty());

    // This one waited too, but it came by push, so the desktop has to be told that it is over.
    runTask(rings->handleRingCancel(cancelOf(byPush, u"declined"_s)));
    EXPECT_EQ(reporter->log, QStringList{u"ended "_s + shortID(byPush.attemptID) + u" declinedElsewhere"_s});

    reporter->log.clear();
    runTask(rings->handleRingCancel(cancelOf(shown, u"answered"_s)));
    EXPECT_EQ(shownAttempt(), last.attemptID);
    // The old ring ends before the new one is announced, so the desktop does not hold both at
    // once.
    EXPECT_EQ(reporter->log, (QStringList{u"ended "_s + shortID(shown.attemptID) + u" answeredElsewhere"_s,
                                          u"incoming "_s + shortID(last.attemptID)}));
    // Silent cancels settle as well: all three attempts are listed, in the order of their cancels.
    EXPECT_EQ(settled, (QStringList{shortID(bySignaling.attemptID), shortID(byPush.attemptID), shortID(shown.attemptID)}));

    // A second cancel of one attempt renews its tombstone in place and finds no ring.
    const qsizetype keys = peerOf(*rings).terminalTombstoneOrder().size();
    runTask(rings->handleRingCancel(cancelOf(shown, u"timeout"_s)));
    EXPECT_EQ(peerOf(*rings).terminalTombstoneOrder().size(), keys);
    // The later reason wins: the entry said answered elsewhere and now says unanswered, while the
    // number of keys stays the same.
    EXPECT_EQ(peerOf(*rings).terminalTombstones().value({shown.sessionID, shown.attemptID}).reason,
              CallEndReason::Unanswered);
    EXPECT_EQ(settled.size(), 3);
}

TEST_F(IncomingRingsTest, CancelWhileAnsweringIsParkedUntilTheAttemptIsResolved)
{
    const RingEventDTO shown = ring();
    arrive(shown);
    // Puts the attempt into the state of an answer under way without starting one, so the cancel
    // can be looked at while it is parked.
    rings->resolvingAttempts().insert(shown.attemptID);
    runTask(rings->handleRingCancel(cancelOf(shown, u"answered"_s)));

    EXPECT_EQ(shownAttempt(), shown.attemptID);
    EXPECT_TRUE(peerOf(*rings).deferredCancels().contains(shown.attemptID));
    // The tombstone is written although the cancel itself waits, so a copy of the ring that comes
    // later is still known to be over.
    EXPECT_TRUE(peerOf(*rings).terminalTombstones().contains({shown.sessionID, shown.attemptID}));
    EXPECT_TRUE(settled.isEmpty());
    EXPECT_EQ(reporter->log.size(), 1);

    // Resolving the attempt discards the parked cancel.
    rings->markAttemptResolved(shown.attemptID);
    EXPECT_TRUE(peerOf(*rings).deferredCancels().isEmpty());
}

TEST_F(IncomingRingsTest, ExpiryPromotesThePastDeadAndResolvedQueuedRings)
{
    const RingEventDTO shown = ring(30s);
    const RingEventDTO shortLived = ring(10s);
    const RingEventDTO resolved = ring(60s);
    const RingEventDTO live = ring(60s);
    arrive(shown);
    // Expires at 10 s while it waits. Having come by push, its end is still reported when
    // promotion skips it.
    arrive(shortLived, true);
    arrive(resolved);
    arrive(live);
    // Resolved while it waits in the queue, so promotion has to pass over it. It did not come by
    // push, so this leaves no line in the log.
    rings->markAttemptResolved(resolved.attemptID);
    reporter->log.clear();

    // At 30 s the shown ring ends, the 10 s one is long over and one is resolved, so a single
    // promotion has to skip two rings to reach the live one.
    clock->advance(30s);
    test::runUntil([this, &live] { return rings->incomingRing().has_value() && shownAttempt() == live.attemptID; });
    EXPECT_EQ(shownAttempt(), live.attemptID);
    EXPECT_TRUE(peerOf(*rings).queuedRings().isEmpty());
    EXPECT_EQ(reporter->log, (QStringList{u"ended "_s + shortID(shown.attemptID) + u" unanswered"_s,
                                          u"ended "_s + shortID(shortLived.attemptID) + u" unanswered"_s,
                                          u"incoming "_s + shortID(live.attemptID)}));
    EXPECT_EQ(settled, QStringList{shortID(shown.attemptID)}) << "skipped queued rings are not settled";
}

TEST_F(IncomingRingsTest, PromotionDuringASystemCallIsSuppressedUntilTheCallEnds)
{
    const RingEventDTO shown = ring();
    const RingEventDTO queued = ring();
    arrive(shown);
    arrive(queued);
    // The call belongs to some other session, so it is the call as such that holds reports back,
    // not a tie to these rings.
    rings->setSystemCallSessionID(SessionID(QUuid::createUuid()));
    reporter->log.clear();

    runTask(rings->handleRingCancel(cancelOf(shown, u"answered"_s)));
    // The ring does come forward in the app; what is held back is the "incoming" report to the
    // desktop.
    EXPECT_EQ(shownAttempt(), queued.attemptID);
    EXPECT_TRUE(peerOf(*rings).systemSuppressedAttempts().contains(queued.attemptID));
    EXPECT_EQ(reporter->log, QStringList{u"ended "_s + shortID(shown.attemptID) + u" answeredElsewhere"_s});

    // A ring that arrives directly while the call runs is still reported at once (it is not promoted).
    runTask(rings->reportRingToSystem());
    EXPECT_EQ(reporter->log.size(), 1) << "nothing is reported while the call runs";

    rings->setSystemCallSessionID(std::nullopt);
    // The reporter logs before it throws, so the attempt to report shows in the log next to the
    // decline that follows from it.
    reporter->refuseIncoming = true;
    runTask(rings->reportRingToSystem());
    EXPECT_EQ(reporter->log.last(), u"incoming "_s + shortID(queued.attemptID));
    EXPECT_FALSE(rings->incomingRing()) << "a refused report declines the ring";
    EXPECT_EQ(declines, QStringList{shortID(queued.attemptID)});
    EXPECT_TRUE(rings->resolvedAttempts().contains(queued.attemptID));
}

TEST_F(IncomingRingsTest, ARefusedFirstReportKeepsTheRingUntilItExpiresAndAReleasedStoreIgnoresItsExpiry)
{
    // A refusal when the ring first arrives leaves it on screen and declines nothing, unlike the
    // refusal after a promotion in the test above.
    reporter->refuseIncoming = true;
    const RingEventDTO shown = ring(20s);
    arrive(shown);
    EXPECT_EQ(shownAttempt(), shown.attemptID);
    EXPECT_TRUE(declines.isEmpty());
    clock->advance(20s);
    EXPECT_TRUE(test::runUntil([this] { return !rings->incomingRing(); }));
    EXPECT_EQ(reporter->log.last(), u"ended "_s + shortID(shown.attemptID) + u" unanswered"_s);

    arrive(ring(20s));
    // Destroys the store while the second ring's expiry is still pending; a hook called after this
    // would show in settled.
    rings.reset();
    settled.clear();
    // 30 s goes past the ring's 20 s, and spinning the loop gives a leftover expiry the chance to
    // run before the check.
    clock->advance(30s);
    test::spin(std::chrono::milliseconds(10));
    EXPECT_TRUE(settled.isEmpty());
}

TEST_F(IncomingRingsTest, TheOldestOf257ResolvedAttemptsIsForgotten)
{
    QList<QUuid> attempts;
    // One more than the 256 attempts the store remembers.
    for (int i = 0; i < 257; ++i) {
        attempts << QUuid::createUuid();
        rings->markAttemptResolved(attempts.last());
    }
    // Marking a known attempt again neither adds it nor moves it: the size stays 256 and
    // attempts[1] is still the oldest.
    rings->markAttemptResolved(attempts[5]);
    EXPECT_EQ(rings->resolvedAttempts().size(), 256);
    EXPECT_EQ(peerOf(*rings).resolvedAttemptOrder().size(), 256);
    EXPECT_FALSE(rings->resolvedAttempts().contains(attempts.first()));
    EXPECT_EQ(peerOf(*rings).resolvedAttemptOrder().first(), attempts[1]);

    // A ring of the forgotten attempt counts as new.
    RingEventDTO again = ring();
    again.attemptID = attempts.first();
    arrive(again);
    EXPECT_EQ(shownAttempt(), attempts.first());
}

TEST_F(IncomingRingsTest, The257thTombstoneKeyEvictsTheOldest)
{
    QList<RingEventDTO> cancelled;
    // The clock stands still, so no tombstone lapses by age and the limit of 256 is the sole
    // reason one goes missing.
    for (int i = 0; i < 257; ++i) {
        cancelled << ring();
        runTask(rings->handleRingCancel(cancelOf(cancelled.last(), u"timeout"_s)));
    }
    EXPECT_EQ(peerOf(*rings).terminalTombstoneOrder().size(), 256);
    EXPECT_FALSE(peerOf(*rings).terminalTombstones().contains({cancelled[0].sessionID, cancelled[0].attemptID}));
    // Its tombstone was pushed out, so the ring is shown as new; the second oldest still has its
    // own and is resolved on arrival.
    arrive(cancelled[0]);
    EXPECT_EQ(shownAttempt(), cancelled[0].attemptID);
    arrive(cancelled[1]);
    EXPECT_TRUE(rings->resolvedAttempts().contains(cancelled[1].attemptID));
}

TEST_F(IncomingRingsTest, AnAnswerMadeInTheAppHoldsMediaUntilTheDesktopHasTheCallThenShowsTheNextRing)
{
    const RingEventDTO shown = ring();
    const RingEventDTO queued = ring();
    arrive(shown);
    arrive(queued);
    reporter->log.clear();
    // Holds the desktop's confirmation open until resolve is called further down.
    reporter->answerTakenOver = std::make_shared<OneShot<void>>();

    // False means answered in the app. The call returns while the desktop's confirmation is still
    // outstanding, so it must not be taken as a sign that media may start.
    EXPECT_TRUE(runTask(rings->answerRing(false)));
    EXPECT_EQ(joins, QStringList{shortID(shown.attemptID)});
    EXPECT_FALSE(rings->incomingRing());
    EXPECT_TRUE(rings->resolvedAttempts().contains(shown.attemptID));
    EXPECT_TRUE(rings->resolvingAttempts().isEmpty());
    EXPECT_EQ(settled, QStringList{shortID(shown.attemptID)});
    // The hook and the store's own record both name the answered session, which is what later
    // suppresses the queued ring at the desktop.
    EXPECT_EQ(systemCall, shown.sessionID);
    EXPECT_EQ(peerOf(*rings).systemCallSessionID(), shown.sessionID);

    // A condition that never holds pumps the loop for the full 50 ms of real time, so that the
    // checks after it would notice work that ran too early.
    test::runUntil([] { return false; }, 50ms);
    EXPECT_EQ(reporter->log, QStringList{u"answered "_s + shortID(shown.sessionID.rawValue())});
    EXPECT_TRUE(rings->isMediaActivationBlocked(shown.sessionID));
    clock->advance(10s);
    test::runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(rings->isMediaActivationBlocked(shown.sessionID)) << "no timer: the desktop's word releases media";
    EXPECT_FALSE(rings->incomingRing());
    // This one confirmation does two things: it unblocks the session's media and brings the queued
    // ring forward.
    reporter->answerTakenOver->resolve();
    ASSERT_TRUE(test::runUntil([this, &queued] { return shownAttempt() == queued.attemptID; }));
    EXPECT_FALSE(rings->isMediaActivationBlocked(shown.sessionID));
    // Promoted while the answered call runs: shown here, held back from the desktop.
    EXPECT_TRUE(peerOf(*rings).systemSuppressedAttempts().contains(queued.attemptID));
}

TEST_F(IncomingRingsTest, AnAnswerFromTheDesktopReleasesMediaOnTheNextTurnAndASecondAnswerIsRefused)
{
    const RingEventDTO shown = ring();
    arrive(shown);
    reporter->log.clear();
    joinDelay = 1s;

    // A QCoro task runs at once up to its first wait, here the 1 s join, so the attempt is already
    // being answered when the next calls come.
    auto first = rings->answerRing(true);
    EXPECT_FALSE(runTask(rings->answerRing(true))) << "the same attempt is being answered";
    EXPECT_FALSE(runTask(rings->declineRing(false, true))) << "nor can it be declined meanwhile";
    EXPECT_TRUE(rings->isMediaActivationBlocked(shown.sessionID));
    clock->advance(1s);
    EXPECT_TRUE(runTask(std::move(first)));
    // The refused second answer did not reach the join.
    EXPECT_EQ(joins.size(), 1);
    // The release comes on a later turn than the answer's return, hence the wait, though the clock
    // does not move any more.
    ASSERT_TRUE(test::runUntil([this, &shown] { return !rings->isMediaActivationBlocked(shown.sessionID); }));
    EXPECT_EQ(reporter->log, QStringList{u"answered "_s + shortID(shown.sessionID.rawValue())})
        << "the session's other ring notifications close with the answer";
    EXPECT_FALSE(runTask(rings->answerRing(true))) << "nothing is shown";
}

TEST_F(IncomingRingsTest, ACancelDuringTheAnswerIsParkedAndDroppedOnceTheAnswerStands)
{
    const RingEventDTO shown = ring();
    arrive(shown);
    // The delay opens the gap between the start and the end of the answer in which the cancel
    // arrives.
    joinDelay = 1s;

    auto answering = rings->answerRing(false);
    runTask(rings->handleRingCancel(cancelOf(shown, u"answered"_s)));
    EXPECT_EQ(shownAttempt(), shown.attemptID) << "the user's own answer decides";
    EXPECT_TRUE(peerOf(*rings).deferredCancels().contains(shown.attemptID));
    clock->advance(1s);
    EXPECT_TRUE(runTask(std::move(answering)));
    // The cancel said answered, but the answer that just finished was this one, so applying it
    // afterwards would settle the ring twice.
    EXPECT_TRUE(peerOf(*rings).deferredCancels().isEmpty());
    EXPECT_EQ(settled, QStringList{shortID(shown.attemptID)}) << "settled once, by the answer";
}

TEST_F(IncomingRingsTest, AFailedJoinEndsTheRingAsFailedAndShowsTheQueuedRingAtOnce)
{
    const RingEventDTO shown = ring();
    const RingEventDTO queued = ring();
    arrive(shown);
    arrive(queued);
    reporter->log.clear();
    joinResult = false;

    EXPECT_FALSE(runTask(rings->answerRing(false)));
    // After a failed join there is no confirmation to wait for, so the queued ring is up by the
    // time answerRing returns.
    EXPECT_EQ(shownAttempt(), queued.attemptID);
    EXPECT_FALSE(rings->isMediaActivationBlocked(shown.sessionID));
    EXPECT_TRUE(rings->resolvedAttempts().contains(shown.attemptID));
    // No call came about, so the system-call hook was not given a session.
    EXPECT_FALSE(systemCall);
    EXPECT_EQ(reporter->log, (QStringList{u"ended "_s + shortID(shown.attemptID) + u" failed"_s,
                                          u"incoming "_s + shortID(queued.attemptID)}));
}

TEST_F(IncomingRingsTest, ARingThatExpiresDuringItsAnswerIsNotSettledByTheAnswer)
{
    const RingEventDTO shown = ring(2s);
    arrive(shown);
    // One second longer than the ring lives, so the single advance of 3 s covers both the expiry
    // and the end of the join.
    joinDelay = 3s;

    auto answering = rings->answerRing(false);
    clock->advance(3s);
    // The join itself succeeds, since joinResult is still true; the answer fails because its ring
    // expired meanwhile.
    EXPECT_FALSE(runTask(std::move(answering)));
    EXPECT_FALSE(rings->incomingRing());
    EXPECT_FALSE(rings->isMediaActivationBlocked(shown.sessionID));
    EXPECT_FALSE(systemCall);
    EXPECT_TRUE(reporter->log.contains(u"ended "_s + shortID(shown.attemptID) + u" unanswered"_s));
}

TEST_F(IncomingRingsTest, DeclinesInTheAppAndFromTheDesktop)
{
    const RingEventDTO first = ring();
    const RingEventDTO second = ring();
    const RingEventDTO third = ring();
    arrive(first);
    arrive(second);
    arrive(third);
    reporter->log.clear();

    // In the app: the desktop is told, the decline is sent, the next ring is shown.
    EXPECT_TRUE(runTask(rings->declineRing(false, true)));
    EXPECT_EQ(declines, QStringList{shortID(first.attemptID)});
    EXPECT_EQ(shownAttempt(), second.attemptID);
    EXPECT_EQ(reporter->log, (QStringList{u"ended "_s + shortID(first.attemptID) + u" declinedElsewhere"_s,
                                          u"incoming "_s + shortID(second.attemptID)}));
    EXPECT_FALSE(rings->isMediaActivationBlocked(first.sessionID));

    // From the desktop without advancing: nothing is reported back and the queue waits.
    reporter->log.clear();
    // The desktop already knows of its own decline, so no "ended" line is expected.
    EXPECT_TRUE(runTask(rings->declineRing(true, false)));
    EXPECT_EQ(declines.last(), shortID(second.attemptID));
    EXPECT_FALSE(rings->incomingRing());
    EXPECT_TRUE(reporter->log.isEmpty());
    EXPECT_EQ(queuedAttempts(), QList<QUuid>{third.attemptID});

    // A cancelled decline leaves the ring resolved but sends nothing.
    runTask(rings->finishRingAttempt());
    std::stop_source stop;
    // Stopped before the call starts, so the decline must notice it before sending.
    stop.request_stop();
    EXPECT_FALSE(runTask(rings->declineRing(true, true, stop.get_token())));
    // Still the declines of the first two rings.
    EXPECT_EQ(declines.size(), 2);
    EXPECT_TRUE(rings->resolvedAttempts().contains(third.attemptID));
    // A cancelled decline must not leave the attempt marked as in progress, since such an attempt
    // refuses answers and declines.
    EXPECT_TRUE(rings->resolvingAttempts().isEmpty());
}

TEST_F(IncomingRingsTest, ARingStateEndsTheViewersRingsItShowsAsOver)
{
    const UserID viewer(QUuid::createUuid());
    struct Case
    {
        const char *name;
        std::optional<QString> entryState; // none: no entry of the viewer for the attempt
        bool sameSession;
        std::optional<CallEndReason> ended;
    };
    // With the viewer's entry in the right session its state decides: ringing keeps the ring,
    // declined and timeout end it as such, and another state ends it as unanswered. A missing
    // entry or a different session means that the ring's session is over.
    const QList<Case> cases{
        {"ringing keeps it", u"ringing"_s, true, std::nullopt},
        {"declined", u"declined"_s, true, CallEndReason::DeclinedElsewhere},
        {"timeout", u"timeout"_s, true, CallEndReason::Unanswered},
        {"any other state counts as timeout", u"answered"_s, true, CallEndReason::Unanswered},
        {"no entry: the session ended", std::nullopt, true, CallEndReason::RemoteHangup},
        {"another session", u"ringing"_s, false, CallEndReason::RemoteHangup},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store, and the row before leaves a ring on screen, so it is emptied
        // before the new ones arrive.
        rings->shutdown();
        const RingEventDTO shown = ring();
        const RingEventDTO queued = ring();
        arrive(shown);
        arrive(queued);
        RingStateDTO state;
        state.partyID = shown.partyID;
        // For the last row the state names a new session although the viewer's entry says ringing:
        // the session outweighs the entry.
        state.sessionID = c.sameSession ? shown.sessionID : SessionID(QUuid::createUuid());
        if (c.entryState) {
            state.rings.append(RingEntryDTO(viewer, u"Me"_s, *c.entryState, shown.attemptID, 1, shown.expiresAt));
        }
        // Another member's entry for the same attempt id is not the viewer's.
        state.rings.append(RingEntryDTO(UserID(QUuid::createUuid()), u"Them"_s, u"ringing"_s, shown.attemptID, 1, shown.expiresAt));
        // Needs the viewer's id to pick out the entry that counts, because several members can
        // have one for the same attempt.
        runTask(rings->handleRingState(state, viewer));
        if (c.ended) {
            EXPECT_EQ(shownAttempt(), queued.attemptID) << "the queued ring of another party comes forward";
            // The end is filed under the ring's own session, even in the row where the state names
            // another one.
            EXPECT_EQ(peerOf(*rings).terminalTombstones().value({shown.sessionID, shown.attemptID}).reason, *c.ended);
        } else {
            EXPECT_EQ(shownAttempt(), shown.attemptID);
        }
    }

    // A state about another party leaves the viewer's rings alone.
    rings->shutdown();
    const RingEventDTO mine = ring();
    arrive(mine);
    RingStateDTO other;
    // Has no entries, which would end a ring of the same party, so the party id is what protects
    // the shown ring here.
    other.partyID = PartyID(QUuid::createUuid());
    runTask(rings->handleRingState(other, viewer));
    EXPECT_EQ(shownAttempt(), mine.attemptID);
}

} // namespace
} // namespace hv
