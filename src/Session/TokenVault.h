#pragma once

#include "Session/StoredSession.h"

#include <QCoroTask>

#include <QString>

#include <functional>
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

    //! Told on the caller's thread, with a sentence for the user, when a save or a clear could not be carried out.
    //! Vaults that save before returning have nothing to tell later and ignore it.
    virtual void setFailureHandler(std::function<void(QString)> handler) { Q_UNUSED(handler); }
    //! Resumes once every save and clear asked for so far has been carried out or has failed.
    virtual QCoro::Task<void> settled() { co_return; }
};

} // namespace hv
