// The in-call screen as the windows host it, offscreen against the devserver with real call transports on
// loopback: a live hang puts the party screen with its media on the main window's surface, the mini call window
// shows its placeholder until the call is moved there, and the menus' and the tray's Mute follow the engine.
#include "../SignedInAppFixture.h"
#include "Async/SystemClock.h"
#include "CoreModels/JSONCoding.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Features/Call/CallTransportFactory.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/AppCommands.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/CallSurfaces/ActiveCallEngine.h"
#include "Hovella/CallSurfaces/SessionSurface.h"
#include "Hovella/CallSurfaces/SessionSurfacePorts.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Tray/MenuBarHost.h"
#include "Hovella/Windows/WindowHost.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Media/SyntheticCaptureSource.h"
#include "Platform/NotificationCenter.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/InMemoryTokenVault.h"
#include "support/QuietNotificationCenter.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQuickItem>
#include <QRasterWindow>
#include <QSignalSpy>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

class CallSurfaceTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        calls = std::make_unique<CallSurfaces>(
            services.get(), &router, &leaseHosts, clock, QUrl(u"https://hovella.test/j"_s));
    }
    void customize(AppServices::Environment &environment) override
    {
        environment.clock = clock;
        // The app's transports, with a test picture, a tone for the microphone and no speaker, on loopback only.
        CallTransportSettings settings;
        settings.makeCamera = [](const QString &label) {
            return std::make_shared<SyntheticCaptureSource>(label);
        };
        settings.ice.localAddresses = {u"127.0.0.1"_s};
        settings.audioSource = u"audiotestsrc is-live=true wave=sine freq=440 volume=0.3"_s;
        settings.audioSink = u"fakesink"_s;
        environment.callTransports = makeCallTransportFactory(std::move(settings));
    }
    void TearDown() override
    {
        ui.reset();
        calls.reset();
        services.reset();
        test::spin(300ms); // cancelled tasks and the engine's teardown end on later turns
        AppFixture::TearDown();
    }

    //! Both windows' call views side by side, as the main window's home and the mini call window hold them.
    bool show()
    {
        ui = std::make_unique<test::UiDriver>();
        ui->engine().rootContext()->setContextProperty(u"testCalls"_s, calls.get());
        root = ui->loadText(R"(
import QtQuick
import Hv.AppViews
Item {
    property alias mainShown: mainLoader.active
    Loader {
        id: mainLoader
        width: 900; height: 640
        sourceComponent: CallSurfaceView { calls: testCalls; surfaceID: "mac.main" }
    }
    Loader {
        x: 900; width: 320; height: 240
        sourceComponent: CallSurfaceView { calls: testCalls; surfaceID: "mac.mini" }
    }
}
)",
                            {1220, 640});
        return root != nullptr;
    }
    bool visible(const QString &objectName) const
    {
        QQuickItem *item = ui->find(objectName);
        return item && item->isVisible();
    }
    CallMediaCoordinator *media() const { return services->home()->callScenes()->media(); }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR).
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QDir().mkpath(dir);
        for (const bool dark : {false, true}) {
            ui->theme()->appearance()->setDesktopDark(dark);
            test::spin(std::chrono::milliseconds(300)); // a few video frames
            ui->grab().save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
        }
        ui->theme()->appearance()->setDesktopDark(std::nullopt);
    }

    MediaLeaseHosts leaseHosts; // outlives the screens, whose leases are released a turn after them
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::unique_ptr<CallSurfaces> calls;
    std::unique_ptr<test::UiDriver> ui;
    QObject *root = nullptr;
};

TEST_F(CallSurfaceTest, ALiveHangShowsTheConnectedScreenOnTheMainWindowAndTheMenusMuteIt)
{
    signInAndEnterHang();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(show());
    const PartyID party = parties()->current()->id;

    // The main window's surface shows the party screen and holds the call's media; the mini window waits.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.session"_s);
    }));
    for (const auto &name :
         {u"party.surface"_s, u"party.popOut"_s, u"party.mute"_s, u"party.leave"_s, u"mini.placeholder"_s}) {
        EXPECT_TRUE(visible(name)) << name.toStdString();
    }
    ASSERT_TRUE(media()->activeLease());
    EXPECT_EQ(media()->activeLease()->partyID, party);
    EXPECT_EQ(media()->activeLease()->surface, CallSurfaceID::macMain());

    // The engine reaches the forwarding unit: the status capsule goes once the call is connected.
    ASSERT_TRUE(test::runUntil([&] {
        return media()->activeEngine() != nullptr;
    }));
    auto *session = ui->item(u"party.surface"_s)->findChild<SessionSurface *>();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(test::runUntil([&] {
        return session->session() && session->session()->status().isMediaConnected;
    })) << transportStateText(media()->activeEngine()->state().transportState()).toStdString();
    EXPECT_TRUE(test::runUntil([&] { return !visible(u"party.status"_s); }));
    EXPECT_EQ(session->callPort()->partyEngine(), media()->activeEngine());
    // The camera's picture is drawn by the call's own video item: no multimedia backend is loaded for it.
    const std::function<bool(QQuickItem *)> showsPicture = [&showsPicture](QQuickItem *item) {
        const auto *video = qobject_cast<CallVideoItem *>(item);
        if (video && video->hasPicture() && video->isVisible()) {
            return true;
        }
        const QList<QQuickItem *> children = item->childItems();
        return std::any_of(children.begin(), children.end(), showsPicture);
    };
    ASSERT_TRUE(test::runUntil([&] {
        return showsPicture(ui->item(u"party.surface"_s));
    }));
    test::spin(300ms); // a few frames drawn
    QFile maps(u"/proc/self/maps"_s);
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("libffmpegmediaplugin") || mapped.contains("libgstreamermediaplugin"))
        << "a multimedia backend is loaded";
    EXPECT_FALSE(mapped.contains("libQt6MultimediaQuick")) << "the multimedia QML module is loaded";
    shoot(u"call-surface-connected"_s);

    // The menus' Mute (Ctrl+Shift+M) and the tray follow the running engine, as main() wires them.
    ActiveCallEngine callEngine(services.get());
    AppCommands commands(services.get(),
                         {.engineMuted =
                              [&] {
                                  return callEngine.muted();
                              },
                          .toggleMute =
                              [&] {
                                  callEngine.toggleMute();
                              },
                          .leave = {}});
    MenuBarHost::Hooks hooks;
    hooks.engineMuted = [&] {
        return callEngine.muted();
    };
    hooks.toggleMute = [&] {
        callEngine.toggleMute();
    };
    MenuBarHost tray(services.get(), hooks);
    QObject::connect(&callEngine, &ActiveCallEngine::changed, &commands, &AppCommands::refresh);
    QObject::connect(&callEngine, &ActiveCallEngine::changed, &tray, &MenuBarHost::refresh);
    const auto trayMute = [&]() -> std::optional<DBusMenu::Item> {
        for (const auto &item : tray.menu().items()) {
            if (item.label == u"_Mute"_s || item.label == u"Un_mute"_s) {
                return item;
            }
        }
        return std::nullopt;
    };
    EXPECT_TRUE(commands.isMuteEnabled());
    EXPECT_EQ(commands.muteTitle(), u"Mute"_s);
    ASSERT_TRUE(trayMute());
    EXPECT_TRUE(trayMute()->enabled);

    commands.toggleMute();
    ASSERT_TRUE(test::runUntil([&] {
        return media()->activeEngine()->isMuted();
    }));
    EXPECT_TRUE(services->home()->callScenes()->controlIntent(party)->isMuted());
    EXPECT_EQ(commands.muteTitle(), u"Unmute"_s);
    EXPECT_EQ(trayMute()->label, u"Un_mute"_s);
    EXPECT_EQ(tray.item().toolTipText(), u"Hovella, in call, muted"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return session->session()->controls()->state().isMuted;
    }));

    // The screen's own mute control unmutes, and the menus follow.
    ui->click(ui->item(u"party.mute"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !media()->activeEngine()->isMuted();
    }));
    EXPECT_FALSE(services->home()->callScenes()->controlIntent(party)->isMuted());
    EXPECT_EQ(commands.muteTitle(), u"Mute"_s);
    EXPECT_EQ(trayMute()->label, u"_Mute"_s);
    EXPECT_NE(tray.item().toolTipText(), u"Hovella, in call, muted"_s);

    // When the main window stops showing the call, its lease goes with it; the engine keeps running.
    root->setProperty("mainShown", false);
    ASSERT_TRUE(test::runUntil([&] {
        return !media()->activeLease().has_value();
    }));
    EXPECT_NE(media()->activeEngine(), nullptr);
}

TEST_F(CallSurfaceTest, TheMiniWindowCarriesTheCallUntilItGoesBackOrTheHangEnds)
{
    signInAndEnterHang();
    if (HasFatalFailure()) {
        return;
    }
    // Stand-in windows: the router's requests are answered by showing them.
    QRasterWindow main;
    QRasterWindow mini;
    main.resize(300, 200);
    mini.resize(120, 100);
    WindowHost host(&router, clock, [&](WindowDestination d) {
        return d == WindowDestination::Main ? static_cast<QWindow *>(&main) : &mini;
    });
    router.requestMain();
    ASSERT_TRUE(test::runUntil([&] {
        return main.isExposed() && !router.hasCurrentRequest();
    }));
    ASSERT_TRUE(show());
    auto *presentation = services->home()->callScenes()->presentation();
    QSignalSpy closes(calls.get(), &CallSurfaces::closeMiniWindow);

    // "Open Mini Call": the mini view takes the call and its lease; the main view would stop showing it.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.popOut"_s);
    }));
    ui->click(ui->item(u"party.popOut"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return presentation->isMiniCallActive();
    }));
    EXPECT_TRUE(calls->isMiniCallActive());
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"mini.popBack"_s);
    }));
    EXPECT_FALSE(visible(u"mini.placeholder"_s));
    // At the mini window's smallest size the move button keeps clear of the status row and the controls.
    const QRect popBack = ui->rectOf(ui->item(u"mini.popBack"_s));
    for (const auto &name : {u"party.status"_s, u"party.invite"_s, u"party.mute"_s, u"party.leave"_s}) {
        if (visible(name)) {
            EXPECT_FALSE(popBack.intersects(ui->rectOf(ui->item(name)))) << name.toStdString();
        }
    }
    shoot(u"call-surface-mini"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return media()->activeLease() && media()->activeLease()->surface == CallSurfaceID::macMini();
    }));

    // "Pop call back in": routed to main, so the mini window is told to close and shows its placeholder again.
    ui->click(ui->item(u"mini.popBack"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !presentation->isMiniCallActive();
    }));
    ASSERT_TRUE(test::runUntil([&] {
        return closes.count() >= 1;
    }));
    EXPECT_TRUE(visible(u"mini.placeholder"_s));

    // Back in the mini window, the hang ends: the call returns to main and the mini window closes.
    calls->popOut();
    ASSERT_TRUE(test::runUntil([&] {
        return presentation->isMiniCallActive();
    }));
    const int before = closes.count();
    test::runTask(parties()->leave(false));
    ASSERT_TRUE(test::runUntil([&] {
        return !parties()->current().has_value();
    }));
    EXPECT_FALSE(presentation->isMiniCallActive());
    EXPECT_GT(closes.count(), before);
    EXPECT_TRUE(visible(u"mini.placeholder"_s));
    // The window's lease task lets go a turn after the view does.
    EXPECT_TRUE(test::runUntil([&] {
        return !media()->activeLease().has_value();
    }));
}

} // namespace
} // namespace hv
