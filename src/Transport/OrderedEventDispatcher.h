#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Cancellation.h"
#include "Async/TaskHandle.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! Hands events that arrive from any thread to one asynchronous handler, one at a time and in the order they
//! were yielded: the next event waits until the handler has finished the previous one. The draining task runs
//! on the thread that made the dispatcher.
template <typename Event>
class OrderedEventDispatcher
{
public:
    //! The handler gets the draining task's stop token; it must not be a coroutine lambda with captures.
    using Handler = std::function<QCoro::Task<void>(Event, std::stop_token)>;

    explicit OrderedEventDispatcher(Handler handler)
    {
        m_task.start([channel = m_channel, handler = std::move(handler)](std::stop_token token) {
            return drain(channel, handler, std::move(token));
        });
    }
    //! Stops draining; events still queued are dropped.
    ~OrderedEventDispatcher() { finish(); }
    OrderedEventDispatcher(const OrderedEventDispatcher &) = delete;
    OrderedEventDispatcher &operator=(const OrderedEventDispatcher &) = delete;

    //! Any thread.
    void yield(Event event) { m_channel.yield(std::move(event)); }
    //! Ends the stream and stops the task once the handler running now (if any) returns.
    void finish()
    {
        m_channel.finish();
        m_task.cancel();
    }

private:
    static QCoro::Task<void> drain(AsyncChannel<Event> channel, Handler handler, std::stop_token token)
    {
        while (true) {
            std::optional<Event> event;
            try {
                event = co_await channel.next(token);
            } catch (const CancelledError &) {
                co_return;
            }
            if (!event || token.stop_requested()) {
                co_return;
            }
            co_await handler(std::move(*event), token);
        }
    }

    AsyncChannel<Event> m_channel{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};
    TaskHandle m_task;
};

} // namespace hv
