// The in-call screen as the windows host it, offscreen against the devserver with real call transports on
// loopback: a live hang puts the party screen with its media on the main window's surface, the mini call window
// shows its placeholder until the call is moved there, and the menus' and the tray's Mute follow the engine.
#include "../../Transport/DevServerRelay.h"
#include "../SignedInAppFixture.h"
#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "CoreModels/JSONCoding.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Features/Call/CallTransportFactory.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/PartySession/PartyGames.h"
#include "Features/Sketch/DrawingPanelModel.h"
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
#include "Media/ScreenCaptureSource.h"
#include "Media/SyntheticCaptureSource.h"
#include "Media/X11ScreenCaptureBackend.h"
#include "Platform/NotificationCenter.h"
#include "Session/SessionController.h"
#include "Transport/CallAudioSession.h"
#include "Transport/CallTransport.h"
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
#include <QQmlListReference>
#include <QQuickItem>
#include <QRasterWindow>
#include <QSignalSpy>

#include <algorithm>

#include <xcb/xcb.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! A window of another application on the test display, the one a friend shares: one colour all over.
class SharedWindow
{
public:
    SharedWindow(const QByteArray &display, const QByteArray &title, QSize size, std::uint32_t colour)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const std::uint32_t values[] = {colour};
        xcb_create_window(m_connection,
                          XCB_COPY_FROM_PARENT,
                          m_window,
                          screen->root,
                          20,
                          20,
                          std::uint16_t(size.width()),
                          std::uint16_t(size.height()),
                          0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual,
                          XCB_CW_BACK_PIXEL,
                          values);
        xcb_change_property(m_connection,
                            XCB_PROP_MODE_REPLACE,
                            m_window,
                            XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING,
                            8,
                            std::uint32_t(title.size()),
                            title.constData());
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~SharedWindow() { xcb_disconnect(m_connection); }
    SharedWindow(const SharedWindow &) = delete;
    SharedWindow &operator=(const SharedWindow &) = delete;

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window = 0;
};

//! Whether the share went out: one that meets a renegotiation the server started is refused (the sharer may try
//! again), as Bob's can when Ann's media reach the forwarding unit late on a loaded machine.
struct ShareOutcome
{
    bool done = false;
    bool shared = false;
};

QCoro::Task<void> shareThrough(CallTransport *transport, std::shared_ptr<ShareOutcome> outcome)
{
    try {
        co_await transport->startScreenShare();
        outcome->shared = true;
    } catch (...) {
        // Told by `shared`; the test sees the share on the other side, or not.
    }
    outcome->done = true;
}

class CallSurfaceTest : public test::AppFixture
{
protected:
    //! Stand-in windows: the router's requests are answered by showing them, as the app's windows are shown.
    struct StandInWindows
    {
        QRasterWindow main;
        QRasterWindow mini;
        std::unique_ptr<WindowHost> host;
    };
    //! The stand-ins with the main one shown, or null when it did not come up.
    std::unique_ptr<StandInWindows> standInWindows()
    {
        auto windows = std::make_unique<StandInWindows>();
        windows->main.resize(300, 200);
        windows->mini.resize(120, 100);
        windows->host = std::make_unique<WindowHost>(&router, clock, [raw = windows.get()](WindowDestination d) {
            return d == WindowDestination::Main ? static_cast<QWindow *>(&raw->main) : &raw->mini;
        });
        router.requestMain();
        const bool shown = test::runUntil([&] {
            return windows->main.isExposed() && !router.hasCurrentRequest();
        });
        return shown ? std::move(windows) : nullptr;
    }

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

    //! Both windows' call views side by side, as the main window's home and the mini call window hold them. With
    //! `asTheHome`, the main window's view is there only while the call is not in the mini window, as the home
    //! builds it; the mini window then has its default size.
    bool show(bool asTheHome = false)
    {
        ui = std::make_unique<test::UiDriver>();
        ui->engine().rootContext()->setContextProperty(u"testCalls"_s, calls.get());
        QByteArray qml = R"(
import QtQuick
import Hv.AppViews
Item {
    property alias mainShown: mainLoader.active
    property alias mainWidth: mainLoader.width
    Loader {
        id: mainLoader
        width: 900; height: 640
        sourceComponent: CallSurfaceView { calls: testCalls; surfaceID: "mac.main" }
    }
    Loader {
        x: 900; width: MINI_WIDTH; height: MINI_HEIGHT
        sourceComponent: CallSurfaceView { calls: testCalls; surfaceID: "mac.mini" }
    }
}
)";
        qml.replace("MINI_WIDTH", asTheHome ? "360" : "320").replace("MINI_HEIGHT", asTheHome ? "300" : "240");
        root = ui->loadText(qml, {asTheHome ? 1260 : 1220, 640});
        if (root && asTheHome) {
            root->setProperty("mainShown", !calls->isMiniCallActive());
            QObject::connect(calls.get(), &CallSurfaces::miniCallActiveChanged, root, [this] {
                root->setProperty("mainShown", !calls->isMiniCallActive());
            });
        }
        return root != nullptr;
    }
    bool visible(const QString &objectName) const
    {
        // As the user sees it: the call's screen is made, transparent, a little before it shows.
        QQuickItem *item = ui->find(objectName);
        return item && test::UiDriver::shown(item);
    }
    CallMediaCoordinator *media() const { return services->home()->callScenes()->media(); }
    //! The first item named `name` under `under`, depth first.
    static QQuickItem *within(QQuickItem *under, const QString &name)
    {
        for (QQuickItem *child : under->childItems()) {
            if (child->objectName() == name) {
                return child;
            }
            if (QQuickItem *found = within(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    //! Whether a call picture shows under `under`: a video item on screen that has drawn a frame.
    static bool showsPicture(QQuickItem *under)
    {
        const auto *video = qobject_cast<CallVideoItem *>(under);
        if (video && video->hasPicture() && test::UiDriver::shown(under)) {
            return true;
        }
        const QList<QQuickItem *> children = under->childItems();
        return std::any_of(children.begin(), children.end(), showsPicture);
    }
    //! Bob joins Ada's hang from a session of his own, without media: a call of two. His session's token.
    QByteArray bobJoins()
    {
        // He sends no heartbeat; the server keeps him in the call for the whole test.
        EXPECT_EQ(server.request("POST", u"/_test/config"_s, R"({"participant_timeout_ms": 600000})").status, 200);
        const auto session = server.request("POST",
                                            u"/_test/sessions"_s,
                                            QJsonDocument(QJsonObject{{u"user_id"_s, bob.description()}}).toJson());
        EXPECT_EQ(session.status, 200) << session.body.toStdString();
        const QByteArray token = session.json().object().value(u"token"_s).toString().toUtf8();
        const auto joined =
            server.request("POST", u"/v1/parties/"_s + parties()->current()->id.description() + u"/join"_s, {}, token);
        EXPECT_EQ(joined.status, 200) << joined.body.toStdString();
        return token;
    }
    //! Where along the line from `from` towards `step` the window shows the shared window's yellow: the first and the
    //! last point, in window pixels; none when it shows nowhere.
    static std::optional<std::pair<int, int>> yellowAlong(const QImage &image, QPoint from, QPoint step, int count)
    {
        std::optional<std::pair<int, int>> span;
        for (int i = 0; i < count; ++i) {
            const QColor c = image.pixelColor(from + step * i);
            if (c.red() > 200 && c.green() > 200 && c.blue() < 90) {
                span = std::pair(span ? span->first : i, i);
            }
        }
        return span;
    }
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

// The most common hang, one friend and the viewer: the viewer's own picture floats in the corner over the friend's
// tile, and follows the real engine as the controls change it: the camera off and on (what the tile says and shows),
// the mute badge, the speaking ring of the microphone's tone, and the mirroring, which a switch to the back camera
// takes away.
TEST_F(CallSurfaceTest, TheOwnTileFollowsTheCallInAOneToOneHang)
{
    signInAndEnterHang();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(show());
    bobJoins();
    if (HasFailure()) {
        return;
    }
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.selfPiP"_s) && media()->activeEngine()
               && media()->activeEngine()->state().transportState() == TransportState::Connected;
    })) << "the corner preview of a call of two";
    QQuickItem *pip = ui->item(u"party.selfPiP"_s);
    QQuickItem *tile = ui->item(u"party.selfPiP.tile"_s);
    const int index = tile->property("index").toInt();
    const auto name = [&] {
        return test::UiDriver::accessibleName(tile);
    };
    const auto says = [&](const QString &text) {
        return test::runUntil([&] {
            return name() == text;
        });
    };
    const auto ringShown = [&] {
        QQuickItem *ring = within(pip, u"party.speakingRing."_s + QString::number(index));
        return ring && test::UiDriver::shown(ring) && ring->opacity() >= 1;
    };
    // Whether the picture is drawn as in a mirror: the tile's video under a horizontal flip.
    const auto mirrored = [&] {
        QQuickItem *video = within(pip, u"party.video."_s + QString::number(index));
        QQmlListReference transforms(video, "transform");
        return video && transforms.count() == 1 && transforms.at(0)->property("xScale").toDouble() < 0;
    };

    // Live: the camera's picture, mirrored, and the ring of the microphone's tone.
    ASSERT_TRUE(test::runUntil([&] {
        return showsPicture(pip);
    }));
    EXPECT_TRUE(says(u"You, video live, speaking"_s)) << name().toStdString();
    EXPECT_TRUE(test::runUntil(ringShown));
    EXPECT_TRUE(mirrored());
    shoot(u"own-tile-live"_s);

    // Muted: the badge, and the ring goes with the silence.
    ui->click(ui->item(u"party.mute"_s));
    EXPECT_TRUE(test::runUntil([&] {
        QQuickItem *badge = within(pip, u"party.selfMutedBadge"_s);
        return badge && test::UiDriver::shown(badge);
    }));
    EXPECT_TRUE(says(u"You, video live"_s)) << name().toStdString();
    EXPECT_FALSE(ringShown());
    shoot(u"own-tile-muted"_s);
    ui->click(ui->item(u"party.mute"_s));
    EXPECT_TRUE(test::runUntil(ringShown));

    // Camera off: the placeholder at once, no last frame left standing; on again, the picture.
    ui->click(ui->item(u"party.camera"_s));
    EXPECT_TRUE(test::runUntil([&] {
        return !media()->activeEngine()->state().camera().isCameraEnabled();
    }));
    EXPECT_TRUE(says(u"You, speaking"_s)) << name().toStdString();
    EXPECT_FALSE(showsPicture(pip));
    QQuickItem *tint = within(pip, u"party.tint."_s + QString::number(index));
    ASSERT_NE(tint, nullptr);
    EXPECT_TRUE(test::UiDriver::shown(tint));
    shoot(u"own-tile-off"_s);
    ui->click(ui->item(u"party.camera"_s));
    EXPECT_TRUE(says(u"You, video live, speaking"_s)) << name().toStdString();
    EXPECT_TRUE(test::runUntil([&] {
        return showsPicture(pip);
    }));

    // Switch camera (a tap on the tile offers it): the back camera is not drawn as in a mirror, the front one is.
    const auto switchCamera = [&] {
        if (!visible(u"party.flip"_s)) {
            ui->click(pip);
        }
        ASSERT_TRUE(test::runUntil([&] {
            return visible(u"party.flip"_s);
        }));
        ui->click(ui->item(u"party.flip"_s));
    };
    switchCamera();
    EXPECT_TRUE(test::runUntil([&] {
        return media()->activeEngine()->state().camera().cameraPosition() == CameraPosition::Back && !mirrored();
    }));
    shoot(u"own-tile-flipped"_s);
    switchCamera();
    EXPECT_TRUE(test::runUntil(mirrored));
}

// Over a game the call's members sit in a row of rounded tiles above the game's sheet. The viewer's live picture
// rounds its own corners: what shows outside them is the call's background itself, as beside the tile, and its edges
// are whole pixels of the picture, with no faint line where a tile's edge falls between two.
TEST_F(CallSurfaceTest, TilesOverAGameShowTheirPictureCleanToTheEdgesAndCorners)
{
    signInAndEnterHang();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(show());
    // A width the tiles' row does not divide into whole points.
    root->setProperty("mainWidth", 901);
    bobJoins();
    if (HasFailure()) {
        return;
    }
    auto *session = ui->item(u"party.surface"_s)->findChild<SessionSurface *>();
    ASSERT_TRUE(test::runUntil([&] {
        return session->session() && session->session()->grid().showsSelfPiP;
    }));
    session->session()->toggleGamePicker();
    ASSERT_TRUE(test::runUntil([&] {
        return session->session()->chrome().isGameStageShown;
    }));
    const int index = session->session()->grid().selfTileRow;
    QQuickItem *tile = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        tile = ui->find(u"party.participant."_s + QString::number(index));
        return tile && test::UiDriver::shown(tile) && showsPicture(tile);
    }));
    // Muted, so that no speaking ring lies over the edges.
    ui->click(ui->item(u"party.mute"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !tile->property("isSpeaking").toBool();
    }));
    test::spin(300ms); // the tiles have come to rest in their row
    const QRect r = ui->rectOf(tile);
    const QImage image = ui->grab();
    ASSERT_GT(r.left(), 4);
    const auto channels = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    };
    // Each corner's outermost pixel is the background beside the tile, at the same height.
    for (const QPoint corner : {r.topLeft(), r.bottomLeft()}) {
        EXPECT_LE(channels(image.pixel(corner), image.pixel(corner - QPoint(3, 0))), 3)
            << "corner at " << corner.x() << "," << corner.y();
    }
    for (const QPoint corner : {r.topRight(), r.bottomRight()}) {
        EXPECT_LE(channels(image.pixel(corner), image.pixel(corner + QPoint(3, 0))), 3)
            << "corner at " << corner.x() << "," << corner.y();
    }
    // Down the middle of each side, the picture reaches the edge: its last column is the one before it.
    int seams = 0;
    for (int y = r.top() + r.height() / 3; y < r.bottom() - r.height() / 3; ++y) {
        seams += channels(image.pixel(r.right(), y), image.pixel(r.right() - 1, y)) > 24 ? 1 : 0;
        seams += channels(image.pixel(r.left(), y), image.pixel(r.left() + 1, y)) > 24 ? 1 : 0;
    }
    EXPECT_EQ(seams, 0) << "at the tile " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    shoot(u"tiles-over-a-game"_s);
}

// A friend shares a window: the viewer sees all of it in the friend's tile, whole on the tile's own background
// whatever its shape, a 4:3 window between bars at its sides and a 21:9 one between bars above and below; at the main
// window's size, with the friend's real transport on the other side of the forwarding unit.
TEST_F(CallSurfaceTest, AFriendsSharedWindowIsSeenWholeWhateverItsShape)
{
    const QByteArray display = qgetenv("HOVELLA_TEST_DISPLAY");
    if (display.isEmpty()) {
        GTEST_SKIP() << "no test display (scripts/test starts one)";
    }
    signInAndEnterHang();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(show());
    const QString partyID = parties()->current()->id.description();
    const QByteArray token = bobJoins();
    if (HasFailure()) {
        return;
    }
    // Bob's side: his own relay and transport, no camera, silent, sharing from the display's windows.
    auto relay = std::make_shared<test::DevServerRelay>(server.baseUrl(), token, partyID);
    ASSERT_TRUE(test::runTask(relay->open()));
    auto picker = std::make_shared<X11ScreenCaptureBackend>(display);
    CallTransportSettings settings;
    settings.ice.localAddresses = {u"127.0.0.1"_s};
    settings.audioSource = u"audiotestsrc is-live=true wave=silence"_s;
    settings.audioSink = u"fakesink"_s;
    settings.makeScreenCapture = [picker] {
        return ScreenCaptureSource::create(picker);
    };
    auto bobs = std::make_unique<CallTransport>(nullptr,
                                                callTransportOptions(bob, settings),
                                                std::make_shared<SystemMicrophonePermissionAuthorizer>(),
                                                std::make_shared<WebRTCCallAudioSessionManager>());
    test::runTask(bobs->start(relay));
    ASSERT_TRUE(test::runUntil([&] {
        return bobs->currentState() == TransportState::Connected && media()->activeEngine()
               && media()->activeEngine()->state().transportState() == TransportState::Connected;
    }));
    // The tile alone on screen: the chrome hidden by a tap, as a viewer would to look at what is shared.
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.selfPiP"_s);
    }));
    ui->click(ui->item(u"party.grid"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !visible(u"party.mute"_s);
    }));

    struct Case
    {
        QByteArray title;
        QSize size;
        QSize seen; // in the 900x640 tile
    };
    const Case cases[] = {{"Four by three", {400, 300}, {853, 640}}, {"Twenty-one by nine", {840, 360}, {900, 386}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        SharedWindow window(display, c.title, c.size, 0xffff00);
        // The server refuses a share while one of its own offers to Bob is unanswered (the call's tracks still
        // coming to him): he shares once it has his answers, and again when his share was refused, as a user would,
        // a few times at most.
        bool shared = false;
        for (int attempt = 1; attempt <= 5 && !shared; ++attempt) {
            ASSERT_TRUE(test::runUntil([&] {
                return relay->offersAnswered();
            }));
            auto outcome = std::make_shared<ShareOutcome>();
            detach(shareThrough(bobs.get(), outcome));
            ASSERT_TRUE(test::runUntil([&] {
                return picker->isPickerActive();
            }));
            const int index = int(picker->choiceTitles().indexOf(QString::fromLatin1(c.title)));
            ASSERT_GE(index, 0) << picker->choiceTitles().join(u", "_s).toStdString();
            picker->choose(index);
            ASSERT_TRUE(test::runUntil([&] {
                return outcome->done;
            }));
            shared = outcome->shared;
        }
        ASSERT_TRUE(shared) << "Bob's share was refused five times";
        // Across the middle of the tile, and down it: the window's whole width and height, in its own proportions.
        std::optional<std::pair<int, int>> across;
        std::optional<std::pair<int, int>> down;
        const bool seen = test::runUntil([&] {
            const QImage image = ui->grab();
            across = yellowAlong(image, {0, 320}, {1, 0}, 900);
            down = yellowAlong(image, {450, 0}, {0, 1}, 640);
            return across && down && std::abs(across->second - across->first + 1 - c.seen.width()) <= 3
                   && std::abs(down->second - down->first + 1 - c.seen.height()) <= 3;
        });
        EXPECT_TRUE(seen) << "across " << (across ? across->second - across->first + 1 : 0) << ", down "
                          << (down ? down->second - down->first + 1 : 0);
        shoot(u"shared-window-"_s + QString::number(c.size.width()) + u'x' + QString::number(c.size.height()));
        test::runTask(bobs->stopScreenShare());
    }
    test::runTask(bobs->stop());
    relay->close();
}

TEST_F(CallSurfaceTest, TheMiniWindowCarriesTheCallUntilItGoesBackOrTheHangEnds)
{
    signInAndEnterHang();
    if (HasFatalFailure()) {
        return;
    }
    const auto windows = standInWindows();
    ASSERT_TRUE(windows);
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

// The game stores belong to the call, not to a window: moving the call to the mini call window and back finds the
// running game of each family drawn in the window that takes it, at once. The server's own timer is off and its
// phases are long, so no new state arrives meanwhile: what each window draws is what the store already held.
TEST_F(CallSurfaceTest, ARunningGameOfEachFamilyShowsAtOnceInTheMiniWindowAndBack)
{
    signInAda();
    if (HasFatalFailure()) {
        return;
    }
    // Imposter needs three in the call: Bea and Cyd join Ada's hang from their own sessions.
    const test::Member bea = test::addMember(server, {u"Bea"_s, u"+15550100004"_s, {ada.description()}});
    const test::Member cyd = test::addMember(server, {u"Cyd"_s, u"+15550100005"_s, {ada.description()}});
    test::runTask(parties()->createParty(u"Friday"_s, {bea.id(), cyd.id()}));
    ASSERT_TRUE(parties()->current()) << parties()->actions().actionErrorText().toStdString();
    const PartyID party = parties()->current()->id;
    const QString partyText = test::uuidText(party.rawValue());
    // They send no heartbeat; the server keeps them in the call for the whole test, however slow its steps.
    ASSERT_EQ(server.request("POST", u"/_test/config"_s, R"({"participant_timeout_ms": 600000})").status, 200);
    for (const test::Member *member : {&bea, &cyd}) {
        ASSERT_EQ(server.request("POST", u"/v1/parties/"_s + partyText + u"/join"_s, {}, member->token.toUtf8()).status,
                  200);
    }
    ASSERT_TRUE(test::runUntil([&] {
        const auto &current = parties()->current();
        return current && current->liveSession && current->liveSession->participants.size() == 3;
    }));
    ASSERT_EQ(
        server
            .request(
                "POST",
                u"/_test/games"_s,
                QJsonDocument(
                    QJsonObject{{u"party_id"_s, partyText}, {u"manual"_s, true}, {u"time_scale"_s, 10}, {u"seed"_s, 5}})
                    .toJson())
            .status,
        200);

    const auto windows = standInWindows();
    ASSERT_TRUE(windows);
    ASSERT_TRUE(show(true));
    auto *presentation = services->home()->callScenes()->presentation();
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.session"_s) && visible(u"party.popOut"_s);
    }));
    const auto games = calls->partyGames(ada, party);
    const auto hostOf = [&](GameStoreHost::StageKind stageKind) {
        for (GameStoreHost *game : games->hosts()) {
            if (game->stageKind() == stageKind) {
                return game;
            }
        }
        ADD_FAILURE() << "no " << QMetaEnum::fromType<GameStoreHost::StageKind>().valueToKey(int(stageKind))
                      << " store";
        return static_cast<GameStoreHost *>(nullptr);
    };
    // The whole move, there and back: each window draws `shown` as soon as its screen is up.
    const auto moveThereAndBack = [&](const QString &shown, const std::string &what) {
        SCOPED_TRACE(what);
        ui->click(ui->item(u"party.popOut"_s));
        ASSERT_TRUE(test::runUntil([&] {
            return presentation->isMiniCallActive() && visible(u"mini.popBack"_s);
        }));
        EXPECT_EQ(ui->find(u"party.popOut"_s), nullptr) << "the main window let go of the call";
        EXPECT_TRUE(test::runUntil(
            [&] {
                return visible(shown);
            },
            2s))
            << "the mini window draws " << shown.toStdString();
        shoot(u"call-surface-mini-"_s + QString::fromStdString(what));
        ui->click(ui->item(u"mini.popBack"_s));
        ASSERT_TRUE(test::runUntil([&] {
            return !presentation->isMiniCallActive() && visible(u"party.popOut"_s);
        }));
        EXPECT_TRUE(test::runUntil(
            [&] {
                return visible(shown);
            },
            2s))
            << "the main window draws " << shown.toStdString() << " again";
    };

    // Heads Up: Ada, first to join, gets ready to guess.
    GameStoreHost *arcade = hostOf(GameStoreHost::StageKind::Arcade);
    ASSERT_NE(arcade, nullptr);
    test::runTask(arcade->start(PartyGameKind::HeadsUp));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.arcade.headsup.ready"_s);
    })) << arcade->lastError().toStdString();
    moveThereAndBack(u"party.arcade.headsup.ready"_s, "headsup");
    if (HasFatalFailure()) {
        return;
    }
    // Played through without a word got, on the server's own steps: three players on 0 share the top and nobody is
    // crowned.
    for (int step = 0; step < 12 && !visible(u"party.arcade.podium"_s); ++step) {
        server.request("POST", u"/_test/games/next"_s, QJsonDocument(QJsonObject{{u"party_id"_s, partyText}}).toJson());
        test::spin(100ms);
    }
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.arcade.podium"_s);
    }));
    for (int place = 0; place < 3; ++place) {
        const QString name =
            test::UiDriver::accessibleName(ui->item(u"party.arcade.podium.place"_s + QString::number(place)));
        EXPECT_TRUE(name.endsWith(u", 0 pts"_s)) << name.toStdString();
        EXPECT_FALSE(visible(u"party.arcade.podium.crown"_s + QString::number(place))) << place;
    }
    ui->click(ui->item(u"party.arcade.close"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !arcade->hasGame();
    }));

    // Sketch: Ada draws first; her stroke stays on the board through both moves.
    GameStoreHost *drawing = hostOf(GameStoreHost::StageKind::Drawing);
    ASSERT_NE(drawing, nullptr);
    test::runTask(drawing->start(PartyGameKind::Sketch));
    auto *sketch = qobject_cast<DrawingPanelModel *>(drawing->panelObject());
    ASSERT_NE(sketch, nullptr);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.sketch.choose"_s);
    })) << drawing->lastError().toStdString();
    sketch->choose(0);
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.sketch.canvas"_s) && visible(u"party.sketch.undo"_s);
    }));
    // The strokes on the board as the canvas in front holds them.
    const auto strokes = [&] {
        QObject *canvas = ui->item(u"party.sketch.canvas"_s)->property("model").value<QObject *>();
        return canvas ? canvas->property("strokeCount").toInt() : -1;
    };
    QQuickItem *board = ui->item(u"party.sketch.canvas"_s);
    const QRect r = ui->rectOf(board);
    QList<QPointF> across;
    for (int x = r.center().x(); x < r.right() - 10; x += 12) {
        across.append(QPointF(x, r.center().y()));
    }
    ui->press(board);
    ui->dragThrough(across);
    ui->release(board);
    ASSERT_EQ(strokes(), 1);
    moveThereAndBack(u"party.sketch.canvas"_s, "sketch");
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(strokes(), 1);
    sketch->end();
    ASSERT_TRUE(test::runUntil([&] {
        return !drawing->hasGame();
    }));

    // Imposter: the round's intro.
    GameStoreHost *imposter = hostOf(GameStoreHost::StageKind::Imposter);
    ASSERT_NE(imposter, nullptr);
    test::runTask(imposter->start(PartyGameKind::Imposter));
    ASSERT_TRUE(test::runUntil([&] {
        return visible(u"party.game.panel"_s);
    })) << imposter->lastError().toStdString();
    moveThereAndBack(u"party.game.panel"_s, "imposter");
}

} // namespace
} // namespace hv
