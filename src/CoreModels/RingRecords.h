#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace hv {

//! One incoming ring addressed to the signed-in user.
struct RingEventDTO
{
    PartyID partyID;
    SessionID sessionID;
    QUuid attemptID; //!< rings are keyed by attempt everywhere
    qint64 generation = 0;
    QString partyName;
    UserID callerUserID;
    QString callerDisplayName;
    qint64 expiresInSecs = 0; //!< carried as received; never compared with expiresAt
    Instant expiresAt; //!< the ring is over once this is not later than now

    RingEventDTO() = default;
    //! Without an expiry, the ring expires `expiresInSecs` after the wall clock's now (saturating; a
    //! negative count gives an expiry in the past).
    RingEventDTO(PartyID partyID,
                 SessionID sessionID,
                 QString partyName,
                 UserID callerUserID,
                 QString callerDisplayName,
                 qint64 expiresInSecs,
                 QUuid attemptID,
                 qint64 generation,
                 std::optional<Instant> expiresAt = std::nullopt);
    //! As above with the current instant given, so the default expiry can be checked without a clock.
    RingEventDTO(PartyID partyID,
                 SessionID sessionID,
                 QString partyName,
                 UserID callerUserID,
                 QString callerDisplayName,
                 qint64 expiresInSecs,
                 QUuid attemptID,
                 qint64 generation,
                 std::optional<Instant> expiresAt,
                 Instant now);

    bool operator==(const RingEventDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RingEventDTO::partyID),
                      field("session_id", &RingEventDTO::sessionID),
                      field("attempt_id", &RingEventDTO::attemptID),
                      field("generation", &RingEventDTO::generation),
                      field("party_name", &RingEventDTO::partyName),
                      field("caller_user_id", &RingEventDTO::callerUserID),
                      field("caller_display_name", &RingEventDTO::callerDisplayName),
                      field("expires_in_secs", &RingEventDTO::expiresInSecs),
                      field("expires_at", &RingEventDTO::expiresAt));
    }
};

//! The end of one ring attempt. Reasons told apart by ringing: "answered", "declined", "timeout";
//! any other value counts as the remote side hanging up.
struct RingCancelDTO
{
    PartyID partyID;
    std::optional<SessionID> sessionID;
    QUuid attemptID;
    QString reason;

    RingCancelDTO() = default;
    RingCancelDTO(PartyID partyID, std::optional<SessionID> sessionID, QString reason, QUuid attemptID);

    bool operator==(const RingCancelDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RingCancelDTO::partyID),
                      field("session_id", &RingCancelDTO::sessionID),
                      field("attempt_id", &RingCancelDTO::attemptID),
                      field("reason", &RingCancelDTO::reason));
    }
};

//! One outgoing ring to one member. Its identity is the member, so two attempts for one member share it.
struct RingEntryDTO
{
    UserID userID;
    QUuid attemptID;
    QString displayName;
    QString state; //!< "ringing", "declined", or anything else for a ring that ended unanswered
    qint64 generation = 0;
    Instant expiresAt;

    RingEntryDTO() = default;
    RingEntryDTO(UserID userID,
                 QString displayName,
                 QString state,
                 QUuid attemptID,
                 qint64 generation,
                 Instant expiresAt);

    const UserID &id() const { return userID; }
    //! Exact, case-sensitive comparison with "ringing".
    bool isRinging() const { return state == u"ringing"; }

    bool operator==(const RingEntryDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("user_id", &RingEntryDTO::userID),
                      field("attempt_id", &RingEntryDTO::attemptID),
                      field("display_name", &RingEntryDTO::displayName),
                      field("state", &RingEntryDTO::state),
                      field("generation", &RingEntryDTO::generation),
                      field("expires_at", &RingEntryDTO::expiresAt));
    }
};

//! The ring state of one party: its outgoing rings and the viewer's own incoming ring there, if any.
struct RingStateDTO
{
    PartyID partyID;
    std::optional<SessionID> sessionID;
    QList<RingEntryDTO> rings; //!< in the order received
    std::optional<RingEventDTO> incoming;

    bool operator==(const RingStateDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RingStateDTO::partyID),
                      field("session_id", &RingStateDTO::sessionID),
                      field("rings", &RingStateDTO::rings),
                      field("incoming", &RingStateDTO::incoming));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::RingEventDTO);
HV_JSON_EXTERN_RECORD(hv::RingCancelDTO);
HV_JSON_EXTERN_RECORD(hv::RingEntryDTO);
HV_JSON_EXTERN_RECORD(hv::RingStateDTO);
