/*
 * Drives DrawingGameStore with a fake signaling layer and a virtual clock, and checks what it
 * keeps, shows and sends. Incoming signals are yielded into the fake's feed, where the running
 * observe() task picks them up and updates the game, the server clock and the canvas. Outgoing
 * work takes two routes: pen actions change the canvas and queue operations in an outbox that is
 * flushed as a batch, while requests and nudges are recorded as text in signaling.calls. Results
 * are read after a clock advance, often of zero length, which lets waiting coroutines continue.
 * Large received stroke batches also need the Qt event loop, because they are decoded over several
 * passes.
 */
#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "FakeSketchSignaling.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <functional>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The store under test is built for kSketchParty; kOtherSketchParty labels signals that must leave
// it untouched.
const PartyID kSketchParty(QUuid(u"5b1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a01"_s));
const PartyID kOtherSketchParty(QUuid(u"5b1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a02"_s));
const UserID kSketchViewer(QUuid(u"6c2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b01"_s));
const QUuid kSketchRoundA(u"7d3f2e90-5c66-4e90-9f4d-3b8e3f405c01"_s);
const QUuid kSketchRoundB(u"7d3f2e90-5c66-4e90-9f4d-3b8e3f405c02"_s);

// Gives the brace-less form found in canvas keys and in the fake's call records, so expected
// strings can be compared directly.
QString sketchRoundText(const QUuid &round)
{
    return round.toString(QUuid::WithoutBraces);
}

} // namespace

// Keeps one observation running for the whole of a test, so a pushed signal reaches the store
// without further setup.
class DrawingGameStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_unique<DrawingGameStore>(kSketchParty, kSketchViewer, signaling, clock);
        observing.start([this](std::stop_token token) {
            return store->observe(std::move(token));
        });
    }
    void TearDown() override
    {
        // Cancelling alone may leave the coroutine suspended; the zero advance lets it unwind
        // while the store, signaling and clock still exist.
        observing.cancel();
        clock.advance(0ms);
    }

    quint64 wallMs() const
    {
        return static_cast<quint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count());
    }
    //! A state of the store's party in which the viewer draws turn `turn` of `round`.
    DrawingGameDTO game(qint64 turn = 1,
                        QUuid round = kSketchRoundA,
                        DrawingGameDTO::Phase phase = DrawingGameDTO::Phase::Drawing,
                        bool drawer = true) const
    {
        // The server time equals the local time at the moment of the call, so the clock offset is
        // zero unless a test changes it. Two calls with the same arguments compare equal only
        // while the virtual clock stands still.
        DrawingGameDTO g;
        g.roundID = round;
        g.turn = turn;
        g.turnCount = 3;
        g.phase = phase;
        g.youArePlayer = true;
        g.youAreDrawer = drawer;
        g.serverNowMs = wallMs();
        return g;
    }
    void push(std::optional<DrawingGameDTO> g, PartyID party = kSketchParty)
    {
        signaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{std::move(party), std::move(g)}});
        // Lets the observation consume the signal before push() returns, so a test may check the
        // store on its next line.
        clock.advance(0ms);
    }
    void
    pushStrokes(QList<DrawingStrokeOp> ops, qint64 turn = 1, QUuid round = kSketchRoundA, PartyID party = kSketchParty)
    {
        signaling.drawingFeed.yield(
            DrawingSignal{DrawingStrokesPayload{std::move(party), round, turn, std::move(ops)}});
        clock.advance(0ms);
    }
    // Counts by substring, so any recorded call containing "nudge " would be included, a guess
    // with that text too.
    qsizetype nudges() const { return signaling.calls.filter(u"nudge "_s).size(); }
    void run(QCoro::Task<void> task)
    {
        bool done = false;
        // The task and the flag are passed as parameters, not captured: parameters live in the
        // coroutine frame, while captures would die with the temporary lambda. The flag refers to
        // the local done, so the task has to finish within this call, which the final expectation
        // checks.
        detach([](QCoro::Task<void> t, bool &flag) -> QCoro::Task<void> {
            co_await std::move(t);
            flag = true;
        }(std::move(task), done));
        clock.advance(0ms);
        spin();
        EXPECT_TRUE(done);
    }
    //! Every operation sent so far, in order.
    QList<DrawingStrokeOp> sentOps() const
    {
        QList<DrawingStrokeOp> ops;
        for (const auto &batch : signaling.batches) {
            ops.append(batch.ops);
        }
        return ops;
    }

    // Members are destroyed in reverse order: the observation handle goes first, then the store,
    // then the signaling and the clock the store was built with. Keep this order when adding
    // members.
    VirtualClock clock;
    FakeSketchSignaling signaling;
    std::unique_ptr<DrawingGameStore> store;
    TaskHandle observing;
};

// ---- states --------------------------------------------------------------------------------------------------

TEST_F(DrawingGameStoreTest, StartsEmptyWithStrokeIdsFromTheClock)
{
    EXPECT_FALSE(store->hasGame());
    EXPECT_EQ(store->canvasKey(), QString());
    EXPECT_EQ(store->pen()->selectedColor(), 0);
    EXPECT_EQ(store->pen()->selectedWidth(), 1);
    EXPECT_EQ(store->pen()->nextStrokeID(), wallMs());
    push(game());
    store->pen()->beginStroke({0.5, 0.5});
    // The push advances the clock by 0 ms, so wallMs() is still the value read above, and the
    // first stroke takes the id one higher.
    EXPECT_EQ(store->pen()->activeStrokeID(), wallMs() + 1);
}

TEST_F(DrawingGameStoreTest, KeepsTheCanvasWithinATurnAndDropsItsUnsentStrokesAtTheNext)
{
    push(game());
    // The key is the round, a hyphen and the turn, so "-1" means turn 1, not a negative number.
    EXPECT_EQ(store->canvasKey(), sketchRoundText(kSketchRoundA) + u"-1"_s);
    store->pen()->beginStroke({0.1, 0.1});
    store->pen()->continueStroke({0.2, 0.2});

    // A new guess in the feed: same round and turn, so the stroke, the canvas and the outbox stay.
    auto guessed = game();
    guessed.feed.append({1, kSketchViewer, DrawingGameDTO::FeedEntry::Kind::Guess, u"cat"_s});
    push(guessed);
    EXPECT_TRUE(store->pen()->isStroking());
    EXPECT_EQ(store->canvasModel().strokes().size(), 1);
    EXPECT_EQ(store->pen()->outbox().size(), 1);

    // The next turn arrives before the flush: the queued operations are dropped, never sent.
    push(game(2));
    EXPECT_FALSE(store->pen()->isStroking());
    EXPECT_EQ(store->pen()->activeStrokeID(), std::nullopt);
    EXPECT_TRUE(store->canvasModel().strokes().isEmpty());
    EXPECT_TRUE(store->pen()->outbox().isEmpty());
    // One second is far beyond the 90 ms flush delay, so an operation that had survived the turn
    // change would have been sent by now.
    clock.advance(1s);
    EXPECT_TRUE(signaling.batches.isEmpty());
}

TEST_F(DrawingGameStoreTest, OtherPartiesAreIgnoredAndAnEndedGameClearsEverythingButTheClock)
{
    auto ahead = game();
    // The server runs 3000 ms ahead and the event lies at 10000 ms on the same scale, so 7000 ms
    // remain and a nudge would be due after 7400 ms.
    ahead.serverNowMs = wallMs() + 3000;
    ahead.nextEventMs = wallMs() + 10000;
    push(ahead);
    store->pen()->beginStroke({0.3, 0.3});
    // Created after the first push, so it counts only changes from here on.
    QSignalSpy changed(store.get(), &DrawingGameStore::gameChanged);

    // Round, turn and clock all differ from the stored state, so a leak from the other party would
    // show in the game, the offset or the canvas.
    auto other = game(5, kSketchRoundB);
    other.serverNowMs = wallMs() + 90000;
    push(other, kOtherSketchParty);
    EXPECT_EQ(store->game(), ahead);
    EXPECT_EQ(store->serverClock().offsetMs(), 3000.0);
    EXPECT_EQ(store->canvasModel().strokes().size(), 1);
    EXPECT_TRUE(store->serverClock().nudgePending());
    EXPECT_EQ(changed.count(), 0);

    push(std::nullopt);
    EXPECT_FALSE(store->hasGame());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(store->canvasModel().strokes().isEmpty());
    EXPECT_TRUE(store->pen()->outbox().isEmpty());
    EXPECT_FALSE(store->serverClock().nudgePending());
    // The offset describes the server's clock, not the game, so it outlives the game.
    EXPECT_EQ(store->serverClock().offsetMs(), 3000.0);
    // Well past the 7400 ms at which the cancelled nudge would have fired, and past the flush of
    // the stroke begun above.
    clock.advance(20s);
    EXPECT_EQ(nudges(), 0);
    EXPECT_TRUE(signaling.batches.isEmpty());
}

TEST_F(DrawingGameStoreTest, ReceivedStrokesDrawOnlyOnTheirOwnTurn)
{
    push(game(1, kSketchRoundA, DrawingGameDTO::Phase::Drawing, false));
    // Coordinates are x, y pairs on a grid of 4000 steps: 2000, 4000 gives (0.5, 1.0) and 1000,
    // 1000 gives (0.25, 0.25). The trailing 3 has no partner and is dropped. The capital "S" is
    // not a start, since letters are matched by case.
    const QList<DrawingStrokeOp> ops{{u"s"_s, 9, std::nullopt, std::nullopt, QList<qint64>{2000, 4000}},
                                     {u"p"_s, 9, std::nullopt, std::nullopt, QList<qint64>{1000, 1000, 3}},
                                     {u"p"_s, 77, std::nullopt, std::nullopt, QList<qint64>{1, 1}},
                                     {u"p"_s, 9, std::nullopt, std::nullopt, std::nullopt},
                                     {u"S"_s, 10, 2, 2, QList<qint64>{1, 1}}};
    // Each of these three pushes is wrong in just one respect: the turn, the round or the party.
    // One mismatch is enough to discard the batch.
    pushStrokes(ops, 2);
    pushStrokes(ops, 1, kSketchRoundB);
    pushStrokes(ops, 1, kSketchRoundA, kOtherSketchParty);
    EXPECT_TRUE(store->canvasModel().strokes().isEmpty());

    pushStrokes(ops);
    ASSERT_EQ(store->canvasModel().strokes().size(), 1);
    // Without c and w a stroke draws in colour 0 and width 1; unknown ids, empty lists and letters are skipped.
    EXPECT_EQ(store->canvasModel().strokes()[0], (CanvasStroke{9, 0, 1, {QPointF(0.5, 1.0), QPointF(0.25, 0.25)}}));

    // The first undo removes the only stroke, the second finds an empty canvas and does nothing,
    // and so does the clear.
    pushStrokes({{u"u"_s, {}, {}, {}, {}}, {u"u"_s, {}, {}, {}, {}}, {u"x"_s, {}, {}, {}, {}}});
    EXPECT_TRUE(store->canvasModel().strokes().isEmpty());
}

// ---- received strokes past their bounds -------------------------------------------------------------------

namespace {

//! A start ("s") or a continuation ("p") of stroke `id` with `points` points on the grid.
DrawingStrokeOp sketchOpOf(const char *letter, quint64 id, qsizetype points)
{
    QList<qint64> coded(points * 2);
    for (qsizetype i = 0; i < coded.size(); ++i) {
        // The remainder keeps each value between 0 and steps - 1, on the grid however long the
        // list gets. With zero points the list is empty, which suits an undo.
        coded[i] = i % StrokePointGrid::steps;
    }
    return DrawingStrokeOp{QString::fromLatin1(letter), id, std::nullopt, std::nullopt, std::move(coded)};
}

} // namespace

// Over-long input is cut down to the limits rather than refused: the part that fits is drawn and
// the rest is dropped.
TEST_F(DrawingGameStoreTest, AReceivedBoardKeepsToItsBoundsAndATurnStartsThemAgain)
{
    using L = ReceivedStrokeLimits;
    struct Row
    {
        const char *name;
        QList<DrawingStrokeOp> ops;
        qsizetype strokes;
        qsizetype points;
    };
    QList<DrawingStrokeOp> manyOps;
    for (quint64 id = 1; id <= quint64(L::kOpsPerTurn) + 5; ++id) {
        manyOps.append(sketchOpOf("s", id, 1));
    }
    // The 60 strokes must together hold at least kPointsPerBoard points for this row to reach the
    // board limit. If either constant changes, check that 60 * kPointsPerOp still does.
    QList<DrawingStrokeOp> fullBoard;
    for (quint64 id = 1; id <= 60; ++id) {
        fullBoard.append(sketchOpOf("s", id, L::kPointsPerOp));
    }
    const Row rows[] = {
        {"a start longer than an operation may be", {sketchOpOf("s", 1, L::kPointsPerOp + 900)}, 1, L::kPointsPerOp},
        {"a continuation as long",
         {sketchOpOf("s", 1, 10), sketchOpOf("p", 1, L::kPointsPerOp * 3)},
         1,
         10 + L::kPointsPerOp},
        {"more operations than a turn may hold", manyOps, L::kOpsPerTurn, L::kOpsPerTurn},
        {"more points than a board may hold", fullBoard, 60, L::kPointsPerBoard},
        {"what an undo takes away is room again",
         {sketchOpOf("s", 1, L::kPointsPerOp), sketchOpOf("u", 0, 0), sketchOpOf("s", 2, 5)},
         1,
         5},
    };
    qint64 turn = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is a turn of its own: a new turn starts the bounds again.
        push(game(++turn, kSketchRoundA, DrawingGameDTO::Phase::Drawing, false));
        pushStrokes(row.ops, turn);
        // The decoding passes run from the event loop, not from the virtual clock, so this waits
        // for the loop to work through the queue before the totals are compared.
        waitFor([&] {
            return store->canvasModel().pendingOps() == 0;
        });
        const DrawingCanvasModel &canvas = store->canvasModel();
        EXPECT_EQ(canvas.pendingOps(), 0);
        EXPECT_EQ(canvas.strokes().size(), row.strokes);
        EXPECT_EQ(canvas.pointCount(), row.points);
        // Recounts the points from the strokes themselves, because pointCount() on its own could
        // drift from what the canvas holds, for instance after an undo.
        qsizetype counted = 0;
        for (const auto &stroke : canvas.strokes()) {
            counted += stroke.points.size();
        }
        EXPECT_EQ(counted, row.points);
    }
}

// Checks both the final size of the board and that decoding gives control back to the event loop
// between passes.
TEST_F(DrawingGameStoreTest, AMillionPointStrokeLeavesTheBoardBoundedAndTheEventLoopAnswering)
{
    using L = ReceivedStrokeLimits;
    push(game(1, kSketchRoundA, DrawingGameDTO::Phase::Drawing, false));
    // A hostile server's stroke: a million points in one operation, then the same again split into the largest
    // operations a frame may carry.
    QList<DrawingStrokeOp> flood{sketchOpOf("s", 1, 1'000'000)};
    for (quint64 id = 2; id < 250; ++id) {
        flood.append(sketchOpOf("s", id, L::kPointsPerOp));
    }
    QSignalSpy changes(&store->canvasModel(), &DrawingCanvasModel::strokesChanged);
    pushStrokes(flood);
    // The first pass decoded a bounded batch and handed the window back; an event posted now is answered before
    // the batch is through.
    const DrawingCanvasModel &canvas = store->canvasModel();
    // Read before the event loop has run again, so this sees the first pass only. The extra
    // kPointsPerOp allows a pass to overshoot its budget by one operation.
    EXPECT_LE(canvas.pointCount(), L::kPointsPerPass + L::kPointsPerOp);
    EXPECT_GT(canvas.pendingOps(), 0);
    // Starts without a value so that "the event never ran" can be told apart from "it ran when
    // nothing was pending".
    std::optional<qsizetype> pendingWhenAnswered;
    // Queued, so it runs when the event loop reaches it. Were the remaining operations decoded in
    // one go ahead of it, it would see zero pending.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            pendingWhenAnswered = canvas.pendingOps();
        },
        Qt::QueuedConnection);
    waitFor([&] {
        return canvas.pendingOps() == 0;
    });
    ASSERT_TRUE(pendingWhenAnswered.has_value());
    EXPECT_GT(*pendingWhenAnswered, 0);
    EXPECT_EQ(canvas.pendingOps(), 0);
    // The million-point stroke was cut to what a single operation may hold.
    EXPECT_EQ(canvas.strokes().first().points.size(), L::kPointsPerOp);
    EXPECT_EQ(canvas.pointCount(), L::kPointsPerBoard);
    EXPECT_GT(changes.count(), 1); // one per pass, so the board shows the batch as it lands

    // A new turn drops what the old one still had waiting.
    pushStrokes(flood);
    push(game(2, kSketchRoundA, DrawingGameDTO::Phase::Drawing, false));
    // There is no waitFor here: the pending operations must be gone as soon as the new state has
    // been taken in, or strokes of the old turn could land on the new canvas.
    EXPECT_EQ(canvas.pendingOps(), 0);
    EXPECT_EQ(canvas.pointCount(), 0);
}

// Unlike strokes, which are trimmed, a state with too many rows is dropped as a whole. The limits
// are inclusive: one row above is refused, exactly the limit is accepted.
TEST_F(DrawingGameStoreTest, AStateWithMoreRowsThanAPartyHoldsIsRefused)
{
    using L = GameStateLimits;
    push(game());
    struct Row
    {
        const char *name;
        std::function<void(DrawingGameDTO &)> crowd;
    };
    const Row rows[] = {
        {"players",
         [](DrawingGameDTO &g) {
             g.players.resize(L::kMembers + 1);
         }},
        {"feed rows",
         [](DrawingGameDTO &g) {
             g.feed.resize(L::kFeedRows + 1);
         }},
        {"word choices",
         [](DrawingGameDTO &g) {
             g.wordChoices = QList<QString>(L::kChoices + 1);
         }},
        {"awards",
         [](DrawingGameDTO &g) {
             // turnSummary is optional and has to be given a value before its awards can be
             // resized.
             g.turnSummary = DrawingGameDTO::TurnSummary{};
             g.turnSummary->awards.resize(L::kMembers + 1);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Uses turn 2 while the store holds turn 1, so a state accepted by mistake would be
        // visible in the comparison below.
        DrawingGameDTO refused = game(2);
        row.crowd(refused);
        push(refused);
        // The state is refused whole: the turn and its canvas stay.
        EXPECT_EQ(store->game(), game());
    }
    DrawingGameDTO full = game(2);
    full.players.resize(L::kMembers);
    full.feed.resize(L::kFeedRows);
    push(full);
    EXPECT_EQ(store->game(), full);
}

// ---- requests ------------------------------------------------------------------------------------------------

TEST_F(DrawingGameStoreTest, StartChooseAndEndShareOneBusyGateButGuessesDoNot)
{
    push(game(1, kSketchRoundA, DrawingGameDTO::Phase::Choosing));
    // Keeps requests unanswered until release(), so the choice is still in flight while the others
    // are tried.
    signaling.hold();
    detach(store->choose(7)); // outside the three choices: sent unchanged
    clock.advance(0ms);
    EXPECT_TRUE(store->busy());
    detach(store->start());
    detach(store->end());
    detach(store->guess(u"  a cat \n"_s));
    detach(store->guess(u" \n\t "_s));
    clock.advance(0ms);
    // start() and end() leave no record because the choice holds the gate. The brackets show that
    // the guess was trimmed to "a cat"; the guess made only of whitespace was not sent.
    EXPECT_EQ(signaling.calls,
              (QStringList{u"choose %1 7"_s.arg(sketchRoundText(kSketchRoundA)),
                           u"guess %1 [a cat]"_s.arg(sketchRoundText(kSketchRoundA))}));
    signaling.release();
    clock.advance(0ms);
    spin();
    EXPECT_FALSE(store->busy());

    // Without a game only start goes out.
    push(std::nullopt);
    signaling.calls.clear();
    // run() also checks that these calls complete, so a request without a game has to return
    // quietly rather than hang.
    run(store->choose(0));
    run(store->end());
    run(store->guess(u"dog"_s));
    run(store->start());
    EXPECT_EQ(signaling.calls, QStringList{u"start "_s + kSketchParty.description()});
}

TEST_F(DrawingGameStoreTest, FailuresBecomeOneSentence)
{
    const QString unreachable = u"Can't reach the party right now."_s;
    struct Row
    {
        const char *name;
        std::exception_ptr failure;
        QString expected;
    };
    // Only the server's own text is shown as it came; the other failures share one general
    // sentence.
    const Row rows[] = {
        {"server",
         std::make_exception_ptr(SignalingFailure::server(u"Sketch is already running"_s)),
         u"Sketch is already running"_s},
        {"timeout", std::make_exception_ptr(SignalingFailure::timeout()), unreachable},
        {"bad reply", std::make_exception_ptr(SignalingFailure::badReply()), unreachable},
        {"not connected", std::make_exception_ptr(SignalingFailure::notConnected()), unreachable},
    };
    push(game());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Affects a single request, so it is set again for the guess, while the end() further down
        // succeeds without a reset.
        signaling.failNext = row.failure;
        run(store->start());
        EXPECT_EQ(store->lastErrorSentence(), row.expected);
        // A failed request must open the gate again, otherwise no later start, choice or end could
        // go out.
        EXPECT_FALSE(store->busy());
        signaling.failNext = row.failure;
        run(store->guess(u"x"_s));
        EXPECT_EQ(store->lastErrorSentence(), row.expected);
        // An empty guess leaves the sentence; a request that succeeds clears it.
        run(store->guess(u"  "_s));
        EXPECT_EQ(store->lastErrorSentence(), row.expected);
        run(store->end());
        EXPECT_EQ(store->lastErrorSentence(), std::nullopt);
    }
}

// ---- the nudge -----------------------------------------------------------------------------------------------

TEST_F(DrawingGameStoreTest, NudgesOnceFourHundredMillisecondsAfterTheEventOnTheServerClock)
{
    struct Row
    {
        const char *name;
        qint64 serverAheadMs;
        qint64 eventInMs;
        //! When the nudge goes out, counted from the state's arrival.
        std::chrono::milliseconds expected;
    };
    // The wait is the time left on the server clock plus 400 ms. Events are set 1 ms later than
    // eventInMs, so 2000 gives 2000 + 1 + 400 = 2401 whatever the offset. For a past event the
    // time left counts as zero, not -2999, which leaves 400 ms.
    const Row rows[] = {
        {"event ahead, clocks agree", 0, 2000, 2401ms},
        {"event ahead, server 5 s ahead", 5000, 2000, 2401ms},
        {"event ahead, server 7 s behind", -7000, 1500, 1901ms},
        {"event already past", 0, -3000, 400ms},
    };
    quint64 event = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        signaling.calls.clear();
        auto g = game();
        g.serverNowMs = wallMs() + row.serverAheadMs;
        event = g.serverNowMs + row.eventInMs + 1;
        g.nextEventMs = event;
        push(g);
        // Stops 1 ms short of the due time and then takes the last step, so a nudge that is early
        // or late by a millisecond fails the row.
        clock.advance(row.expected - 1ms);
        EXPECT_EQ(nudges(), 0);
        clock.advance(1ms);
        EXPECT_EQ(signaling.calls, QStringList{u"nudge "_s + sketchRoundText(kSketchRoundA)});
        EXPECT_EQ(store->serverClock().lastNudgedEventMs(), event);
    }
    // After it fired, the same event schedules nothing.
    auto again = game();
    again.nextEventMs = event;
    push(again);
    EXPECT_FALSE(store->serverClock().nudgePending());
    clock.advance(30s);
    // The single call is the one left over from the last row.
    EXPECT_EQ(nudges(), 1);
}

TEST_F(DrawingGameStoreTest, ANudgeGoesOnlyForAPlayerAndTheSameRoundAndEvent)
{
    auto watcher = game();
    watcher.youArePlayer = false;
    watcher.nextEventMs = wallMs() + 1000;
    push(watcher);
    EXPECT_FALSE(store->serverClock().nudgePending());

    // Round or event changed between scheduling and firing: the pending nudge is replaced.
    auto first = game();
    first.nextEventMs = wallMs() + 1000;
    push(first);
    auto next = game(1, kSketchRoundB);
    next.nextEventMs = wallMs() + 5000;
    push(next);
    // The replaced nudge was due at 1400 ms and the new one is due at 5400 ms: nothing may go out
    // by 2 s, and just the second by 6 s.
    clock.advance(2s);
    EXPECT_EQ(nudges(), 0);
    clock.advance(4s);
    EXPECT_EQ(signaling.calls, QStringList{u"nudge "_s + sketchRoundText(kSketchRoundB)});

    // A failed nudge is neither shown nor repeated.
    signaling.calls.clear();
    signaling.failNext = std::make_exception_ptr(SignalingFailure::timeout());
    auto later = game(1, kSketchRoundB);
    later.nextEventMs = wallMs() + 100;
    // The nudge goes out, and fails, 500 ms after this push. The identical state pushed a second
    // later must not schedule another, as a failed event counts as nudged too.
    push(later);
    clock.advance(1s);
    push(later);
    clock.advance(5s);
    EXPECT_EQ(nudges(), 1);
    EXPECT_EQ(store->lastErrorSentence(), std::nullopt);
}

TEST_F(DrawingGameStoreTest, SecondsLeftCountsOnTheServerClockAndNeverBelowZero)
{
    auto g = game();
    g.serverNowMs = wallMs() + 2000;
    push(g);
    // The argument is a server time: 12000 ms minus the 2000 ms offset leaves 10 s. In the next
    // check the deadline is already 2 s past, which gives 0 rather than -2.
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(wallMs() + 12000), 10.0);
    EXPECT_DOUBLE_EQ(store->serverClock().secondsLeft(wallMs()), 0.0);
}

// ---- the pen and the outbox ----------------------------------------------------------------------------------

TEST_F(DrawingGameStoreTest, OnlyTheDrawerDrawsAndOnlyWhileDrawing)
{
    // The first state fails because the viewer is not the drawer, the other two because of their
    // phase. Undo and clear are refused like strokes, so nothing is queued.
    const DrawingGameDTO states[] = {game(1, kSketchRoundA, DrawingGameDTO::Phase::Drawing, false),
                                     game(1, kSketchRoundA, DrawingGameDTO::Phase::Choosing),
                                     game(1, kSketchRoundA, DrawingGameDTO::Phase::TurnEnd)};
    for (const auto &state : states) {
        push(state);
        store->pen()->beginStroke({0.5, 0.5});
        store->pen()->continueStroke({0.6, 0.6});
        store->pen()->undo();
        store->pen()->clear();
        EXPECT_FALSE(store->pen()->isStroking());
        EXPECT_TRUE(store->canvasModel().strokes().isEmpty());
        EXPECT_TRUE(store->pen()->outbox().isEmpty());
    }
    clock.advance(1s);
    EXPECT_TRUE(signaling.batches.isEmpty());
}

TEST_F(DrawingGameStoreTest, ThinsPointsCloserThanFourThousandthsToTheLastAcceptedOne)
{
    push(game());
    store->pen()->beginStroke({0.5, 0.5});
    store->pen()->continueStroke({0.5, 0.5}); // the same point
    store->pen()->continueStroke({0.502, 0.5}); // 0.002 away
    store->pen()->continueStroke({0.5039, 0.5}); // 0.0039 away from the first: still dropped
    store->pen()->continueStroke({0.504, 0.5}); // 0.004: kept
    store->pen()->continueStroke({0.5065, 0.5}); // 0.0025 from the last kept
    store->pen()->continueStroke({0.508, 0.5}); // 0.004 from the last kept
    ASSERT_EQ(store->canvasModel().strokes().size(), 1);
    // Distance is measured from the last kept point, not the last offered one, so a slow movement
    // still adds a point once it has covered 0.004 in total.
    EXPECT_EQ(store->canvasModel().strokes()[0].points, (QList<QPointF>{{0.5, 0.5}, {0.504, 0.5}, {0.508, 0.5}}));
    // Points that follow a start still waiting in the outbox are added to that start instead of
    // becoming operations of their own.
    EXPECT_EQ(store->pen()->outbox().size(), 1);
    // Multiplied by the 4000 grid steps, 0.504 becomes 2016 and 0.508 becomes 2032, so the
    // smallest kept distance is 16 steps.
    EXPECT_EQ(store->pen()->outbox()[0].p, (QList<qint64>{2000, 2000, 2016, 2000, 2032, 2000}));
}

TEST_F(DrawingGameStoreTest, BatchesAStrokeOfOneHundredFiftyPointsAsAStartOfTwoHundredTwoAndAContinuation)
{
    push(game());
    store->pen()->setSelectedColor(4);
    store->pen()->setSelectedWidth(2);
    store->pen()->beginStroke({0.0, 0.5});
    // Steps of 0.005 stay above the thinning distance, so the start and these 150 points are all
    // kept, 151 in total.
    for (int i = 1; i <= 150; ++i) {
        store->pen()->continueStroke({i * 0.005, 0.5});
    }
    clock.advance(89ms);
    EXPECT_TRUE(signaling.batches.isEmpty());
    clock.advance(1ms);
    ASSERT_EQ(signaling.batches.size(), 1);
    // A copy, because the second flush adds to batches while this one is still being read below.
    const auto batch = signaling.batches[0];
    EXPECT_EQ(batch.party, kSketchParty);
    EXPECT_EQ(batch.round, kSketchRoundA);
    EXPECT_EQ(batch.turn, 1);
    ASSERT_EQ(batch.ops.size(), 2);
    EXPECT_EQ(batch.ops[0].t, u"s"_s);
    EXPECT_EQ(batch.ops[0].c, 4);
    EXPECT_EQ(batch.ops[0].w, 2);
    // 202 numbers are 101 points, the start and 100 more. The remaining 50 points make the 100
    // numbers of the continuation, whose last point (0.75, 0.5) is coded as 3000, 2000.
    EXPECT_EQ(batch.ops[0].p->size(), 202);
    EXPECT_EQ(batch.ops[1].t, u"p"_s);
    EXPECT_EQ(batch.ops[1].id, batch.ops[0].id);
    EXPECT_EQ(batch.ops[1].c, std::nullopt);
    EXPECT_EQ(batch.ops[1].p->size(), 100);
    EXPECT_EQ(batch.ops[1].p->last(), 2000);
    EXPECT_EQ(batch.ops[1].p->at(98), 3000);

    // Points of a stroke whose start already went out begin a new continuation in the next batch.
    store->pen()->continueStroke({0.9, 0.9});
    clock.advance(90ms);
    ASSERT_EQ(signaling.batches.size(), 2);
    EXPECT_EQ(
        signaling.batches[1].ops,
        (QList<DrawingStrokeOp>{{u"p"_s, batch.ops[0].id, std::nullopt, std::nullopt, QList<qint64>{3600, 3600}}}));
}

TEST_F(DrawingGameStoreTest, UndoAndClearEndTheStrokeAndGoOutEvenOnAnEmptyCanvas)
{
    push(game());
    // Sent although there is nothing to undo, which is why the list of letters below starts with
    // "u".
    store->pen()->undo();
    store->pen()->beginStroke({0.1, 0.1});
    store->pen()->beginStroke({0.2, 0.2}); // a second start leaves the first stroke as it is
    store->pen()->continueStroke({0.3, 0.3});
    // Removes the second stroke and leaves the first on the canvas. Its queued start is not taken
    // back: both the start and the undo go out, in order.
    store->pen()->undo();
    EXPECT_FALSE(store->pen()->isStroking());
    store->pen()->continueStroke({0.4, 0.4}); // no stroke in progress any more
    ASSERT_EQ(store->canvasModel().strokes().size(), 1);
    EXPECT_EQ(store->canvasModel().strokes()[0].points, QList<QPointF>{QPointF(0.1, 0.1)});
    store->pen()->clear();
    store->pen()->endStroke(); // harmless without a stroke
    EXPECT_TRUE(store->canvasModel().strokes().isEmpty());
    clock.advance(90ms);
    QStringList letters;
    for (const auto &op : sentOps()) {
        letters.append(op.t);
    }
    EXPECT_EQ(letters, (QStringList{u"u"_s, u"s"_s, u"s"_s, u"u"_s, u"x"_s}));

    // A watcher replaying the same operations ends with the drawer's canvas.
    DrawingCanvasModel replay;
    replay.applyOps(sentOps());
    EXPECT_EQ(replay.strokes(), store->canvasModel().strokes());
}

TEST_F(DrawingGameStoreTest, AFlushCarriesTheRoundAndTurnOfItsMomentAndNeverGoesWithoutAGame)
{
    push(game());
    store->pen()->beginStroke({0.1, 0.1});
    // The phase leaves drawing on the same canvas: the queued start still goes out with this turn.
    push(game(1, kSketchRoundA, DrawingGameDTO::Phase::TurnEnd));
    // Ignored, since the phase is no longer drawing. The queued start therefore keeps its single
    // point, 0.1 * 4000 = 400 on both axes.
    store->pen()->continueStroke({0.5, 0.5});
    clock.advance(90ms);
    ASSERT_EQ(signaling.batches.size(), 1);
    EXPECT_EQ(signaling.batches[0].ops.size(), 1);
    EXPECT_EQ(signaling.batches[0].ops[0].p, (QList<qint64>{400, 400}));

    // Ending the observation sends what is queued at once rather than losing it.
    push(game(2));
    store->pen()->beginStroke({0.2, 0.2});
    observing.cancel();
    // The clock does not move by the 90 ms flush delay here, so a second batch can only come from
    // the cancellation itself.
    clock.advance(0ms);
    spin();
    ASSERT_EQ(signaling.batches.size(), 2);
    EXPECT_EQ(signaling.batches[1].turn, 2);
}
