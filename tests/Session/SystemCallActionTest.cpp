#include "Session/SystemCallAction.h"

#include <gtest/gtest.h>

#include <QSet>

#include <atomic>
#include <barrier>
#include <thread>

namespace hv {
namespace {

struct Outcomes
{
    std::atomic<int> completions{0};
    std::atomic<int> trueCompletions{0};
    std::atomic<int> handlerRuns{0};
};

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
    r->onCancel([&o] {
        ++o.handlerRuns;
    });
    EXPECT_EQ(o.handlerRuns, 0) << "handlers never run for a finished request";
}

TEST(SystemCallActionRequestTest, CancelRunsOnlyTheLatestHandlerThenCompletesWithFalse)
{
    Outcomes o;
    std::vector<std::string> order;
    auto r = SystemCallActionRequest::create(SessionID(QUuid::createUuid()), std::nullopt, [&](bool ok) {
        order.push_back(ok ? "completion true" : "completion false");
    });
    r->onCancel([&] {
        order.push_back("first handler");
    });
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
    bool nestedResult = true;
    r = SystemCallActionRequest::create(SessionID(QUuid::createUuid()), std::nullopt, [&](bool) {
        nestedResult = r->fail() || r->isPending();
    });
    EXPECT_TRUE(r->succeed());
    EXPECT_FALSE(nestedResult);
    r.reset();
}

TEST(SystemCallActionRequestTest, CompletesExactlyOnceUnderARaceOfSucceedAndCancel)
{
    constexpr int kIterations = 10'000;
    // Two long-lived threads, released together on each round by a barrier, race to end the same request.
    std::barrier start(3);
    std::barrier done(3);
    std::shared_ptr<SystemCallActionRequest> request;
    Outcomes *outcomes = nullptr;
    bool succeedWon = false;
    bool cancelWon = false;
    std::atomic<bool> stop{false};
    auto worker = [&](bool succeeds) {
        for (;;) {
            start.arrive_and_wait();
            if (stop.load()) {
                return;
            }
            if (succeeds) {
                succeedWon = request->succeed();
            } else {
                cancelWon = request->cancel();
            }
            done.arrive_and_wait();
        }
    };
    std::thread a(worker, true);
    std::thread b(worker, false);
    int succeedWins = 0;
    for (int i = 0; i < kIterations; ++i) {
        Outcomes o;
        outcomes = &o;
        request = makeRequest(o);
        request->onCancel([outcomes] {
            ++outcomes->handlerRuns;
        });
        start.arrive_and_wait();
        done.arrive_and_wait();
        EXPECT_NE(succeedWon, cancelWon) << "iteration " << i;
        EXPECT_EQ(o.completions, 1) << "iteration " << i;
        EXPECT_EQ(o.trueCompletions, succeedWon ? 1 : 0) << "iteration " << i;
        EXPECT_EQ(o.handlerRuns, cancelWon ? 1 : 0) << "iteration " << i;
        if (HasFailure()) {
            break;
        }
        succeedWins += succeedWon ? 1 : 0;
        request.reset();
    }
    stop.store(true);
    start.arrive_and_wait();
    a.join();
    b.join();
    RecordProperty("succeedWins", succeedWins);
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
    EXPECT_EQ(QSet<RingCorrelation>({a, b, a}).size(), 2);
    RingEventDTO ring;
    ring.partyID = party;
    ring.sessionID = session;
    ring.attemptID = a.attemptID;
    EXPECT_EQ(RingCorrelation::fromRing(ring), a);
}

} // namespace
} // namespace hv
