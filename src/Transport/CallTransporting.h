#pragma once

#include "Async/AsyncChannel.h"
#include "Media/CaptureRecords.h"
#include "Transport/RtcRelay.h"
#include "Transport/TransportEvent.h"
#include "Transport/TransportRecords.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace hv {

//! How the call engine holds the transport of one attempt. `CallTransport` is the implementation; tests of the
//! engine put a fake here. A transport is started at most once and is not reused after stop or failure.
//!
//! Everything except the four synchronous members runs on the transport's own executor: callers await it.
class CallTransporting
{
public:
    virtual ~CallTransporting() = default;

    //! The event stream (unbounded; one reader). Ends when the transport is torn down for good.
    virtual AsyncChannel<TransportEvent> events() const = 0;
    //! The state as last set, readable from any thread without waiting.
    virtual TransportState currentState() const = 0;

    //! Starts the transport once with the relay to the forwarding unit. Fails with `TransportFailure`; a camera
    //! that cannot start is no failure here but a `localCameraUnavailable` event.
    virtual QCoro::Task<void> start(std::shared_ptr<RtcRelay> relay) = 0;
    //! Closes the transport; ends in `closed` unless it had already failed. Never throws.
    virtual QCoro::Task<void> stop() = 0;

    //! Remote voices against shared music; also applied to remote audio that attaches later.
    virtual QCoro::Task<void> setAudioBalance(CallAudioBalance balance) = 0;
    //! Keeps only every n-th camera frame (n below 1 counts as 1). Any thread, synchronous.
    virtual void setCaptureStride(int stride) = 0;
    //! Microphone mute; works before the microphone track exists. Any thread, synchronous.
    virtual void setMuted(bool muted) = 0;

    //! Camera on or off; fails with `CaptureError` when the camera cannot start.
    virtual QCoro::Task<void> setCameraEnabled(bool enabled) = 0;
    //! Switches the camera; fails with the camera's `CaptureError`.
    virtual QCoro::Task<void> setCameraPosition(CameraPosition position) = 0;
    //! Pass-throughs to the camera source, answered unchanged.
    virtual QCoro::Task<std::optional<ZoomInfo>> zoomInfo() = 0;
    virtual QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) = 0;

    //! Lets the user pick a screen or window and publishes it. Fails with the capture source's error when the
    //! picker is cancelled or capture fails, or with `TransportFailure` when the publish cannot be negotiated.
    virtual QCoro::Task<void> startScreenShare() = 0;
    //! Stops and unpublishes the share, waiting for the server's confirming offer to be answered. Never throws.
    virtual QCoro::Task<void> stopScreenShare() = 0;

    //! One reading of the speech levels: the microphone's after its mute, and each member's. Empty while the
    //! transport is not connected. Never throws.
    virtual QCoro::Task<CallAudioLevels> audioLevels() = 0;
};

} // namespace hv
