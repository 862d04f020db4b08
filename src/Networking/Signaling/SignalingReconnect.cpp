/*
 * Decides how long to wait before reconnecting, and lets resumeAtOnce() either stop a wait in
 * progress or skip the next one.
 */
#include "Networking/Signaling/SignalingReconnect.h"

#include <utility>

namespace hv {

SignalingReconnect::SignalingReconnect(ReconnectBackoff::RandomSource random)
    : m_random(std::move(random))
{ }

void SignalingReconnect::socketLost(std::uint64_t socketGeneration)
{
    // A socket that never answered a ping does not match, so the delays go on from where they
    // were.
    if (m_stableSocketGeneration == socketGeneration) {
        m_backoff.reset();
        m_attempt = 0;
        m_stableSocketGeneration.reset();
    }
}

std::chrono::duration<double> SignalingReconnect::nextDelay()
{
    const auto delay = m_backoff.next(m_random);
    m_attempt = m_backoff.attempt;
    return delay;
}

std::shared_ptr<std::stop_source> SignalingReconnect::beginWait()
{
    if (std::exchange(m_atOnce, false)) {
        return nullptr;
    }
    m_wake = std::make_shared<std::stop_source>();
    return m_wake;
}

void SignalingReconnect::endWait(const std::shared_ptr<std::stop_source> &wake)
{
    // A newer wait may have stored its own source, which must stay.
    if (m_wake == wake) {
        m_wake.reset();
    }
    // The wait just ended has used up the resume; left set, it would skip the next wait too.
    m_atOnce = false;
}

bool SignalingReconnect::resumeAtOnce()
{
    m_atOnce = true;
    if (m_wake) {
        m_wake->request_stop();
        return true;
    }
    return false;
}

} // namespace hv
