#include "Networking/Signaling/RequestDeadlines.h"

namespace hv {

RequestDeadlines::RequestDeadlines(std::shared_ptr<Clock> clock,
                                   Clock::Duration timeout,
                                   IsPending isPending,
                                   Expired expired)
    : m_clock(std::move(clock))
    , m_timeout(timeout)
    , m_isPending(std::move(isPending))
    , m_expired(std::move(expired))
{ }

void RequestDeadlines::add(std::uint64_t seq)
{
    m_entries.push_back(Entry{m_clock->now() + m_timeout, seq});
    // A timer already set is due no later than this deadline; when it fires it moves on to the next one.
    if (!m_timer) {
        arm();
    }
}

void RequestDeadlines::dropFinished()
{
    while (!m_entries.empty() && !m_isPending(m_entries.front().seq)) {
        m_entries.pop_front();
    }
}

void RequestDeadlines::clear()
{
    m_entries.clear();
    m_timer.reset();
}

std::optional<Clock::TimePoint> RequestDeadlines::timerDeadline() const
{
    if (!m_timer) {
        return std::nullopt;
    }
    return m_timerDeadline;
}

void RequestDeadlines::fire()
{
    // The timer has fired: its handle goes, so that arm() below sets a new one.
    auto fired = std::move(m_timer);
    const Clock::TimePoint now = m_clock->now();
    while (!m_entries.empty() && m_entries.front().deadline <= now) {
        const std::uint64_t seq = m_entries.front().seq;
        m_entries.pop_front();
        if (m_isPending(seq)) {
            m_expired(seq);
        }
    }
    if (!m_timer) {
        arm();
    }
}

void RequestDeadlines::arm()
{
    dropFinished();
    if (m_entries.empty()) {
        return;
    }
    m_timerDeadline = m_entries.front().deadline;
    m_timer = m_clock->schedule(m_timerDeadline, [this] {
        fire();
    });
}

} // namespace hv
