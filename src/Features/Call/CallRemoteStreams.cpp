/*
 * Tracks each member's camera and screen stream and judges from frame counts whether a camera is
 * still sending. putRemoteStream stores a track and its first count, and checkRemoteCameraFlow,
 * which has to be called repeatedly with the current time, compares later counts with it. A
 * stalled camera stays in remoteVideos and is only marked, so remoteStream can hide it and show it
 * again without a new track.
 */
#include "Features/Call/CallRemoteStreams.h"

#include "Features/Call/Logging.h"

namespace hv {

CallRemoteStreams::CallRemoteStreams(QObject *parent)
    : QObject(parent)
{ }

std::optional<VideoStreamHandle> CallRemoteStreams::remoteStream(const UserID &user) const
{
    // The stall mark concerns cameras only, so a shared screen is returned even while its frames
    // stand still.
    if (const auto found = m_remoteScreens.constFind(user); found != m_remoteScreens.constEnd()) {
        return *found;
    }
    if (const auto found = m_remoteVideos.constFind(user);
        found != m_remoteVideos.constEnd() && !m_stalledRemoteCameras.contains(user)) {
        return *found;
    }
    return std::nullopt;
}

void CallRemoteStreams::putRemoteStream(const VideoStreamHandle &handle, Clock::TimePoint now)
{
    const UserID member(handle.member());
    const bool screen = handle.kind() == VideoTrackKind::Screen;
    auto &streams = screen ? m_remoteScreens : m_remoteVideos;
    const auto found = streams.constFind(member);
    // The same track put again must not restart the grace period or clear a stall mark.
    if (found != streams.constEnd() && *found == handle) {
        return;
    }
    streams.insert(member, handle);
    if (screen) {
        Q_EMIT remoteScreensChanged();
        return;
    }
    // The current count is the baseline, so frames delivered before now do not pass for progress.
    m_remoteCameraFlow.insert(member, CameraFlow{handle.frameCount(), now});
    m_stalledRemoteCameras.remove(member);
    Q_EMIT remoteVideosChanged();
}

void CallRemoteStreams::removeRemoteStream(const UserID &member, VideoTrackKind kind)
{
    if (kind == VideoTrackKind::Screen) {
        if (m_remoteScreens.remove(member) > 0) {
            Q_EMIT remoteScreensChanged();
        }
        return;
    }
    // The flow record and the mark go with the track; a mark left behind would outlive the camera
    // it judged.
    m_remoteCameraFlow.remove(member);
    m_stalledRemoteCameras.remove(member);
    if (m_remoteVideos.remove(member) > 0) {
        Q_EMIT remoteVideosChanged();
    }
}

void CallRemoteStreams::checkRemoteCameraFlow(Clock::TimePoint now)
{
    bool changed = false;
    for (auto it = m_remoteVideos.constBegin(); it != m_remoteVideos.constEnd(); ++it) {
        const std::uint64_t frames = it.value().frameCount();
        auto flow = m_remoteCameraFlow.find(it.key());
        if (flow == m_remoteCameraFlow.end()) {
            m_remoteCameraFlow.insert(it.key(), CameraFlow{frames, now});
            continue;
        }
        // The black picture of a camera switched off says so at once; a camera that just stops sending is judged
        // by the gap.
        if (frames != flow->frames && it.value().showsCameraOff()) {
            *flow = CameraFlow{frames, now};
            // The mark is set without waiting for the limit, and only its first setting counts as
            // a change, so further black frames do not notify again.
            if (!m_stalledRemoteCameras.contains(it.key())) {
                m_stalledRemoteCameras.insert(it.key());
                qCInfo(lcCall, "run: remote camera %s switched off", qPrintable(it.key().description()));
                changed = true;
            }
        } else if (frames != flow->frames) {
            *flow = CameraFlow{frames, now};
            // remove() reports whether the mark was there, so ordinary frames of a flowing camera
            // notify nobody.
            if (m_stalledRemoteCameras.remove(it.key())) {
                qCInfo(lcCall, "run: remote camera %s flowing again", qPrintable(it.key().description()));
                changed = true;
            }
        } else if (now - flow->lastAdvance >= kRemoteCameraStallLimit && !m_stalledRemoteCameras.contains(it.key())) {
            // The gap runs from the check that last saw the count move. With that check at 10.0 s,
            // one at 11.9 s leaves the camera alone and one at 12.0 s marks it.
            m_stalledRemoteCameras.insert(it.key());
            qCInfo(lcCall, "run: remote camera %s sends no frames; shown as off", qPrintable(it.key().description()));
            changed = true;
        }
    }
    // Notified once after the loop, however many cameras changed, so no reader runs while the hash
    // is being walked.
    if (changed) {
        Q_EMIT remoteVideosChanged();
    }
}

void CallRemoteStreams::clearRemoteStreams()
{
    m_remoteVideos.clear();
    m_remoteScreens.clear();
    m_remoteCameraFlow.clear();
    m_stalledRemoteCameras.clear();
    Q_EMIT remoteVideosChanged();
    Q_EMIT remoteScreensChanged();
}

} // namespace hv

#include "moc_CallRemoteStreams.cpp"
