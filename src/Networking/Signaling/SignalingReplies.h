#pragma once

#include "Async/Clock.h"
#include "Async/OneShot.h"
#include "Networking/Signaling/RequestDeadlines.h"
#include "Networking/Signaling/SignalEnvelope.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>

namespace hv {

//! The requests of a signaling client that still wait for their replies: each with the socket it went out on,
//! its timeout (all on one timer, counted from registration), and for a ping the moment it was written, which the
//! pong's clock sample needs. A request finishes once: by its reply, its timeout or a failure.
class SignalingReplies
{
public:
    struct Pending
    {
        std::shared_ptr<OneShot<SignalEnvelope>> continuation;
        std::uint64_t socketGeneration = 0;
    };

    SignalingReplies(std::shared_ptr<Clock> clock, Clock::Duration timeout);
    SignalingReplies(const SignalingReplies &) = delete;
    SignalingReplies &operator=(const SignalingReplies &) = delete;

    //! Registers request `seq`, written on socket `socketGeneration`; its reply or failure completes the result.
    std::shared_ptr<OneShot<SignalEnvelope>> add(std::uint64_t seq, std::uint64_t socketGeneration);
    //! Starts the timeout of `seq` unless it has finished already (a write that failed at once).
    void startTimeout(std::uint64_t seq);
    bool contains(std::uint64_t seq) const { return m_pending.contains(seq); }
    //! Takes request `seq` out for its reply; none when it has finished.
    std::optional<Pending> take(std::uint64_t seq);

    //! Notes when the ping `seq`, still waiting, went on the wire.
    void noteSent(std::uint64_t seq, Clock::WallTime sentAt);
    //! When request `seq` went on the wire, if it was a ping still noted.
    std::optional<Clock::WallTime> takeSentAt(std::uint64_t seq);
    void forgetSentTimes() { m_sentAt.clear(); }

    //! Fails request `seq` with `error`, unless it has finished.
    void fail(std::uint64_t seq, std::exception_ptr error);
    void failAll(std::exception_ptr error);
    //! Fails the requests written on socket `socketGeneration`: no other socket can answer them.
    void failOfSocket(std::uint64_t socketGeneration, std::exception_ptr error);

private:
    std::unordered_map<std::uint64_t, Pending> m_pending;
    RequestDeadlines m_deadlines;
    std::unordered_map<std::uint64_t, Clock::WallTime> m_sentAt;
};

} // namespace hv
