#pragma once

#include "Async/Clock.h"
#include "CoreModels/CallQoSBeacon.h"
#include "CoreModels/Identifier.h"
#include "Performance/Signposts.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace hv {

class TelemetrySink;

//! The platform string of the beacons this build sends. The back end may group or validate by it.
inline constexpr const char *kQoSPlatform = "linux";

//! Measures how long it takes to get into a call: from the join (or create) request to being seated, the
//! transport connecting and the first remote video frame, plus the reconnects, inside one "callSetup"
//! signpost interval. When the call ends it builds one `CallQoSBeacon`, keeps it as `lastBeacon`, logs one
//! line and posts it through the sink without waiting. At most one measurement runs at a time.
//!
//! Main thread only. No operation reports an error; a call for another party than the measured one, or
//! with no measurement running, changes nothing.
class CallQoSCenter : public QObject
{
    Q_OBJECT

public:
    enum class Mark { Seated, TransportStarted, Connected, FirstRemoteVideo };

    //! The signpost event name and raw value of a mark.
    static const char *markName(Mark mark);
    //! Exactly the four raw values; none for anything else.
    static std::optional<Mark> markFromName(const QString &name);

    //! `clock` must outlive the centre. Without a sink, beacons are built, kept and logged but not posted.
    CallQoSCenter(std::shared_ptr<TelemetrySink> sink,
                  const Clock &clock,
                  QString platform = QString::fromLatin1(kQoSPlatform),
                  QObject *parent = nullptr);
    ~CallQoSCenter() override;

    const std::optional<CallQoSBeacon> &lastBeacon() const { return m_lastBeacon; }
    //! Whether a measurement runs.
    bool isMeasuring() const { return m_active.has_value(); }

    //! Starts a measurement, discarding a running one without a beacon; returns the new operation id.
    QUuid begin(std::optional<PartyID> party);
    //! Sets the party of the running measurement when `operationID` is its id (a create learns its party late).
    void attachParty(const QUuid &operationID, const PartyID &party);
    //! Records the first time of `mark`; a given session replaces the stored one even when the mark was recorded.
    void mark(Mark mark, const PartyID &party, std::optional<SessionID> session = std::nullopt);
    void recordReconnect(const PartyID &party);
    //! The first frame that holds the other's picture went out to the screen: marks the signpost interval
    //! "firstVideoShown" once, where the user's wait for the call ends. The beacon does not carry it.
    void markFirstVideoShown(const PartyID &party);
    //! Marks a step on the way to the first picture (`name` a string literal) in the signpost interval, once per
    //! measurement, so that a trace shows where the wait goes. The beacon does not carry it.
    void markStep(const PartyID &party, const char *name);
    //! Ends the measurement of `party`: a beacon when a session is known.
    void end(const PartyID &party, const QString &reason);
    //! Ends whatever runs: a beacon only when it was seated with a party and a session.
    void endActive(const QString &reason);
    //! Drops the measurement with that id without a beacon.
    void cancel(const QUuid &operationID);
    //! Drops the measurement of `party` without a beacon.
    void cancelForParty(const PartyID &party);

Q_SIGNALS:
    void lastBeaconChanged();
    //! Every change of the running measurement, equal or not.
    void activeChanged();

private:
    struct Active
    {
        QUuid operationID;
        std::optional<PartyID> party;
        std::optional<SessionID> session;
        Clock::TimePoint joinRequestedAt;
        std::map<Mark, Clock::TimePoint> marks;
        qint64 reconnects = 0;
        std::optional<SignpostInterval> interval;
        bool videoShown = false;
        std::set<std::string, std::less<>> steps;
    };

    bool matches(const PartyID &party) const;
    void setActive(std::optional<Active> active);
    std::optional<Active> takeActive();
    void finish(Active measurement, const PartyID &party, const QString &reason);
    static void endInterval(const Active &measurement);

    std::shared_ptr<TelemetrySink> m_sink;
    const Clock &m_clock;
    const QString m_platform;
    std::optional<CallQoSBeacon> m_lastBeacon;
    std::optional<Active> m_active;
};

//! Milliseconds from `from` to `to`, rounded half away from zero; none when either is missing, 0 when negative.
std::optional<qint64> millisecondsBetween(std::optional<Clock::TimePoint> from, std::optional<Clock::TimePoint> to);

} // namespace hv
