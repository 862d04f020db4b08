/*
 * Checks the record of what the user wants from microphone, camera and zoom. Writes raise a
 * revision number, and a confirmation or revert that names an older revision is refused, so a late
 * reply cannot undo a newer wish. Change signals follow the value and not the write, and zoom is
 * kept separately for the front and back camera.
 */
#include "Features/Call/CallControlIntent.h"
#include "Media/CaptureError.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

class CallControlIntentTest : public ::testing::Test
{
protected:
    // Starts unmuted on the front camera, with revisions counting from 0.
    CallControlIntent intent{false, true, CameraPosition::Front};
};

TEST_F(CallControlIntentTest, RevisionsRiseOnEveryWriteButValuesNotifyOnlyOnChange)
{
    QSignalSpy muted(&intent, &CallControlIntent::mutedChanged);
    QSignalSpy revision(&intent, &CallControlIntent::muteRevisionChanged);
    intent.setMuted(true);
    intent.setMuted(true);
    EXPECT_EQ(muted.count(), 1);
    EXPECT_EQ(revision.count(), 2);
    EXPECT_EQ(intent.muteRevision(), 2u);
    EXPECT_TRUE(intent.isMuted());
}

TEST_F(CallControlIntentTest, CameraFailureTurnsTheCameraOffWithItsSentenceAndEnablingClearsIt)
{
    // Switched off before the spy is attached, so the spy sees the failure alone. The failure
    // still counts as the second write, though the value stays off.
    intent.setCameraEnabled(false);
    QSignalSpy enabled(&intent, &CallControlIntent::cameraEnabledChanged);
    intent.noteCameraFailure(CaptureError::permissionDenied());
    EXPECT_EQ(enabled.count(), 0) << "already off";
    EXPECT_EQ(intent.cameraError(), u"Camera access is denied."_s);
    EXPECT_EQ(intent.cameraEnabledRevision(), 2u);

    intent.setCameraEnabled(false);
    EXPECT_EQ(intent.cameraError(), u"Camera access is denied."_s) << "turning off keeps the error";
    intent.setCameraEnabled(true);
    EXPECT_FALSE(intent.cameraError());
    EXPECT_TRUE(intent.isCameraEnabled());
}

TEST_F(CallControlIntentTest, EachCameraRemembersItsOwnZoom)
{
    intent.setDesiredZoom(CameraPosition::Front, 2.0);
    EXPECT_EQ(intent.toggleCameraPosition(), CameraPosition::Back);
    // The back camera has no zoom yet, so both values are empty and the front's 2.0 is not carried
    // over.
    EXPECT_FALSE(intent.desiredZoomFactor());
    EXPECT_FALSE(intent.appliedZoomFactor());
    intent.toggleCameraPosition();
    EXPECT_EQ(intent.desiredZoomFactor(), 2.0);

    // A wish for the camera not selected is remembered but does not show.
    const auto revision = intent.setDesiredZoom(CameraPosition::Back, 3.0);
    EXPECT_EQ(revision, intent.zoomRevision());
    EXPECT_EQ(intent.desiredZoomFactor(), 2.0);
    intent.toggleCameraPosition();
    EXPECT_EQ(intent.desiredZoomFactor(), 3.0);
    // Three toggles make 3; the zoom writes in between count on zoomRevision instead.
    EXPECT_EQ(intent.cameraRevision(), 3u);
}

TEST_F(CallControlIntentTest, ResetOnTheFrontCameraStillRaisesTheRevisionAndReloadsItsZoom)
{
    // No revision is given, so staleness is not checked. The confirmation also sets the desired
    // zoom, which nothing else in this test does.
    intent.confirmZoom(CameraPosition::Front, std::nullopt, 1.5);
    QSignalSpy position(&intent, &CallControlIntent::cameraPositionChanged);
    EXPECT_EQ(intent.resetCameraPosition(), CameraPosition::Front);
    EXPECT_EQ(position.count(), 0);
    EXPECT_EQ(intent.cameraRevision(), 1u);
    EXPECT_EQ(intent.desiredZoomFactor(), 1.5);
    EXPECT_EQ(intent.appliedZoomFactor(), 1.5);
}

TEST_F(CallControlIntentTest, StaleConfirmationsAndRevertsChangeNothing)
{
    intent.toggleCameraPosition(); // revision 1, back
    // Revision 0 is from before the toggle. Both calls are refused, and the refused revert leaves
    // no error text behind.
    EXPECT_FALSE(intent.confirmCameraPosition(CameraPosition::Front, 0));
    EXPECT_FALSE(intent.revertCameraPosition(u"failed"_s, CameraPosition::Front, 0));
    EXPECT_EQ(intent.cameraPosition(), CameraPosition::Back);
    EXPECT_EQ(intent.cameraRevision(), 1u);
    EXPECT_FALSE(intent.cameraError());

    // Revision 1 is current, so the revert goes through and counts as a write itself, raising the
    // revision to 2.
    EXPECT_TRUE(intent.revertCameraPosition(u"failed"_s, CameraPosition::Front, 1));
    EXPECT_EQ(intent.cameraPosition(), CameraPosition::Front);
    EXPECT_EQ(intent.cameraError(), u"failed"_s);
    EXPECT_EQ(intent.cameraRevision(), 2u);

    const auto zoom = intent.setDesiredZoom(CameraPosition::Front, 2.0);
    // This newer wish makes the revision held in zoom stale, so confirming 2.0 fails and 2.5
    // stays.
    intent.setDesiredZoom(CameraPosition::Front, 2.5);
    EXPECT_FALSE(intent.confirmZoom(CameraPosition::Front, zoom, 2.0));
    EXPECT_EQ(intent.desiredZoomFactor(), 2.5);
    // Accepted without a revision, and for the back camera even though the front one is selected.
    EXPECT_TRUE(intent.confirmZoom(CameraPosition::Back, std::nullopt, 1.0));
    EXPECT_EQ(intent.appliedZoom(CameraPosition::Back), 1.0);
}

} // namespace
} // namespace hv
