#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace hv {

//! The quality report of one call. Intervals are milliseconds, absent when one of their two moments did
//! not happen; zero is a real value and is written.
struct CallQoSBeacon
{
    QUuid operationID;
    PartyID partyID;
    SessionID sessionID;
    QString platform;
    std::optional<qint64> joinToSeatMs;
    std::optional<qint64> seatToConnectedMs;
    std::optional<qint64> connectedToFirstVideoMs;
    std::optional<qint64> joinToFirstVideoMs;
    qint64 reconnects = 0;
    std::optional<qint64> durationMs;
    QString endReason;

    bool operator==(const CallQoSBeacon &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("operation_id", &CallQoSBeacon::operationID),
                      field("party_id", &CallQoSBeacon::partyID),
                      field("session_id", &CallQoSBeacon::sessionID),
                      field("platform", &CallQoSBeacon::platform),
                      field("join_to_seat_ms", &CallQoSBeacon::joinToSeatMs),
                      field("seat_to_connected_ms", &CallQoSBeacon::seatToConnectedMs),
                      field("connected_to_first_video_ms", &CallQoSBeacon::connectedToFirstVideoMs),
                      field("join_to_first_video_ms", &CallQoSBeacon::joinToFirstVideoMs),
                      field("reconnects", &CallQoSBeacon::reconnects),
                      field("duration_ms", &CallQoSBeacon::durationMs),
                      field("end_reason", &CallQoSBeacon::endReason));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::CallQoSBeacon);
