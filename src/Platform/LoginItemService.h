#pragma once

#include <QString>

#include <optional>

namespace hv {

//! The desktop's record of whether the application opens by itself when the user logs in.
enum class LoginItemStatus {
    NotRegistered,
    Enabled,
    RequiresApproval, //!< the desktop must still allow it (a sandbox's background permission)
    NotFound,         //!< this build cannot be registered at all (no executable path known)
};

//! Registers and unregisters the application as a login item. Failures come back as a sentence for the user.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    //! None on success, else the reason.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    //! Opens the desktop's own place for startup applications, as far as one can be found.
    virtual void openSettings() = 0;
};

} // namespace hv
