/*
 * Fans the frames of one track out to its renderers and remembers the newest frame for those that
 * join later. One mutex guards the renderer list and that frame. Both addRenderer() and deliver()
 * copy what they need under it and call renderFrame() after releasing it, so a renderer may call
 * back into the track. Renderers are matched by address.
 */
#include "Transport/VideoTrack.h"

#include <algorithm>

namespace hv {

VideoTrack::VideoTrack(QString trackId)
    : m_trackId(std::move(trackId))
{ }

void VideoTrack::addRenderer(const std::shared_ptr<VideoRenderer> &renderer)
{
    if (!renderer) {
        return;
    }
    std::optional<QVideoFrame> last;
    {
        std::lock_guard lock(m_mutex);
        const auto same = [&](const auto &r) {
            return r.get() == renderer.get();
        };
        if (std::any_of(m_renderers.begin(), m_renderers.end(), same)) {
            // Leaving here also means that a renderer already attached is not given the last frame
            // a second time.
            return;
        }
        m_renderers.push_back(renderer);
        last = m_lastFrame;
    }
    if (last) {
        renderer->renderFrame(*last);
    }
}

void VideoTrack::removeRenderer(const VideoRenderer *renderer)
{
    std::shared_ptr<VideoRenderer> removed; // released after the lock
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_renderers.begin(), m_renderers.end(), [&](const auto &r) {
        return r.get() == renderer;
    });
    if (it != m_renderers.end()) {
        removed = std::move(*it);
        m_renderers.erase(it);
    }
}

bool VideoTrack::hasRenderer(const VideoRenderer *renderer) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_renderers.begin(), m_renderers.end(), [&](const auto &r) {
        return r.get() == renderer;
    });
}

std::size_t VideoTrack::rendererCount() const
{
    std::lock_guard lock(m_mutex);
    return m_renderers.size();
}

void VideoTrack::deliver(const QVideoFrame &frame)
{
    std::vector<std::shared_ptr<VideoRenderer>> renderers;
    {
        std::lock_guard lock(m_mutex);
        m_lastFrame = frame;
        // The copied shared pointers keep the renderers alive through the loop; one that is
        // removed meanwhile can still receive this frame.
        renderers = m_renderers;
    }
    for (const auto &renderer : renderers) {
        renderer->renderFrame(frame);
    }
}

} // namespace hv
