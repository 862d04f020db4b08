/*
 * Stores the fields of a running call and tells readers about changes in two ways: a signal per
 * field at once, and one collected changed() on a later turn of the event loop. Setters pass the
 * new value and the field's signal to setNotifying; the constructor wires these signals, and those
 * of the remote streams and the camera, to scheduleChanged, which queues at most one changed() at
 * a time.
 */
#include "Features/Call/CallMediaState.h"

#include "CoreModels/Notifying.h"

#include <QMetaObject>

namespace hv {

CallMediaState::CallMediaState(QObject *parent)
    : QObject(parent)
{
    // A field's signal has to be in this list to reach changed(). One left out would still notify
    // its own readers, but views that render the whole call would miss it.
    for (auto signal : {&CallMediaState::localVideoChanged,
                        &CallMediaState::localScreenChanged,
                        &CallMediaState::transportStateChanged,
                        &CallMediaState::screenSharingChanged,
                        &CallMediaState::selectingScreenShareChanged,
                        &CallMediaState::screenShareErrorChanged,
                        &CallMediaState::failureReasonChanged,
                        &CallMediaState::retryAttemptChanged,
                        &CallMediaState::speakingUserIDsChanged,
                        &CallMediaState::localAudioChanged}) {
        connect(this, signal, this, &CallMediaState::scheduleChanged);
    }
    // The parts' changes are the call's changes too.
    for (auto signal : {&CallRemoteStreams::remoteVideosChanged, &CallRemoteStreams::remoteScreensChanged}) {
        connect(&m_remotes, signal, this, &CallMediaState::scheduleChanged);
    }
    for (auto signal : {&CallCameraState::cameraEnabledChanged,
                        &CallCameraState::zoomChanged,
                        &CallCameraState::appliedZoomChanged,
                        &CallCameraState::cameraPositionChanged,
                        &CallCameraState::appliedCameraPositionChanged,
                        &CallCameraState::cameraErrorChanged}) {
        connect(&m_camera, signal, this, &CallMediaState::scheduleChanged);
    }
}

void CallMediaState::scheduleChanged()
{
    // An attempt's start or end changes a dozen fields in one turn; whole-call readers render once for them.
    if (std::exchange(m_changeQueued, true)) {
        return;
    }
    // The queued call is bound to this object, so it is dropped if the state is destroyed before
    // the turn comes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered before the signal goes out, so a reader that changes a field while handling
            // changed() queues another notification instead of losing it.
            m_changeQueued = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

void CallMediaState::setLocalVideo(std::optional<VideoStreamHandle> handle)
{
    setNotifying(m_localVideo, std::move(handle), this, &CallMediaState::localVideoChanged);
}

void CallMediaState::setLocalScreen(std::optional<VideoStreamHandle> handle)
{
    setNotifying(m_localScreen, std::move(handle), this, &CallMediaState::localScreenChanged);
}

void CallMediaState::setTransportState(TransportState state)
{
    setNotifying(m_transportState, state, this, &CallMediaState::transportStateChanged);
}

void CallMediaState::setScreenSharing(bool sharing)
{
    setNotifying(m_screenSharing, sharing, this, &CallMediaState::screenSharingChanged);
}

void CallMediaState::setSelectingScreenShare(bool selecting)
{
    setNotifying(m_selectingScreenShare, selecting, this, &CallMediaState::selectingScreenShareChanged);
}

void CallMediaState::setScreenShareError(std::optional<QString> error)
{
    setNotifying(m_screenShareError, std::move(error), this, &CallMediaState::screenShareErrorChanged);
}

void CallMediaState::setLocalAudio(LocalAudioDevices devices)
{
    setNotifying(m_localAudio, devices, this, &CallMediaState::localAudioChanged);
}

void CallMediaState::setFailureReason(std::optional<CallFailureReason> reason)
{
    setNotifying(m_failureReason, reason, this, &CallMediaState::failureReasonChanged);
}

void CallMediaState::setRetryAttempt(int attempt)
{
    setNotifying(m_retryAttempt, attempt, this, &CallMediaState::retryAttemptChanged);
}

void CallMediaState::setSpeakingUserIDs(QSet<UserID> users)
{
    setNotifying(m_speakingUserIDs, std::move(users), this, &CallMediaState::speakingUserIDsChanged);
}

} // namespace hv

#include "moc_CallMediaState.cpp"
