#pragma once

#include "Transport/VideoStreamHandle.h"

#include <QObject>
#include <QPointer>
#include <QVideoSink>

#include <memory>

namespace hv {

//! Keeps one Qt video sink attached to the track of a stream handle, so that a QML VideoOutput shows it:
//! `VideoOutput { id: out }` beside a surface whose `videoSink` is `out.videoSink` and whose `handle` is the
//! stream's handle. A new handle for the same track leaves the sink attached once; a handle of another track
//! moves it. The surface neither mirrors nor crops: that is the view's business. Main thread only; frames reach
//! the sink on its own thread.
class VideoSurface : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::VideoStreamHandle handle READ handle WRITE setHandle NOTIFY handleChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)

public:
    explicit VideoSurface(QObject *parent = nullptr);
    //! Detaches from the track.
    ~VideoSurface() override;

    VideoStreamHandle handle() const { return m_handle; }
    void setHandle(const VideoStreamHandle &handle);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

    //! The track the sink is attached to now, if any.
    std::shared_ptr<VideoTrack> attachedTrack() const { return m_attached; }

Q_SIGNALS:
    void handleChanged();
    void videoSinkChanged();

private:
    class SinkRenderer;

    void attach();
    void detach();

    VideoStreamHandle m_handle;
    QPointer<QVideoSink> m_sink;
    std::shared_ptr<SinkRenderer> m_renderer;
    std::shared_ptr<VideoTrack> m_attached;
};

} // namespace hv
