#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace hv {

//! An invite link that the signed-in user created so that someone can become their friend.
struct FriendInviteDTO
{
    QUuid id;
    QString token;
    QUrl url; //!< must parse as a URL, or the record fails
    Instant expiresAt;

    bool operator==(const FriendInviteDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &FriendInviteDTO::id),
                      field("token", &FriendInviteDTO::token),
                      field("url", &FriendInviteDTO::url),
                      field("expires_at", &FriendInviteDTO::expiresAt));
    }
};

//! What the recipient of a friend invite sees before accepting it.
struct FriendInvitePreviewDTO
{
    QString inviterName;
    Instant expiresAt;

    bool operator==(const FriendInvitePreviewDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("inviter_name", &FriendInvitePreviewDTO::inviterName),
                      field("expires_at", &FriendInvitePreviewDTO::expiresAt));
    }
};

//! One entry of the development list of users.
struct DevUserDTO
{
    UserID id;
    QString displayName;
    std::optional<QString> phoneE164;
    bool isFriend = false;

    bool operator==(const DevUserDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &DevUserDTO::id),
                      field("display_name", &DevUserDTO::displayName),
                      field("phone_e164", &DevUserDTO::phoneE164),
                      field("is_friend", &DevUserDTO::isFriend));
    }
};

//! The new friend, once an invite is accepted.
struct FriendAcceptedDTO
{
    UserID friendUserID;
    QString friendDisplayName;

    bool operator==(const FriendAcceptedDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("friend_user_id", &FriendAcceptedDTO::friendUserID),
                      field("friend_display_name", &FriendAcceptedDTO::friendDisplayName));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::FriendInviteDTO);
HV_JSON_EXTERN_RECORD(hv::FriendInvitePreviewDTO);
HV_JSON_EXTERN_RECORD(hv::DevUserDTO);
HV_JSON_EXTERN_RECORD(hv::FriendAcceptedDTO);
