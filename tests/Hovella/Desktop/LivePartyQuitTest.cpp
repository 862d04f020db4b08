// The shell around a live hang, end to end against the devserver: the call moves between the windows, and a
// quit leaves the hang and ends the loop by the deadline although the server holds the leave.
#include "../SignedInAppFixture.h"
#include "Async/SystemClock.h"
#include "Async/VirtualClock.h"
#include "CoreModels/JSONCoding.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/AppCommands.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Desktop/QuitController.h"
#include "Hovella/CallSurfaces/CallWindowClosing.h"
#include "Hovella/Windows/WindowCloseGuard.h"
#include "Hovella/Windows/WindowHost.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Platform/NotificationCenter.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/InMemoryTokenVault.h"
#include "support/QuietNotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRasterWindow>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Adds two real windows to the signed-in app: the host maps the router's destinations to them, and
// a close guard on each decides whether a close may go through. The host and guards exist only
// after openWindows, so a test that skips it runs without them.
class LivePartyQuitTest : public test::AppFixture
{
protected:
    // The guards' callbacks read services and the host keeps a pointer to the router, so both are
    // dropped before the base fixture tears down.
    void TearDown() override
    {
        guards.clear();
        host.reset();
        AppFixture::TearDown();
    }
    void openWindows()
    {
        host = std::make_unique<WindowHost>(&router, std::make_shared<SystemClock>(), [this](WindowDestination d) {
            // The cast gives the lambda a QWindow pointer as its return type. A destination other
            // than Main gets the mini window.
            return d == WindowDestination::Main ? static_cast<QWindow *>(&main) : &mini;
        });
        for (const auto destination : {WindowDestination::Main, WindowDestination::MiniCall}) {
            auto guard = std::make_unique<WindowCloseGuard>(
                destination == WindowDestination::Main ? WindowCloseGuard::Style::Main
                                                       : WindowCloseGuard::Style::FloatingCall,
                [this, destination] {
                    // Asked at each close rather than decided here, so the answer follows the
                    // call's state at that moment. The QPointer turns null if services is
                    // destroyed first.
                    return callWindowMayClose(QPointer(services.get()), destination);
                });
            guard->install(destination == WindowDestination::Main ? static_cast<QWindow *>(&main) : &mini);
            guards.push_back(std::move(guard));
        }
        main.resize(300, 200);
        mini.resize(120, 100);
        router.requestMain();
        // Waits for the router's request to be used up as well as for the window to show, so that
        // a test's first close does not meet a request still pending.
        ASSERT_TRUE(test::runUntil([&] {
            return main.isExposed() && !router.hasCurrentRequest();
        }));
    }
    CallPresentationCoordinator *presentation() const { return services->home()->callScenes()->presentation(); }

    QRasterWindow main;
    QRasterWindow mini;
    std::unique_ptr<WindowHost> host;
    std::vector<std::unique_ptr<WindowCloseGuard>> guards;
};

TEST_F(LivePartyQuitTest, ClosingMainMovesTheCallToTheMiniWindowAndTheCommandMovesItBack)
{
    signInAndEnterHang();
    openWindows();
    AppCommands commands(services.get(), {});
    EXPECT_TRUE(commands.isMiniCallEnabled());
    EXPECT_TRUE(commands.isLeaveEnabled());

    main.close();
    ASSERT_TRUE(test::runUntil([&] {
        return !main.isVisible() && mini.isVisible();
    }));
    EXPECT_EQ(presentation()->activeSurface(), WindowDestination::MiniCall);
    // The title names what the command would do next, not where the call is: with the call in the
    // mini window it offers the main one.
    EXPECT_EQ(commands.miniCallTitle(), u"Move Call to Main Window"_s);

    // What Ctrl+Shift+P runs.
    commands.toggleMiniCall();
    ASSERT_TRUE(test::runUntil([&] {
        return presentation()->activeSurface() == WindowDestination::Main;
    }));
    EXPECT_TRUE(main.isVisible());
    commands.toggleMiniCall();
    ASSERT_TRUE(test::runUntil([&] {
        return presentation()->activeSurface() == WindowDestination::MiniCall;
    }));
}

// Two kinds of time run here: the server's delay and the spins take real time, while the quit's
// deadline moves only when the test advances the virtual clock.
TEST_F(LivePartyQuitTest, AQuitLeavesTheHangAndExitsByTheDeadlineWhileTheServerHoldsTheLeave)
{
    signInAndEnterHang();
    // The server holds every leave, over REST and over the socket, far past the deadline.
    const QByteArray faults = R"({"faults":[
        {"scope":"http","path":"/v1/parties/*","method":"POST","action":"delay","delay_ms":20000,"times":-1},
        {"scope":"ws_request","kind":"leave","action":"delay","delay_ms":20000,"times":-1}]})";
    // Without the faults the leave could finish by itself, and the exit would say nothing about
    // the deadline.
    ASSERT_EQ(server.request("POST", u"/_test/faults"_s, faults).status, 200);

    auto clock = std::make_shared<VirtualClock>();
    std::optional<int> exitCode;
    QuitController quit(clock,
                        {.hasLiveHang =
                             [this] {
                                 return parties() && parties()->current().has_value();
                             },
                         .leave =
                             [this](std::stop_token token) {
                                 return test::leaveThroughStore(QPointer(services.get()), std::move(token));
                             },
                         .exit =
                             [&exitCode](int code) {
                                 // Only records the code, so the event loop keeps running and the
                                 // test can look at the state before and after the exit.
                                 exitCode = code;
                             }});
    quit.requestQuit();
    ASSERT_TRUE(quit.isConfirming()); // a user's quit in a hang asks first
    quit.confirm();
    EXPECT_TRUE(quit.isLeaving());
    // The controller reports leaving as soon as the quit is confirmed; this waits until the store
    // has really begun the leave, so the deadline meets one in progress.
    ASSERT_TRUE(test::runUntil([&] {
        return parties()->actions().isLeaving();
    }));
    test::spin(300ms); // the leave is on its way and held
    // Stops 100 ms short of the deadline: 2900 ms must not exit, and the 100 ms added below bring
    // the total to 3000 ms, which must.
    clock->advance(2900ms);
    test::spin(50ms);
    EXPECT_FALSE(exitCode);
    clock->advance(100ms);
    // The clock stands exactly at the deadline, without the wind-down that a leave ignoring its
    // stop token would need, so the exit here also shows that the store's leave ends when it is
    // stopped.
    ASSERT_TRUE(test::runUntil([&] {
        return exitCode.has_value();
    }));
    EXPECT_EQ(*exitCode, 0);
}

} // namespace
} // namespace hv
