/*
 * Moves one renderer between tracks: a new track or a new renderer leads to attach(), which leaves
 * the old track first, and m_attached remembers where the renderer sits so that detach() removes
 * it from the right one.
 */
#include "Transport/VideoSurface.h"

#include <utility>

namespace hv {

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

void VideoSurface::setRenderer(std::shared_ptr<VideoRenderer> renderer)
{
    if (renderer == m_renderer) {
        return;
    }
    // Must run while m_renderer still names the old renderer, because that is the one detach()
    // removes.
    detach();
    m_renderer = std::move(renderer);
    attach();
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
