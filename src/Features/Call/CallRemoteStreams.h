#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Transport/TransportRecords.h"
#include "Transport/VideoStreamHandle.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <cstdint>
#include <optional>

namespace hv {

//! The members' streams of a running call: each member's camera and screen, and which cameras are off. A member
//! who turns the camera off keeps the track, which sends the black picture of a camera switched off; a camera that
//! sends that picture, or stops delivering frames altogether, is shown as off until its pictures flow again. Each kind
//! notifies its own change, and only a real one. The engine writes; everyone else reads. Main thread only.
class CallRemoteStreams : public QObject
{
    Q_OBJECT

public:
    //! How long a camera stream may deliver no frame before it is shown as off (the tile's placeholder). Far above
    //! the gap of the slowest frame rate a hot machine sends (one frame in six).
    static constexpr auto kRemoteCameraStallLimit = std::chrono::seconds(2);

    explicit CallRemoteStreams(QObject *parent = nullptr);

    const QHash<UserID, VideoStreamHandle> &remoteVideos() const { return m_remoteVideos; }
    const QHash<UserID, VideoStreamHandle> &remoteScreens() const { return m_remoteScreens; }
    //! A member's screen stream when they share, else their camera stream while it delivers frames.
    std::optional<VideoStreamHandle> remoteStream(const UserID &user) const;
    //! Members whose camera track is in place but sends no frames.
    const QSet<UserID> &stalledRemoteCameras() const { return m_stalledRemoteCameras; }

    //! A member's new or replaced track; a new camera track gets the full grace before it counts as off.
    void putRemoteStream(const VideoStreamHandle &handle, Clock::TimePoint now);
    void removeRemoteStream(const UserID &member, VideoTrackKind kind);
    //! Marks camera streams that stopped delivering frames, and clears the mark when they resume.
    void checkRemoteCameraFlow(Clock::TimePoint now);
    //! Every attempt starts and ends with no remote streams, announced even when there were none.
    void clearRemoteStreams();

Q_SIGNALS:
    void remoteVideosChanged();
    void remoteScreensChanged();

private:
    struct CameraFlow
    {
        std::uint64_t frames = 0;
        Clock::TimePoint lastAdvance;
    };

    QHash<UserID, VideoStreamHandle> m_remoteVideos;
    QHash<UserID, VideoStreamHandle> m_remoteScreens;
    QHash<UserID, CameraFlow> m_remoteCameraFlow;
    QSet<UserID> m_stalledRemoteCameras;
};

} // namespace hv
