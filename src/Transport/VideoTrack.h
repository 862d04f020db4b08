#pragma once

#include <QString>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hv {

//! The pixel format of every frame a call's tracks deliver, decoded or captured (planar 4:2:0).
inline constexpr QVideoFrameFormat::PixelFormat kCallVideoPixelFormat = QVideoFrameFormat::Format_YUV420P;

//! Something that draws or counts the frames of a video track. Called on the thread that delivers frames.
class VideoRenderer
{
public:
    virtual ~VideoRenderer() = default;
    virtual void renderFrame(const QVideoFrame &frame) = 0;
};

//! One video track of a call, local or remote: the frames its pipeline branch decodes or captures, handed to
//! every renderer attached to it. Frames arrive on a media thread; renderers are added and removed from any thread.
class VideoTrack
{
public:
    explicit VideoTrack(QString trackId);

    //! Stable for the life of the track; "v-<uuid>", "s-<uuid>" or the remote track's id.
    const QString &trackId() const { return m_trackId; }

    //! Attaches a renderer once; attaching the same renderer again changes nothing. A renderer added after
    //! frames have flowed is given the newest frame at once, so a new surface does not wait for the next one.
    void addRenderer(const std::shared_ptr<VideoRenderer> &renderer);
    void removeRenderer(const VideoRenderer *renderer);
    bool hasRenderer(const VideoRenderer *renderer) const;
    std::size_t rendererCount() const;

    //! Hands a frame to every renderer, outside the lock so a renderer may detach itself.
    void deliver(const QVideoFrame &frame);

private:
    const QString m_trackId;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<VideoRenderer>> m_renderers;
    std::optional<QVideoFrame> m_lastFrame;
};

} // namespace hv
