#pragma once

#include "Async/Clock.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingPartyBindings.h"
#include "Networking/Signaling/SignalingSocket.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace hv {

//! The frames a signaling client has yet to write, in the order they were sent, with one writer at a time, and the
//! sequence numbers that every frame it sends takes.
class SignalingOutbox
{
public:
    struct Frame
    {
        SignalEnvelope envelope;
        std::weak_ptr<SignalingSocket> socket;
        std::uint64_t socketGeneration = 0;
        std::optional<SignalingJoinEpoch> requiredJoinEpoch;
        Clock::TimePoint enqueuedAt;
        bool expectsReply = false;
    };

    //! The next frame's sequence number.
    std::uint64_t takeSeq() { return ++m_nextSeq; }
    //! Whether a writer is draining the queue; a frame then waits behind it.
    bool writerRunning() const { return m_writerRunning; }
    //! Queues `frame`. True when no writer was running: the caller starts one, which counts as running from now.
    bool push(Frame frame);
    //! The frame queued last.
    const Frame &back() const { return m_queue.back(); }
    //! The writer's next frame; none when the queue is empty, and the writer ends.
    std::optional<Frame> takeNext();

private:
    std::uint64_t m_nextSeq = 0;
    std::deque<Frame> m_queue;
    bool m_writerRunning = false;
};

} // namespace hv
