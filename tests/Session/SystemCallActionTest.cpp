/*
 * Pins down how a SystemCallActionRequest settles: the first of succeed, fail or cancel decides
 * the outcome, and later calls return false. Callbacks count into an Outcomes or append to a list,
 * and the tests compare those records with what the calls returned. One test races succeed against
 * cancel on two threads, and another drops a request that is still pending. The last test covers
 * RingCorrelation's equality, hashing and construction from a ring.
 */
#include "Session/SystemCallAction.h"

#include <gtest/gtest.h>

#include <QSet>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace hv {
namespace {

// The counters are atomic because in the race test the callbacks of one request may run on either
// thread.
struct Outcomes
{
    std::atomic<int> completions{0};
    std::atomic<int> trueCompletions{0};
    std::atomic<int> handlerRuns{0};
};

// The completion keeps a reference to `o`, so the Outcomes must outlive the request. A completion
// with false raises only `completions`; one with true raises both counters.
std::shared_ptr<SystemCallActionRequest> makeRequest(Outcomes &o)
{
    return SystemCallActionRequest::create(SessionID(QUuid::createUuid()), std::nullopt, [&o](bool ok) {
        ++o.completions;
        if (ok) {
            ++o.trueCompletions;
        }
    });
}

TEST(SystemCallActionRequestTest, FinishesOnceAndDropsTheHandler)
{
    Outcomes o;
    auto r = makeRequest(o);
    r->onCancel([&o] {
        ++o.handlerRuns;
    });
    EXPECT_TRUE(r->isPending());
    EXPECT_TRUE(r->succeed());
    EXPECT_FALSE(r->succeed());
    EXPECT_FALSE(r->fail());
    EXPECT_FALSE(r->cancel());
    EXPECT_FALSE(r->isPending());
    EXPECT_EQ(o.completions, 1);
    EXPECT_EQ(o.trueCompletions, 1);
    // After a success a new handler is discarded, whereas after a cancel it would run at once.
    r->onCancel([&o] {
        ++o.handlerRuns;
    });
    EXPECT_EQ(o.handlerRuns, 0) << "handlers never run for a finished request";
}

TEST(SystemCallActionRequestTest, CancelRunsOnlyTheLatestHandlerThenCompletesWithFalse)
{
    Outcomes o;
    std::vector<std::string> order;
    // Names go into one list instead of counters, because the order of handler and completion is
    // what is checked.
    auto r = SystemCallActionRequest::create(SessionID(QUuid::createUuid()), std::nullopt, [&](bool ok) {
        order.push_back(ok ? "completion true" : "completion false");
    });
    r->onCancel([&] {
        order.push_back("first handler");
    });
    // Installing a second handler replaces the first, so "first handler" must be absent from the
    // list.
    r->onCancel([&] {
        order.push_back("second handler");
    });
    EXPECT_TRUE(r->cancel());
    EXPECT_FALSE(r->fail());
    EXPECT_EQ(order, (std::vector<std::string>{"second handler", "completion false"}));
    r->onCancel([&] {
        order.push_back("late handler");
    });
    EXPECT_EQ(order.back(), "late handler") << "a handler installed after the cancel runs at once";
}

TEST(SystemCallActionRequestTest, CompletionMayCallTheRequestAgain)
{
    std::shared_ptr<SystemCallActionRequest> r;
    // Starts as true so that the test also fails if the completion never runs.
    bool nestedResult = true;
    r = SystemCallActionRequest::create(SessionID(QUuid::createUuid()), std::nullopt, [&](bool) {
        // Both calls must return false: the request already counts as finished when its completion
        // runs, and calling back into it must not block.
        nestedResult = r->fail() || r->isPending();
    });
    EXPECT_TRUE(r->succeed());
    EXPECT_FALSE(nestedResult);
    // The completion refers to `nestedResult`, which is destroyed before `r` at the end of the
    // scope, so the request is released first.
    r.reset();
}

TEST(SystemCallActionRequestTest, CompletesExactlyOnceUnderARaceOfSucceedAndCancel)
{
    // Two threads walk the same requests in the same order, one succeeding and one cancelling each, so that wherever
    // they run side by side they meet on a request. The work is a fixed number of calls with one rendezvous per
    // round: on loaded cores the threads overlap less, and the test takes no longer than its calls.
    constexpr int kRounds = 20;
    constexpr int kRequestsPerRound = 500;
    struct Contest
    {
        Outcomes outcomes;
        std::shared_ptr<SystemCallActionRequest> request;
        // Each flag is written by one thread only and read after both joins, so plain bools are
        // enough.
        bool succeedWon = false;
        bool cancelWon = false;
    };
    int succeedWins = 0;
    int cancelWins = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        // The vector gets its full size at once: atomics make a Contest immovable, and the
        // callbacks hold addresses inside the elements.
        std::vector<Contest> contests(kRequestsPerRound);
        for (Contest &c : contests) {
            c.request = makeRequest(c.outcomes);
            c.request->onCancel([outcomes = &c.outcomes] {
                ++outcomes->handlerRuns;
            });
        }
        std::barrier start(2);
        auto race = [&](bool succeeds) {
            start.arrive_and_wait();
            for (Contest &c : contests) {
                if (succeeds) {
                    c.succeedWon = c.request->succeed();
                } else {
                    c.cancelWon = c.request->cancel();
                }
            }
        };
        std::thread a(race, true);
        std::thread b(race, false);
        a.join();
        b.join();
        for (int i = 0; i < kRequestsPerRound; ++i) {
            const Contest &c = contests[std::size_t(i)];
            SCOPED_TRACE(testing::Message() << "round " << round << ", request " << i);
            // Exactly one call may win. If cancel won, the expected counts are one completion, no
            // true completion and one handler run; if succeed won, they are 1, 1 and 0.
            EXPECT_NE(c.succeedWon, c.cancelWon);
            EXPECT_EQ(c.outcomes.completions, 1);
            EXPECT_EQ(c.outcomes.trueCompletions, c.succeedWon ? 1 : 0);
            EXPECT_EQ(c.outcomes.handlerRuns, c.cancelWon ? 1 : 0);
            // Stops at the first bad request, which keeps one fault from printing hundreds of
            // failures; the outer loop then ends too.
            if (HasFailure()) {
                break;
            }
            succeedWins += c.succeedWon ? 1 : 0;
            cancelWins += c.cancelWon ? 1 : 0;
        }
    }
    // The split is recorded but not asserted, since one side winning all 10,000 requests is still
    // a correct result.
    RecordProperty("succeedWins", succeedWins);
    RecordProperty("cancelWins", cancelWins);
}

TEST(SystemCallActionRequestTest, DroppedWhilePendingRunsNothing)
{
    Outcomes o;
    {
        auto r = makeRequest(o);
        r->onCancel([&o] {
            ++o.handlerRuns;
        });
    }
    EXPECT_EQ(o.completions, 0);
    EXPECT_EQ(o.handlerRuns, 0);
}

TEST(RingCorrelationTest, AttemptTellsCorrelationsApart)
{
    const PartyID party(QUuid::createUuid());
    const SessionID session(QUuid::createUuid());
    const RingCorrelation a{party, session, QUuid::createUuid()};
    const RingCorrelation b{party, session, QUuid::createUuid()};
    EXPECT_NE(a, b);
    // Three insertions leave two entries, which needs the hash and the equality to agree that the
    // repeated `a` is the same.
    EXPECT_EQ(QSet<RingCorrelation>({a, b, a}).size(), 2);
    RingEventDTO ring;
    ring.partyID = party;
    ring.sessionID = session;
    ring.attemptID = a.attemptID;
    EXPECT_EQ(RingCorrelation::fromRing(ring), a);
}

} // namespace
} // namespace hv
