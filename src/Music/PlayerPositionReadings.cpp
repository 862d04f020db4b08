/*
 * Recent position reads are turned into ranges of where the player may stand now. add() keeps a
 * short run of reads of one track in one play state; estimate() intersects their ranges from the
 * newest backwards, and standsBeyond() uses that result, or the two newest ranges, to judge
 * distance from a target. Times are passed in by the caller, so `now` must come from the same
 * clock as the reads.
 */
#include "Music/PlayerPositionReadings.h"

#include <algorithm>
#include <cstdlib>

namespace hv {

bool PlayerPositionReadings::Estimate::entirelyBeyond(qint64 targetMs, qint64 thresholdMs) const
{
    // A range of 9000 to 9400 against target 8000 and threshold 500 is beyond, since 9000 - 8000 =
    // 1000; one starting at 8500 is not, as the limit itself does not count.
    return lowMs - targetMs > thresholdMs || targetMs - highMs > thresholdMs;
}

void PlayerPositionReadings::add(Reading reading)
{
    if (reading.answeredAt < reading.sentAt) {
        // Left as it was, rangeOf() would give a low end above its high end.
        reading.answeredAt = reading.sentAt; // a wall clock set back mid-call: the read's instant is the send
    }
    // Comparing with the newest read is enough, because this clearing keeps all stored reads on
    // one track and play state.
    if (!m_readings.empty() && (m_readings.back().uri != reading.uri || m_readings.back().playing != reading.playing)) {
        m_readings.clear();
    }
    m_readings.push_back(std::move(reading));
    while (m_readings.size() > kKept) {
        m_readings.pop_front();
    }
}

namespace {

//! Where one read says the player stands at `now`: its position moved on by the time since it was true, which lies
//! between the call and its answer; a paused read stands where it was read.
PlayerPositionReadings::Estimate rangeOf(const PlayerPositionReadings::Reading &reading, Instant now)
{
    // The answer time gives the low end: position 30000, sent at 1000 and answered at 1200, is
    // 30800 to 31000 at 2000.
    const qint64 low = reading.positionMs + (reading.playing ? (now - reading.answeredAt).count() : 0);
    const qint64 high = reading.positionMs + (reading.playing ? (now - reading.sentAt).count() : 0);
    return {low, high, 1};
}

} // namespace

bool PlayerPositionReadings::standsBeyond(const QString &uri, Instant now, qint64 targetMs, qint64 thresholdMs) const
{
    // A single read is never enough, however far off it lies.
    if (const auto shared = estimate(uri, now);
        shared && shared->readings >= 2 && shared->entirelyBeyond(targetMs, thresholdMs)) {
        return true;
    }
    int ahead = 0;
    int behind = 0;
    // Both newest reads must be recent, of this track and beyond on the same side; one ahead and
    // one behind, or only one read, gives false.
    for (auto it = m_readings.rbegin(); it != m_readings.rend() && ahead + behind < 2; ++it) {
        if (it->uri != uri || (now - it->answeredAt).count() > kMaxAgeMs) {
            return false;
        }
        const Estimate range = rangeOf(*it, now);
        if (!range.entirelyBeyond(targetMs, thresholdMs)) {
            return false;
        }
        (range.lowMs > targetMs ? ahead : behind) += 1;
    }
    return ahead == 2 || behind == 2;
}

std::optional<PlayerPositionReadings::Estimate> PlayerPositionReadings::estimate(const QString &uri, Instant now) const
{
    std::optional<Estimate> shared;
    for (auto it = m_readings.rbegin(); it != m_readings.rend(); ++it) {
        const Reading &reading = *it;
        // Stops rather than skips, so the reads counted are an unbroken run from the newest.
        if (reading.uri != uri || (now - reading.answeredAt).count() > kMaxAgeMs) {
            break;
        }
        const auto [low, high, one] = rangeOf(reading, now);
        if (!shared) {
            shared = Estimate{low, high, one};
            continue;
        }
        const qint64 joinedLow = std::max(shared->lowMs, low);
        const qint64 joinedHigh = std::min(shared->highMs, high);
        // 30800 to 31000 joined with 30900 to 31300 leaves 30900 to 31000; without overlap, the
        // newer reads' range stands.
        if (joinedLow > joinedHigh) {
            break; // this read and the older ones describe another stretch of play
        }
        shared = Estimate{joinedLow, joinedHigh, shared->readings + 1};
    }
    if (shared) {
        // A `now` earlier than the reads can push the range below zero; the high end is then
        // lifted so it never falls under the low.
        shared->lowMs = std::max<qint64>(0, shared->lowMs);
        shared->highMs = std::max(shared->lowMs, shared->highMs);
    }
    return shared;
}

std::optional<qint64> PlayerPositionReadings::oneWayMs() const
{
    std::optional<qint64> quickest;
    for (const Reading &reading : m_readings) {
        const qint64 roundTrip = (reading.answeredAt - reading.sentAt).count();
        quickest = std::min(quickest.value_or(roundTrip), roundTrip);
    }
    if (!quickest) {
        return std::nullopt;
    }
    // A quickest round trip of 80 ms gives 40.
    return *quickest / 2;
}

} // namespace hv
