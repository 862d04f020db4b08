#include "Async/OneShot.h"
#include "Async/VirtualClock.h"
#include "Hovella/Desktop/QuitController.h"
#include "support/Settle.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace hv {
namespace {

QCoro::Task<void> awaitLeave(std::shared_ptr<OneShot<bool>> left)
{
    auto waiting = left->wait();
    co_await waiting;
}

class QuitControllerTest : public ::testing::Test
{
protected:
    // A leave still running (the deadline quit without it) finishes, so its wait ends with the test.
    void TearDown() override { left->resolve(true); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    bool live = true;
    int leaves = 0;
    std::vector<int> exits;
    std::shared_ptr<OneShot<bool>> left = std::make_shared<OneShot<bool>>();
    QuitController quit{clock,
                        {.hasLiveHang =
                             [this] {
                                 return live;
                             },
                         .leave =
                             [this] {
                                 ++leaves;
                                 return awaitLeave(left);
                             },
                         .exit =
                             [this](int code) {
                                 exits.push_back(code);
                             }}};
};

TEST_F(QuitControllerTest, OutsideAHangQuitsAtOnceWithoutAsking)
{
    live = false;
    quit.requestQuit();
    EXPECT_EQ(exits, std::vector{0});
    EXPECT_FALSE(quit.isConfirming());
    EXPECT_EQ(leaves, 0);
}

TEST_F(QuitControllerTest, InAHangAsksAndCancelChangesNothing)
{
    QSignalSpy confirming(&quit, &QuitController::confirmingChanged);
    quit.requestQuit();
    quit.requestQuit();
    EXPECT_TRUE(quit.isConfirming());
    EXPECT_EQ(confirming.count(), 1);
    quit.cancel();
    EXPECT_FALSE(quit.isConfirming());
    clock->advance(10s);
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(leaves, 0);
}

TEST_F(QuitControllerTest, ConfirmedQuitExitsOnceTheLeaveIsDone)
{
    quit.requestQuit();
    quit.confirm();
    test::settle(*clock);
    EXPECT_EQ(leaves, 1);
    EXPECT_TRUE(exits.empty());
    left->resolve(true);
    test::settle(*clock);
    EXPECT_EQ(exits, std::vector{0});
    clock->advance(5s); // the deadline was dropped: no second exit
    EXPECT_EQ(exits, std::vector{0});
}

TEST_F(QuitControllerTest, AStalledLeaveStillExitsAtThreeSeconds)
{
    quit.requestQuit();
    quit.confirm();
    clock->advance(QuitController::kLeaveDeadline - 1ms);
    EXPECT_TRUE(exits.empty());
    clock->advance(1ms);
    EXPECT_EQ(exits, std::vector{0});
    left->resolve(true); // the leave finishing late changes nothing
    test::settle(*clock);
    EXPECT_EQ(exits, std::vector{0});
}

TEST_F(QuitControllerTest, TheSessionsQuitLeavesWithoutAskingOnce)
{
    quit.requestQuitWithoutAsking();
    quit.requestQuitWithoutAsking();
    quit.requestQuit();
    EXPECT_FALSE(quit.isConfirming());
    test::settle(*clock);
    EXPECT_EQ(leaves, 1);
    clock->advance(QuitController::kLeaveDeadline);
    EXPECT_EQ(exits, std::vector{0});
}

} // namespace
} // namespace hv
