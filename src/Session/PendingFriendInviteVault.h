#pragma once

#include <QCoroTask>

#include <QString>

#include <optional>

namespace hv {

//! The token of a friend invite that was opened but not accepted yet. The synchronous operations never report
//! failures.
class PendingFriendInviteVault
{
public:
    virtual ~PendingFriendInviteVault() = default;
    virtual std::optional<QString> loadToken() = 0;
    //! What a launch finds: the token, none, or a store that could not be read (then nothing may be cleared).
    //! Without holding up the caller while the store waits on the user; by default, `loadToken`.
    struct Loaded
    {
        std::optional<QString> token;
        bool unreadable = false;
    };
    virtual QCoro::Task<Loaded> loadTokenAsync() { co_return Loaded{loadToken(), false}; }
    virtual void saveToken(const QString &token) = 0;
    virtual void clearToken() = 0;
};

} // namespace hv
