/*
 * Checks how WindowHost turns router requests into windows and how WindowPresentationProbe reports
 * whether they reached the screen. The host takes the current request from the router and gets a
 * window from the factory, and the probe then confirms it or lets it fail after a limited number
 * of waits. The last three tests leave out the host and call markHostOpened themselves before
 * handing the request to a probe. Waits run on a VirtualClock, while showing a window still needs
 * the real event loop.
 */
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "Hovella/Windows/WindowHost.h"
#include "Hovella/Windows/WindowPresentationProbe.h"
#include "Hovella/Windows/WindowRouter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRasterWindow>

#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace hv {
namespace {

// Stores the result through a pointer, so the optional must outlive the detached coroutine; it
// stays empty for as long as the request is undecided.
QCoro::Task<void> awaitRouted(WindowRouter *router, QUuid id, std::optional<bool> *outcome)
{
    auto waiting = router->waitUntilRouted(id);
    *outcome = co_await waiting;
}

class WindowHostTest : public ::testing::Test
{
protected:
    // Records each call, so a test can tell a reused window from a second one. The fixture keeps
    // ownership and the host gets a plain pointer.
    QWindow *make(WindowDestination destination)
    {
        made.push_back(destination);
        auto window = std::make_unique<QRasterWindow>();
        window->resize(200, 100);
        windows.push_back(std::move(window));
        return windows.back().get();
    }

    // The router is built from the clock, so the clock has to be declared first. Hosts are locals
    // of the tests and go before the windows they point to.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    WindowRouter router{clock};
    std::vector<WindowDestination> made;
    std::vector<std::unique_ptr<QWindow>> windows;
};

TEST_F(WindowHostTest, MakesNoWindowWithoutARequest)
{
    WindowHost host(&router, clock, [this](WindowDestination d) {
        return make(d);
    });
    clock->advance(1s);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(host.window(WindowDestination::Main), nullptr);
}

TEST_F(WindowHostTest, OpensTheRequestedWindowAndConfirmsItOnScreen)
{
    // The launch's request is queued before the host exists, as in the app.
    const auto id = router.requestMain();
    WindowHost host(&router, clock, [this](WindowDestination d) {
        return make(d);
    });
    std::optional<bool> outcome;
    detach(awaitRouted(&router, id, &outcome));

    // Both kinds of time must move here: runUntil lets the window system show the window, and each
    // look at the condition advances the virtual clock by one probe wait. Without the advance the
    // probe would never look again.
    ASSERT_TRUE(test::runUntil([&] {
        clock->advance(WindowPresentationProbe::kWaitInterval);
        return outcome.has_value();
    }));
    EXPECT_TRUE(*outcome);
    ASSERT_EQ(made, std::vector{WindowDestination::Main});
    EXPECT_TRUE(WindowPresentationProbe::isOnScreen(host.window(WindowDestination::Main)));

    // The mini call window is made on its own request; the main window is reused, never made twice.
    const auto mini = router.request(WindowDestination::MiniCall, false);
    std::optional<bool> miniOutcome;
    detach(awaitRouted(&router, mini, &miniOutcome));
    ASSERT_TRUE(test::runUntil([&] {
        clock->advance(WindowPresentationProbe::kWaitInterval);
        return miniOutcome.has_value();
    }));
    EXPECT_TRUE(*miniOutcome);
    const auto again = router.requestMain();
    std::optional<bool> againOutcome;
    detach(awaitRouted(&router, again, &againOutcome));
    ASSERT_TRUE(test::runUntil([&] {
        clock->advance(WindowPresentationProbe::kWaitInterval);
        return againOutcome.has_value();
    }));
    EXPECT_EQ(made, (std::vector{WindowDestination::Main, WindowDestination::MiniCall}));
}

TEST_F(WindowHostTest, FailsARequestWhoseWindowCannotBeMade)
{
    WindowHost host(&router, clock, [](WindowDestination) -> QWindow * {
        return nullptr;
    });
    const auto id = router.requestMain();
    std::optional<bool> outcome;
    detach(awaitRouted(&router, id, &outcome));
    // Advancing by zero runs what is already due without using up any of the request's time.
    clock->advance(0s);
    ASSERT_TRUE(test::runUntil([&] {
        return outcome.has_value();
    }));
    EXPECT_FALSE(*outcome);
}

TEST_F(WindowHostTest, ProbeFailsAWindowThatNeverShowsAfterItsFortiethWait)
{
    QRasterWindow window;
    WindowPresentationProbe probe(&router, clock);
    const auto id = router.requestMain();
    router.markHostOpened(id);
    // Presenting shows the window; taking it down at once stands for a window manager that never maps it.
    probe.update(&window, router.currentRequest());
    window.hide();
    ASSERT_TRUE(probe.isChecking());

    // One wait short of the limit: 39 of the 40 waits pass here and the request must still be
    // current. The single wait below is the fortieth, which ends the check and records false.
    clock->advance(WindowPresentationProbe::kWaitInterval * (WindowPresentationProbe::kMaximumWaits - 1));
    EXPECT_EQ(router.currentRequest()->id, id) << "failed before the 40th wait";
    EXPECT_TRUE(probe.isChecking());

    clock->advance(WindowPresentationProbe::kWaitInterval);
    EXPECT_FALSE(probe.isChecking());
    EXPECT_EQ(router.recordedOutcome(id), std::optional(false));
    EXPECT_FALSE(router.hasCurrentRequest());
}

TEST_F(WindowHostTest, ProbePresentsEachRequestOnceAndDropsAReplacedOne)
{
    QRasterWindow window;
    WindowPresentationProbe probe(&router, clock);
    const auto first = router.requestMain();
    router.markHostOpened(first);
    probe.update(&window, router.currentRequest());
    window.hide();
    clock->advance(WindowPresentationProbe::kWaitInterval * 10);

    // The same request handed in again is not presented again: the window stays hidden, the count goes on.
    probe.update(&window, router.currentRequest());
    EXPECT_FALSE(window.isVisible());

    // Losing the request stops the checks without reporting anything.
    probe.update(&window, std::nullopt);
    EXPECT_FALSE(probe.isChecking());
    // Together with the ten waits above this comes to five seconds less one wait, just short of
    // the router's own watchdog. The request can therefore still be current, and a probe that went
    // on checking would have failed it by now.
    clock->advance(5s - WindowPresentationProbe::kWaitInterval * 11);
    EXPECT_EQ(router.currentRequest()->id, first);
}

TEST_F(WindowHostTest, ProbeBringsBackAMinimisedWindow)
{
    QRasterWindow window;
    window.resize(100, 100);
    window.show();
    // A minimised window needs more than being shown again: update must also clear this state.
    window.setWindowStates(Qt::WindowMinimized);
    WindowPresentationProbe probe(&router, clock);
    const auto id = router.request(WindowDestination::MiniCall, false);
    router.markHostOpened(id);
    probe.update(&window, router.currentRequest());
    EXPECT_FALSE(window.windowStates() & Qt::WindowMinimized);
}

} // namespace
} // namespace hv
