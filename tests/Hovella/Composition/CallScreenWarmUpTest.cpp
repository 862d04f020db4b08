#include "Async/VirtualClock.h"
#include "Hovella/Composition/CallScreenWarmUp.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;

namespace hv {
namespace {

constexpr int kSteps = 3;

class CallScreenWarmUpTest : public ::testing::Test
{
protected:
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    CallScreenWarmUp warmUp{clock, 200ms};

    //! The window draws a frame, then nothing for `wait`.
    void frameThenWait(std::chrono::milliseconds wait)
    {
        warmUp.frameSwapped();
        clock->advance(wait);
    }
    //! The home shows with nothing over it, draws a frame and then nothing for `wait`: whether a step is wanted.
    bool wantedAfterAQuietHome(std::chrono::milliseconds wait)
    {
        warmUp.setQuiet(true);
        frameThenWait(wait);
        return warmUp.isWanted();
    }
};

// The warm-up waits for the quiet home to stop drawing; each frame the home draws starts the wait again. Then its
// steps follow one another, each after the one before is on screen, and once the last is drawn nothing is wanted
// again, whatever the window does after.
TEST_F(CallScreenWarmUpTest, StepsFollowOnceTheQuietHomeHasStoppedDrawingAndNeverAgainOnceDrawn)
{
    QSignalSpy pending(&warmUp, &CallScreenWarmUp::pendingChanged);
    frameThenWait(1s);
    EXPECT_FALSE(warmUp.isWanted()) << "not before the home shows with nothing over it";

    warmUp.setQuiet(true);
    clock->advance(1s);
    EXPECT_FALSE(warmUp.isWanted()) << "not before the window has drawn the home";
    frameThenWait(150ms);
    frameThenWait(150ms);
    EXPECT_FALSE(warmUp.isWanted()) << "a frame 150 ms ago: the home still draws";
    clock->advance(50ms);
    ASSERT_TRUE(warmUp.isWanted());
    EXPECT_EQ(warmUp.step(), 0);

    warmUp.frameSwapped(); // the warm-up's own frames change nothing
    warmUp.drawn(0, kSteps);
    EXPECT_TRUE(warmUp.isWanted()) << "the next step right away, no new wait";
    EXPECT_EQ(warmUp.step(), 1);
    warmUp.drawn(0, kSteps);
    EXPECT_EQ(warmUp.step(), 1) << "a step told of again moves nothing";
    warmUp.drawn(1, kSteps);
    warmUp.drawn(2, kSteps);
    EXPECT_FALSE(warmUp.isWanted());
    EXPECT_FALSE(warmUp.isPending());
    EXPECT_EQ(pending.count(), 1);

    warmUp.setQuiet(false);
    EXPECT_FALSE(wantedAfterAQuietHome(5s)) << "drawn once for the process";
}

// A call, ring or sheet over the home withdraws the step under way; the warm-up takes it up again at the next still
// quiet home, where it left off. Once a call's screen has shown (which compiled all of it) nothing is wanted again.
TEST_F(CallScreenWarmUpTest, WhatComesOverTheHomeWithdrawsTheStepAndACallShownEndsTheWarmUp)
{
    ASSERT_TRUE(wantedAfterAQuietHome(200ms));
    warmUp.drawn(0, kSteps);
    ASSERT_EQ(warmUp.step(), 1);

    warmUp.setQuiet(false); // a ring comes in
    EXPECT_FALSE(warmUp.isWanted());
    frameThenWait(1s);
    EXPECT_FALSE(warmUp.isWanted()) << "not while the ring is over the home";
    warmUp.drawn(1, kSteps);
    EXPECT_EQ(warmUp.step(), 1) << "a withdrawn step's late frame counts for nothing";

    EXPECT_TRUE(wantedAfterAQuietHome(200ms)); // the ring ends
    EXPECT_EQ(warmUp.step(), 1) << "taken up where it was left";

    warmUp.setQuiet(false);
    warmUp.callShown();
    EXPECT_FALSE(warmUp.isPending());
    EXPECT_FALSE(wantedAfterAQuietHome(5s)) << "the call's screen compiled it all";
}

// A ring shown whole over the home pulses for as long as it rings, so the window never goes still under it: the steps
// go on at once there, between its frames. Its answer withdraws the step under way; a decline gives the home back,
// which takes it up where it was left.
TEST_F(CallScreenWarmUpTest, UnderARingShownWholeTheStepsGoOnAtOnceAndItsAnswerWithdrawsThem)
{
    warmUp.setQuiet(true);
    warmUp.setQuiet(false); // a ring comes in, its entrance under way
    frameThenWait(1s);
    EXPECT_FALSE(warmUp.isWanted()) << "not while the ring comes in";

    warmUp.setRingShown(true);
    ASSERT_TRUE(warmUp.isWanted()) << "no wait for a stillness the pulse never gives";
    EXPECT_EQ(warmUp.step(), 0);
    frameThenWait(16ms);
    warmUp.drawn(0, kSteps);
    EXPECT_TRUE(warmUp.isWanted()) << "the pulse's frames stop nothing";
    EXPECT_EQ(warmUp.step(), 1);

    warmUp.setRingShown(false); // declined
    EXPECT_FALSE(warmUp.isWanted());
    warmUp.drawn(1, kSteps);
    EXPECT_EQ(warmUp.step(), 1) << "a withdrawn step's late frame counts for nothing";
    EXPECT_TRUE(wantedAfterAQuietHome(200ms));
    EXPECT_EQ(warmUp.step(), 1) << "taken up where it was left";

    warmUp.setQuiet(false); // the next ring, answered with Join: the call's screen shows
    warmUp.setRingShown(true);
    EXPECT_TRUE(warmUp.isWanted());
    warmUp.setRingShown(false);
    warmUp.callShown();
    warmUp.setRingShown(true);
    EXPECT_FALSE(warmUp.isWanted()) << "the call's screen compiled it all";
}

// Where nothing compiles (the software renderer), the scene says its last step is drawn at once: done.
TEST_F(CallScreenWarmUpTest, TheLastStepDrawnAtOnceEndsTheWarmUp)
{
    ASSERT_TRUE(wantedAfterAQuietHome(200ms));
    warmUp.drawn(kSteps - 1, kSteps);
    EXPECT_FALSE(warmUp.isWanted());
    EXPECT_FALSE(warmUp.isPending());
}

} // namespace
} // namespace hv
