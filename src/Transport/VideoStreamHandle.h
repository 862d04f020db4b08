#pragma once

#include "Networking/Signaling/RtcSignaling.h"
#include "Transport/VideoTrack.h"

#include <QMetaType>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace hv {

//! Counts the frames a track delivers and runs its first-frame action once, on the delivering thread and never
//! under its lock. Also tells whether the newest frame is the flat black picture a camera switched off sends.
class VideoFrameReceipt : public VideoRenderer
{
public:
    //! An absent action only counts (local streams).
    explicit VideoFrameReceipt(std::function<void()> onFirstFrame);

    void renderFrame(const QVideoFrame &frame) override;
    std::uint64_t frameCount() const;
    bool showsCameraOff() const;

    //! Whether a frame is flat video-range black, as a camera switched off sends it (looked at on a grid of points;
    //! a real camera's darkest picture still carries noise).
    static bool isCameraOffPicture(const QVideoFrame &frame);

private:
    mutable std::mutex m_lock;
    std::uint64_t m_frameCount = 0;
    bool m_cameraOff = false;
    std::function<void()> m_onFirstFrame;
};

//! A video stream that leaves the transport: whose it is, whether it is our own, camera or screen, and its track.
//! Copies share one receipt, attached to the track while any copy lives. Two handles are equal exactly when they
//! carry the same track; member and kind are not compared. A default-constructed handle is null (QVariant and QML
//! need one); the transport never hands out a null handle.
class VideoStreamHandle
{
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QUuid member READ member CONSTANT)
    Q_PROPERTY(bool isLocal READ isLocal CONSTANT)
    Q_PROPERTY(bool isScreen READ isScreen CONSTANT)
    Q_PROPERTY(bool isNull READ isNull CONSTANT)

public:
    VideoStreamHandle() = default;
    //! Builds the handle and attaches its receipt to `track`. `onFirstFrame` is absent for local streams.
    VideoStreamHandle(QUuid member,
                      bool isLocal,
                      VideoTrackKind kind,
                      std::shared_ptr<VideoTrack> track,
                      std::function<void()> onFirstFrame = {});

    bool isNull() const { return !d; }
    //! The track's id; stable for the life of the track.
    QString id() const;
    QUuid member() const;
    bool isLocal() const;
    VideoTrackKind kind() const;
    bool isScreen() const { return kind() == VideoTrackKind::Screen; }
    const std::shared_ptr<VideoTrack> &track() const;
    std::uint64_t frameCount() const;
    //! Whether the newest frame says the camera is switched off (VideoFrameReceipt::showsCameraOff).
    bool showsCameraOff() const;

    bool operator==(const VideoStreamHandle &other) const { return track() == other.track(); }

private:
    struct Shared;
    std::shared_ptr<const Shared> d;
};

} // namespace hv

Q_DECLARE_METATYPE(hv::VideoStreamHandle)
