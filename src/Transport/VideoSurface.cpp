#include "Transport/VideoSurface.h"

#include <QMetaObject>

#include <mutex>

namespace hv {

//! Hands frames to the sink on the sink's thread; a sink that is gone takes nothing.
class VideoSurface::SinkRenderer final : public VideoRenderer
{
public:
    explicit SinkRenderer(QVideoSink *sink)
        : m_sink(sink)
    { }

    void renderFrame(const QVideoFrame &frame) override
    {
        QPointer<QVideoSink> sink;
        {
            std::lock_guard lock(m_mutex);
            sink = m_sink;
        }
        if (!sink) {
            return;
        }
        QMetaObject::invokeMethod(
            sink.data(),
            [sink, frame] {
                if (sink) {
                    sink->setVideoFrame(frame);
                }
            },
            Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    QPointer<QVideoSink> m_sink;
};

VideoSurface::VideoSurface(QObject *parent)
    : QObject(parent)
{ }

VideoSurface::~VideoSurface()
{
    detach();
}

void VideoSurface::setHandle(const VideoStreamHandle &handle)
{
    const bool sameTrack = handle == m_handle;
    m_handle = handle;
    if (!sameTrack) {
        attach();
        Q_EMIT handleChanged();
    }
}

void VideoSurface::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink) {
        return;
    }
    detach();
    m_sink = sink;
    m_renderer = sink ? std::make_shared<SinkRenderer>(sink) : nullptr;
    attach();
    Q_EMIT videoSinkChanged();
}

void VideoSurface::attach()
{
    const std::shared_ptr<VideoTrack> &track = m_handle.track();
    if (m_attached && m_attached == track) {
        return;
    }
    detach();
    if (track && m_renderer) {
        track->addRenderer(m_renderer);
        m_attached = track;
    }
}

void VideoSurface::detach()
{
    if (m_attached && m_renderer) {
        m_attached->removeRenderer(m_renderer.get());
    }
    m_attached.reset();
}

} // namespace hv

#include "moc_VideoSurface.cpp"
