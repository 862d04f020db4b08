/*
 * Checks which kind of source CaptureSourceFactory makes, and when it asks for the camera backend
 * at all. The choice depends on three inputs the tests vary in turn: the HOVELLA_FAKE_CAMERA
 * variable, the preferred camera ID and the backend's device list. The dynamic type of the
 * returned pointer shows the outcome. The last test turns to GstCameraBackend itself and the
 * errors it gives for device nodes it cannot use.
 */
#include "FakeCameraBackend.h"
#include "Media/CameraCaptureSource.h"
#include "Media/CaptureSourceFactory.h"
#include "Media/GstCameraBackend.h"
#include "Media/SyntheticCaptureSource.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using test::FakeCameraBackend;

TEST(CaptureSourceFactoryTest, TheSyntheticCameraStandsInWhenAskedForOrWhenThereIsNoCamera)
{
    QTemporaryDir dir;
    auto backend = std::make_shared<FakeCameraBackend>();
    // The preferences live in a temporary file, so the tests neither read nor change the user's
    // own settings.
    auto preferences = std::make_shared<CameraPreferences>(UserDefaults::atPath(dir.filePath(u"prefs.ini"_s)));
    CaptureSourceFactory factory(backend, preferences);

    auto none = std::dynamic_pointer_cast<SyntheticCaptureSource>(factory.makeCamera(u"Ana"_s));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->label(), u"Ana"_s);

    backend->setDevices({FakeCameraBackend::camera(u"usb"_s)});
    EXPECT_TRUE(std::dynamic_pointer_cast<CameraCaptureSource>(factory.makeCamera(u"Ana"_s)));

    preferences->setPreferredCameraID(QString::fromLatin1(CameraPreferences::kSyntheticCameraID));
    EXPECT_TRUE(std::dynamic_pointer_cast<SyntheticCaptureSource>(factory.makeCamera()));
    // With the preference cleared and the usb camera still listed, the factory would choose the
    // real camera again, so the synthetic one below can come only from the variable.
    preferences->setPreferredCameraID(std::nullopt);

    qputenv("HOVELLA_FAKE_CAMERA", "Demo B");
    auto fromEnvironment = std::dynamic_pointer_cast<SyntheticCaptureSource>(factory.makeCamera(u"Ana"_s));
    // Unset before the assertion: a failed ASSERT_TRUE returns from the test at once and would
    // leave the variable set for the tests that follow.
    qunsetenv("HOVELLA_FAKE_CAMERA");
    ASSERT_TRUE(fromEnvironment);
    // The variable's value becomes the label and wins over the name passed to makeCamera().
    EXPECT_EQ(fromEnvironment->label(), u"Demo B"_s);
}

// Watching the machine's cameras costs a device monitor: a call on the synthetic camera never makes the backend,
// and the first look for a real camera makes it once.
TEST(CaptureSourceFactoryTest, TheCameraBackendIsMadeOnlyWhenARealCameraIsLookedFor)
{
    QTemporaryDir dir;
    auto preferences = std::make_shared<CameraPreferences>(UserDefaults::atPath(dir.filePath(u"prefs.ini"_s)));
    auto backend = std::make_shared<FakeCameraBackend>();
    int made = 0;
    CaptureSourceFactory factory(
        [&]() -> std::shared_ptr<CameraBackend> {
            // Counts the calls to the maker. It hands out the same fake each time, so the device
            // list can still be changed after the factory has taken it.
            ++made;
            return backend;
        },
        preferences);

    qputenv("HOVELLA_FAKE_CAMERA", "Demo B");
    EXPECT_TRUE(std::dynamic_pointer_cast<SyntheticCaptureSource>(factory.makeCamera(u"Ana"_s)));
    qunsetenv("HOVELLA_FAKE_CAMERA");
    preferences->setPreferredCameraID(QString::fromLatin1(CameraPreferences::kSyntheticCameraID));
    EXPECT_TRUE(std::dynamic_pointer_cast<SyntheticCaptureSource>(factory.makeCamera(u"Ana"_s)));
    EXPECT_EQ(made, 0);

    preferences->setPreferredCameraID(std::nullopt);
    EXPECT_TRUE(std::dynamic_pointer_cast<SyntheticCaptureSource>(factory.makeCamera(u"Ana"_s))); // none plugged in
    backend->setDevices({FakeCameraBackend::camera(u"usb"_s)});
    EXPECT_TRUE(std::dynamic_pointer_cast<CameraCaptureSource>(factory.makeCamera(u"Ana"_s)));
    // Two lookups reached the backend, the one that found no camera and the one that found usb,
    // yet the maker ran once: an empty list does not make the factory ask for a new backend.
    EXPECT_EQ(made, 1);
}

TEST(GstCameraBackendTest, OpeningMapsTheDeviceNodesFailures)
{
    EXPECT_THROW(GstCameraBackend::openNode({u"x"_s, u"x"_s, u"/nonexistent/video0"_s}), CameraOpenError);
    EXPECT_THROW(GstCameraBackend::openNode({u"x"_s, u"x"_s, u"/dev/null"_s}), CameraOpenError); // not V4L2
    // Permission bits do not stop root, so the refusal could not be provoked there.
    if (geteuid() != 0) { // root opens anything
        QTemporaryDir dir;
        QFile locked(dir.filePath(u"video9"_s));
        ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
        // The file is opened for writing only to create it. Permissions are checked when a file is
        // opened, so it is closed and stripped of them before openNode() tries it.
        locked.close();
        locked.setPermissions({});
        EXPECT_THROW(GstCameraBackend::openNode({u"x"_s, u"x"_s, locked.fileName()}), CaptureError);
    }
    // Listing works on any machine (this one may have no camera at all).
    GstCameraBackend backend;
    for (const auto &camera : backend.devices()) {
        EXPECT_FALSE(camera.id.isEmpty());
        EXPECT_FALSE(camera.devicePath.isEmpty());
    }
    // Holds whether or not the machine has cameras: this backend names no default device.
    EXPECT_EQ(backend.defaultDeviceID(), std::nullopt);
}

} // namespace
} // namespace hv
