/*
 * Gathers an attempt's outcome behind one mutex, so writers and the reader of a snapshot may be on
 * different threads; what is recorded is never cleared here.
 */
#include "Features/Call/TransportEventState.h"

namespace hv {

void TransportEventState::record(TransportState state, Clock::TimePoint now)
{
    std::lock_guard lock(m_mutex);
    if (state == TransportState::Failed) {
        m_state.failed = true;
    } else if (state == TransportState::Connected && !m_state.connectedAt) {
        // Reached only while no time is set, so a reconnection does not move it.
        m_state.connectedAt = now;
    }
}

void TransportEventState::markFinished()
{
    std::lock_guard lock(m_mutex);
    m_state.finished = true;
}

void TransportEventState::recordStartError(std::exception_ptr error)
{
    std::lock_guard lock(m_mutex);
    if (!m_state.startError) {
        m_state.startError = std::move(error);
    }
}

TransportEventState::Snapshot TransportEventState::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

} // namespace hv
