/*
 * Tests timers on a virtual and a system clock, both directly through scheduled callbacks and
 * through coroutines that sleep on them. The coroutine helpers write what happened into a probe or
 * tick list owned by the test, so the body can check state between steps. Virtual time moves when
 * a test calls advance, which lets deadlines be checked to the millisecond, while the system clock
 * needs real event loop turns. In the sleep tests the clock is declared before the task that uses
 * it, so the task is destroyed first.
 */
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <vector>

using namespace std::chrono_literals;

namespace {

// Both flags false means that the coroutine is still suspended. After a normal end or a
// cancellation exactly one of them is set.
struct SleepProbe
{
    bool finished = false;
    bool cancelled = false;
    hv::Clock::TimePoint endedAt;
};

// The token is taken by value, so the coroutine frame keeps its own copy across the suspension.
// Clock and probe are raw pointers and must outlive the task.
QCoro::Task<void> sleepAndRecord(hv::Clock::Duration d, std::stop_token token, hv::Clock *clock, SleepProbe *probe)
{
    try {
        co_await hv::sleepFor(d, token, *clock);
        probe->finished = true;
    } catch (const hv::CancelledError &) {
        probe->cancelled = true;
    }
    // Reached after both outcomes, because the handler above swallows the cancellation. A
    // cancelled sleep therefore has an end time too.
    probe->endedAt = clock->now();
}

// The loop has no exit of its own; it ends when the cancellation thrown by sleepFor leaves the
// coroutine. A new sleep counts from the moment of the last wake-up, so a late wake-up would shift
// the ticks after it.
QCoro::Task<void> ticker(std::stop_token token, hv::Clock *clock, std::vector<hv::Clock::TimePoint> *ticks)
{
    for (;;) {
        co_await hv::sleepFor(20s, token, *clock);
        ticks->push_back(clock->now());
    }
}

} // namespace

TEST(VirtualClockTest, FiresDueTimersInDeadlineOrderWithTiesInSchedulingOrder)
{
    hv::VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<std::pair<int, hv::Clock::TimePoint>> fired;
    // The id is copied into the inner lambda because the parameter is gone when the timer fires.
    // The list and the clock are captured by reference and live until the test ends.
    auto record = [&](int id) {
        return [&fired, &clock, id] {
            fired.emplace_back(id, clock.now());
        };
    };
    // The handles are held in locals because dropping one would cancel its timer.
    auto a = clock.schedule(t0 + 3s, record(1));
    auto b = clock.schedule(t0 + 1s, record(2));
    auto c = clock.schedule(t0 + 3s, record(3));
    auto d = clock.schedule(t0 + 2s, record(4));
    auto late = clock.schedule(t0 + 5s, record(5));

    clock.advance(4s);

    // Ids 1 and 3 share the 3 s deadline and come in scheduling order, after id 2 at 1 s and id 4
    // at 2 s. The recorded times are the deadlines rather than the 4 s target, so advance has to
    // step the clock from timer to timer.
    const std::vector<std::pair<int, hv::Clock::TimePoint>> expected{{2, t0 + 1s},
                                                                     {4, t0 + 2s},
                                                                     {1, t0 + 3s},
                                                                     {3, t0 + 3s}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now(), t0 + 4s);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    EXPECT_EQ(clock.nextDeadline(), t0 + 5s);
}

TEST(VirtualClockTest, CancelledOrDestroyedTimersDoNotFire)
{
    hv::VirtualClock clock;
    int fired = 0;
    // The steps 1, 10 and 100 make the sum tell which timers ran: 11 would mean the cancelled one
    // fired, 101 the destroyed one.
    auto kept = clock.schedule(clock.now() + 1s, [&] {
        ++fired;
    });
    auto cancelled = clock.schedule(clock.now() + 1s, [&] {
        fired += 10;
    });
    cancelled->cancel();
    clock
        .schedule(clock.now() + 1s,
                  [&] {
                      fired += 100;
                  })
        .reset();
    clock.advance(1s);
    EXPECT_EQ(fired, 1);
}

TEST(VirtualClockTest, TimerScheduledInsideACallbackFiresInTheSameAdvanceWhenDue)
{
    hv::VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<hv::Clock::TimePoint> fired;
    std::unique_ptr<hv::TimerHandle> second;
    auto first = clock.schedule(t0 + 1s, [&] {
        fired.push_back(clock.now());
        // The new deadline is 1 s after the callback's own time, so 2 s, still inside the 5 s
        // advance. The handle goes to an outer variable, since a local one would be destroyed when
        // the callback returns and take the timer with it.
        second = clock.schedule(clock.now() + 1s, [&] {
            fired.push_back(clock.now());
        });
    });
    clock.advance(5s);
    EXPECT_EQ(fired, (std::vector<hv::Clock::TimePoint>{t0 + 1s, t0 + 2s}));
}

TEST(VirtualClockTest, WallTimeMovesWithMonotonicTime)
{
    hv::VirtualClock clock;
    const auto wall0 = clock.wallNow();
    EXPECT_EQ(wall0, hv::VirtualClock::kDefaultWallStart);
    clock.advance(90s);
    EXPECT_EQ(clock.wallNow() - wall0, 90s);
}

TEST(VirtualClockTest, HandleMayOutliveTheClock)
{
    std::unique_ptr<hv::TimerHandle> handle;
    {
        hv::VirtualClock clock;
        handle = clock.schedule(clock.now() + 1s, [] {});
    }
    // The clock is already destroyed here, so neither cancelling nor releasing may reach into it.
    // There is no expectation; the test passes by getting through both calls.
    handle->cancel();
    handle.reset();
}

TEST(SleepTest, CompletesWhenTheVirtualClockReachesTheDeadline)
{
    hv::VirtualClock clock;
    const auto t0 = clock.now();
    SleepProbe probe;
    auto sleeping = sleepAndRecord(5s, {}, &clock, &probe);
    // One millisecond short of the deadline. The checks follow with no event loop turn of their
    // own, so advance itself has to resume the sleeper.
    clock.advance(4999ms);
    EXPECT_FALSE(probe.finished);
    clock.advance(1ms);
    EXPECT_TRUE(probe.finished);
    EXPECT_EQ(probe.endedAt, t0 + 5s);
}

TEST(SleepTest, LoopedSleepsEachFireAtTheirVirtualTime)
{
    hv::VirtualClock clock;
    const auto t0 = clock.now();
    std::vector<hv::Clock::TimePoint> ticks;
    hv::TaskHandle handle;
    handle.start([&](std::stop_token t) {
        return ticker(t, &clock, &ticks);
    });
    // 65 s covers three 20 s periods. A fourth sleep, due at 80 s, is left suspended and is ended
    // by the cancel below.
    clock.advance(65s);
    EXPECT_EQ(ticks, (std::vector<hv::Clock::TimePoint>{t0 + 20s, t0 + 40s, t0 + 60s}));
    // A stopped task still needs a loop turn to unwind; leave none suspended (the sanitizer build checks).
    handle.cancel();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return handle.isFinished();
    }));
}

TEST(SleepTest, StopWakesTheSleeperWithoutAnyTimePassing)
{
    hv::VirtualClock clock;
    const auto t0 = clock.now();
    std::stop_source source;
    SleepProbe probe;
    auto sleeping = sleepAndRecord(10s, source.get_token(), &clock, &probe);
    source.request_stop();
    EXPECT_FALSE(probe.cancelled); // posted, not inline in request_stop
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(probe.cancelled);
    EXPECT_FALSE(probe.finished);
    EXPECT_EQ(probe.endedAt, t0); // zero latency on the virtual clock
    // The 10 s timer has to go together with the cancelled sleep, or it would still be counted
    // here.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SleepTest, StoppedTokenThrowsWithoutSuspending)
{
    hv::VirtualClock clock;
    std::stop_source source;
    source.request_stop();
    SleepProbe probe;
    auto sleeping = sleepAndRecord(10s, source.get_token(), &clock, &probe);
    // Nothing was posted or advanced before this check, so the cancellation has to be thrown
    // during the call to sleepAndRecord.
    EXPECT_TRUE(probe.cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SleepTest, ZeroDurationCompletesAtOnce)
{
    hv::VirtualClock clock;
    SleepProbe probe;
    auto sleeping = sleepAndRecord(0s, {}, &clock, &probe);
    EXPECT_TRUE(probe.finished);
}

TEST(SystemClockTest, SleepCompletesOnTheEventLoop)
{
    hv::SystemClock clock;
    SleepProbe probe;
    const auto start = clock.now();
    auto sleeping = sleepAndRecord(20ms, {}, &clock, &probe);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return probe.finished;
    }));
    // Checks a lower bound alone, because a busy event loop may resume the sleeper late.
    EXPECT_GE(probe.endedAt - start, 20ms);
}

TEST(SystemClockTest, StopWakesALongSleepThroughPostedEventsAlone)
{
    hv::SystemClock clock;
    std::stop_source source;
    SleepProbe probe;
    auto sleeping = sleepAndRecord(1h, source.get_token(), &clock, &probe);
    source.request_stop();
    QCoreApplication::sendPostedEvents(); // no timer has to fire
    EXPECT_TRUE(probe.cancelled);
}

TEST(SystemClockTest, WallTimeIsNearTheSystemClock)
{
    hv::SystemClock clock;
    const auto delta = clock.wallNow() - std::chrono::system_clock::now();
    EXPECT_LT(std::chrono::abs(delta), 1s);
}
