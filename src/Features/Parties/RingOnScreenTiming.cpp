#include "RingOnScreenTiming.h"

namespace hv {

RingOnScreenTiming::RingOnScreenTiming(const Signposter &signposter)
    : m_signposter(signposter)
{ }

RingOnScreenTiming::~RingOnScreenTiming()
{
    end();
}

void RingOnScreenTiming::begin(const QUuid &attempt)
{
    end();
    m_open = Open{attempt, m_signposter.beginInterval("ringPresented")};
}

void RingOnScreenTiming::expectDrawn(const QUuid &attempt)
{
    if (m_open && m_open->attempt == attempt) {
        m_open->drawnExpected = true;
    }
}

void RingOnScreenTiming::drawn(const QUuid &attempt)
{
    if (m_open && m_open->attempt == attempt) {
        m_signposter.emitEvent("drawn", m_open->interval);
        end();
    }
}

void RingOnScreenTiming::notified(const QUuid &attempt)
{
    if (!m_open || m_open->attempt != attempt) {
        return;
    }
    m_signposter.emitEvent("notified", m_open->interval);
    if (!m_open->drawnExpected) {
        end();
    }
}

void RingOnScreenTiming::left(const QUuid &attempt)
{
    if (m_open && m_open->attempt == attempt) {
        end();
    }
}

std::optional<QUuid> RingOnScreenTiming::openAttempt() const
{
    return m_open ? std::optional(m_open->attempt) : std::nullopt;
}

void RingOnScreenTiming::end()
{
    if (m_open) {
        m_signposter.endInterval(m_open->interval);
        m_open.reset();
    }
}

} // namespace hv
