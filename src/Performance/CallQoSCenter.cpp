/*
 * Times one call at a time, from the join request to its end, and reports the result as a beacon.
 * begin opens a measurement, attachParty can name its party later, and marks, steps and reconnects
 * add to it while the party matches. Every closing path first takes the measurement out of
 * m_active and then ends its signpost interval. end and endActive can go on to finish, which
 * builds and posts the beacon, while the cancel methods discard the measurement. m_active is used
 * without a lock, so calls must not run concurrently.
 */
#include "Performance/CallQoSCenter.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Performance/Logging.h"
#include "Performance/TelemetrySink.h"

#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

// These names serve both as signpost event names and as the text markFromName accepts, so changing
// one changes both.
const char *CallQoSCenter::markName(Mark mark)
{
    switch (mark) {
    case Mark::Seated:
        return "seated";
    case Mark::TransportStarted:
        return "transportStarted";
    case Mark::Connected:
        return "connected";
    case Mark::FirstRemoteVideo:
        return "firstRemoteVideo";
    }
    return "";
}

std::optional<CallQoSCenter::Mark> CallQoSCenter::markFromName(const QString &name)
{
    // A new mark has to be added to this list too, or its name will not be recognised.
    for (Mark mark : {Mark::Seated, Mark::TransportStarted, Mark::Connected, Mark::FirstRemoteVideo}) {
        if (name == QLatin1StringView(markName(mark))) {
            return mark;
        }
    }
    return std::nullopt;
}

// A missing end gives no value, which stays distinct from a measured 0. A span of 1.5 ms becomes
// 2, and one of -3 ms becomes 0, so marks that arrive out of order never yield a negative
// duration.
std::optional<qint64> millisecondsBetween(std::optional<Clock::TimePoint> from, std::optional<Clock::TimePoint> to)
{
    if (!from || !to) {
        return std::nullopt;
    }
    const double ms = std::chrono::duration<double, std::milli>(*to - *from).count();
    const qint64 rounded = qint64(std::round(ms)); // std::round takes halves away from zero
    return rounded < 0 ? 0 : rounded;
}

CallQoSCenter::CallQoSCenter(std::shared_ptr<TelemetrySink> sink, const Clock &clock, QString platform, QObject *parent)
    : QObject(parent)
    , m_sink(std::move(sink))
    , m_clock(clock)
    , m_platform(std::move(platform))
{ }

CallQoSCenter::~CallQoSCenter()
{
    // Only closes the open interval: no beacon is sent and no signal is emitted.
    if (m_active) {
        endInterval(*m_active);
    }
}

bool CallQoSCenter::matches(const PartyID &party) const
{
    // False while the party is still unknown, so marks made before attachParty are dropped.
    return m_active && m_active->party && *m_active->party == party;
}

void CallQoSCenter::setActive(std::optional<Active> active)
{
    m_active = std::move(active);
    Q_EMIT activeChanged();
}

std::optional<CallQoSCenter::Active> CallQoSCenter::takeActive()
{
    // Cleared before the signal, so a slot that reads the state or begins a new measurement cannot
    // disturb the one being handed back.
    std::optional<Active> taken = std::exchange(m_active, std::nullopt);
    Q_EMIT activeChanged();
    return taken;
}

void CallQoSCenter::endInterval(const Active &measurement)
{
    if (measurement.interval) {
        Signposts::callSetup().endInterval(*measurement.interval);
    }
}

// Starts a measurement and returns the id that attachParty and cancel need. One still running is
// discarded without a beacon.
QUuid CallQoSCenter::begin(std::optional<PartyID> party)
{
    if (m_active) {
        // Removed before its interval ends, so no path ends one interval twice.
        const std::optional<Active> discarded = takeActive();
        endInterval(*discarded);
    }
    Active measurement;
    measurement.operationID = QUuid::createUuid();
    measurement.party = std::move(party);
    measurement.joinRequestedAt = m_clock.now();
    measurement.interval = Signposts::callSetup().beginInterval("callSetup");
    // Read before the move below, which leaves the measurement unspecified.
    const QUuid id = measurement.operationID;
    setActive(std::move(measurement));
    return id;
}

void CallQoSCenter::attachParty(const QUuid &operationID, const PartyID &party)
{
    // An id from an already replaced or finished measurement is ignored, so a late reply cannot
    // name the party of a newer call.
    if (!m_active || m_active->operationID != operationID) {
        return;
    }
    // Changes a copy and stores it whole, so listeners are told once, after the update is
    // complete.
    Active measurement = *m_active;
    measurement.party = party;
    setActive(std::move(measurement));
}

// The first time of a mark is kept and repeats do not move it, while a session passed with a
// repeat still replaces the earlier one. The change signal is emitted in either case.
void CallQoSCenter::mark(Mark mark, const PartyID &party, std::optional<SessionID> session)
{
    if (!matches(party)) {
        return;
    }
    Active measurement = *m_active;
    if (session) {
        measurement.session = std::move(session);
    }
    if (!measurement.marks.contains(mark)) {
        measurement.marks.emplace(mark, m_clock.now());
        if (measurement.interval) {
            Signposts::callSetup().emitEvent(markName(mark), *measurement.interval);
        }
    }
    setActive(std::move(measurement));
}

void CallQoSCenter::markFirstVideoShown(const PartyID &party)
{
    if (!matches(party) || m_active->videoShown) {
        return;
    }
    // Set in place without activeChanged. From here on markStep ignores further steps.
    m_active->videoShown = true;
    if (m_active->interval) {
        Signposts::callSetup().emitEvent("firstVideoShown", *m_active->interval);
    }
}

void CallQoSCenter::markStep(const PartyID &party, const char *name)
{
    // The emplace stands last because it also records the step: it runs only for a matching party
    // before video is shown, and its result lets a step already in the set pass without a second
    // event.
    if (!matches(party) || m_active->videoShown || !m_active->steps.emplace(name).second) {
        return;
    }
    if (m_active->interval) {
        Signposts::callSetup().emitEvent(name, *m_active->interval);
    }
}

void CallQoSCenter::recordReconnect(const PartyID &party)
{
    if (!matches(party)) {
        return;
    }
    Active measurement = *m_active;
    ++measurement.reconnects;
    setActive(std::move(measurement));
}

void CallQoSCenter::end(const PartyID &party, const QString &reason)
{
    if (!matches(party)) {
        return;
    }
    // Taken out first, so a second end for the same party finds nothing and cannot report twice.
    std::optional<Active> measurement = takeActive();
    finish(std::move(*measurement), party, reason);
}

void CallQoSCenter::endActive(const QString &reason)
{
    if (!m_active) {
        return;
    }
    std::optional<Active> measurement = takeActive();
    // Without a party argument, a beacon is sent only for a call that was seated and has both
    // party and session; an attempt that got less far just closes its interval.
    if (measurement->marks.contains(Mark::Seated) && measurement->party && measurement->session) {
        // Copied because the measurement is moved into finish, so a reference into it would not
        // stay usable.
        const PartyID party = *measurement->party;
        finish(std::move(*measurement), party, reason);
    } else {
        endInterval(*measurement);
    }
}

void CallQoSCenter::cancel(const QUuid &operationID)
{
    if (!m_active || m_active->operationID != operationID) {
        return;
    }
    const std::optional<Active> measurement = takeActive();
    endInterval(*measurement);
}

void CallQoSCenter::cancelForParty(const PartyID &party)
{
    if (!matches(party)) {
        return;
    }
    const std::optional<Active> measurement = takeActive();
    endInterval(*measurement);
}

void CallQoSCenter::finish(Active measurement, const PartyID &party, const QString &reason)
{
    // Comes before the session check, so the interval is closed even when no beacon can be built.
    endInterval(measurement);
    if (!measurement.session) {
        return;
    }
    const Clock::TimePoint endedAt = m_clock.now();
    const auto markTime = [&measurement](Mark mark) -> std::optional<Clock::TimePoint> {
        const auto it = measurement.marks.find(mark);
        return it == measurement.marks.end() ? std::nullopt : std::optional(it->second);
    };
    const auto seated = markTime(Mark::Seated);
    const auto connected = markTime(Mark::Connected);
    const auto firstVideo = markTime(Mark::FirstRemoteVideo);

    CallQoSBeacon beacon;
    beacon.operationID = measurement.operationID;
    beacon.partyID = party;
    beacon.sessionID = *measurement.session;
    beacon.platform = m_platform;
    // With the join at 0, seat at 400, connection at 1000 and first video at 1600 ms, the four
    // values are 400, 600, 600 and 1600. If the connected mark is missing, the two middle values
    // are absent but the total is still 1600.
    beacon.joinToSeatMs = millisecondsBetween(measurement.joinRequestedAt, seated);
    beacon.seatToConnectedMs = millisecondsBetween(seated, connected);
    beacon.connectedToFirstVideoMs = millisecondsBetween(connected, firstVideo);
    beacon.joinToFirstVideoMs = millisecondsBetween(measurement.joinRequestedAt, firstVideo);
    beacon.reconnects = measurement.reconnects;
    beacon.durationMs = millisecondsBetween(measurement.joinRequestedAt, endedAt);
    beacon.endReason = reason;

    // Must come before the beacon is moved into the sink call below.
    hv::setNotifying(m_lastBeacon, beacon, this, &CallQoSCenter::lastBeaconChanged);
    // In this log line -1 means no first video was marked; the beacon itself leaves the value
    // absent.
    qCInfo(lcQoS,
           "call ended: joinToFirstVideo=%lldms reconnects=%lld reason=%s",
           static_cast<long long>(beacon.joinToFirstVideoMs.value_or(-1)),
           static_cast<long long>(beacon.reconnects),
           qUtf8Printable(reason));
    // Without a sink the result is still kept as the last beacon and logged.
    if (m_sink) {
        // Not awaited and not kept: the sink reports its own failures, and posts of consecutive calls are
        // independent.
        detach(m_sink->postBeacon(std::move(beacon)));
    }
}

} // namespace hv

#include "moc_CallQoSCenter.cpp"
