#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Features/Call/CallRetryPolicy.h"
#include "Media/CaptureRecords.h"
#include "Transport/TransportRecords.h"
#include "Transport/VideoStreamHandle.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace hv {

//! The call as a running engine publishes it to the views, in one place: the local and remote streams, the
//! transport's state, the camera, zoom and screen share as applied, the failure reason and retry count, and who
//! speaks. The mute is not here: the party's control intent holds it, and the engine applies it from there.
//!
//! Each field notifies its own change, and only a real one. `changed()` folds every change of one turn into one
//! notification, a turn later, for readers that render the whole call at once. The engine writes; everyone else
//! reads. Main thread only.
class CallMediaState : public QObject
{
    Q_OBJECT

public:
    //! A member who turns the camera off keeps the track but sends no frames: a camera stream that has delivered
    //! no frame for this long is shown as off (the tile's placeholder) until frames flow again. Far above the gap
    //! of the slowest frame rate a hot machine sends (one frame in six).
    static constexpr auto kRemoteCameraStallLimit = std::chrono::seconds(2);

    explicit CallMediaState(QObject *parent = nullptr);

    const std::optional<VideoStreamHandle> &localVideo() const { return m_localVideo; }
    const std::optional<VideoStreamHandle> &localScreen() const { return m_localScreen; }
    const QHash<UserID, VideoStreamHandle> &remoteVideos() const { return m_remoteVideos; }
    const QHash<UserID, VideoStreamHandle> &remoteScreens() const { return m_remoteScreens; }
    //! A member's screen stream when they share, else their camera stream while it delivers frames.
    std::optional<VideoStreamHandle> remoteStream(const UserID &user) const;
    //! Members whose camera track is in place but sends no frames.
    const QSet<UserID> &stalledRemoteCameras() const { return m_stalledRemoteCameras; }
    TransportState transportState() const { return m_transportState; }
    bool isCameraEnabled() const { return m_cameraEnabled; }
    bool isScreenSharing() const { return m_screenSharing; }
    bool isSelectingScreenShare() const { return m_selectingScreenShare; }
    const std::optional<QString> &screenShareError() const { return m_screenShareError; }
    //! The zoom the view shows (it follows a pinch at once) and the zoom the camera confirmed.
    const std::optional<ZoomInfo> &zoom() const { return m_zoom; }
    const std::optional<ZoomInfo> &appliedZoom() const { return m_appliedZoom; }
    //! The camera the view shows (it follows a flip at once) and the camera the transport uses.
    CameraPosition cameraPosition() const { return m_cameraPosition; }
    const std::optional<CameraPosition> &appliedCameraPosition() const { return m_appliedCameraPosition; }
    const std::optional<QString> &cameraError() const { return m_cameraError; }
    const std::optional<CallFailureReason> &failureReason() const { return m_failureReason; }
    int retryAttempt() const { return m_retryAttempt; }
    const QSet<UserID> &speakingUserIDs() const { return m_speakingUserIDs; }
    //! The microphone and speaker the transport has; a missing one is opened again by the transport on its own.
    LocalAudioDevices localAudio() const { return m_localAudio; }

    void setLocalVideo(std::optional<VideoStreamHandle> handle);
    void setLocalScreen(std::optional<VideoStreamHandle> handle);
    void setTransportState(TransportState state);
    void setCameraEnabled(bool enabled);
    void setScreenSharing(bool sharing);
    void setSelectingScreenShare(bool selecting);
    void setScreenShareError(std::optional<QString> error);
    void setZoom(std::optional<ZoomInfo> zoom);
    void setAppliedZoom(std::optional<ZoomInfo> zoom);
    void setCameraPosition(CameraPosition position);
    void setAppliedCameraPosition(std::optional<CameraPosition> position);
    void setCameraError(std::optional<QString> error);
    void setFailureReason(std::optional<CallFailureReason> reason);
    void setRetryAttempt(int attempt);
    void setSpeakingUserIDs(QSet<UserID> users);
    void setLocalAudio(LocalAudioDevices devices);

    //! A member's new or replaced track; a new camera track gets the full grace before it counts as off.
    void putRemoteStream(const VideoStreamHandle &handle, Clock::TimePoint now);
    void removeRemoteStream(const UserID &member, VideoTrackKind kind);
    //! Marks camera streams that stopped delivering frames, and clears the mark when they resume.
    void checkRemoteCameraFlow(Clock::TimePoint now);
    //! Every attempt starts and ends with no remote streams, announced even when there were none.
    void clearRemoteStreams();

Q_SIGNALS:
    void localVideoChanged();
    void localScreenChanged();
    void remoteVideosChanged();
    void remoteScreensChanged();
    void transportStateChanged();
    void cameraEnabledChanged();
    void screenSharingChanged();
    void selectingScreenShareChanged();
    void screenShareErrorChanged();
    void zoomChanged();
    void appliedZoomChanged();
    void cameraPositionChanged();
    void appliedCameraPositionChanged();
    void cameraErrorChanged();
    void failureReasonChanged();
    void retryAttemptChanged();
    void speakingUserIDsChanged();
    void localAudioChanged();
    //! Something above changed this turn; emitted once, on the next turn.
    void changed();

private:
    void scheduleChanged();

    struct CameraFlow
    {
        std::uint64_t frames = 0;
        Clock::TimePoint lastAdvance;
    };

    std::optional<VideoStreamHandle> m_localVideo;
    std::optional<VideoStreamHandle> m_localScreen;
    QHash<UserID, VideoStreamHandle> m_remoteVideos;
    QHash<UserID, VideoStreamHandle> m_remoteScreens;
    QHash<UserID, CameraFlow> m_remoteCameraFlow;
    QSet<UserID> m_stalledRemoteCameras;
    TransportState m_transportState = TransportState::Idle;
    bool m_cameraEnabled = true;
    bool m_screenSharing = false;
    bool m_selectingScreenShare = false;
    std::optional<QString> m_screenShareError;
    std::optional<ZoomInfo> m_zoom;
    std::optional<ZoomInfo> m_appliedZoom;
    CameraPosition m_cameraPosition = CameraPosition::Front;
    std::optional<CameraPosition> m_appliedCameraPosition;
    std::optional<QString> m_cameraError;
    std::optional<CallFailureReason> m_failureReason;
    int m_retryAttempt = 0;
    QSet<UserID> m_speakingUserIDs;
    LocalAudioDevices m_localAudio;
    bool m_changeQueued = false;
};

} // namespace hv
