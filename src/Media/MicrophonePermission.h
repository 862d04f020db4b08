#pragma once

#include <QCoroTask>

namespace hv {

enum class MicrophonePermissionStatus { NotDetermined, Authorized, Denied, Restricted };

//! How a call learns, and if need be asks for, the permission to use the microphone. Neither operation fails.
class MicrophonePermissionAuthorizing
{
public:
    virtual ~MicrophonePermissionAuthorizing() = default;
    //! The permission now; never asks the user.
    virtual QCoro::Task<MicrophonePermissionStatus> status() = 0;
    //! The permission after asking the user, when the question was still open; otherwise the status at once.
    virtual QCoro::Task<MicrophonePermissionStatus> requestAccess() = 0;
};

//! The desktop's answer. A Linux desktop session gives every application of the user the sound server's
//! microphones; there is no per-application permission to read or ask for, so the answer is always authorized.
//! The real failure on this platform, no reachable sound server or no microphone, shows when the call's audio
//! starts, not here.
class SystemMicrophonePermissionAuthorizer final : public MicrophonePermissionAuthorizing
{
public:
    QCoro::Task<MicrophonePermissionStatus> status() override { co_return MicrophonePermissionStatus::Authorized; }
    QCoro::Task<MicrophonePermissionStatus> requestAccess() override
    {
        co_return MicrophonePermissionStatus::Authorized;
    }
};

} // namespace hv
