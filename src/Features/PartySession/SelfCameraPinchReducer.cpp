/*
 * Runs one pinch as a small state machine: the first scale stores the current zoom and camera
 * context, later scales multiply that stored zoom, and a context change blocks the pinch until the
 * gesture ends.
 */
#include "Features/PartySession/SelfCameraPinchReducer.h"

namespace hv::partysession {

std::optional<double>
SelfCameraPinchReducer::pinchChanged(double scale, double currentZoom, const SelfCameraPinchContext &now)
{
    isGestureActive = true;
    if (isBlocked) {
        return std::nullopt;
    }
    if (context && *context != now) {
        abandon();
        return std::nullopt;
    }
    if (!base) {
        base = currentZoom;
        context = now;
    }
    // From a base of 2.0, scale 1.5 gives 3.0 and scale 1.0 gives 2.0 again.
    return scale * *base;
}

void SelfCameraPinchReducer::contextChanged(const std::optional<SelfCameraPinchContext> &now)
{
    if (isGestureActive) {
        // With no context stored yet, or none now, an active gesture is abandoned too.
        if (context && now && *context == *now) {
            return;
        }
        abandon();
        return;
    }
    base.reset();
    context.reset();
}

void SelfCameraPinchReducer::gestureActivityChanged(bool active)
{
    isGestureActive = active;
    if (!active) {
        base.reset();
        isBlocked = false;
        context.reset();
    }
}

void SelfCameraPinchReducer::abandon()
{
    base.reset();
    context.reset();
    isBlocked = true;
}

} // namespace hv::partysession
