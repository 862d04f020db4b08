/*
 * Drives an OrderedEventDispatcher<int> with a coroutine handler that writes what it saw into a
 * shared Seen. Event 1 suspends on the gate, so the test can look at the queue while a handler is
 * unfinished, then open the gate and check order, thread and the effect of finish().
 */
#include "Async/OneShot.h"
#include "Transport/OrderedEventDispatcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace hv {
namespace {

struct Seen
{
    std::vector<int> started;
    std::vector<int> finished;
    std::vector<QThread *> threads;
    std::shared_ptr<OneShot<void>> gate = std::make_shared<OneShot<void>>();
};

// The first event holds the handler until the test opens the gate.
QCoro::Task<void> handle(std::shared_ptr<Seen> seen, int event)
{
    seen->started.push_back(event);
    seen->threads.push_back(QThread::currentThread());
    if (event == 1) {
        const auto gate = seen->gate;
        co_await gate->wait();
    }
    seen->finished.push_back(event);
}

TEST(OrderedEventDispatcherTest, HandlesEventsFromAnyThreadOneAtATimeInOrder)
{
    auto seen = std::make_shared<Seen>();
    auto dispatcher = std::make_unique<OrderedEventDispatcher<int>>([seen](int event, std::stop_token) {
        return handle(seen, event);
    });
    dispatcher->yield(1);
    // The thread is joined before the event loop runs again, so 2, 3 and 4 are yielded after 1 and
    // the expected order is fixed.
    std::thread([&] {
        for (int e = 2; e <= 4; ++e) {
            dispatcher->yield(e);
        }
    }).join();

    ASSERT_TRUE(test::runUntil([&] { return !seen->started.empty(); }));
    // The condition is never true, so the loop spins for the 50 ms and a wrongly started event 2
    // would show.
    test::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(seen->started, std::vector<int>{1}) << "the next event waits while the handler runs";

    seen->gate->resolve();
    ASSERT_TRUE(test::runUntil([&] { return seen->finished.size() == 4; }));
    EXPECT_EQ(seen->started, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(seen->finished, (std::vector<int>{1, 2, 3, 4}));
    for (QThread *thread : seen->threads) {
        EXPECT_EQ(thread, QThread::currentThread());
    }

    // Finished: later events are dropped.
    dispatcher->finish();
    dispatcher->yield(5);
    test::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(seen->started.size(), 4u);
}

} // namespace
} // namespace hv
