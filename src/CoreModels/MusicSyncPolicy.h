#pragma once

#include "CoreModels/Instant.h"
#include "CoreModels/MusicRecords.h"

#include <QList>

#include <optional>

namespace hv {

//! How a follower's player is kept where the leader's is. The clock offset is back-end time minus device time, in
//! milliseconds. Every operation is pure: the current instant is passed in. Non-finite offsets count as no offset,
//! and results beyond the 64-bit range saturate, so no input can make these trap.
namespace MusicSyncPolicy {

//! The drift the listening session aims to stay under.
constexpr qint64 targetMaximumDriftMS = 250;
//! A follower's player is moved when it is further than this from the projected position.
constexpr qint64 correctionThresholdMS = 250;
//! How often the leader sends a playback snapshot.
constexpr qint64 snapshotIntervalMS = 1000;
//! How often the providers read the local player's state.
constexpr qint64 pollingIntervalMS = 250;
//! The lead time of a room control.
constexpr qint64 commandLeadTimeMS = 300;
//! How long the missing-leader watchdog waits while the local provider is connected.
constexpr qint64 missingLeaderPlaybackGraceMS = 3000;
//! How long the missing-leader watchdog waits while the local provider is not connected.
constexpr qint64 disconnectedLeaderGraceMS = 15000;

//! Where the leader's player stands now: a playing snapshot advances by the time since it was stamped (never
//! backwards), the result is at least 0, rounded half away from zero, and capped by the track's duration.
qint64 projectedProgressMS(const MusicPlaybackDTO &playback, Instant deviceNow, double serverClockOffsetMS);

//! The longest a track may play: a position past it is none a player could be at.
constexpr qint64 longestTrackMS = 24LL * 60 * 60 * 1000;

//! `positionMS` held to where a player can seek: from 0 to the track's length when that is known and positive,
//! else to `longestTrackMS`. What the back end names as a position (a control, a room's snapshot) passes here
//! before it reaches a player.
qint64 playablePositionMS(qint64 positionMS, std::optional<qint64> lengthMS);

//! True when there is no local position or it differs from the target by strictly more than the threshold.
bool shouldCorrect(std::optional<qint64> localProgressMS, qint64 targetProgressMS, qint64 thresholdMS);

//! One offset sample: a back-end clock reading minus the device instant at which it arrived.
double clockOffsetSampleMS(qint64 serverNowMS, Instant receivedAt);

//! The largest sample, or 0 for none. Non-finite samples are skipped: one would otherwise win or stick forever.
double preferredClockOffsetMS(const QList<double> &samples);

//! Milliseconds to wait before a room control takes effect; 0 when it carries no time or its time has passed.
qint64 commandDelayMS(std::optional<qint64> executeAtServerMS, Instant deviceNow, double serverClockOffsetMS);

} // namespace MusicSyncPolicy
} // namespace hv
