/*
 * Drives the pinch reducer by hand: each test opens a gesture, passes scale, current zoom and
 * camera context to pinchChanged, and reads the zoom request it returns, nullopt meaning none.
 * Order matters, because the first change of a gesture fixes the base zoom that later scales
 * multiply, and ending the gesture clears it.
 */
#include "Features/PartySession/SelfCameraPinchReducer.h"

#include <gtest/gtest.h>

namespace hv::partysession {
namespace {

const SelfCameraPinchContext kFront{CameraPosition::Front, CameraPosition::Front, 1};

TEST(SelfCameraPinchReducerTest, RequestsAreRelativeToTheZoomAtTheFirstChange)
{
    SelfCameraPinchReducer r;
    r.gestureActivityChanged(true);
    EXPECT_EQ(r.pinchChanged(1.2, 1.0, kFront), 1.2);
    // The engine already shows 1.2; the next request is still base 1.0 times the scale.
    EXPECT_EQ(r.pinchChanged(1.5, 1.2, kFront), 1.5);
    r.gestureActivityChanged(false);
    EXPECT_EQ(r, SelfCameraPinchReducer{});
    r.gestureActivityChanged(true);
    // The base is taken afresh from the current zoom, so 2.0 times 1.5 gives 3.0; a base left from
    // the first pinch would give 2.0.
    EXPECT_EQ(r.pinchChanged(2.0, 1.5, kFront), 3.0);
}

TEST(SelfCameraPinchReducerTest, CameraChangeDuringAPinchAbandonsIt)
{
    SelfCameraPinchContext flipped = kFront;
    flipped.desiredPosition = CameraPosition::Back;
    flipped.cameraRevision = 2;
    SelfCameraPinchContext confirmed = kFront;
    // Only the applied position differs from kFront here, so comparing just the desired position
    // and revision would miss this change.
    confirmed.appliedPosition.reset();

    for (const auto &other : {flipped, confirmed}) {
        SelfCameraPinchReducer r;
        r.gestureActivityChanged(true);
        ASSERT_EQ(r.pinchChanged(1.2, 1.0, kFront), 1.2);
        EXPECT_EQ(r.pinchChanged(1.3, 1.0, other), std::nullopt);
        EXPECT_TRUE(r.isBlocked);
        // Repeating the new context does not rebase the pinch; the block holds until the gesture
        // ends.
        EXPECT_EQ(r.pinchChanged(1.4, 1.0, other), std::nullopt);
        // The next pinch starts from the new camera's zoom.
        r.gestureActivityChanged(false);
        r.gestureActivityChanged(true);
        EXPECT_EQ(r.pinchChanged(2.0, 2.0, other), 4.0);
    }
}

TEST(SelfCameraPinchReducerTest, ContextEvents)
{
    SelfCameraPinchReducer zooming;
    zooming.gestureActivityChanged(true);
    zooming.pinchChanged(1.1, 1.0, kFront);
    zooming.contextChanged(kFront); // the same camera: nothing changes
    EXPECT_EQ(zooming.base, 1.0);
    zooming.contextChanged(std::nullopt);
    EXPECT_TRUE(zooming.isBlocked);

    SelfCameraPinchReducer started;
    started.gestureActivityChanged(true);
    started.contextChanged(kFront); // started, nothing recorded yet: abandoned
    EXPECT_TRUE(started.isBlocked);

    SelfCameraPinchReducer idle;
    // Set directly, with no gesture open, to show that a context event neither lifts a block nor
    // records a base.
    idle.isBlocked = true;
    idle.contextChanged(kFront);
    EXPECT_TRUE(idle.isBlocked);
    EXPECT_FALSE(idle.base);
}

} // namespace
} // namespace hv::partysession
