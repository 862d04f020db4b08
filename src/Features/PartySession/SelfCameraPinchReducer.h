#pragma once

#include "Media/CaptureRecords.h"

#include <cstdint>
#include <optional>

namespace hv::partysession {

//! The camera a pinch works on: a pinch that outlives a camera change must stop, or it would apply the
//! old camera's zoom to the new one.
struct SelfCameraPinchContext
{
    CameraPosition desiredPosition = CameraPosition::Front;
    std::optional<CameraPosition> appliedPosition;
    std::uint64_t cameraRevision = 0;

    bool operator==(const SelfCameraPinchContext &) const = default;
};

//! Decides for each pinch event whether a zoom request goes out, and which: every request of one pinch is
//! the zoom current at its first change times the gesture's scale, so requests never compound.
struct SelfCameraPinchReducer
{
    std::optional<double> base;
    bool isBlocked = false;
    bool isGestureActive = false;
    std::optional<SelfCameraPinchContext> context;

    //! A change of the gesture's scale; the zoom factor to request, or nothing.
    std::optional<double> pinchChanged(double scale, double currentZoom, const SelfCameraPinchContext &now);
    //! The engine's camera context changed (or went away).
    void contextChanged(const std::optional<SelfCameraPinchContext> &now);
    //! The gesture began or ended.
    void gestureActivityChanged(bool active);

    bool operator==(const SelfCameraPinchReducer &) const = default;

private:
    void abandon();
};

} // namespace hv::partysession
