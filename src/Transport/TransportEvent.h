#pragma once

#include "Media/CaptureError.h"
#include "Transport/TransportRecords.h"
#include "Transport/VideoStreamHandle.h"

#include <QUuid>

#include <variant>

namespace hv {

//! What the transport reports on its event stream; its one consumer is the call engine.
namespace transport_event {

//! The state changed; never sent for an unchanged state.
struct State
{
    TransportState state = TransportState::Idle;
    bool operator==(const State &) const = default;
};

//! The camera feed runs and the local camera track is enabled.
struct LocalVideo
{
    VideoStreamHandle handle;
    bool operator==(const LocalVideo &) const = default;
};

//! The camera could not start during start, or its feed ended by itself.
struct LocalCameraUnavailable
{
    CaptureError error = CaptureError::noCamera();
    bool operator==(const LocalCameraUnavailable &) const = default;
};

//! Which of the microphone and the speaker the call has: sent once the pipeline is built, then on each change. A
//! missing one is opened again by the transport on its own.
struct LocalAudio
{
    LocalAudioDevices devices;
    bool operator==(const LocalAudio &) const = default;
};

//! A screen share was published.
struct LocalScreen
{
    VideoStreamHandle handle;
    bool operator==(const LocalScreen &) const = default;
};

//! A remote member's camera or screen track was attached.
struct RemoteVideo
{
    VideoStreamHandle handle;
    bool operator==(const RemoteVideo &) const = default;
};

//! The first decoded frame of a member arrived.
struct FirstRemoteVideoFrame
{
    QUuid member;
    bool operator==(const FirstRemoteVideoFrame &) const = default;
};

//! A remote video track was removed.
struct RemoteVideoGone
{
    QUuid member;
    VideoTrackKind kind = VideoTrackKind::Camera;
    bool operator==(const RemoteVideoGone &) const = default;
};

//! The camera was switched off through setCameraEnabled.
struct LocalVideoGone
{
    bool operator==(const LocalVideoGone &) const = default;
};

//! The screen share ended.
struct LocalScreenGone
{
    //! Why the system ended it, as a sentence for the sharer; empty when we stopped it or the user did.
    QString interruption;
    bool operator==(const LocalScreenGone &) const = default;
};

} // namespace transport_event

using TransportEvent = std::variant<transport_event::State,
                                    transport_event::LocalVideo,
                                    transport_event::LocalCameraUnavailable,
                                    transport_event::LocalScreen,
                                    transport_event::RemoteVideo,
                                    transport_event::FirstRemoteVideoFrame,
                                    transport_event::RemoteVideoGone,
                                    transport_event::LocalVideoGone,
                                    transport_event::LocalScreenGone,
                                    transport_event::LocalAudio>;

} // namespace hv
