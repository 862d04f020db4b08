/*
 * Tests moving coroutines and plain callables onto the thread that an executor stands for, and
 * bringing results and exceptions back to the caller. The coroutine helpers note the current
 * thread at several points in a Trace, which the test compares with the fixture's worker thread or
 * with its own. Meanwhile the test turns its own event loop through runUntil, since work that
 * returns to this thread arrives there. An executor built without a thread is expected to use the
 * one that created it.
 */
#include "Async/SerialExecutor.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Which members are filled depends on the helper; hop, for instance, leaves after, value and error
// untouched.
struct Trace
{
    QThread *before = nullptr;
    QThread *inside = nullptr;
    QThread *after = nullptr;
    std::optional<int> value;
    std::string error;
    bool ended = false;
};

// There is no way back after enter: the rest of the coroutine, up to its end, runs on the
// executor's thread.
QCoro::Task<void> hop(const hv::SerialExecutor *executor, Trace *trace)
{
    trace->before = QThread::currentThread();
    co_await executor->enter();
    trace->inside = QThread::currentThread();
    trace->ended = true;
}

QThread *currentThreadFn()
{
    return QThread::currentThread();
}

QCoro::Task<void> roundTrip(const hv::SerialExecutor *executor, Trace *trace)
{
    trace->before = QThread::currentThread();
    try {
        // The callable runs on the executor, but the assignments after the await run back on the
        // caller's thread. The worker's identity therefore has to travel as the returned pointer.
        QThread *worker = co_await hv::runOn(*executor, &currentThreadFn);
        trace->inside = worker;
        trace->value = co_await hv::runOn(*executor, [] {
            return 6 * 7;
        });
        // The return type is spelled out because a body that just throws would deduce void. The
        // exception leaves this await and ends in the handler below, with value still holding 42
        // from the call before.
        co_await hv::runOn(*executor, []() -> int {
            throw std::runtime_error("failed over there");
        });
    } catch (const std::exception &e) {
        trace->error = e.what();
    }
    trace->after = QThread::currentThread();
    trace->ended = true;
}

QCoro::Task<int> doubled(int x)
{
    co_return x * 2;
}

// The callable returns a task instead of a number. runOn awaits that task as well and yields its
// result, so 21 doubled arrives as 42.
QCoro::Task<void> runTaskOn(const hv::SerialExecutor *executor, Trace *trace)
{
    trace->value = co_await hv::runOn(*executor, [] {
        return doubled(21);
    });
    trace->after = QThread::currentThread();
    trace->ended = true;
}

class SerialExecutorTest : public ::testing::Test
{
protected:
    // A started QThread runs an event loop by default, which posted work needs to be delivered.
    void SetUp() override { thread.start(); }
    void TearDown() override
    {
        // quit asks the event loop to end and wait blocks until the thread has finished.
        // Destroying a QThread that still runs is a fatal error in Qt.
        thread.quit();
        thread.wait();
    }
    QThread thread;
};

} // namespace

TEST_F(SerialExecutorTest, EnterContinuesOnTheExecutorsThread)
{
    hv::SerialExecutor executor(&thread);
    Trace trace;
    auto running = hop(&executor, &trace);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return trace.ended;
    }));
    EXPECT_EQ(trace.before, QThread::currentThread());
    EXPECT_EQ(trace.inside, &thread);
    EXPECT_FALSE(executor.isCurrent());
}

TEST_F(SerialExecutorTest, EnterIsAPostedTurnEvenOnTheSameThread)
{
    hv::SerialExecutor executor;
    EXPECT_TRUE(executor.isCurrent());
    Trace trace;
    auto running = hop(&executor, &trace);
    // Already being on the right thread does not shorten enter; the coroutine is suspended until
    // the loop turns.
    EXPECT_FALSE(trace.ended);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return trace.ended;
    }));
    EXPECT_EQ(trace.inside, QThread::currentThread());
}

TEST_F(SerialExecutorTest, RunOnReturnsResultsAndFailuresOnTheCallersThread)
{
    hv::SerialExecutor executor(&thread);
    Trace trace;
    auto running = roundTrip(&executor, &trace);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return trace.ended;
    }));
    EXPECT_EQ(trace.inside, &thread);
    EXPECT_EQ(trace.value, 42);
    EXPECT_EQ(trace.error, "failed over there");
    EXPECT_EQ(trace.after, QThread::currentThread());
}

TEST_F(SerialExecutorTest, RunOnAwaitsATaskOnTheExecutor)
{
    hv::SerialExecutor executor(&thread);
    Trace trace;
    auto running = runTaskOn(&executor, &trace);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return trace.ended;
    }));
    EXPECT_EQ(trace.value, 42);
    EXPECT_EQ(trace.after, QThread::currentThread());
}

TEST_F(SerialExecutorTest, PostRunsLaterInOrderOnTheExecutor)
{
    hv::SerialExecutor executor;
    std::vector<int> order;
    hv::post(executor, [&] {
        order.push_back(1);
    });
    // A plain queued Qt call between the two posts. The order 1, 2, 3 holds if the executor's
    // posts keep their place among other events of this thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            order.push_back(2);
        },
        Qt::QueuedConnection);
    hv::post(executor, [&] {
        order.push_back(3);
    });
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(hv::test::runUntil([&] {
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(SerialExecutorTest, PostToAnotherThreadRunsThere)
{
    hv::SerialExecutor executor(&thread);
    // Written on the worker thread and polled from this one, hence atomic. A non-null value
    // doubles as the signal that the callable has run.
    std::atomic<QThread *> ranOn = nullptr;
    executor.post([&] {
        ranOn = QThread::currentThread();
    });
    ASSERT_TRUE(hv::test::runUntil([&] {
        return ranOn.load() != nullptr;
    }));
    EXPECT_EQ(ranOn.load(), &thread);
}
