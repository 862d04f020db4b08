/*
 * Estimates the server's clock from what observe() collects and turns server instants into delays
 * and lateness on this device. Both go through offsetMS(), so a new observation affects the next
 * calculation, not a delay already handed out.
 */
#include "Music/MusicRoomClock.h"

#include "CoreModels/MusicSyncPolicy.h"
#include "Networking/Signaling/MusicSignaling.h"

#include <cmath>

namespace hv {

MusicRoomClock::MusicRoomClock(std::shared_ptr<Clock> clock, MusicSignaling &signaling, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_signaling(signaling)
{
    Q_ASSERT(m_clock);
}

MusicRoomClock::~MusicRoomClock() = default;

double MusicRoomClock::offsetMS() const
{
    return m_calibratedOffsetMS ? *m_calibratedOffsetMS : MusicSyncPolicy::preferredClockOffsetMS(m_samplesMS);
}

Instant MusicRoomClock::deviceNow() const
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(m_clock->wallNow());
}

qint64 MusicRoomClock::delayMS(std::optional<qint64> executeAtMS) const
{
    return MusicSyncPolicy::commandDelayMS(executeAtMS, deviceNow(), offsetMS());
}

std::optional<qint64> MusicRoomClock::latenessMS(qint64 executeAtMS, bool *representable) const
{
    *representable = true;
    // Device time plus offset is server time: at 10000 with offset 250, an instant of 10100 is 150
    // ms late, and a negative result means it is still ahead. Doubles keep the sum from
    // overflowing.
    const double lateness =
        static_cast<double>(deviceNow().time_since_epoch().count()) + offsetMS() - static_cast<double>(executeAtMS);
    const double rounded = std::round(lateness);
    // The bounds lie just inside the qint64 range, beyond which the cast below would be undefined.
    if (!std::isfinite(rounded) || rounded >= 9.2e18 || rounded <= -9.2e18) {
        *representable = false;
        return std::nullopt;
    }
    return static_cast<qint64>(rounded);
}

void MusicRoomClock::observe(std::optional<qint64> serverNowMS)
{
    bool moved = false;
    // When the channel reports no offset, the last measured one is kept.
    if (const std::optional<double> offset = m_signaling.musicServerClockOffsetMS(); offset) {
        moved = m_calibratedOffsetMS != offset;
        m_calibratedOffsetMS = offset;
    }
    if (serverNowMS) {
        m_samplesMS.append(MusicSyncPolicy::clockOffsetSampleMS(*serverNowMS, deviceNow()));
        while (m_samplesMS.size() > kSamples) {
            m_samplesMS.removeFirst();
        }
        moved = true;
    }
    if (moved) {
        Q_EMIT changed();
    }
}

} // namespace hv

#include "moc_MusicRoomClock.cpp"
