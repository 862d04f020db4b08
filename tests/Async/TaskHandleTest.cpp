/*
 * Drives hv::TaskHandle, hv::detach and hv::finishStoppedWork with small coroutines that suspend
 * on a virtual clock, so no test waits for real seconds. The coroutines count or flag how far they
 * got, or throw, and the tests read those marks afterwards. A sleep that runs out resumes its
 * coroutine inside clock.advance(), but a cancelled sleep resumes through a posted event, so tests
 * that cancel must deliver events before they read the counters.
 */
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "Async/StoppedWork.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Lives in the fixture and is written through a pointer, so it outlives the handle and the frames
// that use it. Two runs may share it, and the counts then add up over both.
struct Probe
{
    int started = 0;
    int finished = 0;
    int cancelled = 0;
};

// The start lambdas are not coroutines: they call this and return. The token and the pointers are
// copied into the frame, so nothing refers back to a lambda's captures after it is gone.
QCoro::Task<void> sleeper(std::stop_token token, hv::Clock *clock, Probe *probe)
{
    // Counted before the first suspension, so it is visible as soon as start() returns.
    ++probe->started;
    try {
        co_await hv::sleepFor(10s, token, *clock);
    } catch (const hv::CancelledError &) {
        ++probe->cancelled;
        // Rethrown so that the run ends as cancelled and skips the finished count.
        throw;
    }
    ++probe->finished;
}

// The flag is written on resumption, so it must outlive the frame. The handle is not touched after
// the join, which lets it be destroyed while this waits.
QCoro::Task<void> joiner(hv::TaskHandle *handle, bool *joined)
{
    co_await handle->join();
    *joined = true;
}

QCoro::Task<int> failingAfterSleep(hv::Clock *clock)
{
    // An empty token has no stop state, so only the clock can end this sleep.
    co_await hv::sleepFor(1s, {}, *clock);
    throw std::runtime_error("boom");
}

// Throws the cancellation itself, with no stop requested anywhere, so the caller has only the
// exception's type to go by.
QCoro::Task<int> cancelledAfterSleep(hv::Clock *clock)
{
    co_await hv::sleepFor(1s, {}, *clock);
    throw hv::CancelledError();
}

QCoro::Task<void> setAfterSleep(hv::Clock *clock, bool *done)
{
    co_await hv::sleepFor(1s, {}, *clock);
    *done = true;
}

// Captures warnings for the duration of a test.
class WarningCapture
{
public:
    WarningCapture()
    {
        // The list is static and would otherwise still hold what an earlier capture collected.
        s_messages.clear();
        m_previous = qInstallMessageHandler(&WarningCapture::handle);
    }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    static const QStringList &messages() { return s_messages; }

private:
    // Qt takes a plain function pointer, so this is static and so is the list it fills. Messages
    // of other types are dropped while the capture is installed.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg) {
            s_messages.append(message);
        }
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

class TaskHandleTest : public ::testing::Test
{
protected:
    hv::VirtualClock clock;
    Probe probe;
};

} // namespace

TEST_F(TaskHandleTest, RunsToCompletionAndReportsFinished)
{
    hv::TaskHandle handle;
    // A handle that was never started counts as finished.
    EXPECT_TRUE(handle.isFinished());
    handle.start([this](std::stop_token t) {
        return sleeper(t, &clock, &probe);
    });
    EXPECT_EQ(probe.started, 1);
    EXPECT_FALSE(handle.isFinished());
    // The deadline is inclusive: a 10 s sleep ends when exactly 10 s have passed.
    clock.advance(10s);
    EXPECT_EQ(probe.finished, 1);
    EXPECT_TRUE(handle.isFinished());
}

TEST_F(TaskHandleTest, StartCancelsThePreviousRun)
{
    hv::TaskHandle handle;
    handle.start([this](std::stop_token t) {
        return sleeper(t, &clock, &probe);
    });
    // Copied before the second start, after which token() belongs to the new run.
    const std::stop_token first = handle.token();
    handle.start([this](std::stop_token t) {
        return sleeper(t, &clock, &probe);
    });
    EXPECT_TRUE(first.stop_requested());
    EXPECT_FALSE(handle.token().stop_requested());
    // Delivers the first run's cancellation. The second run still sleeps, so the one cancelled
    // count comes from the first and the one finished count below from the second.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(probe.cancelled, 1);
    clock.advance(10s);
    EXPECT_EQ(probe.finished, 1);
    EXPECT_TRUE(handle.isFinished());
}

TEST_F(TaskHandleTest, DestroyingTheHandleCancelsTheRun)
{
    {
        hv::TaskHandle handle;
        handle.start([this](std::stop_token t) {
            return sleeper(t, &clock, &probe);
        });
    }
    // The frame outlives its handle until this posted resumption runs. The cancelled sleep must
    // also leave no timer behind in the clock.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(probe.cancelled, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TaskHandleTest, CancelStopsTheRunWhichEndsQuietly)
{
    hv::TaskHandle handle;
    handle.start([this](std::stop_token t) {
        return sleeper(t, &clock, &probe);
    });
    WarningCapture warnings;
    handle.cancel();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return handle.isFinished();
    }));
    EXPECT_EQ(probe.cancelled, 1);
    EXPECT_TRUE(WarningCapture::messages().isEmpty());
}

TEST_F(TaskHandleTest, JoinCompletesWhenTheRunEnds)
{
    hv::TaskHandle handle;
    bool joined = false;
    auto idle = joiner(&handle, &joined);
    EXPECT_TRUE(joined); // nothing started: completes at once

    joined = false;
    handle.start([this](std::stop_token t) {
        return sleeper(t, &clock, &probe);
    });
    auto waiting = joiner(&handle, &joined);
    // Gives the joiner a chance to run, so a false flag means it is really waiting.
    hv::test::spin();
    EXPECT_FALSE(joined);
    clock.advance(10s);
    EXPECT_TRUE(joined);
}

TEST_F(TaskHandleTest, JoinAfterCancelCompletesOnceTheRunHasStopped)
{
    hv::TaskHandle handle;
    handle.start([this](std::stop_token t) {
        return sleeper(t, &clock, &probe);
    });
    handle.cancel();
    bool joined = false;
    // No event has been delivered since cancel(), so the run has not yet ended and the join has to
    // wait.
    auto waiting = joiner(&handle, &joined);
    EXPECT_FALSE(joined);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return joined;
    }));
    EXPECT_EQ(probe.cancelled, 1);
}

TEST(DetachTest, KeepsTheFrameAliveUntilDone)
{
    hv::VirtualClock clock;
    bool done = false;
    hv::detach(setAfterSleep(&clock, &done));
    EXPECT_FALSE(done);
    clock.advance(1s);
    EXPECT_TRUE(done);
}

TEST(DetachTest, LogsAnEscapingFailureButNotACancellation)
{
    hv::VirtualClock clock;
    WarningCapture warnings;
    // The cancellation goes first and must leave the list empty, so the single message counted
    // later can only come from the failure.
    hv::detach(cancelledAfterSleep(&clock));
    clock.advance(1s);
    EXPECT_TRUE(WarningCapture::messages().isEmpty());
    hv::detach(failingAfterSleep(&clock));
    clock.advance(1s);
    ASSERT_EQ(WarningCapture::messages().size(), 1);
    EXPECT_TRUE(WarningCapture::messages().front().contains(u"boom"));
}

TEST_F(TaskHandleTest, FinishingStoppedWorkEndsAChainOfWaitsWithoutAnEventLoop)
{
    // The handle goes as its owner does at exit: the run's resumption is posted, its end wakes the joiner (posted
    // again), whose end lets the detached caller end; one call delivers the whole chain.
    bool joined = false;
    {
        hv::TaskHandle handle;
        handle.start([this](std::stop_token t) {
            return sleeper(t, &clock, &probe);
        });
        hv::detach(joiner(&handle, &joined));
    }
    EXPECT_FALSE(joined);
    hv::finishStoppedWork();
    EXPECT_EQ(probe.cancelled, 1);
    EXPECT_TRUE(joined);
}
