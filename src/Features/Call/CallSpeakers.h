#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "Transport/TransportRecords.h"

#include <QHash>
#include <QSet>

#include <chrono>
#include <optional>

namespace hv {

//! Who in the call is speaking now, from readings of its speech levels taken every `kReadingInterval`: a member
//! whose level reaches `kSpeakingLevel` counts as speaking, and keeps counting for `kHold` after the last such
//! reading, so that the ring drawn around them does not flicker between words. The viewer's microphone (read after
//! its mute, so a muted viewer is silent) counts for the viewer. One per engine; main thread only.
class CallSpeakers
{
public:
    //! The RMS of the samples, full scale being 1: about -34 dBFS, above a quiet room and below speech.
    static constexpr double kSpeakingLevel = 0.02;
    static constexpr auto kHold = std::chrono::milliseconds(600);
    static constexpr auto kReadingInterval = std::chrono::milliseconds(200);

    explicit CallSpeakers(UserID self);

    //! Whether a reading is due at `now`: none is in flight and the last began `kReadingInterval` ago or more. A
    //! reading begun must be finished, or dropped with `reset`.
    bool beginReading(Clock::TimePoint now);
    //! The members speaking after `levels`, read at `now`.
    QSet<UserID> finishReading(const CallAudioLevels &levels, Clock::TimePoint now);
    //! Forgets everyone heard and any reading in flight (an attempt ended).
    void reset();

private:
    UserID m_self;
    QHash<UserID, Clock::TimePoint> m_lastHeard;
    std::optional<Clock::TimePoint> m_lastReading;
    bool m_reading = false;
};

} // namespace hv
