#pragma once

#include "Async/Clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace hv {

//! The timeouts of a client's pending requests on one clock timer. Every request gets the same timeout, so
//! deadlines come in the order the requests were registered, and one timer set for the oldest unfinished one
//! serves them all: a request that finishes costs no timer to cancel, and the next one none to set. (A timer per
//! request is a timer file, a poll registration and four system calls on each round trip.)
//!
//! A finished request leaves its entry behind until the entry reaches the front; `dropFinished` trims the front
//! after each finish, so in a steady stream the queue stays as short as the requests in flight.
class RequestDeadlines
{
public:
    //! Whether request `seq` is still waiting for its reply.
    using IsPending = std::function<bool(std::uint64_t seq)>;
    //! Request `seq` reached its deadline while still pending.
    using Expired = std::function<void(std::uint64_t seq)>;

    RequestDeadlines(std::shared_ptr<Clock> clock, Clock::Duration timeout, IsPending isPending, Expired expired);
    RequestDeadlines(const RequestDeadlines &) = delete;
    RequestDeadlines &operator=(const RequestDeadlines &) = delete;

    //! Starts the timeout of `seq` now. Sequence numbers must rise from one call to the next.
    void add(std::uint64_t seq);
    //! Forgets the finished requests at the front.
    void dropFinished();
    //! Forgets every request and stops the timer.
    void clear();

    //! Entries kept, finished ones not yet dropped included.
    std::size_t size() const { return m_entries.size(); }
    //! The instant the timer is set for, if it is set.
    std::optional<Clock::TimePoint> timerDeadline() const;

private:
    struct Entry
    {
        Clock::TimePoint deadline;
        std::uint64_t seq = 0;
    };

    void fire();
    void arm();

    std::shared_ptr<Clock> m_clock;
    Clock::Duration m_timeout;
    IsPending m_isPending;
    Expired m_expired;
    std::deque<Entry> m_entries;
    std::unique_ptr<TimerHandle> m_timer;
    Clock::TimePoint m_timerDeadline;
};

} // namespace hv
