/*
 * Drives WindowCloseGuard with real QRasterWindow objects and a decision that the test itself
 * resolves. A close request makes the guard call its decision function, and the window stays
 * visible until the returned task yields true. Since that path runs through the event loop, each
 * step closes the window, runs the loop and then looks at visibility, the number of questions and
 * isDeciding. The last test covers what install changes on the window itself.
 */
#include "Async/OneShot.h"
#include "Hovella/Windows/WindowCloseGuard.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRasterWindow>
#include <QSignalSpy>

#include <memory>

namespace hv {
namespace {

// Taking the shared_ptr by value keeps this OneShot alive in the coroutine, even after a test puts
// a new one in the fixture's member.
QCoro::Task<bool> awaitAnswer(std::shared_ptr<OneShot<bool>> answer)
{
    auto waiting = answer->wait();
    co_return co_await waiting;
}

class WindowCloseGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(100, 100);
        window.show();
        guard.install(&window);
    }
    // A decision still open is answered, so the guard's wait ends with the test instead of staying suspended.
    void TearDown() override { answer->resolve(false); }

    int asked = 0;
    std::shared_ptr<OneShot<bool>> answer = std::make_shared<OneShot<bool>>();
    QRasterWindow window;
    // The lambda reads the member when it is called, so a test that replaces the answer changes
    // what the next close waits for. The guard is declared after the members it uses and is
    // therefore destroyed before them.
    WindowCloseGuard guard{WindowCloseGuard::Style::Main, [this] {
                               ++asked;
                               return awaitAnswer(answer);
                           }};
};

TEST_F(WindowCloseGuardTest, AsksOnceAndClosesOnlyOnYes)
{
    window.close();
    window.close(); // a second click while deciding
    // The condition never holds, so this simply runs the event loop for 20 ms and gives a wrong
    // close or a second question time to appear.
    test::runUntil(
        [] {
            return false;
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(guard.isDeciding());

    answer->resolve(true);
    ASSERT_TRUE(test::runUntil([&] {
        return !window.isVisible();
    }));
    EXPECT_FALSE(guard.isDeciding());

    // Shown again (the host reuses it), the window is guarded again.
    answer = std::make_shared<OneShot<bool>>();
    // The old answer already holds true, so a new open one is in place before this close; the
    // window must stay up while asked goes from 1 to 2.
    window.show();
    window.close();
    test::runUntil(
        [] {
            return false;
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowCloseGuardTest, NoKeepsTheWindowAndAsksAgainNextTime)
{
    QSignalSpy refused(&guard, &WindowCloseGuard::closeRefused);
    window.close();
    answer->resolve(false);
    ASSERT_TRUE(test::runUntil([&] {
        return refused.count() == 1;
    }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(guard.isDeciding());

    answer = std::make_shared<OneShot<bool>>();
    window.close();
    test::runUntil(
        [] {
            return false;
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(asked, 2);
}

// The mini call window closed by code (its call moved back by a command): the decision comes at once, and the
// window still closes.
TEST(WindowCloseGuardAnswer, AYesThatComesAtOnceClosesAWindowClosedByCode)
{
    QRasterWindow window;
    window.resize(100, 100);
    window.show();
    // This coroutine has no suspension point, so its result is ready as soon as the guard calls
    // it.
    WindowCloseGuard guard(WindowCloseGuard::Style::FloatingCall, []() -> QCoro::Task<bool> {
        co_return true;
    });
    guard.install(&window);
    window.close();
    EXPECT_TRUE(test::runUntil(
        [&] {
            return !window.isVisible();
        },
        std::chrono::seconds(5)));
    EXPECT_FALSE(guard.isDeciding());
}

TEST(WindowCloseGuardStyle, FloatingCallStaysOnTopAndMainChangesNothing)
{
    QRasterWindow floating;
    WindowCloseGuard floatingGuard(WindowCloseGuard::Style::FloatingCall, {});
    floatingGuard.install(&floating);
    // Installing the same window a second time must be harmless.
    floatingGuard.install(&floating);
    EXPECT_TRUE(floating.flags() & Qt::WindowStaysOnTopHint);

    QRasterWindow main;
    const auto flags = main.flags();
    WindowCloseGuard mainGuard(WindowCloseGuard::Style::Main, {});
    mainGuard.install(&main);
    EXPECT_EQ(main.flags(), flags);
    // A null window is ignored and the earlier one stays installed.
    mainGuard.install(nullptr);
    EXPECT_EQ(mainGuard.installedWindow(), &main);
}

} // namespace
} // namespace hv
