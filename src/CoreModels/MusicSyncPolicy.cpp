/*
 * Turns playback snapshots and clock readings into the positions and delays that keep a follower
 * in step with the leader. Clock samples are reduced to one offset, which is added to device time
 * to estimate back-end time for both projecting a position and timing a command. The arithmetic
 * runs in doubles and returns to 64-bit integers through one saturating conversion. No state is
 * kept between calls.
 */
#include "CoreModels/MusicSyncPolicy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hv::MusicSyncPolicy {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

double finiteOr0(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

double millisecondsSinceEpoch(Instant instant)
{
    return double(instant.time_since_epoch().count());
}

// Rounds half away from zero and converts, saturating at the limits; NaN gives 0. A plain conversion of NaN or an
// out-of-range double is undefined behaviour.
qint64 roundSaturating(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (rounded >= 9223372036854775808.0) {
        return kMax;
    }
    // -2^63 itself fits, so this comparison is strict, unlike the one above.
    if (rounded < -9223372036854775808.0) {
        return kMin;
    }
    return qint64(rounded);
}

} // namespace

qint64 projectedProgressMS(const MusicPlaybackDTO &playback, Instant deviceNow, double serverClockOffsetMS)
{
    const double serverNow = finiteOr0(serverClockOffsetMS) + millisecondsSinceEpoch(deviceNow);
    const double elapsed = serverNow - millisecondsSinceEpoch(playback.updatedAt);
    // A snapshot stamped ahead of the estimated server time gives a negative elapsed time and
    // counts as no advance. With progress 10000, stamp 1000, device time 3000 and offset 500,
    // elapsed is 2500 and the position 12500; paused, it stays 10000.
    const double advance = playback.isPlaying && elapsed >= 0.0 ? elapsed : 0.0;
    double position = advance + double(playback.progressMS);
    if (!(position >= 0.0)) {
        position = 0.0;
    }
    const qint64 projected = roundSaturating(position);
    if (playback.durationMS) {
        return std::min(*playback.durationMS, projected);
    }
    return projected;
}

qint64 playablePositionMS(qint64 positionMS, std::optional<qint64> lengthMS)
{
    // A zero or negative length counts as unknown, so the upper bound stays positive, as
    // std::clamp needs.
    const qint64 end = lengthMS && *lengthMS > 0 ? std::min(*lengthMS, longestTrackMS) : longestTrackMS;
    return std::clamp<qint64>(positionMS, 0, end);
}

bool shouldCorrect(std::optional<qint64> localProgressMS, qint64 targetProgressMS, qint64 thresholdMS)
{
    if (!localProgressMS) {
        return true;
    }
    // The distance between two 64-bit values always fits in 64 unsigned bits; a signed subtraction could overflow.
    const quint64 a = quint64(*localProgressMS);
    const quint64 b = quint64(targetProgressMS);
    const quint64 difference = *localProgressMS >= targetProgressMS ? a - b : b - a;
    // A negative threshold is tested before the cast, which would turn it into a huge limit; it
    // asks for a correction even at equal positions.
    return thresholdMS < 0 || difference > quint64(thresholdMS);
}

double clockOffsetSampleMS(qint64 serverNowMS, Instant receivedAt)
{
    return double(serverNowMS) - millisecondsSinceEpoch(receivedAt);
}

double preferredClockOffsetMS(const QList<double> &samples)
{
    std::optional<double> best;
    for (const double sample : samples) {
        if (!std::isfinite(sample)) {
            continue;
        }
        // Delay in transit makes a sample smaller, so the largest is the least delayed: with a
        // true offset of 500, delays of 40 and 120 give 460 and 380, and 460 wins.
        if (!best || sample > *best) {
            best = sample;
        }
    }
    return best.value_or(0.0);
}

qint64 commandDelayMS(std::optional<qint64> executeAtServerMS, Instant deviceNow, double serverClockOffsetMS)
{
    if (!executeAtServerMS) {
        return 0;
    }
    const double serverNow = finiteOr0(serverClockOffsetMS) + millisecondsSinceEpoch(deviceNow);
    // Executing at 10300 with device time 9000 and offset 1000 gives a wait of 300.
    const qint64 delay = roundSaturating(double(*executeAtServerMS) - serverNow);
    return std::max<qint64>(delay, 0);
}

} // namespace hv::MusicSyncPolicy
