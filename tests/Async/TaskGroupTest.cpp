/*
 * Tests a group that runs child coroutines up to a limit, queues the rest and reports the first
 * failure to its waiter. Children come from callables that receive the group's stop token; they
 * sleep on a virtual clock and record their progress in a shared Census. waitGroup turns the end
 * of the wait into a WaitOutcome. A typical test adds children, starts the wait, moves the clock
 * or requests a stop, then turns the event loop. Clock and census are declared before the group
 * because the children hold raw pointers to both.
 */
#include "Async/Sleep.h"
#include "Async/TaskGroup.h"
#include "Async/VirtualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The counters are kept by worker alone, where started equals running plus finished plus
// cancelled. failAfter and slowToStop write to the log and leave the counters untouched.
struct Census
{
    int running = 0;
    int maxRunning = 0;
    int started = 0;
    int finished = 0;
    int cancelled = 0;
    std::vector<std::string> log;
};

struct WaitOutcome
{
    bool ended = false;
    std::string error;
    bool cancelled = false;
};

QCoro::Task<void> worker(std::stop_token token, hv::Clock *clock, Census *census, hv::Clock::Duration d)
{
    ++census->started;
    // The running count is raised first and the new value is compared with the peak, so the child
    // counts itself.
    census->maxRunning = std::max(census->maxRunning, ++census->running);
    try {
        co_await hv::sleepFor(d, token, *clock);
    } catch (const hv::CancelledError &) {
        --census->running;
        ++census->cancelled;
        // Thrown on so that the group sees a cancelled child and not one that completed.
        throw;
    }
    --census->running;
    ++census->finished;
}

// A stop before the delay is over leaves through sleepFor, with no log entry and no failure of its
// own.
QCoro::Task<void> failAfter(std::stop_token token, hv::Clock *clock, Census *census, hv::Clock::Duration d)
{
    co_await hv::sleepFor(d, token, *clock);
    census->log.push_back("failed");
    throw std::runtime_error("first failure");
}

// Obeys the stop, but needs 2 s of cleanup (not cancellable) before it ends; then fails on its own.
QCoro::Task<void> slowToStop(std::stop_token token, hv::Clock *clock, Census *census)
{
    // Carries the stop out of the handler, because co_await is not allowed inside a catch block.
    bool stopped = false;
    try {
        co_await hv::sleepFor(1h, token, *clock);
    } catch (const hv::CancelledError &) {
        stopped = true;
    }
    if (stopped) {
        census->log.push_back("cleanup begins");
        // Uses an empty token because the group's token is already stopped; passing that one would
        // throw at once and skip the cleanup time.
        co_await hv::sleepFor(2s, {}, *clock);
        census->log.push_back("cleanup ends");
        throw std::runtime_error("second failure");
    }
}

QCoro::Task<void> waitGroup(hv::TaskGroup *group, std::stop_token token, WaitOutcome *outcome, Census *census)
{
    try {
        co_await group->wait(token);
    } catch (const hv::CancelledError &) {
        outcome->cancelled = true;
    } catch (const std::exception &e) {
        outcome->error = e.what();
    }
    // The census may be null, for tests that do not check the order of the log.
    if (census) {
        census->log.push_back("wait ended");
    }
    outcome->ended = true;
}

} // namespace

TEST(TaskGroupTest, RunsAtMostTheLimitAtOnceAndEveryChildInTheEnd)
{
    hv::VirtualClock clock;
    Census census;
    hv::TaskGroup group(2);
    for (int i = 0; i < 5; ++i) {
        // The first two calls start their child at once, the other three are queued. The lambda's
        // captures are references, so clock and census must still exist when a queued child
        // starts.
        group.add([&](std::stop_token t) {
            return worker(t, &clock, &census, 1s);
        });
    }
    EXPECT_EQ(group.running(), 2u);
    EXPECT_EQ(group.queued(), 3u);
    WaitOutcome outcome;
    auto waiting = waitGroup(&group, {}, &outcome, nullptr);
    clock.advance(1s);
    EXPECT_EQ(census.finished, 2);
    // Five children of 1 s, two at a time, end at 1 s, 2 s and 3 s. Both advances together reach
    // exactly 3 s.
    clock.advance(2s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(census.finished, 5);
    EXPECT_EQ(census.maxRunning, 2);
    EXPECT_TRUE(outcome.error.empty());
    EXPECT_FALSE(outcome.cancelled);
}

TEST(TaskGroupTest, WaitOnAnEmptyGroupCompletesAtOnce)
{
    hv::TaskGroup group;
    WaitOutcome outcome;
    auto waiting = waitGroup(&group, {}, &outcome, nullptr);
    EXPECT_TRUE(outcome.ended);
}

TEST(TaskGroupTest, FirstFailureStopsTheOthersWaitsForRunningChildrenThenRethrows)
{
    hv::VirtualClock clock;
    Census census;
    hv::TaskGroup group(3);
    group.add([&](std::stop_token t) {
        return failAfter(t, &clock, &census, 1s);
    });
    group.add([&](std::stop_token t) {
        return slowToStop(t, &clock, &census);
    });
    group.add([&](std::stop_token t) {
        return worker(t, &clock, &census, 1h);
    });
    group.add([&](std::stop_token t) {
        return worker(t, &clock, &census, 1s);
    }); // queued, never starts
    // One start is counted with three children running, because just the hour-long worker touches
    // this counter. The fourth child is over the limit of 3.
    EXPECT_EQ(census.started, 1);
    WaitOutcome outcome;
    auto waiting = waitGroup(&group, {}, &outcome, &census);

    // At 1 s failAfter throws and the group's token is stopped. The hour-long worker is cancelled,
    // while slowToStop begins a cleanup that lasts until 3 s.
    clock.advance(1s);
    EXPECT_TRUE(group.token().stop_requested());
    EXPECT_EQ(census.cancelled, 1);
    EXPECT_FALSE(outcome.ended); // slowToStop is still cleaning up
    EXPECT_EQ(group.running(), 1u);

    clock.advance(2s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    // The cleanup ends with a second exception at 3 s, which must not replace the first one.
    EXPECT_EQ(outcome.error, "first failure");
    EXPECT_EQ(census.started, 1);
    EXPECT_EQ(census.log, (std::vector<std::string>{"failed", "cleanup begins", "cleanup ends", "wait ended"}));
}

TEST(TaskGroupTest, CancelStopsChildrenAndWaitThrowsCancelled)
{
    hv::VirtualClock clock;
    Census census;
    hv::TaskGroup group(1);
    group.add([&](std::stop_token t) {
        return worker(t, &clock, &census, 1h);
    });
    group.add([&](std::stop_token t) {
        return worker(t, &clock, &census, 1h);
    });
    WaitOutcome outcome;
    auto waiting = waitGroup(&group, {}, &outcome, nullptr);
    group.cancel();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_TRUE(outcome.cancelled);
    // The running child is cancelled through its token, while the queued one is dropped without
    // having started, so both counters stay at 1.
    EXPECT_EQ(census.started, 1);
    EXPECT_EQ(census.cancelled, 1);
    group.add([&](std::stop_token t) {
        return worker(t, &clock, &census, 1s);
    });
    EXPECT_EQ(census.started, 1); // a stopped group starts nothing
}

TEST(TaskGroupTest, StoppingTheWaitersTokenStopsTheGroup)
{
    hv::VirtualClock clock;
    Census census;
    hv::TaskGroup group;
    group.add([&](std::stop_token t) {
        return worker(t, &clock, &census, 1h);
    });
    std::stop_source source;
    WaitOutcome outcome;
    auto waiting = waitGroup(&group, source.get_token(), &outcome, nullptr);
    // This source belongs to the waiter, and the child holds the group's token instead. The
    // child's cancellation shows that wait passes the stop on to the group.
    source.request_stop();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(census.cancelled, 1);
}

TEST(TaskGroupTest, DestroyingTheGroupStopsItsChildren)
{
    hv::VirtualClock clock;
    Census census;
    {
        // Destroyed at the end of the block while its child is still suspended. The child unwinds
        // afterwards in the event loop, using the clock and census declared outside.
        hv::TaskGroup group;
        group.add([&](std::stop_token t) {
            return worker(t, &clock, &census, 1h);
        });
    }
    ASSERT_TRUE(hv::test::runUntil([&] {
        return census.cancelled == 1;
    }));
    // The cancelled sleep must also have taken its one-hour timer off the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}
