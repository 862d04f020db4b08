/*
 * Tests ArcadeStore on a fake signaling and a virtual clock: when it nudges the server, how it
 * estimates the server's clock, what its requests send, how failures are worded and which states
 * it refuses. States are pushed into the fake's feed, the running observe coroutine takes them,
 * and the tests then read the store and the fake's list of calls. Time stands still between
 * explicit advances, and an advance by zero lets waiting work run, so one follows each state
 * before its effect is checked.
 */
#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "FakeArcadeSignaling.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <stdexcept>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kArcadeParty(QUuid(u"6a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a01"_s));
const PartyID kOtherArcadeParty(QUuid(u"6a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a02"_s));
const UserID kArcadeViewer(QUuid(u"7b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b01"_s));
const QUuid kRoundA(u"8c3f2e90-5c66-4e90-9f4d-3b8e3f405c01"_s);
const QUuid kRoundB(u"8c3f2e90-5c66-4e90-9f4d-3b8e3f405c02"_s);

//! The virtual clock's wall time at the start of every test, in milliseconds since 1970.
constexpr quint64 kWallStartMs = 1704067200000;

// Gives a round in the form in which it appears in the fake's recorded calls, without the braces
// QUuid adds by default.
QString roundText(const QUuid &round)
{
    return round.toString(QUuid::WithoutBraces);
}

} // namespace

class ArcadeStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The callback reads the member each time it is asked, so a test can set a measurement
        // halfway through and have it count from the next state on.
        store = std::make_unique<ArcadeStore>(kArcadeParty, kArcadeViewer, signaling, clock, [this] {
            return calibrated;
        });
        observing.start([this](std::stop_token token) {
            return store->observe(std::move(token));
        });
    }
    void TearDown() override
    {
        observing.cancel();
        // Lets the cancelled observation run to its end while the store, the feed and the clock it
        // uses still exist.
        clock.advance(0ms);
    }

    //! A game of the store's party whose server clock reads `serverNowMs`.
    static ArcadeGameDTO
    game(quint64 serverNowMs, std::optional<quint64> nextEventMs, QUuid round = kRoundA, bool youArePlayer = true)
    {
        ArcadeGameDTO g;
        g.kind = ArcadeGameDTO::Kind::Wavelength;
        g.roundID = round;
        g.youArePlayer = youArePlayer;
        g.serverNowMs = serverNowMs;
        g.nextEventMs = nextEventMs;
        // The deadline follows the event, so a state without an event has no deadline either.
        g.deadlineMs = nextEventMs;
        g.payload = WavelengthGameDTO{};
        return g;
    }
    quint64 wallMs() const
    {
        return static_cast<quint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count());
    }
    void push(std::optional<ArcadeGameDTO> g, PartyID party = kArcadeParty)
    {
        // The state is only queued here; the advance below has the store take it before push
        // returns.
        signaling.feed.yield(ArcadeSignal{std::move(party), std::move(g)});
        clock.advance(0ms);
    }
    qsizetype nudges() const { return signaling.calls.filter(u"nudge "_s).size(); }
    //! Runs one of the store's operations to its end on the virtual clock.
    void run(QCoro::Task<void> task)
    {
        // The detached coroutine writes to this local through a reference, so the task has to
        // finish before run returns. Do not call it while the signaling is on hold.
        bool done = false;
        // The lambda captures nothing and gets the task as a parameter, so the coroutine's frame
        // owns the task and does not depend on the lambda object, which is a temporary.
        detach([](QCoro::Task<void> t, bool &flag) -> QCoro::Task<void> {
            co_await std::move(t);
            flag = true;
        }(std::move(task), done));
        clock.advance(0ms);
        spin();
        EXPECT_TRUE(done);
    }

    VirtualClock clock;
    FakeArcadeSignaling signaling;
    // Empty stands for a channel that has not measured the server's clock; the store then goes by
    // the time written in the state.
    std::optional<double> calibrated;
    std::unique_ptr<ArcadeStore> store;
    TaskHandle observing;
};

// ---- the nudge -----------------------------------------------------------------------------------------------

TEST_F(ArcadeStoreTest, NudgesOnceFourHundredMillisecondsAfterTheEstimatedEvent)
{
    struct Row
    {
        const char *name;
        qint64 serverAheadMs; // server clock minus wall clock
        qint64 eventInMs; // the event, counted from the server's now
        std::chrono::milliseconds expected;
    };
    const Row rows[] = {
        {"event ahead, clocks agree", 0, 2000, 2400ms},
        {"event ahead, server clock 5 s ahead", 5000, 2000, 2400ms},
        {"event ahead, server clock 7 s behind", -7000, 1500, 1900ms},
        {"event already past", 0, -3000, 400ms},
        {"event exactly now", 0, 0, 400ms},
    };
    quint64 event = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        signaling.calls.clear();
        // Adding a negative qint64 to a quint64 wraps round to the right value as long as the true
        // sum is not below zero, as with wall time minus 7000.
        const quint64 serverNow = wallMs() + row.serverAheadMs;
        event = serverNow + row.eventInMs + 1; // a new event every row
        // The state's reading and the event both carry the extra millisecond, so their distance is
        // exactly eventInMs. In the row 7 s behind, the event lies 1500 ms after the reading, and
        // the nudge is due after 1500 + 400 = 1900 ms whatever the offset.
        push(game(serverNow + 1, event));
        EXPECT_EQ(store->serverClock().offsetMs(), static_cast<double>(row.serverAheadMs + 1));
        EXPECT_TRUE(store->serverClock().nudgePending());
        // Stops one millisecond short, so the next advance proves the exact moment and not just
        // that a nudge came at some time.
        clock.advance(row.expected - 1ms);
        EXPECT_EQ(nudges(), 0);
        clock.advance(1ms);
        EXPECT_EQ(signaling.calls, QStringList{u"nudge "_s + roundText(kRoundA)});
        EXPECT_EQ(store->serverClock().lastNudgedEventMs(), event);
        // The request has gone out; this further turn lets the nudge finish before the pending
        // flag is read.
        clock.advance(0ms);
        EXPECT_FALSE(store->serverClock().nudgePending());
    }

    // The same event again schedules nothing; a new one does.
    push(game(wallMs(), event));
    clock.advance(30s);
    // Still the one nudge of the last row, since the calls were cleared at its start.
    EXPECT_EQ(nudges(), 1);
    push(game(wallMs(), wallMs() + 1000));
    clock.advance(1400ms);
    EXPECT_EQ(nudges(), 2);
}

TEST_F(ArcadeStoreTest, ANewStateCancelsThePendingNudge)
{
    // A state during the delay with the same round and event schedules afresh from its own clock reading.
    push(game(wallMs(), wallMs() + 2000));
    clock.advance(1000ms);
    // The event is still 2000 ms after the test's start, but now lies 3000 ms ahead of the
    // server's reading, so the nudge moves to 3400 ms from here. The 1400 ms below pass without
    // it, and the 2000 ms after them bring it.
    push(game(wallMs() - 2000, wallMs() + 1000)); // the server's clock turns out to be 2 s behind
    clock.advance(1400ms); // the first nudge's moment passes
    EXPECT_EQ(nudges(), 0);
    clock.advance(2000ms);
    EXPECT_EQ(nudges(), 1);

    // Another round replaces the pending nudge of the first; only the new round's goes out.
    signaling.calls.clear();
    push(game(wallMs(), wallMs() + 1000, kRoundA));
    push(game(wallMs(), wallMs() + 5000, kRoundB));
    // Long enough for both: round A's nudge would have been due after 1400 ms, round B's comes
    // after 5400 ms.
    clock.advance(10s);
    EXPECT_EQ(signaling.calls, QStringList{u"nudge "_s + roundText(kRoundB)});
}

TEST_F(ArcadeStoreTest, NudgesOnlyForAPlayerWithATimedEvent)
{
    struct Row
    {
        const char *name;
        ArcadeGameDTO state;
    };
    // Both states are made before the clock moves, so the second is 5 s old when it is pushed.
    // That does not matter, as it has no event to time.
    const Row rows[] = {
        {"watcher", game(kWallStartMs, kWallStartMs + 1000, kRoundA, false)},
        {"no timed event (a podium)", game(kWallStartMs, std::nullopt)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        push(row.state);
        EXPECT_FALSE(store->serverClock().nudgePending());
        clock.advance(5s);
        EXPECT_EQ(nudges(), 0);
    }
}

TEST_F(ArcadeStoreTest, OtherPartiesAndEndedGames)
{
    push(game(wallMs() + 3000, wallMs() + 5000));
    // A copy, so it can be compared with the store's game later and pushed again unchanged.
    const auto kept = store->game();
    QSignalSpy changed(store.get(), &ArcadeStore::gameChanged);
    QSignalSpy offsetChanged(&store->serverClock(), &ArcadeClock::offsetMsChanged);

    // Another party's state touches nothing: game, offset and the pending nudge stay.
    push(game(wallMs() + 90000, wallMs() + 1000, kRoundB), kOtherArcadeParty);
    EXPECT_EQ(store->game(), kept);
    EXPECT_EQ(store->serverClock().offsetMs(), 3000.0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(offsetChanged.count(), 0);

    // An equal state leaves observers of the game unnotified, reads the clock again and schedules the nudge again.
    clock.advance(1000ms);
    // The state still carries its old reading, start + 3000, while the wall clock has moved on by
    // 1000 ms, so the offset comes out as 2000.
    push(kept);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store->serverClock().offsetMs(), 2000.0);
    EXPECT_EQ(offsetChanged.count(), 1) << "the clock tells its own change";
    EXPECT_TRUE(store->serverClock().nudgePending());

    // The party's state without a game clears it, keeps the offset and cancels the nudge.
    push(std::nullopt);
    EXPECT_FALSE(store->hasGame());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->serverClock().offsetMs(), 2000.0);
    EXPECT_FALSE(store->serverClock().nudgePending());
    clock.advance(10s);
    EXPECT_EQ(nudges(), 0);
}

TEST_F(ArcadeStoreTest, EndingTheObservationOrTheStoreLeavesNoNudge)
{
    push(game(wallMs(), wallMs() + 1000));
    observing.cancel();
    clock.advance(0ms);
    // Ending the observation takes the pending nudge with it, although the store itself lives on.
    EXPECT_FALSE(store->serverClock().nudgePending());
    clock.advance(5s);
    EXPECT_EQ(nudges(), 0);

    // The same store can be observed again once the earlier observation has ended.
    observing.start([this](std::stop_token token) {
        return store->observe(std::move(token));
    });
    push(game(wallMs(), wallMs() + 2000, kRoundB));
    EXPECT_TRUE(store->serverClock().nudgePending());
    observing.cancel();
    // The observation has to end before the store is destroyed, because its coroutine runs inside
    // the store.
    clock.advance(0ms);
    store.reset();
    clock.advance(5s);
    EXPECT_EQ(nudges(), 0);
}

TEST_F(ArcadeStoreTest, AFailedNudgeIsNeitherShownNorRepeated)
{
    // The fake still records the failing call, which is why one nudge is counted below. It is due
    // after 500 + 400 = 900 ms.
    signaling.failNext = std::make_exception_ptr(SignalingFailure::timeout());
    const quint64 event = wallMs() + 500;
    push(game(wallMs(), event));
    clock.advance(900ms);
    EXPECT_EQ(nudges(), 1);
    EXPECT_EQ(store->lastErrorSentence(), std::nullopt);
    // The event counts as nudged although the request failed, so the same state does not lead to a
    // second try.
    push(game(wallMs(), event));
    clock.advance(5s);
    EXPECT_EQ(nudges(), 1);
}

// ---- the server clock ----------------------------------------------------------------------------------------

TEST_F(ArcadeStoreTest, AReplayedStateDoesNotSkewTheClockWhenTheChannelHasMeasuredIt)
{
    // A state made five minutes ago reaches a late subscriber; its event passed long since.
    const quint64 madeAt = wallMs() - 300000;
    const quint64 event = madeAt + 10000;

    // Without the channel's measurement the state's own reading is all there is.
    push(game(madeAt, event));
    EXPECT_EQ(store->serverClock().offsetMs(), -300000.0);
    // Taken at its word, the state puts the server 300 s behind. The event 10 s after the state
    // was made then seems still to come, though it passed 290 s ago.
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(event), 10.0);

    // With it, the overdue event is nudged at once and its countdown reads zero.
    calibrated = 12.0;
    push(game(madeAt, event, kRoundB));
    // The measurement wins over the state's reading: the server's now is the wall clock plus 12
    // ms, and the event is long past.
    EXPECT_EQ(store->serverClock().offsetMs(), 12.0);
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(event), 0.0);
    clock.advance(400ms);
    // An overdue event still waits the 400 ms. Round A's nudge is missing because the state of
    // round B replaced it.
    EXPECT_EQ(signaling.calls, QStringList{u"nudge "_s + roundText(kRoundB)});
}

TEST_F(ArcadeStoreTest, SecondsLeftCountsOnTheServerClock)
{
    push(game(wallMs() + 2000, std::nullopt));
    const quint64 serverNow = wallMs() + 2000;
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(serverNow + 10200), 10.2);
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(serverNow), 0.0);
    // A deadline in the past reads as zero and does not go negative.
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(serverNow - 5000), 0.0);
    clock.advance(1500ms);
    // 10.2 s less the 1.5 s that passed on the wall clock; no new state is needed for the
    // countdown to move.
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(serverNow + 10200), 8.7);
}

// ---- requests ------------------------------------------------------------------------------------------------

TEST_F(ArcadeStoreTest, StartAndEndPassOneAtATimeWhileActionsGoThrough)
{
    push(game(wallMs(), std::nullopt));
    // Keeps the first start unanswered, so the store stays busy while the calls below arrive.
    signaling.hold();
    QSignalSpy busy(store.get(), &ArcadeStore::busyChanged);
    store->requestStart(u"quip"_s);
    clock.advance(0ms);
    EXPECT_TRUE(store->busy());
    // This start and the end after it are dropped, not queued: neither shows up after the release.
    // The mark goes out because actions do not pass the busy gate.
    store->requestStart(u"trivia"_s);
    store->requestEnd();
    store->requestMarkWord(true, 4);
    clock.advance(0ms);
    EXPECT_EQ(
        signaling.calls,
        (QStringList{u"start "_s + kArcadeParty.description() + u" quip"_s,
                     u"action "_s + roundText(kRoundA) + uR"( {"correct":true,"type":"mark","word_index":4})"_s}));
    signaling.release();
    clock.advance(0ms);
    spin();
    EXPECT_FALSE(store->busy());
    // One change to busy and one back; the dropped requests caused none.
    EXPECT_EQ(busy.count(), 2);

    // The end names the round of the game shown; without a game nothing goes out.
    signaling.calls.clear();
    run(store->end());
    // With no game there is no round to name, so the end and the dial below finish without sending
    // anything.
    push(std::nullopt);
    run(store->end());
    run(store->setDial(40));
    EXPECT_EQ(signaling.calls, QStringList{u"end "_s + roundText(kRoundA)});
}

TEST_F(ArcadeStoreTest, ActionObjectsAreCleanedBeforeTheyGo)
{
    // The game is of the Wavelength kind, yet the rows send marks, answers and votes too: the
    // store does not match an action to the kind being played.
    push(game(wallMs(), std::nullopt));
    struct Row
    {
        const char *name;
        std::function<QCoro::Task<void>(ArcadeStore &)> action;
        // The text is compared as a whole, with the keys in alphabetical order, which is how
        // QJsonObject writes them.
        std::optional<QString> sent; // none: nothing goes out
    };
    const Row rows[] = {
        {"mark",
         [](ArcadeStore &s) {
             return s.markWord(false, 3);
         },
         uR"({"correct":false,"type":"mark","word_index":3})"_s},
        {"mark with a negative index",
         [](ArcadeStore &s) {
             // Negative indexes, choices and votes become 0 and are still sent.
             return s.markWord(true, -2);
         },
         uR"({"correct":true,"type":"mark","word_index":0})"_s},
        {"trivia choice -1",
         [](ArcadeStore &s) {
             return s.answerTrivia(-1);
         },
         uR"({"choice":0,"type":"answer"})"_s},
        {"trivia choice 2",
         [](ArcadeStore &s) {
             return s.answerTrivia(2);
         },
         uR"({"choice":2,"type":"answer"})"_s},
        {"vote",
         [](ArcadeStore &s) {
             return s.voteQuip(5);
         },
         uR"({"entry":5,"type":"vote"})"_s},
        {"negative vote",
         [](ArcadeStore &s) {
             return s.voteQuip(-1);
         },
         uR"({"entry":0,"type":"vote"})"_s},
        {"dial 150",
         [](ArcadeStore &s) {
             // The dial is held between 0 and 100, so 150 goes out as 100.
             return s.setDial(150);
         },
         uR"({"type":"dial","value":100})"_s},
        {"dial -5",
         [](ArcadeStore &s) {
             return s.setDial(-5);
         },
         uR"({"type":"dial","value":0})"_s},
        {"dial 63",
         [](ArcadeStore &s) {
             return s.setDial(63);
         },
         uR"({"type":"dial","value":63})"_s},
        {"quip with spaces",
         [](ArcadeStore &s) {
             // Trimming takes blanks and line breaks off both ends; the line break inside the text
             // stays.
             return s.submitQuip(u"  a cold\nspoon \n"_s);
         },
         uR"({"text":"a cold\nspoon","type":"submit"})"_s},
        {"blank quip",
         [](ArcadeStore &s) {
             // Nothing is left after trimming, so no request is made, and the operation still has
             // to finish.
             return s.submitQuip(u" \n\t "_s);
         },
         std::nullopt},
        {"clue",
         [](ArcadeStore &s) {
             return s.submitClue(u"\nWarm "_s);
         },
         uR"({"text":"Warm","type":"clue"})"_s},
        {"blank clue",
         [](ArcadeStore &s) {
             return s.submitClue(u"   "_s);
         },
         std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        signaling.calls.clear();
        run(row.action(*store));
        if (row.sent) {
            EXPECT_EQ(signaling.calls, QStringList{u"action "_s + roundText(kRoundA) + u' ' + *row.sent});
        } else {
            EXPECT_TRUE(signaling.calls.isEmpty());
        }
    }
}

TEST_F(ArcadeStoreTest, FailuresBecomeOneSentence)
{
    push(game(wallMs(), std::nullopt));
    const QString unreachable = u"Can't reach the party right now."_s;
    struct Row
    {
        const char *name;
        std::exception_ptr failure;
        QString shown;
    };
    // A refusal by the server is shown in the server's own words. Any other failure, whether from
    // the channel, the socket or an unrelated exception, becomes the same fixed sentence.
    const Row rows[] = {
        {"server refusal",
         std::make_exception_ptr(
             SignalingFailure::server(u"Round 8 is over; the arcade game now running is round 9"_s)),
         u"Round 8 is over; the arcade game now running is round 9"_s},
        {"timeout", std::make_exception_ptr(SignalingFailure::timeout()), unreachable},
        {"bad reply", std::make_exception_ptr(SignalingFailure::badReply()), unreachable},
        {"closed channel", std::make_exception_ptr(SignalingFailure::notConnected()), unreachable},
        {"socket error",
         std::make_exception_ptr(SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost, u"gone"_s)),
         unreachable},
        {"anything else", std::make_exception_ptr(std::runtime_error("odd")), unreachable},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each failure goes through a start, an end and an action, as all three have to word it
        // the same way and leave the store free.
        for (int operation = 0; operation < 3; ++operation) {
            signaling.failNext = row.failure;
            run(operation == 0   ? store->start(ArcadeGameDTO::Kind::Trivia)
                : operation == 1 ? store->end()
                                 : store->answerTrivia(1));
            EXPECT_EQ(store->lastErrorSentence(), row.shown) << "operation " << operation;
            EXPECT_FALSE(store->busy());
        }
    }

    // The error stays through new states, and goes with the next request that passes its gate.
    push(game(wallMs(), std::nullopt, kRoundB));
    // This is the sentence of the last row; a state of another round has not wiped it.
    EXPECT_EQ(store->lastErrorSentence(), unreachable);
    store->requestStart(u"heads_up"_s);
    clock.advance(0ms);
    EXPECT_EQ(store->lastErrorSentence(), std::nullopt);
    spin();
    signaling.failNext = std::make_exception_ptr(SignalingFailure::server(u"Quip needs at least 3 people"_s));
    run(store->submitQuip(u"x"_s));
    EXPECT_EQ(store->lastError(), u"Quip needs at least 3 people"_s);
}

TEST_F(ArcadeStoreTest, AStateWithMoreRowsThanAPartyHoldsIsRefused)
{
    using L = GameStateLimits;
    push(game(wallMs(), std::nullopt));
    // A copy of the accepted state; each refused one below has to leave the store's game equal to
    // it.
    const ArcadeGameDTO kept = *store->game();
    struct Row
    {
        const char *name;
        ArcadeGameDTO::Payload payload;
        qsizetype players;
    };
    TriviaGameDTO options;
    // One more than the limit in this and the lists below, so a check that is off by one shows up.
    options.options = QList<QString>(L::kChoices + 1);
    TriviaGameDTO answers;
    answers.answered.resize(L::kMembers + 1);
    HeadsUpGameDTO words;
    words.results.resize(L::kFeedRows + 1);
    QuipGameDTO voters;
    // Here the list that is too long sits one level down: a single entry result with too many
    // voters.
    voters.results = QList<QuipGameDTO::EntryResult>(1);
    voters.results->first().voterUserIDs.resize(L::kMembers + 1);
    WavelengthGameDTO locks;
    locks.locked.resize(L::kMembers + 1);
    // Each row goes over one limit only. The rows with an oversized payload have no players, so
    // the scores cannot be the reason for the refusal.
    const Row rows[] = {
        {"scores", WavelengthGameDTO{}, L::kMembers + 1},
        {"trivia options", options, 0},
        {"trivia answers", answers, 0},
        {"heads-up words", words, 0},
        {"quip voters", voters, 0},
        {"wavelength locks", locks, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Another round than the kept one, so a state that slipped through would change the game
        // and fail the comparison.
        ArcadeGameDTO refused = game(wallMs() + 5000, std::nullopt, kRoundB);
        refused.payload = row.payload;
        refused.players.resize(row.players);
        push(refused);
        EXPECT_EQ(store->game(), kept);
    }
    ArcadeGameDTO full = game(wallMs(), std::nullopt, kRoundB);
    // Exactly the limit is still accepted, so the bound is inclusive.
    full.players.resize(L::kMembers);
    push(full);
    EXPECT_EQ(store->game(), full);
}
