#pragma once

#include "Session/StoredSession.h"

#include <optional>

namespace hv {

//! Where the signed-in session is kept between runs. Synchronous; never reports a failure to its caller:
//! nothing stored, an unreadable record and a failed read all load as none.
class TokenVault
{
public:
    virtual ~TokenVault() = default;
    virtual std::optional<StoredSession> load() = 0;
    virtual void save(const StoredSession &session) = 0;
    //! Deleting what is not there is no failure.
    virtual void clear() = 0;
};

} // namespace hv
