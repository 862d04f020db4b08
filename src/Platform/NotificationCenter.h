#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>

namespace hv {

//! Where the permission for user-visible notifications stands, in the numbering the permission model uses.
enum class NotificationAuthorizationStatus {
    NotDetermined = 0,
    Denied = 1,
    Authorized = 2,
    Provisional = 3,
    Ephemeral = 4,
};

//! The answer to a request for notification permission: the grant flag and, when the request failed, why.
struct NotificationAuthorizationAnswer
{
    bool granted = false;
    std::optional<QString> error;
};

//! The desktop's notification service, as far as the permission to show alerts is concerned.
class NotificationCenter
{
public:
    virtual ~NotificationCenter() = default;
    //! Asks for permission to show alerts, play sounds and mark the application. Never throws.
    virtual QCoro::Task<NotificationAuthorizationAnswer> requestAuthorization() = 0;
    //! The current permission. Never throws.
    virtual QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() = 0;
};

//! Notifications over org.freedesktop.Notifications. The desktop has no per-application permission: alerts
//! can be shown exactly when a notification server answers on the bus, so that answer is the permission.
class FreedesktopNotificationCenter final : public NotificationCenter
{
public:
    explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

    QCoro::Task<NotificationAuthorizationAnswer> requestAuthorization() override;
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override;

    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";

private:
    //! None when a server answered GetServerInformation, else the reason it did not.
    QCoro::Task<std::optional<QString>> probeServer();

    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
};

} // namespace hv
