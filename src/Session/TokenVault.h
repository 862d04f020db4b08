#pragma once

#include "Session/StoredSession.h"

#include <QCoroTask>

#include <QString>

#include <optional>

namespace hv {

//! Where the signed-in session is kept between runs. `load` never reports a failure to its caller: nothing stored,
//! an unreadable record and a failed read all load as none; `loadAsync` tells a failed read apart.
class TokenVault
{
public:
    //! What a launch found: the session, none, or a store that could not be read (the reason, as a sentence).
    struct Loaded
    {
        std::optional<StoredSession> session;
        std::optional<QString> failure;
    };

    virtual ~TokenVault() = default;
    virtual std::optional<StoredSession> load() = 0;
    //! As `load`, without holding up the caller while the store waits on the user (a keyring prompt), and telling
    //! an unreadable store from an empty one. By default, `load`.
    virtual QCoro::Task<Loaded> loadAsync() { co_return Loaded{load(), std::nullopt}; }
    virtual void save(const StoredSession &session) = 0;
    //! Deleting what is not there is no failure.
    virtual void clear() = 0;
};

} // namespace hv
