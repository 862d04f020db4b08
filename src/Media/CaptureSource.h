#pragma once

#include "Media/CaptureRecords.h"
#include "Media/FrameStream.h"

#include <QCoroTask>

#include <optional>

namespace hv {

//! A video source the call can show: a camera, or the synthetic test camera. One shared object that the
//! transport, the engine and device observers all reach (hold it in a std::shared_ptr).
//!
//! `capabilities`, `position` and `frames` may be called from any thread. The asynchronous operations may be
//! awaited from any thread with an event loop; they resume there.
class CaptureSource
{
public:
    virtual ~CaptureSource() = default;

    //! What the source can do now.
    virtual CaptureCapabilities capabilities() const = 0;
    //! The position last applied successfully (front at first).
    virtual CameraPosition position() const = 0;
    //! Opens one new subscription; it receives every frame until it ends or `stop` finishes it. A subscription
    //! opened before `start` waits for the first frame; frames of a later `start` reach only subscriptions opened
    //! after the last `stop`.
    virtual FrameStream frames() = 0;
    //! Begins capture. Throws `CaptureError`, or the platform's error while attaching the device.
    virtual QCoro::Task<void> start() = 0;
    //! Ends capture and finishes every open frame stream. Never throws.
    virtual QCoro::Task<void> stop() = 0;
    //! Switches to the camera of that position; on failure the previous position stays in effect.
    virtual QCoro::Task<void> setPosition(CameraPosition position) = 0;
    //! The zoom state; a source without zoom answers `ZoomInfo::none()`.
    virtual QCoro::Task<std::optional<ZoomInfo>> zoomInfo() = 0;
    //! Applies a zoom factor and answers the resulting state; a source without zoom ignores the factor.
    virtual QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) = 0;
    //! Applies a tap-to-focus point; none when nothing was applied.
    virtual QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest request) = 0;
};

} // namespace hv
