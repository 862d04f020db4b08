/*
 * Defines the records that carry party invites and the guest session that follows from one, as
 * plain values with JSON keys attached. Each record pairs its keys with its members in a static
 * list, which the JSON layer uses, and compares by value. The records hold data only: checks such
 * as whether an invite has expired are left to the code that uses them.
 */
#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/UserRecords.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace hv {

//! An invite link that a member minted for a party.
struct InviteDTO
{
    QUuid id;
    QString token;
    QString url; //!< kept as received text; never parsed here
    std::optional<QString> targetName;
    std::optional<QString> targetPhoneE164;
    // An absolute moment, not a remaining duration, so judging expiry needs a current time from
    // the caller.
    Instant expiresAt;

    // Compares every member, so two copies of one invite with different expiry times are unequal;
    // compare ids to ask whether it is the same invite.
    bool operator==(const InviteDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        // The quoted keys are the wire names. A member can be renamed freely, but changing a key
        // changes the JSON format.
        return fields(field("id", &InviteDTO::id),
                      field("token", &InviteDTO::token),
                      field("url", &InviteDTO::url),
                      field("target_name", &InviteDTO::targetName),
                      field("target_phone_e164", &InviteDTO::targetPhoneE164),
                      field("expires_at", &InviteDTO::expiresAt));
    }
};

//! An invite waiting for the signed-in user; accepted by its id.
struct PendingInviteDTO
{
    QUuid id;
    PartyID partyID;
    QString partyLabel;
    QString inviterName;
    std::optional<QString> targetName;
    // The initializer covers records built in code. The field list names no default for this key,
    // unlike the muted flag of ParticipantDTO.
    bool live = false;

    bool operator==(const PendingInviteDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        // Each key is bound to its member by pointer, so this list need not follow the declaration
        // order.
        return fields(field("id", &PendingInviteDTO::id),
                      field("live", &PendingInviteDTO::live),
                      field("party_id", &PendingInviteDTO::partyID),
                      field("party_label", &PendingInviteDTO::partyLabel),
                      field("inviter_name", &PendingInviteDTO::inviterName),
                      field("target_name", &PendingInviteDTO::targetName));
    }
};

//! What the recipient of an invite link sees before joining.
struct InvitePreviewDTO
{
    // The preview names the party but holds neither the invite's id nor its token; code that needs
    // those later must keep them itself.
    PartyID partyID;
    QString partyLabel;
    QString inviterName;
    std::optional<QString> targetName;
    bool live = false;
    qint64 participantCount = 0;
    Instant expiresAt;

    bool operator==(const InvitePreviewDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("live", &InvitePreviewDTO::live),
                      field("party_id", &InvitePreviewDTO::partyID),
                      field("party_label", &InvitePreviewDTO::partyLabel),
                      field("inviter_name", &InvitePreviewDTO::inviterName),
                      field("target_name", &InvitePreviewDTO::targetName),
                      field("participant_count", &InvitePreviewDTO::participantCount),
                      field("expires_at", &InvitePreviewDTO::expiresAt));
    }
};

//! The result of joining through an invite as a guest.
struct GuestSessionDTO
{
    QString token; //!< opaque bearer credential: never log it
    Instant expiresAt;
    UserDTO user;
    // A whole party record, including any live session, so its members and call can be shown
    // straight from this result.
    PartyDTO party;

    bool operator==(const GuestSessionDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("token", &GuestSessionDTO::token),
                      field("user", &GuestSessionDTO::user),
                      field("party", &GuestSessionDTO::party),
                      field("expires_at", &GuestSessionDTO::expiresAt));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::InviteDTO);
// These lines stand outside the namespace, hence the qualified names. A new record needs a line
// here and its counterpart in RecordCodings.cpp.
HV_JSON_EXTERN_RECORD(hv::PendingInviteDTO);
HV_JSON_EXTERN_RECORD(hv::InvitePreviewDTO);
HV_JSON_EXTERN_RECORD(hv::GuestSessionDTO);
