/*
 * Checks hv::withTimeout in two forms, one given a task and one given a callable that receives a
 * stop token, on a virtual clock. Each test wraps the call in record(), which turns the result or
 * the exception into fields of a TimedOutcome. The test then moves the clock or requests a stop,
 * and pumps events until the outcome has ended before it reads the fields.
 */
#include "Async/Sleep.h"
#include "Async/VirtualClock.h"
#include "Async/WithTimeout.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

// value stays empty when the task throws, and error stays empty when it returns.
struct TimedOutcome
{
    bool ended = false;
    std::optional<int> value;
    std::string error; // "timeout", "cancelled" or what()
};

QCoro::Task<int> answerAfter(hv::Clock::Duration d, std::stop_token token, hv::Clock *clock)
{
    co_await hv::sleepFor(d, token, *clock);
    co_return 42;
}

QCoro::Task<int> failingAfter(hv::Clock::Duration d, hv::Clock *clock)
{
    co_await hv::sleepFor(d, {}, *clock);
    throw std::runtime_error("refused");
}

// The named exception types come before std::exception, so they get their fixed words even if they
// derive from it. ended is set last on each of these paths, so once it is true the other fields
// are final.
QCoro::Task<void> record(QCoro::Task<int> task, TimedOutcome *outcome)
{
    try {
        outcome->value = co_await task;
    } catch (const hv::TimeoutError &) {
        outcome->error = "timeout";
    } catch (const hv::CancelledError &) {
        outcome->error = "cancelled";
    } catch (const std::exception &e) {
        outcome->error = e.what();
    }
    outcome->ended = true;
}

struct Child
{
    bool stopped = false;
    bool ended = false;
};

// Sleeps for 1 h, far beyond the 2 s limit used with it, so in these tests only a stop request
// ends it. The flags are set before the rethrow, so they are in place when the waiting caller
// resumes.
QCoro::Task<int> stoppableChild(std::stop_token token, hv::Clock *clock, Child *child)
{
    try {
        co_await hv::sleepFor(1h, token, *clock);
    } catch (const hv::CancelledError &) {
        child->stopped = true;
        child->ended = true;
        throw;
    }
    child->ended = true;
    co_return 1;
}

} // namespace

TEST(WithTimeoutTest, ReturnsTheResultWhenTheTaskIsFaster)
{
    hv::VirtualClock clock;
    TimedOutcome outcome;
    auto running = record(hv::withTimeout(answerAfter(1s, {}, &clock), 2s, clock), &outcome);
    clock.advance(1s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(outcome.value, 42);
    // The unused 2 s timeout must not stay behind in the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(WithTimeoutTest, ThrowsTimeoutErrorWhenTimeRunsOut)
{
    hv::VirtualClock clock;
    TimedOutcome outcome;
    // The 5 s sleep outlasts the 2 s limit by 3 s, so the task is still suspended when the timeout
    // is reported. This source lets the test end it while the clock it sleeps on still exists.
    std::stop_source inner;
    auto running = record(hv::withTimeout(answerAfter(5s, inner.get_token(), &clock), 2s, clock), &outcome);
    clock.advance(2s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(outcome.error, "timeout");
    inner.request_stop(); // the abandoned task ends quietly
    hv::test::spin();
}

TEST(WithTimeoutTest, PassesTheTasksFailureThrough)
{
    hv::VirtualClock clock;
    TimedOutcome outcome;
    // Fails at 1 s, inside the 2 s limit, so the original text must arrive and not a timeout.
    auto running = record(hv::withTimeout(failingAfter(1s, &clock), 2s, clock), &outcome);
    clock.advance(1s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(outcome.error, "refused");
}

TEST(WithTimeoutTest, CallableFormStopsTheChildAndWaitsForItBeforeThrowing)
{
    hv::VirtualClock clock;
    Child child;
    TimedOutcome outcome;
    auto running = record(hv::withTimeout(
                              [&](std::stop_token t) {
                                  return stoppableChild(t, &clock, &child);
                              },
                              2s,
                              clock),
                          &outcome);
    clock.advance(2s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    // The child can only have stopped through the token it was handed, as nothing else here
    // requests a stop.
    EXPECT_TRUE(child.stopped);
    EXPECT_EQ(outcome.error, "timeout");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(WithTimeoutTest, CallableFormEndsInCancelledWhenTheCallerStops)
{
    hv::VirtualClock clock;
    Child child;
    TimedOutcome outcome;
    std::stop_source caller;
    auto running = record(hv::withTimeout(
                              [&](std::stop_token t) {
                                  return stoppableChild(t, &clock, &child);
                              },
                              2s,
                              clock,
                              caller.get_token()),
                          &outcome);
    // The clock never moves in this test, so the time limit cannot expire. The caller's stop has
    // to reach the child, and the outcome is a cancellation, not a timeout.
    caller.request_stop();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_TRUE(child.stopped);
    EXPECT_EQ(outcome.error, "cancelled");
}
