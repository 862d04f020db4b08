/*
 * Tests how one result passes from a producer to a single waiting coroutine, whether it is a
 * value, a failure, a stop or the destruction of the one-shot. The await helpers run as soon as
 * they are called, suspend in wait, and on resumption write to an Outcome or a log owned by the
 * test. A suspended awaiter is resumed through a posted event, so tests produce the result first
 * and then turn the event loop with runUntil before they read it. Waiting before resolving takes
 * the suspended path, resolving first the immediate one.
 */
#include "Async/OneShot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// At most one of value, error and cancelled is filled by a wait. The ended flag is set last, so
// once it is true the other members are final.
struct Outcome
{
    bool ended = false;
    std::optional<int> value;
    std::string error;
    bool cancelled = false;
    QThread *thread = nullptr;
};

// The cancellation handler stands first, so a stop is told apart even if its type derives from
// std::exception.
QCoro::Task<void> awaitValue(const hv::OneShot<int> *oneShot, std::stop_token token, Outcome *outcome)
{
    try {
        outcome->value = co_await oneShot->wait(token);
    } catch (const hv::CancelledError &) {
        outcome->cancelled = true;
    } catch (const std::exception &e) {
        outcome->error = e.what();
    }
    // Read after the await, so it names the thread on which the coroutine was resumed.
    outcome->thread = QThread::currentThread();
    outcome->ended = true;
}

// Without a handler here, a failure or cancellation would stay in the task and leave ended false.
QCoro::Task<void> awaitVoid(const hv::OneShot<> *oneShot, Outcome *outcome)
{
    co_await oneShot->wait();
    outcome->ended = true;
}

QCoro::Task<void> awaitAndLog(const hv::OneShot<int> *oneShot, std::vector<std::string> *log)
{
    const int value = co_await oneShot->wait();
    log->push_back("awaiter saw " + std::to_string(value));
}

// The entry is copied into the queued lambda because this function returns before the event runs.
// The log is a raw pointer and must live until the event loop has delivered the entry.
void postLog(std::vector<std::string> *log, std::string entry)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [log, entry] {
            log->push_back(entry);
        },
        Qt::QueuedConnection);
}

// Stands for a client's message dispatch that resolves a pending request while it runs.
void dispatch(hv::OneShot<int> *oneShot, std::vector<std::string> *log)
{
    // The direct entries bracket the whole call, while the posted ones bracket the resolve in the
    // event queue. An awaiter resumed inline would show up between the two direct entries.
    log->push_back("dispatch begins");
    postLog(log, "posted before resolve");
    EXPECT_TRUE(oneShot->resolve(7));
    postLog(log, "posted after resolve");
    log->push_back("dispatch ends");
}

} // namespace

TEST(OneShotTest, ResumptionIsPostedAfterTheDispatchReturnsInPostingOrder)
{
    hv::OneShot<int> oneShot;
    std::vector<std::string> log;
    auto waiting = awaitAndLog(&oneShot, &log);
    dispatch(&oneShot, &log);
    EXPECT_EQ(log, (std::vector<std::string>{"dispatch begins", "dispatch ends"}));
    // Five entries are two direct ones, two posted ones and one from the awaiter.
    ASSERT_TRUE(hv::test::runUntil([&] {
        return log.size() == 5;
    }));
    EXPECT_EQ(log,
              (std::vector<std::string>{"dispatch begins",
                                        "dispatch ends",
                                        "posted before resolve",
                                        "awaiter saw 7",
                                        "posted after resolve"}));
}

TEST(OneShotTest, OnlyTheFirstOutcomeCounts)
{
    hv::OneShot<int> oneShot;
    Outcome outcome;
    auto waiting = awaitValue(&oneShot, {}, &outcome);
    // The return value tells whether this call decided the outcome. The later attempts are refused
    // although the awaiter has not resumed yet, so the outcome is fixed at resolve time and not at
    // delivery.
    EXPECT_TRUE(oneShot.resolve(1));
    EXPECT_FALSE(oneShot.resolve(2));
    EXPECT_FALSE(oneShot.fail(std::runtime_error("late")));
    EXPECT_TRUE(oneShot.isDone());
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(outcome.value, 1);
    EXPECT_TRUE(outcome.error.empty());
}

TEST(OneShotTest, FailureIsRethrownToTheAwaiter)
{
    hv::OneShot<int> oneShot;
    Outcome outcome;
    auto waiting = awaitValue(&oneShot, {}, &outcome);
    EXPECT_TRUE(oneShot.fail(std::runtime_error("refused")));
    // A failure counts as the outcome too, so a value that comes after it is refused.
    EXPECT_FALSE(oneShot.resolve(3));
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(outcome.error, "refused");
    EXPECT_FALSE(outcome.value);
}

TEST(OneShotTest, AlreadyResolvedCompletesWithoutSuspending)
{
    hv::OneShot<int> oneShot;
    oneShot.resolve(9);
    Outcome outcome;
    auto waiting = awaitValue(&oneShot, {}, &outcome);
    // No event loop turn comes before this check; the wait has to complete within the call.
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.value, 9);
}

TEST(OneShotTest, StopWhileWaitingCancelsAndALaterWaitTakesTheValue)
{
    hv::OneShot<int> oneShot;
    std::stop_source source;
    Outcome first;
    auto waiting = awaitValue(&oneShot, source.get_token(), &first);
    // The stop ends this wait but not the one-shot. No outcome is stored, so the second wait can
    // register and receive 5.
    source.request_stop();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return first.ended;
    }));
    EXPECT_TRUE(first.cancelled);

    Outcome second;
    auto again = awaitValue(&oneShot, {}, &second);
    oneShot.resolve(5);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return second.ended;
    }));
    EXPECT_EQ(second.value, 5);
}

TEST(OneShotTest, SecondConcurrentWaitIsALogicError)
{
    hv::OneShot<int> oneShot;
    Outcome first;
    Outcome second;
    auto waiting = awaitValue(&oneShot, {}, &first);
    // The first wait is still suspended, so this one fails at once and the helper stores the
    // message as text. The first stays registered and still gets its 1.
    auto duplicate = awaitValue(&oneShot, {}, &second);
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(second.error, "OneShot: awaited twice");
    oneShot.resolve(1);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return first.ended;
    }));
    EXPECT_EQ(first.value, 1);
}

TEST(OneShotTest, DestroyingAnUnresolvedOneShotCancelsTheAwaiter)
{
    Outcome outcome;
    // Declared outside the block so that the coroutine outlives the one-shot it waits on.
    QCoro::Task<void> waiting;
    {
        hv::OneShot<int> oneShot;
        waiting = awaitValue(&oneShot, {}, &outcome);
    }
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_TRUE(outcome.cancelled);
}

TEST(OneShotTest, VoidOneShotSignalsCompletion)
{
    hv::OneShot<> oneShot;
    Outcome outcome;
    auto waiting = awaitVoid(&oneShot, &outcome);
    EXPECT_FALSE(outcome.ended);
    EXPECT_TRUE(oneShot.resolve());
    EXPECT_FALSE(oneShot.resolve());
    // Resolving has succeeded but the awaiter has not run, because its resumption is still waiting
    // in the event queue.
    EXPECT_FALSE(outcome.ended);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
}

TEST(OneShotTest, ResolvedFromAnotherThreadResumesOnTheAwaitingThread)
{
    hv::OneShot<int> oneShot;
    Outcome outcome;
    auto waiting = awaitValue(&oneShot, {}, &outcome);
    std::thread producer([&] {
        oneShot.resolve(11);
    });
    // This thread is blocked until the producer has finished, so the awaiter cannot run before the
    // loop below turns. The resumption therefore has to be posted across threads.
    producer.join();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return outcome.ended;
    }));
    EXPECT_EQ(outcome.value, 11);
    EXPECT_EQ(outcome.thread, QThread::currentThread());
}
