#include "Performance/MainThreadStallWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <thread>

using namespace std::chrono_literals;

namespace hv {
namespace {

// A watcher thread against the real main thread: the threshold is far below the block, so scheduling noise on a
// loaded machine cannot decide the count.
TEST(MainThreadStallWatchTest, ABlockedMainThreadIsOneStallUntilItTurnsAgain)
{
    QObject context;
    MainThreadStallWatch watch(&context, 150ms, 20ms);
    // Answers whatever ping waits, so no stall is open when the block begins.
    QCoreApplication::processEvents();
    const int before = watch.stallCount();

    std::this_thread::sleep_for(700ms);
    // The watcher waits for the answer to its one ping: however long the block, it opened one stall.
    EXPECT_EQ(watch.stallCount(), before + 1);

    QCoreApplication::processEvents();
    // Once answered, the next blocked turn is a stall of its own.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(watch.stallCount(), before + 2);
}

} // namespace
} // namespace hv
