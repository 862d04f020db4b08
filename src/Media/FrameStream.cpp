/*
 * Keeps a table of open frame subscriptions and hands each captured frame to them. open() puts one
 * handle of a channel in the table and gives the other to the consumer. Delivery works on a copy
 * of the table, so yields run without the lock and remove() can take it in the middle of a round.
 */
#include "Media/FrameStream.h"

namespace hv {

std::shared_ptr<FrameSubscriptions> FrameSubscriptions::create()
{
    return std::shared_ptr<FrameSubscriptions>(new FrameSubscriptions());
}

FrameStream FrameSubscriptions::open()
{
    // Room for one frame: a newer one replaces a frame not read yet.
    AsyncChannel<CapturedFrame> channel(Buffering::newest(1));
    const QUuid id = QUuid::createUuid();
    {
        std::lock_guard lock(m_mutex);
        m_sinks.emplace(id, channel);
    }
    std::weak_ptr<FrameSubscriptions> weak = weak_from_this();
    channel.setOnTermination([weak, id](Termination) {
        if (auto table = weak.lock()) {
            table->remove(id);
        }
    });
    return FrameStream(std::move(channel));
}

std::vector<FrameSubscriptions::Sink> FrameSubscriptions::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_sinks.begin(), m_sinks.end()};
}

void FrameSubscriptions::deliver(const std::vector<Sink> &sinks,
                                 const CapturedFrame &frame,
                                 OnTerminatedYield onTerminated)
{
    for (const auto &[id, channel] : sinks) {
        AsyncChannel<CapturedFrame> sink = channel; // a handle: copies share the stream
        auto result = sink.yield(frame);
        if (result.isTerminated() && onTerminated == OnTerminatedYield::Remove) {
            remove(id);
        }
    }
}

void FrameSubscriptions::deliver(const CapturedFrame &frame, OnTerminatedYield onTerminated)
{
    deliver(snapshot(), frame, onTerminated);
}

void FrameSubscriptions::finishAll()
{
    std::map<QUuid, AsyncChannel<CapturedFrame>> taken;
    {
        std::lock_guard lock(m_mutex);
        taken.swap(m_sinks);
    }
    // Finished without the lock: a termination handler that runs here calls remove(), which takes
    // the same non-recursive mutex and finds the entry already gone.
    for (auto &[id, channel] : taken) {
        channel.finish();
    }
}

std::size_t FrameSubscriptions::count() const
{
    std::lock_guard lock(m_mutex);
    return m_sinks.size();
}

void FrameSubscriptions::remove(const QUuid &id)
{
    std::lock_guard lock(m_mutex);
    m_sinks.erase(id);
}

} // namespace hv
