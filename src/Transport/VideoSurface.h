#pragma once

#include "Transport/VideoStreamHandle.h"

#include <QObject>

#include <memory>

namespace hv {

//! Keeps one renderer attached to the track of a stream handle, as a view drawing the stream needs. A new handle
//! for the same track leaves the renderer attached once; a handle of another track moves it. Main thread only;
//! frames reach the renderer on the track's thread.
class VideoSurface : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::VideoStreamHandle handle READ handle WRITE setHandle NOTIFY handleChanged)

public:
    explicit VideoSurface(QObject *parent = nullptr);
    //! Detaches from the track.
    ~VideoSurface() override;

    VideoStreamHandle handle() const { return m_handle; }
    void setHandle(const VideoStreamHandle &handle);
    //! The renderer attached from now on; none detaches.
    void setRenderer(std::shared_ptr<VideoRenderer> renderer);

    //! The track the renderer is attached to now, if any.
    std::shared_ptr<VideoTrack> attachedTrack() const { return m_attached; }

Q_SIGNALS:
    void handleChanged();

private:
    void attach();
    void detach();

    VideoStreamHandle m_handle;
    std::shared_ptr<VideoRenderer> m_renderer;
    std::shared_ptr<VideoTrack> m_attached;
};

} // namespace hv
