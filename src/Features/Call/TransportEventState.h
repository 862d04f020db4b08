#pragma once

#include "Async/Clock.h"
#include "Transport/TransportRecords.h"

#include <exception>
#include <mutex>
#include <optional>

namespace hv {

//! What an attempt's watchers learned about its transport, read by the run loop once the attempt's gate is
//! open: whether it failed, whether the event stream ended, when it first connected, and the error its start
//! threw (so the engine can publish the start's own reason instead of a bare connection failure). Every
//! operation takes the box's lock; the box holds no reference to the engine or the transport.
class TransportEventState
{
public:
    struct Snapshot
    {
        bool failed = false;
        bool finished = false;
        std::optional<Clock::TimePoint> connectedAt;
        std::exception_ptr startError;
    };

    //! A transport state seen at `now`: failed is remembered, and the first connection's time.
    void record(TransportState state, Clock::TimePoint now);
    //! The event stream has ended, or its task handled a failed state of the attempt.
    void markFinished();
    //! The transport's start threw `error` (only the first is kept).
    void recordStartError(std::exception_ptr error);
    Snapshot snapshot() const;

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
};

} // namespace hv
