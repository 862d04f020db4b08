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

//! What became of a leave: whether it ended (its frame gone, however it ended), and what had happened by then.
struct LeaveTrace
{
    bool ended = false;
    std::vector<int> exits; //!< the exits so far (the fixture's may be gone when a late leave ends)
    std::vector<int> exitsWhenItEnded;
};

//! Marks the leave's end from inside its frame, so that a leave left suspended never marks it.
class EndMark
{
public:
    explicit EndMark(std::shared_ptr<LeaveTrace> trace)
        : m_trace(std::move(trace))
    { }
    EndMark(const EndMark &) = delete;
    EndMark &operator=(const EndMark &) = delete;
    ~EndMark()
    {
        m_trace->ended = true;
        m_trace->exitsWhenItEnded = m_trace->exits;
    }

private:
    std::shared_ptr<LeaveTrace> m_trace;
};

//! Waits for `left`; with `heedStop`, a stop of `token` ends the wait, as the app's leave does.
QCoro::Task<void>
awaitLeave(std::shared_ptr<OneShot<bool>> left, std::shared_ptr<LeaveTrace> trace, bool heedStop, std::stop_token token)
{
    const EndMark mark(std::move(trace));
    auto waiting = left->wait(heedStop ? std::move(token) : std::stop_token());
    co_await waiting;
}

class QuitControllerTest : public ::testing::Test
{
protected:
    // A leave still running (the deadline quit without it) finishes, so its wait ends with the test.
    void TearDown() override { left->resolve(true); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    bool live = true;
    bool heedStop = true;
    int leaves = 0;
    std::vector<int> exits;
    std::shared_ptr<OneShot<bool>> left = std::make_shared<OneShot<bool>>();
    std::shared_ptr<LeaveTrace> trace = std::make_shared<LeaveTrace>();
    QuitController quit{clock,
                        {.hasLiveHang =
                             [this] {
                                 return live;
                             },
                         .leave =
                             [this](std::stop_token token) {
                                 ++leaves;
                                 return awaitLeave(left, trace, heedStop, std::move(token));
                             },
                         .exit =
                             [this](int code) {
                                 exits.push_back(code);
                                 trace->exits.push_back(code);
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

// A leave that stalls is stopped at three seconds, and the app exits once it has ended: a leave still suspended
// when the event loop ends would never end (its frame, and whatever it holds, outlive the app's objects).
TEST_F(QuitControllerTest, AStalledLeaveIsStoppedAtThreeSecondsAndEndsBeforeTheExit)
{
    quit.requestQuit();
    quit.confirm();
    test::settle(*clock);
    clock->advance(QuitController::kLeaveDeadline - 1ms);
    test::settle(*clock);
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(trace->ended);
    clock->advance(1ms);
    test::settle(*clock);
    EXPECT_EQ(exits, std::vector{0});
    EXPECT_TRUE(trace->ended);
    EXPECT_TRUE(trace->exitsWhenItEnded.empty()) << "the leave ended after the exit";
    left->resolve(true); // nothing is waiting any more
    clock->advance(5s);
    test::settle(*clock);
    EXPECT_EQ(exits, std::vector{0});
}

// A leave that does not heed the stop still lets the app go, a moment after the deadline.
TEST_F(QuitControllerTest, ALeaveThatIgnoresTheStopStillExitsShortlyAfterTheDeadline)
{
    heedStop = false;
    quit.requestQuit();
    quit.confirm();
    clock->advance(QuitController::kLeaveDeadline);
    test::settle(*clock);
    EXPECT_TRUE(exits.empty());
    clock->advance(QuitController::kWindDown);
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
