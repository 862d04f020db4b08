#include "Transport/VideoSurface.h"

#include <QMetaObject>

#include <mutex>
#include <utility>

namespace hv {

//! Hands frames to the sink on the sink's thread; a sink that is gone takes nothing. Only the newest frame
//! waits: when the sink's thread stalls, frames that arrive meanwhile replace the waiting one instead of
//! queueing a call each, so a stall costs one frame of memory and ends on the current picture.
class VideoSurface::SinkRenderer final : public VideoRenderer
{
public:
    explicit SinkRenderer(QVideoSink *sink)
        : m_sink(sink)
        , m_mailbox(std::make_shared<Mailbox>())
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
        {
            std::lock_guard lock(m_mailbox->mutex);
            m_mailbox->frame = frame;
            if (std::exchange(m_mailbox->delivering, true)) {
                return;
            }
        }
        QMetaObject::invokeMethod(
            sink.data(),
            [sink, mailbox = m_mailbox] {
                QVideoFrame newest;
                {
                    std::lock_guard lock(mailbox->mutex);
                    newest = std::exchange(mailbox->frame, QVideoFrame());
                    mailbox->delivering = false;
                }
                if (sink) {
                    sink->setVideoFrame(newest);
                }
            },
            Qt::QueuedConnection);
    }

private:
    //! The frame waiting for the sink's thread, and whether a delivery of it is queued there.
    struct Mailbox
    {
        std::mutex mutex;
        QVideoFrame frame;
        bool delivering = false;
    };

    std::mutex m_mutex;
    QPointer<QVideoSink> m_sink;
    std::shared_ptr<Mailbox> m_mailbox;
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
