#pragma once

#include "Async/Cancellation.h"
#include "Async/Wakeup.h"

#include <QCoroTask>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace hv {

//! How an `AsyncChannel` buffers elements that its consumer has not taken yet.
class Buffering
{
public:
    //! Keeps every element.
    static constexpr Buffering unbounded() { return Buffering(std::nullopt); }
    //! Keeps the newest `limit` elements: a yield into a full buffer drops (and returns) the oldest one.
    //! `newest(0)` delivers only to a consumer already waiting and drops everything else.
    static constexpr Buffering newest(std::size_t limit) { return Buffering(limit); }

    //! The limit, or nullopt when unbounded.
    constexpr std::optional<std::size_t> limit() const { return m_limit; }

private:
    constexpr explicit Buffering(std::optional<std::size_t> limit)
        : m_limit(limit)
    { }
    std::optional<std::size_t> m_limit;
};

//! Whether a consumer that is cancelled while waiting ends the channel.
enum class ChannelLifetime {
    EndsWithReader, //!< the default: the consumer leaving terminates the channel (buffer dropped, onTermination runs)
    OutlivesReaders, //!< a cancelled consumer leaves the channel open; a later reader takes over
};

//! Why a channel terminated, as told to its onTermination handler.
enum class Termination {
    Finished, //!< the producer called finish()
    Cancelled, //!< the consumer left (cancel(), or cancelled while reading a channel that ends with its reader),
               //!< or every handle to the channel was destroyed
};

//! What happened to a yielded element.
enum class YieldStatus {
    Enqueued, //!< buffered or handed to the waiting consumer
    Dropped, //!< enqueued, but the buffer was full and its oldest element fell out (see `YieldResult::dropped`)
    Terminated, //!< the channel has finished or its consumer left: the element was discarded
};

//! The outcome of `AsyncChannel::yield`.
template <typename T> struct YieldResult
{
    YieldStatus status = YieldStatus::Enqueued;
    //! The element that fell out, when status is Dropped (with `newest(0)` that is the yielded element itself).
    std::optional<T> dropped;

    bool isEnqueued() const { return status == YieldStatus::Enqueued; }
    bool isDropped() const { return status == YieldStatus::Dropped; }
    bool isTerminated() const { return status == YieldStatus::Terminated; }
};

//! A stream of elements from producers to one consumer, like Swift's AsyncStream.
//!
//! A copyable handle to shared state: the producer keeps one copy and gives another to the consumer.
//! ```
//! while (auto event = co_await channel.next(token)) { ... }   // nullopt: finished and drained
//! ```
//! A waiting consumer's resumption is posted to its context, never run inside `yield` (`yieldResumingHere` is the
//! one exception, for producers that ask for it). Thread-safe;
//! the onTermination handler runs on the thread that caused the termination, with no lock held.
template <typename T> class AsyncChannel
{
    struct State
    {
        State(Buffering buffering, ChannelLifetime lifetime)
            : buffering(buffering)
            , lifetime(lifetime)
        { }
        ~State()
        {
            if (onTermination) {
                onTermination(Termination::Cancelled);
            }
        }

        const Buffering buffering;
        const ChannelLifetime lifetime;
        std::mutex mutex;
        std::deque<T> buffer;
        std::optional<T> handoff; // given to the waiting consumer, not yet taken
        bool finished = false; // producer finished; buffered elements remain readable
        bool cancelled = false; // consumer left; buffer dropped
        bool terminated = false; // onTermination has been (or is being) called
        std::function<void(Termination)> onTermination;
        std::shared_ptr<detail::Wakeup> waiter;
    };

public:
    explicit AsyncChannel(Buffering buffering = Buffering::unbounded(),
                          ChannelLifetime lifetime = ChannelLifetime::EndsWithReader)
        : m_state(std::make_shared<State>(buffering, lifetime))
    { }

    //! Offers `element` to the consumer. See `YieldStatus`.
    YieldResult<T> yield(T element)
    {
        std::lock_guard lock(m_state->mutex);
        State &s = *m_state;
        if (s.finished || s.cancelled) {
            return {YieldStatus::Terminated, std::nullopt};
        }
        if (s.waiter) {
            // The waiter is empty-handed (it waits only on an empty buffer). Loses to a stop that came first.
            auto waiter = std::exchange(s.waiter, nullptr);
            if (waiter->wake(detail::WakeReason::Woken)) {
                s.handoff.emplace(std::move(element));
                return {YieldStatus::Enqueued, std::nullopt};
            }
        }
        return buffer(s, std::move(element));
    }

    //! Like `yield`, except that a consumer waiting on this thread takes the element and runs inside this call
    //! (once the channel's lock is released) rather than on a later turn, up to its next suspension. For a producer
    //! called straight from the event loop with nothing left to do after the call, where a turn more per element
    //! is the cost that matters (a socket's reader). Elements still reach the consumer in the order yielded: while
    //! it runs, the next yield finds it busy and buffers.
    YieldResult<T> yieldResumingHere(T element)
    {
        std::coroutine_handle<> resume;
        {
            std::lock_guard lock(m_state->mutex);
            State &s = *m_state;
            if (s.finished || s.cancelled) {
                return {YieldStatus::Terminated, std::nullopt};
            }
            bool handedOff = false;
            if (s.waiter) {
                auto waiter = std::exchange(s.waiter, nullptr);
                const auto woken = waiter->wakeHere(detail::WakeReason::Woken);
                if (woken.won) {
                    s.handoff.emplace(std::move(element));
                    resume = woken.resumeHere;
                    handedOff = true;
                }
            }
            if (!handedOff) {
                return buffer(s, std::move(element));
            }
        }
        if (resume) {
            resume.resume();
        }
        return {YieldStatus::Enqueued, std::nullopt};
    }

    //! Producer side: no more elements. The consumer still reads what is buffered, then gets nullopt.
    //! Runs onTermination(Finished) unless the channel has already terminated. Later calls do nothing.
    void finish() { terminate(m_state, Termination::Finished); }

    //! Consumer side: stop reading. Drops the buffer; later yields return Terminated and `next` returns nullopt.
    //! Runs onTermination(Cancelled) unless the channel has already terminated. Later calls do nothing.
    void cancel() { terminate(m_state, Termination::Cancelled); }

    //! Sets the handler that runs exactly once when the channel terminates: at finish(), when the consumer leaves,
    //! or when the last handle is destroyed. Set after termination, it runs at once.
    void setOnTermination(std::function<void(Termination)> handler)
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->terminated) {
            const auto reason = m_state->cancelled ? Termination::Cancelled : Termination::Finished;
            lock.unlock();
            if (handler) {
                handler(reason);
            }
            return;
        }
        m_state->onTermination = std::move(handler);
    }

    //! The next element, or nullopt once the channel has finished and is drained (or its consumer left).
    //! Completes without suspending when an element is buffered. Throws `CancelledError` when `token` is stopped
    //! (checked first); with `EndsWithReader` that also terminates the channel. One reader at a time: a second
    //! concurrent `next` throws `std::logic_error`.
    QCoro::Task<std::optional<T>> next(std::stop_token token = {}) const { return nextOn(m_state, std::move(token)); }

    //! Elements buffered and not yet taken.
    std::size_t size() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->buffer.size() + (m_state->handoff ? 1 : 0);
    }

    //! Whether the channel has terminated (finished or its consumer left).
    bool isTerminated() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->terminated;
    }

private:
    // With the lock held and no consumer waiting.
    static YieldResult<T> buffer(State &s, T element)
    {
        const auto limit = s.buffering.limit();
        if (limit && *limit == 0) {
            return {YieldStatus::Dropped, std::move(element)};
        }
        s.buffer.push_back(std::move(element));
        if (limit && s.buffer.size() > *limit) {
            YieldResult<T> result{YieldStatus::Dropped, std::move(s.buffer.front())};
            s.buffer.pop_front();
            return result;
        }
        return {YieldStatus::Enqueued, std::nullopt};
    }

    static void terminate(const std::shared_ptr<State> &state, Termination reason)
    {
        std::function<void(Termination)> handler;
        std::deque<T> dropped; // destroyed after the lock is released
        {
            std::lock_guard lock(state->mutex);
            if (reason == Termination::Cancelled) {
                if (state->cancelled) {
                    return;
                }
                state->cancelled = true;
                dropped.swap(state->buffer);
                state->handoff.reset();
            } else {
                if (state->finished || state->cancelled) {
                    return;
                }
                state->finished = true;
            }
            if (auto waiter = std::exchange(state->waiter, nullptr)) {
                waiter->wake(detail::WakeReason::Woken);
            }
            if (!state->terminated) {
                state->terminated = true;
                handler = std::exchange(state->onTermination, nullptr);
            }
        }
        if (handler) {
            handler(reason);
        }
    }

    static void readerLeft(const std::shared_ptr<State> &state)
    {
        if (state->lifetime == ChannelLifetime::EndsWithReader) {
            terminate(state, Termination::Cancelled);
        }
    }

    static QCoro::Task<std::optional<T>> nextOn(std::shared_ptr<State> state, std::stop_token token)
    {
        if (token.stop_requested()) {
            readerLeft(state);
            throw CancelledError();
        }
        auto wakeup = std::make_shared<detail::Wakeup>();
        {
            std::lock_guard lock(state->mutex);
            if (!state->buffer.empty()) {
                std::optional<T> element(std::move(state->buffer.front()));
                state->buffer.pop_front();
                co_return element;
            }
            if (state->finished || state->cancelled) {
                co_return std::nullopt;
            }
            if (state->waiter) {
                throw std::logic_error("AsyncChannel: two concurrent readers");
            }
            state->waiter = wakeup;
        }
        detail::WakeupAwaiter awaiter(wakeup, token);
        const auto reason = co_await awaiter;
        if (reason == detail::WakeReason::Stopped) {
            {
                std::lock_guard lock(state->mutex);
                if (state->waiter == wakeup) {
                    state->waiter = nullptr;
                }
            }
            readerLeft(state);
            throw CancelledError();
        }
        std::optional<T> element;
        {
            std::lock_guard lock(state->mutex);
            // Woken by a yield (handoff), by finish() (buffer empty) or by cancel() (buffer dropped).
            element.swap(state->handoff);
        }
        co_return element;
    }

    std::shared_ptr<State> m_state;
};

} // namespace hv
