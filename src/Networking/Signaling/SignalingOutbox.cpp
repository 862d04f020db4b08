/*
 * Hands frames to a single writer in the order pushed; a shared flag tells push() whether its
 * caller must start that writer.
 */
#include "Networking/Signaling/SignalingOutbox.h"

#include <utility>

namespace hv {

bool SignalingOutbox::push(Frame frame)
{
    m_queue.push_back(std::move(frame));
    return !std::exchange(m_writerRunning, true);
}

std::optional<SignalingOutbox::Frame> SignalingOutbox::takeNext()
{
    if (m_queue.empty()) {
        // Lets the next push() return true, so that a new writer is started.
        m_writerRunning = false;
        return std::nullopt;
    }
    Frame frame = std::move(m_queue.front());
    m_queue.pop_front();
    return frame;
}

} // namespace hv
