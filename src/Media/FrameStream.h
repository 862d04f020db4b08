#pragma once

#include "Async/AsyncChannel.h"
#include "Media/CaptureRecords.h"

#include <QCoroTask>

#include <QUuid>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace hv {

//! The consumer's end of one frame subscription. Keeps only the newest unread frame: a slow reader skips
//! pictures instead of queueing them. Destroying it (or cancelling a `next`) ends the subscription, which
//! takes it out of its source's table. Move-only.
class FrameStream
{
public:
    explicit FrameStream(AsyncChannel<CapturedFrame> channel)
        : m_channel(std::move(channel))
    { }
    FrameStream(FrameStream &&other) noexcept
        : m_channel(std::exchange(other.m_channel, std::nullopt))
    { }
    FrameStream &operator=(FrameStream &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_channel = std::exchange(other.m_channel, std::nullopt);
        }
        return *this;
    }
    FrameStream(const FrameStream &) = delete;
    FrameStream &operator=(const FrameStream &) = delete;
    ~FrameStream() { cancel(); }

    //! The next frame; nullopt once the source finished the stream (stop, camera gone, share ended). Throws
    //! `CancelledError` when `token` stops, which also ends the subscription.
    QCoro::Task<std::optional<CapturedFrame>> next(std::stop_token token = {})
    {
        return m_channel ? m_channel->next(std::move(token)) : AsyncChannel<CapturedFrame>().next(std::move(token));
    }
    //! Ends the subscription from the consumer's side.
    void cancel()
    {
        if (m_channel) {
            m_channel->cancel();
        }
    }
    bool isTerminated() const { return !m_channel || m_channel->isTerminated(); }
    //! Frames waiting to be read (0 or 1).
    std::size_t buffered() const { return m_channel ? m_channel->size() : 0; }

private:
    std::optional<AsyncChannel<CapturedFrame>> m_channel;
};

//! A source's table of open frame subscriptions, guarded by its own lock. Frames are handed out after the lock
//! is released, so a consumer never blocks the source. Shared so that a stream's termination handler can hold
//! the table weakly: a stream that outlives its source does nothing when it ends.
class FrameSubscriptions : public std::enable_shared_from_this<FrameSubscriptions>
{
public:
    using Sink = std::pair<QUuid, AsyncChannel<CapturedFrame>>;
    //! What a yield into a terminated stream does: the camera removes the entry at once; the screen source
    //! leaves that to the stream's own termination handler.
    enum class OnTerminatedYield { Remove, Leave };

    static std::shared_ptr<FrameSubscriptions> create();

    //! A new subscription under a fresh random id. It waits for frames until it ends or `finishAll` runs.
    FrameStream open();
    //! The current subscribers, copied under the lock.
    std::vector<Sink> snapshot() const;
    //! Hands `frame` to each of `sinks`, in order.
    void deliver(const std::vector<Sink> &sinks, const CapturedFrame &frame, OnTerminatedYield onTerminated);
    //! `deliver(snapshot(), …)`.
    void deliver(const CapturedFrame &frame, OnTerminatedYield onTerminated);
    //! Takes every subscription out of the table and finishes it, so that every consumer's loop ends.
    void finishAll();
    std::size_t count() const;

private:
    FrameSubscriptions() = default;
    void remove(const QUuid &id);

    mutable std::mutex m_mutex;
    std::map<QUuid, AsyncChannel<CapturedFrame>> m_sinks;
};

} // namespace hv
