/*
 * Checks how cameras are chosen, remembered and captured from, with a fake backend in place of
 * real devices. CameraPreferences turns the device list, the stored choice and a front or back
 * position into an index, and CameraCaptureSource attaches the camera at that index and passes its
 * frames to the subscribed streams. While it captures, the source chooses again when devices, the
 * preference or the running input change. The tests change the backend or the preferences, then
 * read back the attached id, the position and the streams. Tasks are run to their end by runTask,
 * so each step is finished before the next.
 */
#include "FakeCameraBackend.h"
#include "Media/CameraCaptureSource.h"
#include "Media/CaptureError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using test::FakeCameraBackend;

// Front is the preferred camera if it is listed, else index 0; back is the first index that is not
// the front one. With a, b, c and c preferred, front is 2 and back is 0. If the preferred camera
// is gone, front is 0 and back is 1. A single camera serves both positions, and an empty list
// gives no index.
TEST(CameraPreferencesTest, TheIndexRuleTurnsPositionsIntoCameras)
{
    const std::vector<QString> three{u"a"_s, u"b"_s, u"c"_s};
    struct Case
    {
        std::vector<QString> ids;
        std::optional<QString> preferred;
        CameraPosition position;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, CameraPosition::Front, std::nullopt},
        {{u"built-in"_s, u"usb"_s}, std::nullopt, CameraPosition::Front, 0},
        {{u"built-in"_s, u"usb"_s}, std::nullopt, CameraPosition::Back, 1},
        {{u"built-in"_s, u"usb"_s}, u"usb"_s, CameraPosition::Front, 1},
        {{u"built-in"_s, u"usb"_s}, u"usb"_s, CameraPosition::Back, 0},
        {three, u"c"_s, CameraPosition::Front, 2},
        {three, u"c"_s, CameraPosition::Back, 0},
        {three, u"gone"_s, CameraPosition::Front, 0},
        {three, u"gone"_s, CameraPosition::Back, 1},
        {{u"only"_s}, std::nullopt, CameraPosition::Back, 0},
        {{u"only"_s}, u"only"_s, CameraPosition::Front, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CameraPreferences::cameraIndex(c.ids, c.preferred, c.position), c.expected)
            << c.ids.size() << " cameras, preferred " << qPrintable(c.preferred.value_or(u"-"_s));
    }
}

TEST(CameraPreferencesTest, TheDefaultCameraComesFirstOnlyWhenListed)
{
    FakeCameraBackend backend;
    backend.setDevices({FakeCameraBackend::camera(u"usb"_s), FakeCameraBackend::camera(u"built-in"_s)}, u"built-in"_s);
    const auto listed = availableCameras(backend);
    // Two devices from the backend plus the synthetic one. The default camera was reported second
    // and has moved to the front.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, u"built-in"_s);
    EXPECT_EQ(listed[0].name, u"built-in name"_s);
    EXPECT_EQ(listed[1].id, u"usb"_s);
    EXPECT_EQ(listed[2].id, QLatin1StringView(CameraPreferences::kSyntheticCameraID)); // always offered last

    // The default id matches no listed device, so the backend's order must stay as it is and no
    // entry may be made up for it.
    backend.setDevices({FakeCameraBackend::camera(u"usb"_s), FakeCameraBackend::camera(u"ir"_s)}, u"elsewhere"_s);
    const auto unchanged = discoverCameras(backend);
    EXPECT_EQ(unchanged[0].id, u"usb"_s);
    EXPECT_EQ(unchanged[1].id, u"ir"_s);
}

TEST(CameraPreferencesTest, StoresANonEmptyChoiceAndAnnouncesEverySet)
{
    QTemporaryDir dir;
    CameraPreferences preferences(UserDefaults::atPath(dir.filePath(u"prefs.ini"_s)));
    QSignalSpy changed(&preferences, &CameraPreferences::didChange);
    EXPECT_EQ(preferences.preferredCameraID(), std::nullopt);
    preferences.setPreferredCameraID(u"usb"_s);
    preferences.setPreferredCameraID(u"usb"_s);
    EXPECT_EQ(preferences.preferredCameraID(), u"usb"_s);
    // Setting the same id twice still gives two signals, so listeners cannot take a signal to mean
    // that the value differs.
    EXPECT_EQ(changed.count(), 2);
    // Kept across launches.
    EXPECT_EQ(CameraPreferences(UserDefaults::atPath(dir.filePath(u"prefs.ini"_s))).preferredCameraID(), u"usb"_s);
    // An empty string counts as no choice. Together with the nullopt below it brings the signals
    // from 2 to 4, and the key is removed from the file instead of being kept with an empty value.
    preferences.setPreferredCameraID(u""_s);
    EXPECT_EQ(preferences.preferredCameraID(), std::nullopt);
    preferences.setPreferredCameraID(std::nullopt);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_FALSE(UserDefaults::atPath(dir.filePath(u"prefs.ini"_s)).contains(u"hovella.call.camera.uniqueID"_s));
}

class CameraCaptureSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        preferences = std::make_shared<CameraPreferences>(UserDefaults::atPath(dir.filePath(u"prefs.ini"_s)));
        // The default camera is listed second on purpose: front must be built-in by the default
        // rule and not by its place in the list, which leaves usb as the back camera.
        backend->setDevices({FakeCameraBackend::camera(u"usb"_s), FakeCameraBackend::camera(u"built-in"_s)},
                            u"built-in"_s);
        source = CameraCaptureSource::create(backend, preferences);
    }

    std::optional<QString> attached() { return test::runTask(source->attachedCameraID()); }
    // Calls the session's callback as a camera would, with an empty buffer, since the tests look
    // at the time stamp alone. It needs a session to exist already.
    void deliverFrame(std::int64_t ns) { backend->lastSession->onFrame(PixelBuffer(), ns); }

    QTemporaryDir dir;
    std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
    std::shared_ptr<CameraPreferences> preferences;
    std::shared_ptr<CameraCaptureSource> source;
};

// Turns the end of a stream into nullopt, so one comparison tells a delivered frame from a
// finished stream. The stream is passed by pointer and must outlive the task.
QCoro::Task<std::optional<std::int64_t>> nextCameraStamp(FrameStream *stream)
{
    auto frame = co_await stream->next();
    co_return frame ? std::optional<std::int64_t>(frame->timestampNs) : std::nullopt;
}

TEST_F(CameraCaptureSourceTest, StartAttachesTheFrontCameraOnceAndFramesReachSubscribers)
{
    // Subscribed before the start, so the stream is in place when the first frame comes.
    FrameStream stream = source->frames();
    test::runTask(source->start());
    test::runTask(source->start());
    EXPECT_EQ(attached(), u"built-in"_s);
    // The second start finds capture already running and must not start the session again.
    EXPECT_EQ(backend->startCount, 1);
    deliverFrame(7);
    EXPECT_EQ(test::runTask(nextCameraStamp(&stream)), 7);

    test::runTask(source->stop());
    EXPECT_EQ(test::runTask(nextCameraStamp(&stream)), std::nullopt);
    EXPECT_FALSE(backend->lastSession->isRunning());
    // The input stays attached across the stop; a later start reuses it.
    EXPECT_EQ(attached(), u"built-in"_s);
}

TEST_F(CameraCaptureSourceTest, FailuresToOpenOrAttachChangeNothing)
{
    // The camera is listed but may not be opened, so this failure must be reported as a permission
    // error and not as a lack of cameras.
    backend->setOpenResult(u"built-in"_s, FakeCameraBackend::OpenResult::PermissionDenied);
    try {
        test::runTask(source->start());
        FAIL() << "start succeeded";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::PermissionDenied);
    }
    EXPECT_EQ(attached(), std::nullopt);
    EXPECT_FALSE(backend->lastSession->isRunning());

    backend->setOpenResult(u"built-in"_s, FakeCameraBackend::OpenResult::Ok);
    test::runTask(source->start());
    // The platform's own error when a camera cannot be opened passes unchanged.
    backend->setOpenResult(u"usb"_s, FakeCameraBackend::OpenResult::Fails);
    // Opening fails before the session is touched by a new input, and the position must go back to
    // or stay at front, in step with the camera still attached.
    EXPECT_THROW(test::runTask(source->setPosition(CameraPosition::Back)), CameraOpenError);
    EXPECT_EQ(source->position(), CameraPosition::Front);

    // A session that refuses the new input gets its old one back.
    backend->setOpenResult(u"usb"_s, FakeCameraBackend::OpenResult::Ok);
    backend->refusedInputs.insert(u"usb"_s);
    // Here the camera opens but the session will not take it, which gives a CaptureError instead
    // of the open error above. By then the old input may be out of the session, so the session's
    // input is checked as well as the source's own record.
    EXPECT_THROW(test::runTask(source->setPosition(CameraPosition::Back)), CaptureError);
    EXPECT_EQ(source->position(), CameraPosition::Front);
    EXPECT_EQ(attached(), u"built-in"_s);
    EXPECT_EQ(backend->lastSession->input()->descriptor().id, u"built-in"_s);

    // With no devices a new source has nothing to choose, and start must throw instead of running
    // without an input.
    backend->setDevices({});
    auto other = CameraCaptureSource::create(backend, preferences);
    try {
        test::runTask(other->start());
        FAIL() << "start succeeded";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::NoCamera);
    }
}

TEST_F(CameraCaptureSourceTest, BackIsTheFirstOtherCameraAndOneCameraServesBoth)
{
    test::runTask(source->start());
    test::runTask(source->setPosition(CameraPosition::Back));
    EXPECT_EQ(source->position(), CameraPosition::Back);
    EXPECT_EQ(attached(), u"usb"_s);
    test::runTask(source->setPosition(CameraPosition::Front));
    EXPECT_EQ(attached(), u"built-in"_s);

    // Usb and built-in both vanish while the source is running, so it must choose again from a
    // list of one.
    backend->setDevices({FakeCameraBackend::camera(u"only"_s)});
    EXPECT_EQ(attached(), u"only"_s); // the running source followed the unplug
    test::runTask(source->setPosition(CameraPosition::Back));
    // The position changes even though the camera cannot: with one device both positions give
    // index 0.
    EXPECT_EQ(source->position(), CameraPosition::Back);
    EXPECT_EQ(attached(), u"only"_s);
}

TEST_F(CameraCaptureSourceTest, FollowsPlugsAndPreferenceChangesOnlyWhileCapturing)
{
    backend->setDevices({FakeCameraBackend::camera(u"a"_s)}); // stopped: nothing happens
    EXPECT_EQ(attached(), std::nullopt);

    // No default is named, so list order decides: a is the front camera and b the back one.
    backend->setDevices({FakeCameraBackend::camera(u"a"_s), FakeCameraBackend::camera(u"b"_s)});
    FrameStream stream = source->frames();
    test::runTask(source->start());
    test::runTask(source->setPosition(CameraPosition::Back));
    EXPECT_EQ(attached(), u"b"_s);

    // A new preferred camera while on the back: return to the front, on the new choice.
    preferences->setPreferredCameraID(u"b"_s);
    // Camera b was attached before this change too, as the back camera. The position is what shows
    // that the new choice was applied.
    EXPECT_EQ(attached(), u"b"_s);
    EXPECT_EQ(source->position(), CameraPosition::Front);

    // The camera in use goes away: the choice is made again among those left.
    backend->setDevices({FakeCameraBackend::camera(u"a"_s)});
    // The stored choice b is no longer listed, so the index rule falls back to index 0, which is
    // a.
    EXPECT_EQ(attached(), u"a"_s);
    EXPECT_TRUE(backend->lastSession->isRunning());

    // The last one goes: capture stops and every stream ends.
    backend->setDevices({});
    // The stream was opened before the start and has lived through every switch of camera; it must
    // end here, or a reader would wait for a frame that never comes.
    EXPECT_EQ(test::runTask(nextCameraStamp(&stream)), std::nullopt);
    EXPECT_FALSE(backend->lastSession->isRunning());
}

TEST_F(CameraCaptureSourceTest, AFailingInputIsReplacedByTheNextChoice)
{
    test::runTask(source->start());
    // Moves the running source to usb, the single camera left, so that refusing usb below leaves
    // nothing to fall back on.
    backend->setDevices({FakeCameraBackend::camera(u"usb"_s)}, std::nullopt);
    EXPECT_EQ(attached(), u"usb"_s);
    backend->refusedInputs.insert(u"usb"_s);
    FrameStream stream = source->frames();
    // Losing the input makes the source choose again among the listed cameras. That choice is usb
    // once more, the session refuses it, and capture ends along with its streams.
    backend->lastSession->onLost(); // the running camera failed, and no camera can be attached
    EXPECT_EQ(test::runTask(nextCameraStamp(&stream)), std::nullopt);
}

TEST_F(CameraCaptureSourceTest, FocusNeedsRegionControlsAndZoomIsFixed)
{
    // The argument is a point followed by the size of the view it lies in.
    EXPECT_EQ(test::runTask(source->focus({{10, 10}, {400, 300}})), std::nullopt); // nothing attached
    test::runTask(source->start());
    EXPECT_EQ(test::runTask(source->focus({{200, 150}, {400, 300}})), std::nullopt); // no controls

    // The second flag is exposure control, so a camera without focus control still gives an
    // outcome, ExposureOnly.
    backend->setControls(u"usb"_s, {false, true, false});
    test::runTask(source->setPosition(CameraPosition::Back));
    EXPECT_EQ(test::runTask(source->focus({{200, 150}, {400, 300}})), FocusOutcome::ExposureOnly);
    // A view of zero width cannot give a relative position, so the request is dropped before it
    // reaches the device; the list of applied points still has one entry.
    EXPECT_EQ(test::runTask(source->focus({{200, 150}, {0, 300}})), std::nullopt);
    ASSERT_EQ(backend->appliedPoints.size(), 1u);
    // The device gets the point relative to the view: 200 / 400 and 150 / 300 both give 0.5.
    EXPECT_EQ(backend->appliedPoints[0].point, QPointF(0.5, 0.5));
    EXPECT_FALSE(backend->appliedPoints[0].focus);

    // The camera has both controls, but the third flag makes the device refuse to be locked, so
    // focus gives no outcome.
    backend->setControls(u"built-in"_s, {true, true, true});
    test::runTask(source->setPosition(CameraPosition::Front));
    EXPECT_EQ(test::runTask(source->focus({{200, 150}, {400, 300}})), std::nullopt); // the device would not lock

    EXPECT_EQ(test::runTask(source->zoomInfo()), ZoomInfo::none());
    // Asking for a zoom is not an error; the answer is the same fixed information as before.
    EXPECT_EQ(test::runTask(source->setZoom(3.0)), ZoomInfo::none());
}

TEST_F(CameraCaptureSourceTest, CapabilitiesFollowTheFrontCamera)
{
    // The source has not been started, so these come from the device list. The first value is true
    // while there are two cameras and false when one is left. The last value follows the front
    // camera's focus control, so it changes once built-in gets that control.
    EXPECT_EQ(source->capabilities(), (CaptureCapabilities{true, std::nullopt, false}));
    backend->setControls(u"built-in"_s, {true, false, false});
    EXPECT_EQ(source->capabilities(), (CaptureCapabilities{true, std::nullopt, true}));
    backend->setDevices({FakeCameraBackend::camera(u"usb"_s)});
    EXPECT_EQ(source->capabilities(), (CaptureCapabilities{false, std::nullopt, false}));
}

TEST_F(CameraCaptureSourceTest, StopsObservingWhenDestroyed)
{
    // Creating the source registers one observer with the backend, and destroying it must take
    // that observer away.
    EXPECT_EQ(backend->observerCount(), 1u);
    source.reset();
    EXPECT_EQ(backend->observerCount(), 0u);
    // The preferences outlive the source, so a connection left behind would call into a destroyed
    // object here.
    preferences->setPreferredCameraID(u"usb"_s); // no observer left to run
}

} // namespace
} // namespace hv
