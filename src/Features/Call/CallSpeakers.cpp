/*
 * Turns periodic audio levels into the set of current speakers: `beginReading` claims the single
 * reading slot, and `finishReading` frees it, refreshes the last-heard times and returns whoever
 * is still within the hold.
 */
#include "Features/Call/CallSpeakers.h"

namespace hv {

CallSpeakers::CallSpeakers(UserID self)
    : m_self(std::move(self))
{ }

bool CallSpeakers::beginReading(Clock::TimePoint now)
{
    if (m_reading || (m_lastReading && now - *m_lastReading < kReadingInterval)) {
        return false;
    }
    m_reading = true;
    m_lastReading = now;
    return true;
}

QSet<UserID> CallSpeakers::finishReading(const CallAudioLevels &levels, Clock::TimePoint now)
{
    m_reading = false;
    if (levels.local && *levels.local >= kSpeakingLevel) {
        m_lastHeard.insert(m_self, now);
    }
    for (auto it = levels.remote.cbegin(); it != levels.remote.cend(); ++it) {
        if (it.value() >= kSpeakingLevel) {
            m_lastHeard.insert(UserID(it.key()), now);
        }
    }
    QSet<UserID> speaking;
    for (auto it = m_lastHeard.begin(); it != m_lastHeard.end();) {
        // Someone last loud at 0 ms is still reported at 400 ms but dropped at exactly 600 ms,
        // since the bound is inclusive.
        if (now - it.value() >= kHold) {
            it = m_lastHeard.erase(it);
        } else {
            speaking.insert(it.key());
            ++it;
        }
    }
    return speaking;
}

void CallSpeakers::reset()
{
    m_lastHeard.clear();
    m_lastReading.reset();
    m_reading = false;
}

} // namespace hv
