#include "Features/Call/CallMediaState.h"

#include "CoreModels/Notifying.h"
#include "Features/Call/Logging.h"

#include <QMetaObject>

namespace hv {

CallMediaState::CallMediaState(QObject *parent)
    : QObject(parent)
{
    for (auto signal : {&CallMediaState::localVideoChanged,
                        &CallMediaState::localScreenChanged,
                        &CallMediaState::remoteVideosChanged,
                        &CallMediaState::remoteScreensChanged,
                        &CallMediaState::transportStateChanged,
                        &CallMediaState::cameraEnabledChanged,
                        &CallMediaState::screenSharingChanged,
                        &CallMediaState::selectingScreenShareChanged,
                        &CallMediaState::screenShareErrorChanged,
                        &CallMediaState::zoomChanged,
                        &CallMediaState::appliedZoomChanged,
                        &CallMediaState::cameraPositionChanged,
                        &CallMediaState::appliedCameraPositionChanged,
                        &CallMediaState::cameraErrorChanged,
                        &CallMediaState::failureReasonChanged,
                        &CallMediaState::retryAttemptChanged,
                        &CallMediaState::speakingUserIDsChanged,
                        &CallMediaState::localAudioChanged}) {
        connect(this, signal, this, &CallMediaState::scheduleChanged);
    }
}

void CallMediaState::scheduleChanged()
{
    // An attempt's start or end changes a dozen fields in one turn; whole-call readers render once for them.
    if (std::exchange(m_changeQueued, true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_changeQueued = false;
            Q_EMIT changed();
        },
        Qt::QueuedConnection);
}

std::optional<VideoStreamHandle> CallMediaState::remoteStream(const UserID &user) const
{
    if (const auto found = m_remoteScreens.constFind(user); found != m_remoteScreens.constEnd()) {
        return *found;
    }
    if (const auto found = m_remoteVideos.constFind(user);
        found != m_remoteVideos.constEnd() && !m_stalledRemoteCameras.contains(user)) {
        return *found;
    }
    return std::nullopt;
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

void CallMediaState::setCameraEnabled(bool enabled)
{
    setNotifying(m_cameraEnabled, enabled, this, &CallMediaState::cameraEnabledChanged);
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

void CallMediaState::setZoom(std::optional<ZoomInfo> zoom)
{
    setNotifying(m_zoom, zoom, this, &CallMediaState::zoomChanged);
}

void CallMediaState::setAppliedZoom(std::optional<ZoomInfo> zoom)
{
    setNotifying(m_appliedZoom, zoom, this, &CallMediaState::appliedZoomChanged);
}

void CallMediaState::setCameraPosition(CameraPosition position)
{
    setNotifying(m_cameraPosition, position, this, &CallMediaState::cameraPositionChanged);
}

void CallMediaState::setAppliedCameraPosition(std::optional<CameraPosition> position)
{
    setNotifying(m_appliedCameraPosition, position, this, &CallMediaState::appliedCameraPositionChanged);
}

void CallMediaState::setLocalAudio(LocalAudioDevices devices)
{
    setNotifying(m_localAudio, devices, this, &CallMediaState::localAudioChanged);
}

void CallMediaState::setCameraError(std::optional<QString> error)
{
    setNotifying(m_cameraError, std::move(error), this, &CallMediaState::cameraErrorChanged);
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

void CallMediaState::putRemoteStream(const VideoStreamHandle &handle, Clock::TimePoint now)
{
    const UserID member(handle.member());
    const bool screen = handle.kind() == VideoTrackKind::Screen;
    auto &streams = screen ? m_remoteScreens : m_remoteVideos;
    const auto found = streams.constFind(member);
    if (found != streams.constEnd() && *found == handle) {
        return;
    }
    streams.insert(member, handle);
    if (screen) {
        Q_EMIT remoteScreensChanged();
        return;
    }
    m_remoteCameraFlow.insert(member, CameraFlow{handle.frameCount(), now});
    m_stalledRemoteCameras.remove(member);
    Q_EMIT remoteVideosChanged();
}

void CallMediaState::removeRemoteStream(const UserID &member, VideoTrackKind kind)
{
    if (kind == VideoTrackKind::Screen) {
        if (m_remoteScreens.remove(member) > 0) {
            Q_EMIT remoteScreensChanged();
        }
        return;
    }
    m_remoteCameraFlow.remove(member);
    m_stalledRemoteCameras.remove(member);
    if (m_remoteVideos.remove(member) > 0) {
        Q_EMIT remoteVideosChanged();
    }
}

void CallMediaState::checkRemoteCameraFlow(Clock::TimePoint now)
{
    bool changed = false;
    for (auto it = m_remoteVideos.constBegin(); it != m_remoteVideos.constEnd(); ++it) {
        const std::uint64_t frames = it.value().frameCount();
        auto flow = m_remoteCameraFlow.find(it.key());
        if (flow == m_remoteCameraFlow.end()) {
            m_remoteCameraFlow.insert(it.key(), CameraFlow{frames, now});
            continue;
        }
        if (frames != flow->frames) {
            *flow = CameraFlow{frames, now};
            if (m_stalledRemoteCameras.remove(it.key())) {
                qCInfo(lcCall, "run: remote camera %s flowing again", qPrintable(it.key().description()));
                changed = true;
            }
        } else if (now - flow->lastAdvance >= kRemoteCameraStallLimit && !m_stalledRemoteCameras.contains(it.key())) {
            m_stalledRemoteCameras.insert(it.key());
            qCInfo(lcCall, "run: remote camera %s sends no frames; shown as off", qPrintable(it.key().description()));
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT remoteVideosChanged();
    }
}

void CallMediaState::clearRemoteStreams()
{
    m_remoteVideos.clear();
    m_remoteScreens.clear();
    m_remoteCameraFlow.clear();
    m_stalledRemoteCameras.clear();
    Q_EMIT remoteVideosChanged();
    Q_EMIT remoteScreensChanged();
}

} // namespace hv

#include "moc_CallMediaState.cpp"
