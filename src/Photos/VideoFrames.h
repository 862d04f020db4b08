#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

typedef struct _GstBus GstBus;

namespace hv::photos {

//! What a video file says of itself: its length and its picture size as shown (turned by its rotation tag).
struct VideoFacts
{
    double durationSeconds = 0;
    std::optional<QSize> size;
};

//! Reads a video's facts with GStreamer; blocking (at most a few seconds), for a pool thread. Absent when the
//! file is no video GStreamer can read.
std::optional<VideoFacts> readVideoFacts(const QString &path);

//! One poster frame taken from a video file with GStreamer, on the thread that calls `run`; `cancel` may come
//! from any thread and makes a running or later `run` give up at once.
class VideoFrameGrab
{
public:
    //! The frame shown at `atSeconds` (the first frame for a shorter video), turned as the video is shown and
    //! scaled to fit `side` × `side`; absent when the video cannot be read or the grab was cancelled.
    std::optional<QImage> run(const QString &path, double atSeconds, int side);
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled = false;
    std::mutex m_mutex;
    GstBus *m_bus = nullptr; // the running pipeline's bus, for posting the cancellation to
};

} // namespace hv::photos
