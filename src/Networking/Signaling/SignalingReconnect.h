#pragma once

#include "Networking/Signaling/ReconnectBackoff.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! When a signaling client's run connects again: the jittered backoff, which starts again from the first delay
//! only after a socket has proven itself (an answered ping), and the wait that a resume from suspend cuts short.
class SignalingReconnect
{
public:
    static constexpr double kBackoffBase = 0.5;
    static constexpr double kBackoffCap = 15.0;

    explicit SignalingReconnect(ReconnectBackoff::RandomSource random);

    //! Delays already handed out in this outage.
    int attempt() const { return m_attempt; }
    //! A new run starts from the first delay.
    void beginRun() { m_backoff = ReconnectBackoff{0, kBackoffBase, kBackoffCap}; }
    //! Socket `socketGeneration` answered a ping.
    void socketProven(std::uint64_t socketGeneration) { m_stableSocketGeneration = socketGeneration; }
    //! Socket `socketGeneration` was lost after it opened: if it had proven itself, this is a fresh outage.
    void socketLost(std::uint64_t socketGeneration);
    //! The delay before the next attempt.
    std::chrono::duration<double> nextDelay();

    //! The stop source that cuts the coming wait short; none when a resume asked to reconnect at once.
    std::shared_ptr<std::stop_source> beginWait();
    void endWait(const std::shared_ptr<std::stop_source> &wake);
    //! The machine resumed: the next attempt is at once. True when that cut a wait short; otherwise the open
    //! socket, if any, is the caller's to replace.
    bool resumeAtOnce();

private:
    ReconnectBackoff::RandomSource m_random;
    ReconnectBackoff m_backoff{0, kBackoffBase, kBackoffCap};
    int m_attempt = 0;
    std::optional<std::uint64_t> m_stableSocketGeneration;
    // Cuts a backoff wait short when the machine resumes; replaced for every wait.
    std::shared_ptr<std::stop_source> m_wake;
    bool m_atOnce = false;
};

} // namespace hv
