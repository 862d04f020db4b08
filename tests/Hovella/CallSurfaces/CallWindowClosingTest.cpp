/*
 * Closes real windows around a call and checks which of the two ends up holding it. Each close
 * guard asks callWindowMayClose with its own window's destination, and that task uses the shared
 * presentation and router to bring up the other window. The host shows whichever window the router
 * is asked for. The tests therefore run the event loop between closing a window and looking at the
 * result.
 */
#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallSurfaces/CallWindowClosing.h"
#include "Hovella/Windows/WindowCloseGuard.h"
#include "Hovella/Windows/WindowHost.h"
#include "Hovella/Windows/WindowRouter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRasterWindow>

#include <memory>

namespace hv {
namespace {

//! The two call windows of the app, with their close guards, around one live hang.
class CallWindowClosingTest : public ::testing::Test
{
protected:
    CallWindowClosingTest()
    {
        mainGuard.install(&main);
        miniGuard.install(&mini);
        main.resize(300, 200);
        mini.resize(120, 100);
    }

    QWindow *make(WindowDestination destination) { return destination == WindowDestination::Main ? &main : &mini; }

    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    WindowRouter router{clock};
    CallPresentationCoordinator presentation;
    QRasterWindow main;
    QRasterWindow mini;
    // Declared after the router and both windows, as are the guards below: members are destroyed
    // in reverse order, so whatever was given these addresses goes before the objects they point
    // to.
    WindowHost host{&router, clock, [this](WindowDestination d) {
                        return make(d);
                    }};
    WindowCloseGuard mainGuard{WindowCloseGuard::Style::Main, [this] {
                                   return callWindowMayClose(QPointer(&presentation),
                                                             QPointer(&router),
                                                             WindowDestination::Main);
                               }};
    WindowCloseGuard miniGuard{WindowCloseGuard::Style::FloatingCall, [this] {
                                   return callWindowMayClose(QPointer(&presentation),
                                                             QPointer(&router),
                                                             WindowDestination::MiniCall);
                               }};
};

TEST_F(CallWindowClosingTest, ClosingTheMainWindowMovesTheCallToTheMiniWindowAndBack)
{
    router.requestMain();
    // Waits for the request to finish as well as for the exposure, so the close below starts with
    // no other request at the router.
    ASSERT_TRUE(test::runUntil([&] {
        return main.isExposed() && !router.hasCurrentRequest();
    }));

    main.close();
    // The guard's answer is a task, so the window hides only on a later turn of the loop. By then
    // the call must already be on the mini window.
    ASSERT_TRUE(test::runUntil([&] {
        return !main.isVisible();
    }));
    EXPECT_EQ(presentation.activeSurface(), WindowDestination::MiniCall);
    EXPECT_TRUE(mini.isVisible());
    EXPECT_TRUE(mini.flags() & Qt::WindowStaysOnTopHint);

    mini.close();
    ASSERT_TRUE(test::runUntil([&] {
        return !mini.isVisible();
    }));
    EXPECT_EQ(presentation.activeSurface(), WindowDestination::Main);
    EXPECT_TRUE(main.isVisible());
}

TEST_F(CallWindowClosingTest, WithoutAHangOnAWindowItClosesAtOnce)
{
    // The call is on the main window: the mini window closes without moving anything.
    EXPECT_TRUE(
        test::runTask(callWindowMayClose(QPointer(&presentation), QPointer(&router), WindowDestination::MiniCall)));
    // Outside a hang nothing moves either.
    EXPECT_TRUE(test::runTask(
        callWindowMayClose(QPointer<CallPresentationCoordinator>(), QPointer(&router), WindowDestination::Main)));
    // Both answers must come without a request to the router, including the one given for a null
    // presentation.
    EXPECT_FALSE(router.hasCurrentRequest());
    EXPECT_EQ(presentation.activeSurface(), WindowDestination::Main);
}

} // namespace
} // namespace hv
