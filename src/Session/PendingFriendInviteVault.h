#pragma once

#include <QString>

#include <optional>

namespace hv {

//! The token of a friend invite that was opened but not accepted yet. Synchronous; never reports failures.
class PendingFriendInviteVault
{
public:
    virtual ~PendingFriendInviteVault() = default;
    virtual std::optional<QString> loadToken() = 0;
    virtual void saveToken(const QString &token) = 0;
    virtual void clearToken() = 0;
};

} // namespace hv
