#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace hv {

//! One member of a party.
struct PartyMemberDTO
{
    UserID userID;
    QString displayName;

    const UserID &id() const { return userID; }
    bool operator==(const PartyMemberDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("user_id", &PartyMemberDTO::userID), field("display_name", &PartyMemberDTO::displayName));
    }
};

//! One user inside a live call.
struct ParticipantDTO
{
    UserID userID;
    QString displayName;
    Instant joinedAt;
    bool muted = false;

    const UserID &id() const { return userID; }
    bool operator==(const ParticipantDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("user_id", &ParticipantDTO::userID),
                      field("display_name", &ParticipantDTO::displayName),
                      field("joined_at", &ParticipantDTO::joinedAt),
                      field("muted", &ParticipantDTO::muted, defaultsTo(false)));
    }
};

//! The live call of a party.
struct CallSessionDTO
{
    SessionID id;
    PartyID partyID;
    Instant startedAt;
    QList<ParticipantDTO> participants; //!< in the order received

    bool operator==(const CallSessionDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &CallSessionDTO::id),
                      field("party_id", &CallSessionDTO::partyID),
                      field("started_at", &CallSessionDTO::startedAt),
                      field("participants", &CallSessionDTO::participants));
    }
};

//! One party as a member sees it. Fields are not checked against each other (the live session's party,
//! the participants against the members): the back end owns that consistency.
struct PartyDTO
{
    PartyID id;
    std::optional<QString> name;
    UserID creatorUserID;
    Instant createdAt;
    QList<PartyMemberDTO> members; //!< in the order received
    std::optional<CallSessionDTO> liveSession;
    Instant lastActivityAt;

    bool operator==(const PartyDTO &) const = default;

    //! A party is live exactly while it carries a live session.
    bool isActive() const { return liveSession.has_value(); }

    //! The stored name when it is not empty (untrimmed); otherwise the other members' names joined by ", ",
    //! or "Just you" when nobody else is listed.
    QString displayTitle(const UserID &viewer) const;

    //! Every member other than the viewer, as a set.
    QSet<UserID> homeCrew(const UserID &viewer) const;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &PartyDTO::id),
                      field("name", &PartyDTO::name),
                      field("members", &PartyDTO::members),
                      field("creator_user_id", &PartyDTO::creatorUserID),
                      field("created_at", &PartyDTO::createdAt),
                      field("live_session", &PartyDTO::liveSession),
                      field("last_activity_at", &PartyDTO::lastActivityAt));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::PartyMemberDTO);
HV_JSON_EXTERN_RECORD(hv::ParticipantDTO);
HV_JSON_EXTERN_RECORD(hv::CallSessionDTO);
HV_JSON_EXTERN_RECORD(hv::PartyDTO);
