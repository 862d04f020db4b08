// The settings window over the app's real layers: cameras through GStreamer's device monitor (plugged by a device
// provider of the test's own), the default devices of a private PulseAudio, and open at login through the
// autostart entry.
#include "../../Media/PrivatePulseAudio.h"
#include "Async/SystemClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Settings/SettingsModel.h"
#include "Hovella/Composition/SettingsBinding.h"
#include "Media/CameraPreferences.h"
#include "Media/GstCameraBackend.h"
#include "Media/SystemAudioRoutes.h"
#include "Music/DesktopMusic.h"
#include "Platform/LinuxAutostart.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QQmlContext>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// A device provider that lists the cameras the test plugs in, found by the camera monitor like any other.
struct HvTestCamera
{
    // GObject needs the parent struct as the first member: a pointer to the camera is then also a
    // valid GstDevice pointer, which the casts rely on.
    GstDevice parent;
};
struct HvTestCameraClass
{
    GstDeviceClass parentClass;
};
// The macro defines hv_test_camera_get_type() and refers to the class_init and init functions by
// name, so both must exist even though this type adds nothing to GstDevice.
G_DEFINE_TYPE(HvTestCamera, hv_test_camera, GST_TYPE_DEVICE)
static void hv_test_camera_class_init(HvTestCameraClass *)
{ }
static void hv_test_camera_init(HvTestCamera *)
{ }

struct HvTestCameraProvider
{
    GstDeviceProvider parent;
};
struct HvTestCameraProviderClass
{
    GstDeviceProviderClass parentClass;
};
G_DEFINE_TYPE(HvTestCameraProvider, hv_test_camera_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {
// Set when an instance is initialised and held without a reference; plugging and unplugging both
// go through it.
GstDeviceProvider *testProvider = nullptr; // the one instance the monitor starts
}

// The provider finds nothing by itself. probe returns an empty list and start only reports
// success, so the devices it offers are those a test adds with gst_device_provider_device_add. The
// "Video/Source" class in the metadata is what a device monitor compares with its filters when it
// picks providers, and plugTestCamera gives its devices the same class.
static void hv_test_camera_provider_class_init(HvTestCameraProviderClass *klass)
{
    auto *provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->probe = [](GstDeviceProvider *) -> GList * {
        return nullptr;
    };
    provider->start = [](GstDeviceProvider *) -> gboolean {
        return TRUE;
    };
    provider->stop = [](GstDeviceProvider *) {};
    gst_device_provider_class_set_static_metadata(provider,
                                                  "Hovella test cameras",
                                                  "Video/Source",
                                                  "Cameras plugged in by tests",
                                                  "Hovella");
}
static void hv_test_camera_provider_init(HvTestCameraProvider *self)
{
    testProvider = GST_DEVICE_PROVIDER(self);
}

namespace hv {
namespace {

// Registers the provider as a static plugin from inside the test process, so no plugin file has to
// be installed. gst_init must come first, since registration needs GStreamer's registry. The
// result is false if GStreamer refuses the plugin.
bool registerTestCameras()
{
    gst_init(nullptr, nullptr);
    return gst_plugin_register_static(
        GST_VERSION_MAJOR,
        GST_VERSION_MINOR,
        "hovellatestcameras",
        "Cameras plugged in by tests",
        [](GstPlugin *plugin) -> gboolean {
            return gst_device_provider_register(plugin,
                                                "hovellatestcameras",
                                                GST_RANK_PRIMARY,
                                                hv_test_camera_provider_get_type());
        },
        "1.0",
        "LGPL",
        "hovella",
        "hovella",
        "https://hovella.dev");
}

// Adds a camera to the running provider and returns it with a reference that the caller must
// release. testProvider has to be set by then, so the camera monitor must already have created the
// provider: call this after load(). The path ends up as the "device.path" property, and it is the
// value the preferred camera ID is matched with: "/dev/hovella-test-video7" in both places makes
// the plugged camera the chosen one.
GstDevice *plugTestCamera(const char *name, const char *path)
{
    GstStructure *properties = gst_structure_new("hovella-test",
                                                 "device.api",
                                                 G_TYPE_STRING,
                                                 "v4l2",
                                                 "device.path",
                                                 G_TYPE_STRING,
                                                 path,
                                                 nullptr);
    GstCaps *caps = gst_caps_new_empty_simple("video/x-raw");
    auto *device = GST_DEVICE(g_object_new(hv_test_camera_get_type(),
                                           "display-name",
                                           name,
                                           "device-class",
                                           "Video/Source",
                                           "caps",
                                           caps,
                                           "properties",
                                           properties,
                                           nullptr));
    // The device keeps its own hold on the caps and its own copy of the properties, so the local
    // ones are released here.
    gst_caps_unref(caps);
    gst_structure_free(properties);
    // A new GstDevice starts with a floating reference, which the provider takes over when the
    // device is added. This extra one keeps the returned pointer valid for the caller, even after
    // the device is removed from the provider.
    gst_object_ref(device);
    gst_device_provider_device_add(testProvider, device);
    return device;
}

// A signed-out account: there is no current user, and signing out finishes at once.
class NoAccount final : public settings::SettingsAccount
{
public:
    std::optional<UserDTO> currentUser() const override { return std::nullopt; }
    QCoro::Task<void> signOut() override { co_return; }
};

// Stands in for the music side where a test isn't about music: Spotify is selected, disconnected,
// idle and without an error, and the setter and both actions change nothing.
class NoMusic final : public settings::SettingsListening
{
public:
    MusicProviderID selectedProvider() const override { return MusicProviderID::Spotify; }
    void setSelectedProvider(MusicProviderID) override { }
    std::optional<MusicProviderID> roomProvider() const override { return std::nullopt; }
    MusicConnectionState connectionState() const override { return MusicConnectionState::Disconnected; }
    bool busy() const override { return false; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    void connectProvider() override { }
    void disconnectProvider() override { }
};

// Holds the layers under the window, with their files in a temporary directory and their sound
// server private to the test. SetUp doesn't open the window; each test calls load() itself, so
// that it can first store a preference or swap the music source.
class SettingsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivatePulseAudio::available()) {
            GTEST_SKIP() << "pulseaudio and pactl are not installed";
        }
        ASSERT_TRUE(pulse.startWithTwoSpeakers());
        // A function-local static, so the plugin is registered once per process, by the first test
        // that gets this far, and later tests reuse the result. A failure therefore fails each of
        // them.
        static const bool registered = registerTestCameras();
        ASSERT_TRUE(registered);
    }

    // Builds from the bottom up: devices, then the model that points to them, then the context
    // property, then the QML that binds to it. What preferences and listening hold at this moment
    // is what the window opens with, so tests change them before the call.
    void load()
    {
        devices = std::make_unique<SystemSettingsDevices>(
            SystemSettingsDevices::Inputs{.makeCameras =
                                              [] {
                                                  return std::make_shared<GstCameraBackend>();
                                              },
                                          .preferences = preferences,
                                          .audioRoutes = std::make_shared<SystemAudioRoutes>(pulse.server()),
                                          .resetCallCameras =
                                              [this] {
                                                  // Counts the requests to reset the calls' cameras,
                                                  // so a test can assert that none was made.
                                                  ++resets;
                                              }});
        model =
            std::make_unique<settings::SettingsModel>(settings::SettingsModel::Dependencies{.account = &account,
                                                                                            .devices = devices.get(),
                                                                                            .listening = listening,
                                                                                            .defaults = defaults,
                                                                                            .loginItem = &autostart,
                                                                                            .openMainWindow = {},
                                                                                            .notifications = {},
                                                                                            .desktop = {},
                                                                                            .info = std::nullopt,
                                                                                            .photos = {}});
        ui.engine().rootContext()->setContextProperty(u"testSettings"_s, model.get());
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.AppViews
SettingsWindow { settings: testSettings; visible: true }
)"));
    }
    // Looks the row up again on each call, so a wait that polls it reads the current value.
    QString rowValue(const QString &rowName) { return ui.item(rowName)->property("value").toString(); }

    // The order of these members matters. defaults and autostart build their paths from dir, and
    // preferences is built from defaults, so each must come after what it uses. Destruction runs
    // the other way: ui and its window go first, then the model, then the devices, and only then
    // the objects they point to.
    test::PrivatePulseAudio pulse;
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"hovella.conf"_s));
    // Its config directory lies inside dir, apart from that of the user who runs the tests.
    LinuxAutostart autostart{u"/usr/bin/hovella"_s, dir.filePath(u"config"_s), {}};
    std::shared_ptr<CameraPreferences> preferences = std::make_shared<CameraPreferences>(defaults);
    NoAccount account;
    NoMusic music;
    // The source load() hands to the model. A test may point it at another one before loading.
    settings::SettingsListening *listening = &music;
    int resets = 0;
    std::unique_ptr<SystemSettingsDevices> devices;
    std::unique_ptr<settings::SettingsModel> model;
    test::UiDriver ui;
};

TEST_F(SettingsWindowTest, OpensOnGeneralAndTheSwitchWritesTheAutostartEntry)
{
    load();
    EXPECT_EQ(ui.window()->minimumSize(), QSize(680, 560));
    EXPECT_EQ(ui.window()->title(), u"General"_s);
    QQuickItem *toggle = ui.item(u"settings.general.openAtLogin"_s);
    // The switch is on before anything is clicked, so the first click turns it off and must leave
    // no entry, and the second turns it on and must write one. The status text is checked each
    // time along with the file.
    EXPECT_TRUE(toggle->property("checked").toBool());
    ui.click(toggle);
    EXPECT_TRUE(QFileInfo::exists(autostart.entryPath()) == false);
    EXPECT_EQ(ui.item(u"settings.general.openAtLogin.status"_s)->property("text").toString(),
              u"Hovella will not open automatically."_s);
    ui.click(toggle);
    EXPECT_TRUE(QFileInfo::exists(autostart.entryPath()));
    EXPECT_EQ(ui.item(u"settings.general.openAtLogin.status"_s)->property("text").toString(),
              u"Hovella opens after you log in."_s);
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

TEST_F(SettingsWindowTest, OpensWithItsSectionFocusedAndClosesWithEscapeOrCtrlW)
{
    load();
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}}) {
        // Each pass ends with the window hidden, so the second key needs it shown again.
        ui.window()->show();
        // Focus arrives some time after show(), and a key sent earlier might not reach the
        // window's content.
        ASSERT_TRUE(test::runUntil([&] {
            return ui.window()->activeFocusItem() == ui.item(u"settings.sidebar.general"_s);
        })) << "the first control has no focus";
        // Pictures are taken on the Escape pass only, and only when the variable names a
        // directory. Clearing the dark setting afterwards keeps the forced appearance out of the
        // Ctrl+W pass.
        if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty() && key == Qt::Key_Escape) {
            for (const bool dark : {false, true}) {
                ui.theme()->appearance()->setDesktopDark(dark);
                ui.grab().save(dir + u"/settings-focused"_s + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
            ui.theme()->appearance()->setDesktopDark(std::nullopt);
        }
        ui.keyClick(key, modifiers);
        ASSERT_TRUE(test::runUntil([&] {
            return !ui.window()->isVisible();
        })) << QKeySequence(key | modifiers).toString().toStdString();
    }
}

TEST_F(SettingsWindowTest, APluggedCameraAndANewDefaultOutputReachThePane)
{
    // Stored before the window loads and before such a camera is plugged in, so the pane opens
    // with a choice that no device matches.
    preferences->setPreferredCameraID(u"/dev/hovella-test-video7"_s);
    load();
    ui.click(ui.item(u"settings.sidebar.audioVideo"_s));
    QQuickItem *picker = ui.item(u"settings.audioVideo.camera"_s);
    EXPECT_EQ(picker->property("displayText").toString(), u"Unavailable camera (using system default)"_s);
    // The sound server is read off the window's thread: its first answer reaches the rows as a change.
    EXPECT_TRUE(test::runUntil([&] {
        return rowValue(u"settings.audioVideo.output"_s) == u"SpeakerA"_s;
    }));
    // Repeats the awaited comparison so that a timeout also prints the value the row really shows.
    EXPECT_EQ(rowValue(u"settings.audioVideo.output"_s), u"SpeakerA"_s);
    EXPECT_EQ(rowValue(u"settings.audioVideo.microphone"_s), u"MicA"_s);

    // The chosen camera comes back: the monitor's event puts its name in place, still selected.
    GstDevice *camera = plugTestCamera("Studio Cam", "/dev/hovella-test-video7");
    EXPECT_TRUE(test::runUntil(
        [&] {
            return picker->property("displayText").toString() == u"Studio Cam"_s;
        },
        5s));
    // The camera's return must neither rewrite the stored choice nor reset the calls' cameras.
    EXPECT_EQ(preferences->preferredCameraID(), u"/dev/hovella-test-video7"_s);
    EXPECT_EQ(resets, 0);

    // The desktop's default output changes: the row follows within a second.
    QElapsedTimer elapsed;
    // Started before pactl runs, so the limit covers the command as well as the wait. If pactl
    // takes 300 ms, for example, the row has under 700 ms left to follow, although runUntil alone
    // would allow it a full second.
    elapsed.start();
    ASSERT_TRUE(pulse.pactl({u"set-default-sink"_s, u"speaker_b"_s}));
    EXPECT_TRUE(test::runUntil(
        [&] {
            return rowValue(u"settings.audioVideo.output"_s) == u"SpeakerB"_s;
        },
        1s))
        << "the output row still reads " << rowValue(u"settings.audioVideo.output"_s).toStdString();
    EXPECT_LT(elapsed.elapsed(), 1000);

    // Unplugged again: back to the unavailable row.
    gst_device_provider_device_remove(testProvider, camera);
    // Gives back the reference plugTestCamera returned; camera must not be used after this.
    gst_object_unref(camera);
    EXPECT_TRUE(test::runUntil(
        [&] {
            return picker->property("displayText").toString() == u"Unavailable camera (using system default)"_s;
        },
        5s));
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

// Uses the desktop's real music service in place of NoMusic, and follows a provider choice from
// the pane's model through the adapter to the service, then an error back to the window.
TEST_F(SettingsWindowTest, TheMusicFacadeSaysAppleMusicIsNotAvailableHere)
{
    const std::unique_ptr<MusicService> facade =
        makeDesktopMusicService(AppConfig::fromProcess(), std::make_shared<SystemClock>());
    MusicSettingsListening adapter(facade.get());
    // Has to precede load(), which passes the pointer to the model.
    listening = &adapter;
    load();
    ui.click(ui.item(u"settings.sidebar.audioVideo"_s));
    // The click on the sidebar has made this the current pane; the cast gives null if another one
    // is showing.
    auto *pane = qobject_cast<settings::AudioVideoPaneModel *>(model->pane());
    ASSERT_TRUE(pane);
    // Providers are chosen by index: 1 gives Apple Music here, and 0 gives Spotify at the end.
    pane->listenTogether()->chooseProvider(1);
    EXPECT_EQ(facade->selectedProvider(), MusicProviderID::AppleMusic);
    QQuickItem *connect = ui.item(u"settings.audioVideo.musicConnect"_s);
    EXPECT_EQ(connect->property("text").toString(), u"Connect Apple Music"_s);
    ui.click(connect);
    EXPECT_TRUE(test::runUntil(
        [&] {
            return ui.item(u"settings.audioVideo.musicError"_s)->property("text").toString()
                   == u"Apple Music isn't available on Linux."_s;
        },
        5s));
    // An item can hold its text while hidden, so being visible is checked separately.
    EXPECT_TRUE(test::UiDriver::shown(ui.item(u"settings.audioVideo.musicError"_s)));
    // The refused connection must not leave the choice stuck on Apple Music.
    pane->listenTogether()->chooseProvider(0);
    EXPECT_EQ(facade->selectedProvider(), MusicProviderID::Spotify);
}

} // namespace
} // namespace hv
