/*
 * Drives a PartiesStore through scripted REST and signaling fakes on a virtual clock, and checks
 * what it publishes: the party list, the current party, socket readiness, rings, errors and ended
 * calls. A test queues the fakes' answers, starts an operation, lets the event loop run, then
 * compares state and call counts. To interleave events, it closes a fake's gate, waits until the
 * request is counted, changes the socket, a generation or the store, and reopens the gate. Steps
 * that no public call reaches go through stepsOf, and internal counters are read through peerOf.
 * Time moves only when a test advances the clock, so a timer has to be pending before the clock is
 * moved past it.
 */
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "support/Settle.h"
#include "FakePartiesPorts.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/Parties/PartyErrorText.h"
#include "Features/Parties/PartyListing.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "PartiesStoreTestPeer.h"
#include "Session/SystemCallReporting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::FakePartiesAPI;
using test::FakeSignaling;
using test::runTask;
using test::runUntil;
using test::spin;

// Stores a detached task's answer where the test can poll it. The optional stays empty until the
// task finishes, so "still running" differs from a false answer, and it also stays empty if the
// task throws. The shared pointer is taken by value so that the coroutine keeps the result alive
// even when a failed ASSERT has already left the test body.
QCoro::Task<void> keep(QCoro::Task<bool> task, std::shared_ptr<std::optional<bool>> out)
{
    *out = co_await task;
}

// The counterpart of keep() for tasks without a value.
QCoro::Task<void> markDone(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    // An exception from the task is rethrown here and skips the assignment, so a waiting runUntil
    // sees no completion.
    co_await task;
    *done = true;
}

// Holds the fakes, the store under test and what the store reported. Tests that need a live
// channel call startConnected(); the others call makeStore() themselves and then drive single
// operations without a background run.
class PartiesStoreTest : public ::testing::Test
{
protected:
    UserID viewer{QUuid::createUuid()};
    UserID friendB{QUuid::createUuid()};
    std::shared_ptr<FakePartiesAPI> api = std::make_shared<FakePartiesAPI>();
    FakeSignaling signaling;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // The bearer callback reads this at each call, so resetting it in the middle of a test signs
    // the store's user out.
    std::optional<QString> token = u"token"_s;
    // Parties the store reported as ended, in order. Comparing the whole list also catches a party
    // reported twice.
    QList<PartyID> ended;
    std::unique_ptr<PartiesStore> store;
    // Stops the bootstrap run. It belongs to the fixture so that TearDown can end the run however
    // the test finished.
    std::stop_source run;

    // Bootstrap, polling and resyncs may ask for the list without the test caring. The fallback
    // answers them with an empty list once no scripted answer is queued.
    void SetUp() override { api->listScript.fallback = [] { return QList<PartyDTO>{}; }; }
    // The order matters: the stop is requested first, the event loop then gets time to let the
    // detached coroutines unwind, and only then is the store they work on destroyed.
    void TearDown() override
    {
        run.request_stop();
        spin(20ms);
        store.reset();
    }

    // Builds the store without starting anything. Without signaling the store works over REST
    // alone; with a guest party it acts for that single party. Fakes and clock are shared with the
    // store, so a test can go on scripting them afterwards.
    void makeStore(bool withSignaling = true, std::optional<PartyID> guest = std::nullopt)
    {
        PartiesStore::Dependencies deps;
        deps.api = api;
        deps.signaling = withSignaling ? &signaling : nullptr;
        deps.viewerID = viewer;
        deps.guestParty = guest;
        deps.bearer = [this] {
            return token;
        };
        deps.clock = clock;
        deps.random = [] {
            return 0.5; // no jitter: retry waits are exact
        };
        store = std::make_unique<PartiesStore>(std::move(deps));
        // The handler captures the fixture, which outlives the store because TearDown resets the
        // store first.
        store->setSessionEndedHandler([this](PartyID party) {
            ended << party;
        });
    }

    //! A party of the viewer and friend B; live with the viewer seated when `seated`.
    PartyDTO party(bool live = true, bool seated = true, int activity = 100) const
    {
        // Fresh IDs make two calls produce two unrelated parties. A test that needs a later state
        // of the same party copies the first one and edits the copy.
        PartyDTO p;
        p.id = PartyID(QUuid::createUuid());
        p.creatorUserID = viewer;
        p.members = {{viewer, u"Ann"_s}, {friendB, u"Ben"_s}};
        p.lastActivityAt = instantFromUnixSeconds(activity);
        // The seated flag counts only for a live party: party(false) has no session at all, so
        // there is no seat to fill.
        if (live) {
            CallSessionDTO s;
            s.id = SessionID(QUuid::createUuid());
            s.partyID = p.id;
            if (seated) {
                s.participants = {ParticipantDTO{viewer, u"Ann"_s, instantFromUnixSeconds(1), false}};
            }
            p.liveSession = s;
        }
        return p;
    }

    //! Starts the store's run and brings the channel up on socket 1; waits until the first resync has applied.
    void startConnected()
    {
        makeStore();
        detach(store->bootstrap(run.get_token()));
        // The socket number is set before the connected event is queued, so that the store already
        // finds it when it handles the event.
        signaling.socket = 1;
        signaling.events.yield(SignalingEvent::connected());
        // Waiting for the acknowledgement as well as for the resync to end leaves a known start:
        // tests that count acknowledgements go on from 1. An ASSERT in a helper returns from the
        // helper only, not from the calling test.
        ASSERT_TRUE(runUntil([this] {
            return store->socket().isRealtime() && !peerOf(*store).isResyncRunning() && signaling.resyncAcks == 1;
        }));
    }

    //! Moves virtual time on in tenths of the hold, up to twice the hold, until the store has no current party:
    //! a held ending state is taken once its hold has run. False when the call is still there after that.
    bool holdUntilTheCallEnds()
    {
        // Twenty steps of a tenth make twice the hold. Events are handled between the steps so
        // that a continuation woken by one step can run, or arm its next timer, before time moves
        // again; one big jump could pass a timer that had not been armed yet.
        for (int step = 0; step < 20 && store->current(); ++step) {
            clock->advance(PartiesStore::kHangEndHold / 10);
            test::handleWaitingEvents();
        }
        return !store->current();
    }

    //! Joins `p` over REST with no channel, so that the socket does not carry it.
    void seatWithoutSocket(const PartyDTO &p)
    {
        // The answer is the party passed in, so callers hand over one in which the viewer is
        // seated. The closing check proves that the store adopted exactly this copy, which later
        // comparisons build on.
        api->joinScript.push(p);
        ASSERT_TRUE(runTask(store->join(p, std::nullopt)));
        ASSERT_EQ(store->current(), p);
    }
};

// No run is started here, so these are the values a view sees before the first list has arrived.
// The list is empty but the state is loading, which keeps "not known yet" apart from "no parties".
TEST_F(PartiesStoreTest, NewStoreIsEmptyAndLoading)
{
    makeStore();
    EXPECT_EQ(store->state(), PartiesStore::ListState::loading());
    EXPECT_FALSE(store->current());
    EXPECT_FALSE(store->socket().isRealtime());
    EXPECT_TRUE(store->parties().isEmpty());
    EXPECT_TRUE(store->outgoingRings().entries().isEmpty());
    EXPECT_FALSE(store->socket().mediaReadiness());
}

TEST_F(PartiesStoreTest, WithoutSignalingTheListIsPolledEveryFourSeconds)
{
    makeStore(false);
    detach(store->bootstrap(run.get_token()));
    // The pending timer is the wait for the next poll. Moving the clock before it is armed would
    // leave the later checks without a defined start.
    ASSERT_TRUE(runUntil([this] {
        return store->state() == PartiesStore::ListState::loaded() && clock->pendingTimers() == 1;
    }));
    EXPECT_EQ(api->calls.count(u"parties"_s), 1);
    // 3.9 s must not trigger a poll and the next 0.1 s must, which pins the interval at 4 s from
    // both sides.
    clock->advance(3900ms);
    spin(10ms);
    EXPECT_EQ(api->calls.count(u"parties"_s), 1);
    clock->advance(100ms);
    EXPECT_TRUE(runUntil([this] {
        return api->calls.count(u"parties"_s) == 2;
    }));
    EXPECT_FALSE(store->socket().isRealtime());
}

// Creating takes two steps: REST creates the party, then a join on the socket binds it. Readiness
// is published for the pair of party and number, here 1.
TEST_F(PartiesStoreTest, CreateBindsOnTheSocketAndPublishesReadiness)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, signaling.stateGeneration});
    // The spy has to exist before the create runs, or it would miss the notification. The check
    // below asks for at least one, since the number of intermediate changes is not fixed.
    QSignalSpy readiness(&store->socket(), &PartySocketBinding::mediaReadinessChanged);

    runTask(store->createParty(std::nullopt, {friendB}));

    EXPECT_EQ(store->current(), p);
    EXPECT_EQ(store->socket().mediaReadiness(), (MediaReadiness{p.id, 1}));
    EXPECT_EQ(store->socket().bound(), p.id);
    EXPECT_FALSE(store->actions().isStartingSession());
    EXPECT_EQ(store->parties().size(), 1);
    EXPECT_EQ(signaling.calls.count(u"join"_s), 1);
    EXPECT_GE(readiness.count(), 1);
}

// Follows a bound party through a lost connection. The binding and readiness go at once, but the
// current party comes back without the call ending, because the resync waits for a refresh that
// succeeds before it binds again.
TEST_F(PartiesStoreTest, ReconnectResynchronisesRetriesADroppedRefreshAndRebindsWithANewGeneration)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    runTask(store->createParty(std::nullopt, {friendB}));
    ASSERT_EQ(store->socket().mediaReadiness(), (MediaReadiness{p.id, 1}));

    // Clearing the socket before the event makes the fake agree with the disconnect the store is
    // about to handle.
    signaling.socket.reset();
    signaling.events.yield(SignalingEvent::disconnected());
    ASSERT_TRUE(runUntil([this] {
        return !store->socket().isRealtime();
    }));
    EXPECT_FALSE(store->socket().mediaReadiness());
    EXPECT_FALSE(store->socket().bound());

    const int listCalls = api->calls.count(u"parties"_s);
    // The first list request after the reconnect fails and the second succeeds, so a retry has to
    // happen before the party can be bound again.
    api->listScript.fail(APIFailure::transport(u"refused"_s));
    api->listScript.push({p});
    signaling.joinScript.push({p, 0});
    signaling.socket = 2;
    signaling.events.yield(SignalingEvent::connected());
    // One request has gone out and the rebind is still waiting. This is the window in which
    // readiness must not appear, although the new socket is already up.
    ASSERT_TRUE(runUntil([&] {
        return api->calls.count(u"parties"_s) == listCalls + 1 && peerOf(*store).hasPendingReconnectBind();
    }));
    spin(20ms);
    EXPECT_EQ(peerOf(*store).pendingQoSReconnectPartyID(), p.id);
    EXPECT_FALSE(store->socket().mediaReadiness()) << "no readiness before a refresh applied";

    // The first retry waits one second. After it the list has been asked for twice, the expected
    // readiness number has gone from 1 to 2, and the acknowledgements stand at 2: one from the
    // first connect, one from this resync.
    clock->advance(1s);
    ASSERT_TRUE(runUntil([this] {
        return store->socket().mediaReadiness().has_value();
    }));
    EXPECT_EQ(api->calls.count(u"parties"_s), listCalls + 2);
    EXPECT_EQ(store->socket().mediaReadiness(), (MediaReadiness{p.id, 2}));
    EXPECT_EQ(store->current(), p);
    EXPECT_EQ(signaling.resyncAcks, 2);
    EXPECT_FALSE(peerOf(*store).pendingQoSReconnectPartyID());
    EXPECT_TRUE(runUntil([this] {
        return !peerOf(*store).isResyncRunning();
    }));
}

// The list answer was requested before the push, so applying it would put the older copy back over
// the newer one. The refresh therefore reports false and leaves the pushed copy alone.
TEST_F(PartiesStoreTest, APushDuringARefreshDropsThatRefresh)
{
    makeStore();
    const PartyDTO older = party(false);
    PartyDTO pushed = older;
    pushed.name = u"Pushed"_s;
    api->listScript.push({older});
    // The closed gate holds the answer back after the request has been counted, which places the
    // push surely between request and answer.
    api->gate->open = false;
    auto result = std::make_shared<std::optional<bool>>();
    detach(keep(store->refresh(), result));
    ASSERT_TRUE(runUntil([this] {
        return api->calls.contains(u"parties"_s);
    }));

    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{pushed}));
    api->gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return result->has_value();
    }));

    EXPECT_FALSE(**result);
    EXPECT_EQ(store->parties(), QList<PartyDTO>{pushed});
    EXPECT_EQ(peerOf(*store).socketPushGeneration(), 1u);
    EXPECT_EQ(peerOf(*store).socketPartyPushGeneration(pushed.id), 1u);
    // A dropped refresh leaves no mark as the last one applied.
    EXPECT_FALSE(peerOf(*store).hasLastRefreshGeneration());
}

// The store compares the channel's own message count, not only the pushes it has handled.
// Otherwise a list could be applied although a newer state was already queued behind it.
TEST_F(PartiesStoreTest, AMessageCountedByTheChannelDuringARefreshDropsItToo)
{
    makeStore();
    api->listScript.push({party(false)});
    api->gate->open = false;
    auto result = std::make_shared<std::optional<bool>>();
    detach(keep(store->refresh(), result));
    ASSERT_TRUE(runUntil([this] {
        return api->calls.contains(u"parties"_s);
    }));
    signaling.stateGeneration += 1; // arrived on the socket, not yet handed to the store
    api->gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return result->has_value();
    }));
    EXPECT_FALSE(**result);
    // The held answer contained one party, so an empty list shows that it was discarded.
    EXPECT_TRUE(store->parties().isEmpty());
}

// A 409 with not_in_session means the seat is gone on the server. The store ends the call locally,
// reports it once and reads the list again before the heartbeat task finishes.
TEST_F(PartiesStoreTest, HeartbeatConflictExpiresTheSessionAndRefreshes)
{
    makeStore(false);
    const PartyDTO p = party();
    seatWithoutSocket(p);
    api->heartbeatScript.fail(APIFailure::status(409, u"not_in_session"_s));
    const int listCalls = api->calls.count(u"parties"_s);

    runTask(stepsOf(*store).sendHeartbeat());

    EXPECT_FALSE(store->current());
    EXPECT_EQ(ended, QList<PartyID>{p.id});
    EXPECT_EQ(api->calls.count(u"parties"_s), listCalls + 1);
    // Dropped by the server after an outage: the user is told, not just shown "Join Hang" again.
    EXPECT_EQ(store->actions().actionError(), u"You were disconnected too long and dropped out of the hang."_s);
}

// The answer to a heartbeat is a full party snapshot. With the viewer among the participants it
// replaces the current one; without, the call ends, with a different text from the one for a
// refused heartbeat.
TEST_F(PartiesStoreTest, HeartbeatAnswerReplacesTheSnapshotOrRemovesAnUnseatedViewer)
{
    makeStore(false);
    const PartyDTO p = party();
    seatWithoutSocket(p);
    PartyDTO renamed = p;
    renamed.name = u"Renamed"_s;
    api->heartbeatScript.push(renamed);
    runTask(stepsOf(*store).sendHeartbeat());
    EXPECT_EQ(store->current(), renamed);
    EXPECT_TRUE(ended.isEmpty());

    PartyDTO unseated = renamed;
    // The session itself stays live: it is the viewer's missing seat that ends the call, not a
    // missing session.
    unseated.liveSession->participants.clear();
    api->heartbeatScript.push(unseated);
    runTask(stepsOf(*store).sendHeartbeat());
    EXPECT_FALSE(store->current());
    EXPECT_EQ(ended, QList<PartyID>{p.id});
    EXPECT_EQ(store->actions().actionError(), u"You're no longer in the hang."_s);
}

// Both loops keep their own timer, yet one interval yields one heartbeat: 1 at the start, then 2,
// 3 and 4 after three intervals.
TEST_F(PartiesStoreTest, TwoHeartbeatLoopsSendOneHeartbeatPerIntervalAndTheSecondTakesOver)
{
    makeStore(false);
    const PartyDTO p = party();
    seatWithoutSocket(p);
    api->heartbeatScript.fallback = [p] {
        return p;
    };
    // The call session's loop and the in-call screen's, as during a hang.
    std::stop_source callLoop;
    std::stop_source screenLoop;
    detach(store->runHeartbeatLoop(PartiesStore::kHeartbeatInterval, callLoop.get_token()));
    detach(store->runHeartbeatLoop(PartiesStore::kHeartbeatInterval, screenLoop.get_token()));
    // Two pending timers show that both loops have reached their wait, so that the next advance
    // wakes both.
    ASSERT_TRUE(runUntil([this] {
        return api->calls.count(u"heartbeat"_s) == 1 && clock->pendingTimers() == 2;
    }));
    for (int interval = 1; interval <= 3; ++interval) {
        clock->advance(PartiesStore::kHeartbeatInterval);
        ASSERT_TRUE(runUntil([&] {
            return api->calls.count(u"heartbeat"_s) == 1 + interval && clock->pendingTimers() == 2;
        }));
        // runUntil returns as soon as the count is right. The extra event time would let a second
        // heartbeat from the other loop show up and fail the check.
        spin(10ms);
        EXPECT_EQ(api->calls.count(u"heartbeat"_s), 1 + interval);
    }
    callLoop.request_stop();
    // Only the screen's timer is left once the call's loop has stopped. The next interval must
    // bring the fifth heartbeat from that loop.
    ASSERT_TRUE(runUntil([this] {
        return clock->pendingTimers() == 1;
    }));
    clock->advance(PartiesStore::kHeartbeatInterval);
    EXPECT_TRUE(runUntil([this] {
        return api->calls.count(u"heartbeat"_s) == 5;
    })) << "the screen's loop carries on alone";
    screenLoop.request_stop();
    spin(10ms);
}

// The wait doubles from one second and is capped at 30 s, so the last two waits are equal. Each is
// checked from both sides: for the 2 s wait, nothing is sent after 1.99 s and one request goes out
// after 10 ms more.
TEST_F(PartiesStoreTest, AResyncWhoseRefreshesFailBacksOffUpToHalfAMinute)
{
    startConnected();
    api->listScript.fallback = []() -> QList<PartyDTO> {
        throw APIFailure::status(503);
    };
    const int before = api->calls.count(u"parties"_s);
    signaling.events.yield(SignalingEvent::resyncRequired());
    // The first request has failed and its wait is armed. The count from before the event is the
    // base, since the start-up has already asked for the list.
    ASSERT_TRUE(runUntil([&] {
        return api->calls.count(u"parties"_s) == before + 1 && clock->pendingTimers() > 0;
    }));
    int expected = before + 1;
    for (const auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
        SCOPED_TRACE(wait.count());
        clock->advance(wait - 10ms);
        spin(10ms);
        EXPECT_EQ(api->calls.count(u"parties"_s), expected);
        clock->advance(10ms);
        ++expected;
        ASSERT_TRUE(runUntil([&] {
            return api->calls.count(u"parties"_s) == expected;
        }));
    }
    // Once the server answers again, the resynchronisation completes.
    api->listScript.fallback = [] {
        return QList<PartyDTO>{};
    };
    // The next wait is again the capped one, so 30 s reach the attempt that now succeeds, and the
    // run ends instead of arming another wait.
    clock->advance(30s);
    ASSERT_TRUE(runUntil([this] {
        return !peerOf(*store).isResyncRunning();
    }));
}

// The first heartbeat goes out at once and the next only after the full interval: none at 1.9 s,
// one at 2 s. No bootstrap runs here, so the single pending timer is the loop's own.
TEST_F(PartiesStoreTest, HeartbeatLoopBeatsEveryTwoSecondsOnlyWhileTheSocketDoesNotCarryTheParty)
{
    makeStore(false);
    const PartyDTO p = party();
    seatWithoutSocket(p);
    api->heartbeatScript.fallback = [p] {
        return p;
    };
    std::stop_source loop;
    auto done = std::make_shared<bool>(false);
    detach(markDone(store->runHeartbeatLoop(PartiesStore::kHeartbeatInterval, loop.get_token()), done));
    ASSERT_TRUE(runUntil([this] {
        return api->calls.count(u"heartbeat"_s) == 1 && clock->pendingTimers() == 1;
    }));
    clock->advance(1900ms);
    spin(10ms);
    EXPECT_EQ(api->calls.count(u"heartbeat"_s), 1);
    clock->advance(100ms);
    ASSERT_TRUE(runUntil([this] {
        return api->calls.count(u"heartbeat"_s) == 2;
    }));
    // The loop is waiting on the clock at this point. The flag proves that a stop wakes it and
    // lets it return without the clock moving.
    loop.request_stop();
    ASSERT_TRUE(runUntil([&] {
        return *done;
    }));
}

// A join that finds no connection is repeated over REST, and the party is then bound with a second
// join on the socket. That gives two socket joins and one REST join, and no error is left for the
// user.
TEST_F(PartiesStoreTest, SignalingJoinWithoutConnectionFallsBackToRESTAndBinds)
{
    startConnected();
    const PartyDTO p = party();
    // Order in the script matters: the failure answers the join itself, the party answers the bind
    // that follows the REST join.
    signaling.joinScript.fail(SignalingFailure::notConnected());
    api->joinScript.push(p);
    signaling.joinScript.push({p, signaling.stateGeneration});

    EXPECT_TRUE(runTask(store->join(p, std::nullopt)));

    EXPECT_EQ(signaling.calls.count(u"join"_s), 2);
    EXPECT_EQ(api->calls.count(u"joinParty"_s), 1);
    EXPECT_EQ(store->current(), p);
    EXPECT_EQ(store->socket().mediaReadiness(), (MediaReadiness{p.id, 1}));
    EXPECT_FALSE(store->actions().actionError());
}

// The bind was sent on socket 1 and its answer comes when the socket is 2. The party stays current
// because REST created it, but an answer for the old socket says nothing about the new one, so no
// readiness is published.
TEST_F(PartiesStoreTest, BindOnASocketThatWasReplacedDuringTheJoinPublishesNoReadiness)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    signaling.gate->open = false;
    auto done = std::make_shared<bool>(false);
    detach(markDone(store->createParty(std::nullopt, {friendB}), done));
    ASSERT_TRUE(runUntil([this] {
        return signaling.calls.count(u"join"_s) == 1;
    }));
    signaling.socket = 2;
    signaling.gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return *done;
    }));
    EXPECT_EQ(store->current(), p);
    EXPECT_FALSE(store->socket().mediaReadiness());
    EXPECT_FALSE(store->socket().binding());
    EXPECT_EQ(signaling.calls.count(u"abandon"_s), 0) << "the store still wants the party";
}

// Shutdown while a plain join is in flight makes its answer too late: the task returns false,
// nothing becomes current, and the starting flag is cleared so that it does not block a later
// start. No abandon is sent in this case.
TEST_F(PartiesStoreTest, ALateJoinAnswerIsNotAdopted)
{
    startConnected();
    const PartyDTO p = party();
    signaling.gate->open = false;
    signaling.joinScript.push({p, 0});
    auto result = std::make_shared<std::optional<bool>>();
    detach(keep(store->join(p, std::nullopt), result));
    // The counted call shows that the join is under way and held at the gate. Shutting down
    // earlier would test a join that was never sent.
    ASSERT_TRUE(runUntil([this] {
        return signaling.calls.count(u"join"_s) == 1;
    }));
    store->shutdown(u"signout"_s);
    signaling.gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return result->has_value();
    }));
    EXPECT_FALSE(**result);
    EXPECT_FALSE(store->current());
    EXPECT_FALSE(store->actions().isStartingSession());
    EXPECT_FALSE(store->socket().mediaReadiness());
    EXPECT_EQ(signaling.calls.count(u"abandon"_s), 0);
}

// Here REST has already created the party and the bind is in flight at shutdown. When the bind
// then succeeds on the unchanged socket, the store gives it back with one abandon; otherwise the
// socket would go on carrying a party nobody wants.
TEST_F(PartiesStoreTest, ABindTheStoreNoLongerWantsIsAbandonedOnTheSameSocket)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    signaling.leaveScript.push(p);
    signaling.gate->open = false;
    auto done = std::make_shared<bool>(false);
    detach(markDone(store->createParty(std::nullopt, {friendB}), done));
    ASSERT_TRUE(runUntil([this] {
        return signaling.calls.count(u"join"_s) == 1;
    }));
    store->shutdown(u"signout"_s);
    signaling.gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return *done;
    }));
    EXPECT_EQ(signaling.calls.count(u"abandon"_s), 1);
    EXPECT_FALSE(store->socket().mediaReadiness());
    EXPECT_FALSE(store->socket().binding());
}

// The join itself succeeded, so it returns true and the socket counts as bound. Only the party
// copy in the answer is dropped, because its generation is older than the push handled meanwhile.
TEST_F(PartiesStoreTest, AJoinAnswerOvertakenByAPushKeepsThePushedCopy)
{
    startConnected();
    const PartyDTO p = party();
    PartyDTO pushed = p;
    pushed.name = u"Pushed"_s;
    signaling.gate->open = false;
    signaling.joinScript.push({p, signaling.stateGeneration});
    auto result = std::make_shared<std::optional<bool>>();
    detach(keep(store->join(p, std::nullopt), result));
    ASSERT_TRUE(runUntil([this] {
        return signaling.calls.count(u"join"_s) == 1;
    }));
    // The channel's count is raised by hand because the push is given straight to the store's step
    // instead of travelling through the fake's event stream.
    signaling.stateGeneration += 1;
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{pushed}));
    signaling.gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return result->has_value();
    }));
    EXPECT_TRUE(**result);
    EXPECT_EQ(store->current(), pushed);
    EXPECT_EQ(store->socket().mediaReadiness(), (MediaReadiness{p.id, 1}));
}

// Covers failures that do not fall back to REST. Signaling errors carry no HTTP status, so the
// last join status is empty for them, while the REST refusal leaves 403.
TEST_F(PartiesStoreTest, JoinFailuresShowTheirTextAndStatus)
{
    struct Case
    {
        std::exception_ptr error;
        QString text;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(SignalingFailure::server(u"party is full"_s)), u"party is full"_s, std::nullopt},
        {std::make_exception_ptr(SignalingFailure::badReply()),
         u"The server's answer couldn't be read. Try again in a moment."_s,
         std::nullopt},
    };
    startConnected();
    for (const Case &c : cases) {
        // The case already holds an exception pointer, so it goes straight into the script's
        // queue.
        signaling.joinScript.queue.emplace_back(c.error);
        EXPECT_FALSE(runTask(store->join(party(), std::nullopt)));
        EXPECT_EQ(store->actions().actionError(), c.text);
        EXPECT_EQ(store->actions().lastJoinStatus(), c.status);
        EXPECT_FALSE(store->actions().isStartingSession());
    }
    EXPECT_EQ(api->calls.count(u"joinParty"_s), 0) << "only connectivity errors fall back to REST";

    makeStore(false);
    api->joinScript.fail(APIFailure::status(403, u"forbidden"_s));
    EXPECT_FALSE(runTask(store->join(party(), std::nullopt)));
    EXPECT_EQ(store->actions().actionError(), u"You're not a member of that hang."_s);
    EXPECT_EQ(store->actions().lastJoinStatus(), 403);
    // The terminal status is reserved for guests. For a signed-in member, a 403 on one party does
    // not end the session.
    EXPECT_FALSE(store->actions().terminalSessionStatus()) << "not a guest";
}

// For a guest, a 410 on the heartbeat or a 403 on the refresh means the guest session itself is
// over, which is published as a terminal status and not only as an error text. The later status
// replaces the earlier one.
TEST_F(PartiesStoreTest, GuestSessionGoneEndsWithATerminalStatus)
{
    const PartyDTO p = party();
    makeStore(false, p.id);
    seatWithoutSocket(p);
    api->heartbeatScript.fail(APIFailure::status(410));
    runTask(stepsOf(*store).sendHeartbeat());
    EXPECT_EQ(store->actions().terminalSessionStatus(), 410);
    EXPECT_FALSE(store->current());
    EXPECT_EQ(ended, QList<PartyID>{p.id});

    // A guest's refresh takes its answer from the fetch script for one party, so the list request
    // count stays at zero to the end.
    api->fetchScript.fail(APIFailure::status(403));
    EXPECT_FALSE(runTask(store->refresh()));
    EXPECT_EQ(store->actions().terminalSessionStatus(), 403);
    EXPECT_EQ(store->state(), PartiesStore::ListState::failed(u"This guest session has expired or was revoked"_s));
    EXPECT_EQ(api->calls.count(u"parties"_s), 0) << "a guest fetches its one party";
}

// Only one start may be in flight. The second create and the join are refused before a request
// goes out, so the create count stays at 1 and the first create finishes undisturbed.
TEST_F(PartiesStoreTest, ASecondCreateWhileOneIsOpeningIsRefused)
{
    makeStore(false);
    const PartyDTO p = party();
    api->createScript.push(p);
    api->gate->open = false;
    auto done = std::make_shared<bool>(false);
    detach(markDone(store->createParty(std::nullopt, {friendB}), done));
    // No waiting is needed: the task runs up to its first suspension as soon as it is called, so
    // the flag is set by then.
    ASSERT_TRUE(store->actions().isStartingSession());

    runTask(store->createParty(u"Other"_s, {friendB}));
    EXPECT_EQ(store->actions().actionError(), u"Another party is already opening"_s);
    EXPECT_EQ(api->calls.count(u"createParty"_s), 1);
    EXPECT_FALSE(runTask(store->join(party(), std::nullopt))) << "a join is refused the same way";

    api->gate->open = true;
    ASSERT_TRUE(runUntil([&] {
        return *done;
    }));
    EXPECT_EQ(store->current(), p);
    // The refusal's text does not outlast the first create, whose success clears it.
    EXPECT_FALSE(store->actions().actionError());
    EXPECT_FALSE(store->actions().isStartingSession());
}

// Live parties come before idle ones whatever their activity: the live one at 5 stands ahead of
// the idle ones at 30 and 10. They are inserted in another order than expected, so the result
// cannot come from the order of insertion.
TEST_F(PartiesStoreTest, UpsertKeepsLivePartiesFirstThenLatestActivity)
{
    makeStore(false);
    const PartyDTO idleOld = party(false, false, 10);
    const PartyDTO idleNew = party(false, false, 30);
    const PartyDTO live = party(true, false, 5);
    runTask(stepsOf(*store).upsertParty(idleOld, false));
    runTask(stepsOf(*store).upsertParty(live, false));
    runTask(stepsOf(*store).upsertParty(idleNew, false));
    EXPECT_EQ(store->parties(), (QList<PartyDTO>{live, idleNew, idleOld}));
    EXPECT_EQ(store->state(), PartiesStore::ListState::loaded());

    // Same ID, newer activity: the entry is replaced, not added, and at 50 it moves ahead of the
    // idle party at 30.
    PartyDTO revived = idleOld;
    revived.lastActivityAt = instantFromUnixSeconds(50);
    runTask(stepsOf(*store).upsertParty(revived, false));
    EXPECT_EQ(store->parties(), (QList<PartyDTO>{live, revived, idleNew}));
    EXPECT_EQ(PartyListing::live(store->parties()), QList<PartyDTO>{live});
    EXPECT_EQ(PartyListing::idle(store->parties()), (QList<PartyDTO>{revived, idleNew}));
}

// The server sends the idle party before the live one. Sorting as for an upsert would turn them
// round, so the unchanged order proves that a refresh takes the list as it comes.
TEST_F(PartiesStoreTest, RefreshKeepsServerOrderAndReconcilesTheCurrentParty)
{
    makeStore(false);
    const PartyDTO a = party(false, false, 10);
    const PartyDTO b = party(true, true, 5);
    seatWithoutSocket(b);
    api->listScript.push({a, b});
    EXPECT_TRUE(runTask(store->refresh()));
    EXPECT_EQ(store->parties(), (QList<PartyDTO>{a, b})) << "refresh does not sort";
    EXPECT_EQ(store->current(), b);

    // A successful list without the current party counts as the end of the call. There is no hold
    // here as there is for pushed states.
    api->listScript.push({a});
    EXPECT_TRUE(runTask(store->refresh()));
    EXPECT_FALSE(store->current()) << "a party no longer listed has ended";
    EXPECT_EQ(ended, QList<PartyID>{b.id});
}

// With nothing to show, the failure becomes the list's state. Once a party is loaded, a failed
// refresh leaves both the list and the loaded state alone, so a passing error does not blank the
// view.
TEST_F(PartiesStoreTest, RefreshFailureShowsTextOnlyWithAnEmptyList)
{
    makeStore(false);
    api->listScript.fail(APIFailure::transport(u"refused"_s));
    EXPECT_FALSE(runTask(store->refresh()));
    EXPECT_EQ(store->state(), PartiesStore::ListState::failed(u"Can't reach the server. Check your connection."_s));

    api->listScript.push({party(false)});
    EXPECT_TRUE(runTask(store->refresh()));
    api->listScript.fail(APIFailure::status(500));
    EXPECT_FALSE(runTask(store->refresh()));
    EXPECT_EQ(store->state(), PartiesStore::ListState::loaded());
    EXPECT_EQ(store->parties().size(), 1);
}

// Three requests that arrive during a run set one flag, and one further run serves them together.
// Running once more is needed because the held list may be older than the requests.
TEST_F(PartiesStoreTest, ResyncRequestsDuringARunFoldIntoOneFollowUp)
{
    startConnected();
    api->gate->open = false;
    signaling.events.yield(SignalingEvent::resyncRequired());
    // The third list request belongs to this resync and waits at the closed gate, which keeps the
    // run open while further requests arrive.
    ASSERT_TRUE(runUntil([this] {
        return peerOf(*store).isResyncRunning() && api->calls.count(u"parties"_s) == 3;
    }));
    const int generation = peerOf(*store).resyncGeneration();
    for (int i = 0; i < 3; ++i) {
        signaling.events.yield(SignalingEvent::resyncRequired());
    }
    ASSERT_TRUE(runUntil([this] {
        return peerOf(*store).resyncFollowUpNeeded();
    }));
    EXPECT_EQ(peerOf(*store).resyncGeneration(), generation);
    api->gate->open = true;
    // Three acknowledgements in total: the one from startConnected, the held run and its single
    // follow-up.
    ASSERT_TRUE(runUntil([this] {
        return !peerOf(*store).isResyncRunning() && signaling.resyncAcks == 3;
    }));
    EXPECT_EQ(peerOf(*store).resyncGeneration(), generation + 1) << "exactly one follow-up ran";
    EXPECT_FALSE(peerOf(*store).resyncFollowUpNeeded());
}

// Both pushes are counted for the party at once, while the one that unseats the viewer takes
// effect only after the hold. Until then the current party remains the last state that had the
// viewer seated.
TEST_F(PartiesStoreTest, PartyStatePushesCountPerPartyAndRemoveAnUnseatedCurrentParty)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    runTask(store->createParty(std::nullopt, {friendB}));

    PartyDTO still = p;
    still.name = u"Still"_s;
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{still}));
    EXPECT_EQ(store->current(), still);
    PartyDTO gone = still;
    gone.liveSession->participants.clear();
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{gone}));
    EXPECT_EQ(peerOf(*store).socketPartyPushGeneration(p.id), 2u);
    // The ending state is taken once it has stood a moment.
    EXPECT_EQ(store->current(), still);
    EXPECT_TRUE(holdUntilTheCallEnds());
    EXPECT_FALSE(store->current());
    EXPECT_FALSE(store->socket().mediaReadiness());
    // The party is also marked invalid on the channel, so that the socket side does not outlive
    // the ended call.
    EXPECT_TRUE(signaling.invalidated.contains(p.id));
    EXPECT_EQ(ended, QList<PartyID>{p.id});
}

// A server whose state of the party goes and comes back many times a second must not end the user's call; a state
// that ends it and stands ends it.
TEST_F(PartiesStoreTest, AFlappingPartyStateKeepsTheCallAndOneThatStandsEndsIt)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    runTask(store->createParty(std::nullopt, {friendB}));
    ASSERT_EQ(store->current(), p);

    PartyDTO gone = p;
    gone.liveSession->participants.clear();
    // One hundred pushes 10 ms apart make one second of virtual time. Even steps unseat the viewer
    // and odd ones seat him again, so the last one, step 99, leaves the seated state in place.
    for (int flap = 0; flap < 100; ++flap) {
        runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{flap % 2 ? p : gone}));
        clock->advance(std::chrono::milliseconds(10));
        test::handleWaitingEvents();
    }
    // Twice the hold without another push: an ending state left over from the flapping would be
    // taken here, so the call surviving shows that a seated state cancels the hold.
    clock->advance(PartiesStore::kHangEndHold * 2);
    test::handleWaitingEvents();
    EXPECT_EQ(store->current(), p);
    EXPECT_TRUE(ended.isEmpty());

    // Now the ending state stands. After half the hold the call is still there, and the remaining
    // time ends it with a single report.
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{gone}));
    test::handleWaitingEvents();
    clock->advance(PartiesStore::kHangEndHold / 2);
    test::handleWaitingEvents();
    EXPECT_EQ(store->current(), p); // not yet
    EXPECT_TRUE(holdUntilTheCallEnds());
    EXPECT_EQ(ended, QList<PartyID>{p.id});
}

// Rings belong to a session, not just to a party. Entries are taken over only when the session
// named is the party's live one; a state with no session and no entries clears both the entries
// and the remembered session.
TEST_F(PartiesStoreTest, RingStateForAnotherSessionIsIgnoredAndEmptyStateRemovesEntries)
{
    makeStore();
    const PartyDTO p = party();
    runTask(stepsOf(*store).upsertParty(p, false));
    RingEntryDTO entry(friendB, u"Ben"_s, u"ringing"_s, QUuid::createUuid(), 1, instantFromUnixSeconds(9));
    // A random session ID stands for a hang that is no longer the live one.
    RingStateDTO stale{p.id, SessionID(QUuid::createUuid()), {entry}, std::nullopt};
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{stale}));
    EXPECT_TRUE(store->outgoingRings().entries().isEmpty());

    RingStateDTO live{p.id, p.liveSession->id, {entry}, std::nullopt};
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{live}));
    EXPECT_EQ(store->outgoingRings().entries().value(p.id), QList<RingEntryDTO>{entry});

    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{RingStateDTO{p.id, std::nullopt, {}, std::nullopt}}));
    EXPECT_TRUE(store->outgoingRings().entries().isEmpty());
    EXPECT_TRUE(peerOf(*store).ringStateSessions().isEmpty());
}

// The list still shows a live session while the ring state names none, so the list must be out of
// date. The contradiction triggers one refresh; once both agree, the same ring state triggers
// nothing.
TEST_F(PartiesStoreTest, AListedHangWhoseRingStateNamesNoSessionIsReadAgain)
{
    makeStore();
    const PartyDTO p = party(true, false);
    api->listScript.push({p});
    ASSERT_TRUE(runTask(store->refresh()));
    ASSERT_TRUE(store->parties().first().liveSession);
    ASSERT_FALSE(store->current());

    // The hang ended elsewhere: the ring state every member hears names no session; the list is read again.
    PartyDTO ended = p;
    ended.liveSession.reset();
    api->listScript.push({ended});
    const qsizetype reads = api->calls.count(u"parties"_s);
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{RingStateDTO{p.id, std::nullopt, {}, std::nullopt}}));
    // The refresh runs on after the event step has returned, so the test waits for its effect
    // instead of checking at once.
    ASSERT_TRUE(runUntil([&] {
        return !store->parties().first().liveSession;
    }));
    EXPECT_EQ(api->calls.count(u"parties"_s), reads + 1);

    // A ring state that agrees with the list reads nothing.
    runTask(stepsOf(*store).handleSignalingEvent(SignalingEvent{RingStateDTO{p.id, std::nullopt, {}, std::nullopt}}));
    spin(10ms);
    EXPECT_EQ(api->calls.count(u"parties"_s), reads + 1);
}

// A timeout on the socket leaves open whether the leave arrived, so the store repeats it over
// REST. The answer, now without a session, replaces the list entry, and the end is reported once.
TEST_F(PartiesStoreTest, LeaveOverTheSocketFallsBackToRESTOnConnectivityLoss)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    runTask(store->createParty(std::nullopt, {friendB}));
    PartyDTO after = p;
    after.liveSession.reset();
    signaling.leaveScript.fail(SignalingFailure::timeout());
    api->leaveScript.push(after);

    EXPECT_TRUE(runTask(store->leave(false)));
    EXPECT_EQ(api->calls.count(u"leaveParty"_s), 1);
    EXPECT_FALSE(store->current());
    EXPECT_FALSE(store->actions().isLeaving());
    EXPECT_EQ(store->parties(), QList<PartyDTO>{after});
    EXPECT_EQ(ended, QList<PartyID>{p.id});
}

// A refusal is an answer from the server, unlike a timeout, so asking again over REST would be
// pointless. The party stays current, the server's text is shown and the leaving flag is cleared
// for another try.
TEST_F(PartiesStoreTest, LeaveRefusedOverTheSocketKeepsThePartyWithoutREST)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    runTask(store->createParty(std::nullopt, {friendB}));
    signaling.leaveScript.fail(SignalingFailure::server(u"leave refused"_s));

    EXPECT_FALSE(runTask(store->leave(false)));
    EXPECT_EQ(api->calls.count(u"leaveParty"_s), 0) << "only connectivity errors fall back to REST";
    EXPECT_EQ(store->current(), p);
    EXPECT_EQ(store->actions().actionError(), u"leave refused"_s);
    EXPECT_FALSE(store->actions().isLeaving());
    EXPECT_TRUE(ended.isEmpty());
}

// The server has not confirmed the leave, so the store keeps the call instead of pretending that
// it ended.
TEST_F(PartiesStoreTest, FailedLeaveKeepsThePartyAndShowsWhy)
{
    makeStore(false);
    const PartyDTO p = party();
    seatWithoutSocket(p);
    api->leaveScript.fail(APIFailure::status(500));
    EXPECT_FALSE(runTask(store->leave(false)));
    EXPECT_EQ(store->current(), p);
    EXPECT_EQ(store->actions().actionError(), u"The server ran into a problem. Try again in a moment."_s);
    EXPECT_FALSE(store->actions().isLeaving());

    // Joining another party needs the leave first: its failure stops the join.
    api->leaveScript.fail(APIFailure::transport(u"down"_s));
    EXPECT_FALSE(runTask(store->join(party(), std::nullopt)));
    EXPECT_EQ(store->actions().actionError(), u"Can't reach the server. Check your connection."_s);
    // The one counted join is the one that seated the viewer at the start. The second party was
    // never asked for.
    EXPECT_EQ(api->calls.count(u"joinParty"_s), 1);
}

// Choosing a party compares its members with the friends asked for, the viewer not counted. Naming
// friend B twice makes no difference, and the live party wins over the idle one in spite of its
// lower activity.
TEST_F(PartiesStoreTest, StartPartyJoinsAMatchingPartyAndCreatesOtherwise)
{
    makeStore(false);
    const PartyDTO idle = party(false, false, 50);
    const PartyDTO live = party(true, false, 10);
    api->listScript.push({idle, live});
    ASSERT_TRUE(runTask(store->refresh()));
    EXPECT_EQ(PartyListing::partyToJoin(store->parties(), {friendB, friendB}, std::nullopt, viewer), live)
        << "a live one first";
    EXPECT_EQ(PartyListing::partyToJoin(store->parties(), {friendB}, idle.id, viewer), idle)
        << "the preferred one when its crew matches";

    PartyDTO seated = live;
    seated.liveSession->participants = {ParticipantDTO{viewer, u"Ann"_s, instantFromUnixSeconds(1), false}};
    // The list's copy has no seat for the viewer, so the join has to answer with one that does;
    // that copy becomes the current party.
    api->joinScript.push(seated);
    runTask(store->startParty({friendB}, std::nullopt));
    EXPECT_EQ(api->calls.count(u"joinParty"_s), 1);
    EXPECT_EQ(store->current(), seated);

    const UserID stranger(QUuid::createUuid());
    PartyDTO created = party();
    created.members = {{viewer, u"Ann"_s}, {stranger, u"Cy"_s}};
    api->createScript.push(created);
    // Opening the new party means leaving the current one, which is why the live party turns up
    // among the ended ones.
    runTask(store->startParty({stranger}, idle.id));
    EXPECT_EQ(api->calls.count(u"createParty"_s), 1) << "the preferred party has other members";
    EXPECT_EQ(ended, QList<PartyID>{live.id});
    EXPECT_EQ(store->current(), created);
}

// The party starts without Ben, so his name on the ring entry can only come from the members in
// the answer. The entry appears without a ring state from the server.
TEST_F(PartiesStoreTest, AddMemberAdoptsTheAnswerAndShowsTheFriendRinging)
{
    makeStore(false);
    PartyDTO p = party();
    p.members = {{viewer, u"Ann"_s}};
    seatWithoutSocket(p);
    PartyDTO grown = p;
    grown.members.append({friendB, u"Ben"_s});
    api->addScript.push(grown);

    runTask(store->addMember(friendB));
    EXPECT_EQ(store->current(), grown);
    ASSERT_EQ(store->outgoingRings().entries().value(p.id).size(), 1);
    const RingEntryDTO entry = store->outgoingRings().entries().value(p.id).first();
    EXPECT_EQ(entry.userID, friendB);
    EXPECT_EQ(entry.displayName, u"Ben"_s);
    EXPECT_TRUE(entry.isRinging());

    // The code has no sentence of its own and neither has a 404, so the general text is shown
    // instead of the code.
    api->addScript.fail(APIFailure::status(404, u"no_such_user"_s));
    runTask(store->addMember(UserID(QUuid::createUuid())));
    EXPECT_EQ(store->actions().actionError(), u"Something went wrong. Try again."_s);
}

// An invite needs a party to belong to: without a current one the result is empty even though
// nothing failed.
TEST_F(PartiesStoreTest, InvitesAreMintedForTheCurrentPartyOnly)
{
    makeStore(false);
    EXPECT_FALSE(runTask(store->mintInvite(u"Cy"_s, std::nullopt)));
    const PartyDTO p = party();
    seatWithoutSocket(p);
    InviteDTO invite;
    invite.token = u"abc"_s;
    api->inviteScript.push(invite);
    const auto minted = runTask(store->mintInvite(u"Cy"_s, std::nullopt));
    ASSERT_TRUE(minted);
    EXPECT_EQ(minted->token, u"abc"_s);

    store->outgoingRings().requestInviteSheet();
    const QUuid first = *store->outgoingRings().inviteSheetRequestID();
    store->outgoingRings().requestInviteSheet();
    // A request is cleared by its ID. Clearing the first after a second was made changes nothing,
    // so a sheet that closes late cannot swallow a newer request.
    store->outgoingRings().clearInviteSheetRequest(first);
    EXPECT_TRUE(store->outgoingRings().inviteSheetRequestID()) << "a newer request survives";
}

// Shutdown of a bound call clears the current party, the realtime state and readiness together,
// raises the session generation by one and still reports the party as ended.
TEST_F(PartiesStoreTest, ShutdownDropsEverythingInFlight)
{
    startConnected();
    const PartyDTO p = party();
    api->createScript.push(p);
    signaling.joinScript.push({p, 0});
    runTask(store->createParty(std::nullopt, {friendB}));
    const int generation = peerOf(*store).sessionGeneration();

    store->shutdown(u"signout"_s);
    EXPECT_FALSE(store->current());
    EXPECT_FALSE(store->socket().isRealtime());
    EXPECT_FALSE(store->socket().mediaReadiness());
    EXPECT_EQ(peerOf(*store).sessionGeneration(), generation + 1);
    EXPECT_EQ(ended, QList<PartyID>{p.id});
}

// Setting a value equal to the present one emits no signal, which spares views needless updates.
TEST_F(PartiesStoreTest, EqualAssignmentsDoNotNotify)
{
    makeStore(false);
    QSignalSpy errors(&store->actions(), &PartyActionState::actionErrorChanged);
    store->actions().setActionError(u"x"_s);
    store->actions().setActionError(u"x"_s);
    EXPECT_EQ(errors.count(), 1);

    QSignalSpy parties(store.get(), &PartiesStore::partiesChanged);
    const PartyDTO p = party(false);
    api->listScript.push({p});
    // The same party is queued twice on purpose. With one answer only, the second refresh would
    // get the empty fallback list, which is a real change.
    api->listScript.push({p});
    runTask(store->refresh());
    runTask(store->refresh());
    EXPECT_EQ(parties.count(), 1);
}

// The handler runs from the event loop, after the operation that caused it, so it never sees the
// store half changed. Two changes give two runs: they are postponed but not merged.
TEST_F(PartiesStoreTest, CallStateHandlerRunsLaterOncePerChange)
{
    makeStore(false);
    int runs = 0;
    store->setCallStateChangedHandler([&runs] {
        ++runs;
    });
    stepsOf(*store).dropRealtime();
    stepsOf(*store).dropRealtime();
    EXPECT_EQ(runs, 0) << "never inside the operation";
    spin(10ms);
    EXPECT_EQ(runs, 2);
}

// Fixes the texts users see and which errors count as lost connectivity. That second question
// decides whether a join or leave is repeated over REST.
TEST_F(PartiesStoreTest, DescribesErrorsForTheUser)
{
    // The argument is taken by value with its concrete type, since make_exception_ptr stores the
    // static type and the description depends on it.
    const auto text = [](auto error) {
        return PartyErrorText::describeError(std::make_exception_ptr(error));
    };
    EXPECT_EQ(text(APIFailure::transport(u"x"_s)), u"Can't reach the server. Check your connection."_s);
    EXPECT_EQ(text(APIFailure::decoding(u"x"_s)), u"The server's answer couldn't be read. Try again in a moment."_s);
    // A refusal is a sentence of ours, never the back end's code: by the code where people meet it, else by status.
    const struct
    {
        int status;
        std::optional<QString> code;
        QString text;
    } refusals[] = {
        {403, u"not_a_friend"_s, u"You can only hang out with friends. Add them as a friend first."_s},
        {404, u"party_not_found"_s, u"That hang doesn't exist anymore."_s},
        {410, u"party_gone"_s, u"That hang has ended."_s},
        {409, u"stale_ring"_s, u"That ring has already ended."_s},
        {401, u"token_expired"_s, u"Your session has expired. Sign in again."_s},
        {401, std::nullopt, u"Your session has expired. Sign in again."_s},
        {429, u"slow_down"_s, u"Too many tries. Wait a moment and try again."_s},
        {500, std::nullopt, u"The server ran into a problem. Try again in a moment."_s},
        {503, u"boom"_s, u"The server ran into a problem. Try again in a moment."_s},
        {400, u"invalid_request"_s, u"Something went wrong. Try again."_s},
        {409, std::nullopt, u"Something went wrong. Try again."_s},
    };
    // The same status can give different texts: 409 with stale_ring has its own sentence, 409
    // without a code gets the general one. The status and code are added to the output so that a
    // failing row can be found.
    for (const auto &r : refusals) {
        EXPECT_EQ(text(APIFailure::status(r.status, r.code)), r.text)
            << r.status << " " << r.code.value_or(u"-"_s).toStdString();
    }
    EXPECT_EQ(text(SignalingFailure::notConnected()), u"Reconnecting…"_s);
    EXPECT_EQ(text(SignalingFailure::timeout()), u"Server didn't answer in time"_s);
    EXPECT_EQ(text(SignalingFailure::server(u"nope"_s)), u"nope"_s);

    const auto connectivity = [](auto error) {
        return PartyErrorText::isConnectivityError(std::make_exception_ptr(error));
    };
    // A lost or missing socket and a timeout count. An unreadable reply and a cancellation do not,
    // and neither does a REST transport failure, for which REST would be no way out.
    EXPECT_TRUE(connectivity(SignalingFailure::notConnected()));
    EXPECT_TRUE(connectivity(SignalingFailure::timeout()));
    EXPECT_FALSE(connectivity(SignalingFailure::badReply()));
    EXPECT_FALSE(connectivity(CancelledError()));
    EXPECT_FALSE(connectivity(APIFailure::transport(u"x"_s)));
    EXPECT_TRUE(connectivity(SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost, u"lost"_s)));
    EXPECT_FALSE(connectivity(SignalingSocketError(SignalingSocketError::Code::Cancelled, u"c"_s)));
}

// The entry is shown before anything is sent, and sending waits for the socket to carry the party,
// for about 4 s at most. With the party seated over REST only, that wait runs its full length.
TEST_F(PartiesStoreTest, RingingAMemberShowsAnEntryAtOnceAndSendsOnceTheSocketCarriesThePartyOrTheWaitEnds)
{
    makeStore();
    const PartyDTO p = party();
    seatWithoutSocket(p);
    const UserID stranger(QUuid::createUuid());

    // Nobody bound the socket: the ring goes out at the first check past 4 s.
    auto ringing = store->outgoingRings().ringMember(stranger);
    ASSERT_EQ(store->outgoingRings().currentEntries().size(), 1);
    const RingEntryDTO shown = store->outgoingRings().currentEntries().first();
    EXPECT_EQ(shown.displayName, u"Friend"_s) << "not in the member list";
    EXPECT_EQ(shown.state, u"ringing"_s);
    EXPECT_EQ(shown.generation, 1);
    // The expiry has millisecond precision, so the clock's time is cut to milliseconds before the
    // 30 s are added.
    EXPECT_EQ(shown.expiresAt, std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow()) + 30s);
    // 3.9 s send nothing; 200 ms more pass the 4 s limit and the ring goes out even without a
    // binding.
    clock->advance(3900ms);
    EXPECT_FALSE(signaling.calls.contains(u"ringMember"_s));
    clock->advance(200ms);
    runTask(std::move(ringing));
    EXPECT_EQ(signaling.calls.count(u"ringMember"_s), 1);
    EXPECT_FALSE(store->actions().actionError());

    // Ringing the same member again replaces the entry in place; a failed send takes exactly it away again.
    signaling.ringFailures = {std::make_exception_ptr(SignalingFailure::server(u"not a member"_s))};
    auto again = store->outgoingRings().ringMember(stranger);
    ASSERT_EQ(store->outgoingRings().currentEntries().size(), 1);
    // A new attempt ID tells the second ring from the first, so that a failure can remove the
    // entry of its own attempt.
    EXPECT_NE(store->outgoingRings().currentEntries().first().attemptID, shown.attemptID);
    clock->advance(4100ms);
    runTask(std::move(again));
    EXPECT_TRUE(store->outgoingRings().currentEntries().isEmpty());
    EXPECT_FALSE(store->outgoingRings().entries().contains(p.id));
    EXPECT_EQ(store->actions().actionError(), u"not a member"_s);

    // A known member is rung by name; without a current party nothing happens.
    auto named = store->outgoingRings().ringMember(friendB);
    EXPECT_EQ(store->outgoingRings().currentEntries().first().displayName, u"Ben"_s);
    clock->advance(4100ms);
    runTask(std::move(named));
    // The successful ring also clears the error that the failed one before it had left.
    EXPECT_FALSE(store->actions().actionError());
}

// Records the mute reports and completes the others without effect, so the log contains nothing
// but mute changes. The session is not recorded; the test tells sessions apart by whether anything
// is logged.
class MuteRecordingReporter final : public SystemCallReporting
{
public:
    using SystemCallReporting::reportEnded;
    QCoro::Task<void> reportMuted(bool muted, SessionID) override
    {
        log << (muted ? u"muted"_s : u"unmuted"_s);
        co_return;
    }
    QCoro::Task<void> reportIncoming(RingEventDTO) override { co_return; }
    QCoro::Task<void> reportMalformedIncoming(QUuid) override { co_return; }
    QCoro::Task<void> reportOutgoing(SessionID, QString) override { co_return; }
    QCoro::Task<void> reportConnected(SessionID) override { co_return; }
    QCoro::Task<void> reportEnded(SessionID, CallEndReason) override { co_return; }
    AsyncChannel<SystemCallAction> actions() override { return AsyncChannel<SystemCallAction>(Buffering::unbounded()); }

    QStringList log;
};

// An app mute is reported to the desktop first and then sent to the peers, and both happen only if
// the session named is the live one. Mutes for another session are dropped altogether.
TEST_F(PartiesStoreTest, AppMuteIsMirroredToTheDesktopThenThePeersOnlyForTheLiveSession)
{
    makeStore();
    const PartyDTO p = party();
    seatWithoutSocket(p);
    // The fixture's store has no reporter; this one has.
    auto reporter = std::make_shared<MuteRecordingReporter>();
    // The bearer captures the fixture and reads its token, so the reset further down reaches this
    // store too.
    PartiesStore::Dependencies deps;
    deps.api = api;
    deps.viewerID = viewer;
    deps.reporter = reporter;
    deps.bearer = [this] {
        return token;
    };
    deps.clock = clock;
    PartiesStore muted(std::move(deps));
    // The fixture's store used up the first join answer, so this store needs one of its own.
    api->joinScript.push(p);
    ASSERT_TRUE(runTask(muted.join(p, std::nullopt)));
    // Forgetting the calls made so far lets the checks below simply ask whether a mute was sent.
    api->calls.clear();

    runTask(muted.mute().reportAppMute(true, SessionID(QUuid::createUuid())));
    // Event time is given before checking that nothing happened, as the message to the peers may
    // be sent after the task has returned.
    spin(20ms);
    EXPECT_TRUE(reporter->log.isEmpty()) << "another session: dropped";
    EXPECT_FALSE(api->calls.contains(u"mute"_s));

    runTask(muted.mute().reportAppMute(true, p.liveSession->id));
    // The desktop's log is complete when the task ends, while the request to the peers has to be
    // waited for.
    EXPECT_EQ(reporter->log, QStringList{u"muted"_s});
    ASSERT_TRUE(runUntil([this] { return api->calls.contains(u"mute"_s); })) << "the peers learn it too";

    token.reset();
    api->calls.clear();
    muted.mute().syncMuteToPeers(false, p.liveSession->id);
    spin(20ms);
    EXPECT_FALSE(api->calls.contains(u"mute"_s)) << "signed out: nothing to send with";

    // Only the holder of the current binding removes it.
    const QUuid first = muted.mute().bindSystemMute(p.liveSession->id, {});
    const QUuid second = muted.mute().bindSystemMute(p.liveSession->id, {});
    muted.mute().unbindSystemMute(first);
    ASSERT_TRUE(muted.mute().systemMuteBinding());
    EXPECT_EQ(muted.mute().systemMuteBinding()->token, second);
    muted.mute().unbindSystemMute(second);
    EXPECT_FALSE(muted.mute().systemMuteBinding());
}

} // namespace
} // namespace hv
