#pragma once

#include "CoreModels/Instant.h"

#include <QString>

#include <deque>
#include <optional>

namespace hv {

//! Where a local player stands, from its last few position reads. A read is true at some instant between the call
//! going out and its answer being handled: under load the answer waits behind the window's other work, so one
//! read alone can be hundreds of milliseconds off. Each read therefore counts as a range, and the reads of one
//! uninterrupted play agree on the range they share, which narrows as reads come in. Reads that no longer fit
//! (the player was moved, or stalled) are let go, oldest first.
class PlayerPositionReadings
{
public:
    struct Reading
    {
        QString uri;
        bool playing = false;
        qint64 positionMs = 0;
        Instant sentAt; //!< before the call went out
        Instant answeredAt; //!< when its answer was handled
    };

    //! Where the player stands at one instant: somewhere in [lowMs, highMs], from `readings` reads that agree.
    struct Estimate
    {
        qint64 lowMs = 0;
        qint64 highMs = 0;
        int readings = 0;

        qint64 middleMs() const { return lowMs + (highMs - lowMs) / 2; }
        //! Every position in the range lies further than `thresholdMs` from `targetMs`.
        bool entirelyBeyond(qint64 targetMs, qint64 thresholdMs) const;
    };

    static constexpr int kKept = 6;
    //! Older reads say little about now: players and our clock drift apart slowly, and a stall goes unseen.
    static constexpr qint64 kMaxAgeMs = 10'000;

    void add(Reading reading);
    //! After our own seek, a track change or a new play state: nothing read before says where the player is now.
    void clear() { m_readings.clear(); }
    bool isEmpty() const { return m_readings.empty(); }

    //! The range the reads of `uri` agree on, at `now`; none without a read of it.
    std::optional<Estimate> estimate(const QString &uri, Instant now) const;
    //! Whether the player stands further than `thresholdMs` from `targetMs` by more than one read: the range
    //! the agreeing reads share lies beyond it, or each of the two newest reads' own range does on the same side
    //! (a player whose reads do not agree, such as one whose position does not move while it plays, is judged by
    //! what each read says).
    bool standsBeyond(const QString &uri, Instant now, qint64 targetMs, qint64 thresholdMs) const;
    //! Half the quickest kept read's round trip: about how long a call takes to reach the player. The quickest,
    //! because a slow read waited on our side, behind the window's other work, not on its way; none without a read.
    std::optional<qint64> oneWayMs() const;

private:
    std::deque<Reading> m_readings;
};

} // namespace hv
