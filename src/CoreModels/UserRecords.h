#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QString>

#include <optional>

namespace hv {

//! The account record of a user as the signed-in user sees it. Also stored as JSON by the account session.
struct UserDTO
{
    UserID id;
    QString displayName; //!< may be empty: the account then still needs a name
    std::optional<QString> phoneE164;
    QString kind; //!< the back end's account kind, carried unchanged
    Instant createdAt;

    bool operator==(const UserDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("id", &UserDTO::id),
                      field("kind", &UserDTO::kind),
                      field("display_name", &UserDTO::displayName),
                      field("phone_e164", &UserDTO::phoneE164),
                      field("created_at", &UserDTO::createdAt));
    }
};

//! A successful sign-in: the bearer token, its expiry and the signed-in user.
struct SessionDTO
{
    QString token; //!< opaque bearer credential: never log it
    Instant expiresAt;
    UserDTO user;

    bool operator==(const SessionDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("token", &SessionDTO::token),
                      field("user", &SessionDTO::user),
                      field("expires_at", &SessionDTO::expiresAt));
    }
};

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::UserDTO);
HV_JSON_EXTERN_RECORD(hv::SessionDTO);
