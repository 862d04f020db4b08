#pragma once

#include "Platform/NotificationCenter.h"

#include <QCoroTask>

namespace hv::test {

//! A notification center that is authorized and shows nothing, for tests that compose the app around a session.
class QuietNotificationCenter final : public NotificationCenter
{
public:
    QCoro::Task<NotificationAuthorizationAnswer> requestAuthorization() override { co_return {true, std::nullopt}; }
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        co_return NotificationAuthorizationStatus::Authorized;
    }
};

} // namespace hv::test
