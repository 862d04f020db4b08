#include "Async/VirtualClock.h"
#include "Hovella/Desktop/AfterFirstFrame.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace hv {
namespace {

class AfterFirstFrameTest : public ::testing::Test
{
protected:
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    AfterFirstFrame deferred{clock, 2s};
    std::vector<std::string> ran;

    std::function<void()> note(std::string what)
    {
        return [this, what = std::move(what)] {
            ran.push_back(what);
        };
    }
};

// The frame goes out before the work starts: the work waits for the next turn, in the order it was given, and a
// later frame (every frame swaps) runs nothing twice.
TEST_F(AfterFirstFrameTest, WorkWaitsForTheTurnAfterTheFirstFrame)
{
    QSignalSpy released(&deferred, &AfterFirstFrame::released);
    deferred.then(note("tray"));
    deferred.then(note("login item"));
    clock->advance(1s);
    EXPECT_TRUE(ran.empty()) << "nothing runs before the first frame";

    deferred.firstFrameDrawn();
    EXPECT_TRUE(ran.empty()) << "the frame's own turn draws only";
    clock->advance(0ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"tray", "login item"}));
    EXPECT_EQ(released.count(), 1);

    deferred.firstFrameDrawn();
    clock->advance(5s);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(released.count(), 1);
}

// Once released, new work runs at once, also work that released work queues while it runs.
TEST_F(AfterFirstFrameTest, WorkGivenAfterTheReleaseRunsAtOnce)
{
    deferred.then([this] {
        ran.push_back("tray");
        deferred.then(note("queued by the tray"));
    });
    deferred.noWindowShown();
    clock->advance(0ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"tray", "queued by the tray"}));

    deferred.then(note("later"));
    EXPECT_EQ(ran.back(), "later");
}

// A launch without a window (login) and a window that never draws (kept hidden by the desktop) both release:
// the first on the next turn, the second after the patience, never before it.
TEST_F(AfterFirstFrameTest, NoWindowOrNoFrameStillReleases)
{
    {
        AfterFirstFrame login(clock, 2s);
        bool done = false;
        login.then([&done] {
            done = true;
        });
        login.noWindowShown();
        clock->advance(0ms);
        EXPECT_TRUE(done);
    }

    deferred.then(note("tray"));
    clock->advance(1999ms);
    EXPECT_TRUE(ran.empty());
    clock->advance(1ms);
    EXPECT_EQ(ran, std::vector<std::string>{"tray"});
    // The frame that finally comes changes nothing.
    deferred.firstFrameDrawn();
    clock->advance(0ms);
    EXPECT_EQ(ran.size(), 1u);
}

// Gone before its turn: the pending turn and the patience are cancelled with it.
TEST_F(AfterFirstFrameTest, DestroyedBeforeItsTurnRunsNothing)
{
    bool done = false;
    {
        AfterFirstFrame shortLived(clock, 2s);
        shortLived.then([&done] {
            done = true;
        });
        shortLived.firstFrameDrawn();
    }
    clock->advance(5s);
    EXPECT_FALSE(done);
}

} // namespace
} // namespace hv
