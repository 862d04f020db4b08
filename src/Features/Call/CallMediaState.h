#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Features/Call/CallCameraState.h"
#include "Features/Call/CallRemoteStreams.h"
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

//! The call as a running engine publishes it to the views, in one place: the local streams, the members' streams
//! (`remotes`), the transport's state, the camera and zoom (`camera`) and the screen share as applied, the failure
//! reason and retry count, and who speaks. The mute is not here: the party's control intent holds it, and the engine
//! applies it from there.
//!
//! Each field notifies its own change, and only a real one. `changed()` folds every change of one turn into one
//! notification, a turn later, for readers that render the whole call at once. The engine writes; everyone else
//! reads. Main thread only.
class CallMediaState : public QObject
{
    Q_OBJECT

public:
    explicit CallMediaState(QObject *parent = nullptr);

    const std::optional<VideoStreamHandle> &localVideo() const { return m_localVideo; }
    const std::optional<VideoStreamHandle> &localScreen() const { return m_localScreen; }
    //! The members' camera and screen streams.
    CallRemoteStreams &remotes() { return m_remotes; }
    const CallRemoteStreams &remotes() const { return m_remotes; }
    //! The viewer's camera, as shown and as applied.
    CallCameraState &camera() { return m_camera; }
    const CallCameraState &camera() const { return m_camera; }
    TransportState transportState() const { return m_transportState; }
    bool isScreenSharing() const { return m_screenSharing; }
    bool isSelectingScreenShare() const { return m_selectingScreenShare; }
    const std::optional<QString> &screenShareError() const { return m_screenShareError; }
    const std::optional<CallFailureReason> &failureReason() const { return m_failureReason; }
    int retryAttempt() const { return m_retryAttempt; }
    const QSet<UserID> &speakingUserIDs() const { return m_speakingUserIDs; }
    //! The microphone and speaker the transport has; a missing one is opened again by the transport on its own.
    LocalAudioDevices localAudio() const { return m_localAudio; }

    void setLocalVideo(std::optional<VideoStreamHandle> handle);
    void setLocalScreen(std::optional<VideoStreamHandle> handle);
    void setTransportState(TransportState state);
    void setScreenSharing(bool sharing);
    void setSelectingScreenShare(bool selecting);
    void setScreenShareError(std::optional<QString> error);
    void setFailureReason(std::optional<CallFailureReason> reason);
    void setRetryAttempt(int attempt);
    void setSpeakingUserIDs(QSet<UserID> users);
    void setLocalAudio(LocalAudioDevices devices);

Q_SIGNALS:
    void localVideoChanged();
    void localScreenChanged();
    void transportStateChanged();
    void screenSharingChanged();
    void selectingScreenShareChanged();
    void screenShareErrorChanged();
    void failureReasonChanged();
    void retryAttemptChanged();
    void speakingUserIDsChanged();
    void localAudioChanged();
    //! Something above changed this turn; emitted once, on the next turn.
    void changed();

private:
    void scheduleChanged();

    std::optional<VideoStreamHandle> m_localVideo;
    std::optional<VideoStreamHandle> m_localScreen;
    TransportState m_transportState = TransportState::Idle;
    bool m_screenSharing = false;
    bool m_selectingScreenShare = false;
    std::optional<QString> m_screenShareError;
    std::optional<CallFailureReason> m_failureReason;
    int m_retryAttempt = 0;
    QSet<UserID> m_speakingUserIDs;
    LocalAudioDevices m_localAudio;
    CallRemoteStreams m_remotes;
    CallCameraState m_camera;
    bool m_changeQueued = false;
};

} // namespace hv
