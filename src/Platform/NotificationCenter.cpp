/*
 * Answers permission questions by calling the desktop's notification server once and seeing
 * whether it replies. Both public calls go through probeServer() and map its optional failure
 * reason to their own result type. Nothing is cached, so each call reflects the server at that
 * moment, and the user is never prompted.
 */
#include "Platform/NotificationCenter.h"

#include "Platform/Logging.h"

#include <QCoroDBusPendingCall>

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace hv {

using namespace Qt::StringLiterals;

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus))
    , m_timeout(timeout)
{ }

QCoro::Task<std::optional<QString>> FreedesktopNotificationCenter::probeServer()
{
    // Without a connection there is nobody to ask, so the reason is given at once, without sending
    // a call.
    if (!m_bus.isConnected()) {
        co_return u"no session bus"_s;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                          QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface),
                                                          u"GetServerInformation"_s);
    QDBusPendingCall call = m_bus.asyncCall(message, static_cast<int>(m_timeout.count()));
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcNotifications, "notifications unavailable error=%s", qPrintable(reply.errorName()));
        // The result must hold some text here, because an empty optional means success to both
        // callers.
        co_return reply.errorName().isEmpty() ? u"no reply"_s : reply.errorName();
    }
    co_return std::nullopt;
}

QCoro::Task<NotificationAuthorizationAnswer> FreedesktopNotificationCenter::requestAuthorization()
{
    const std::optional<QString> failure = co_await probeServer();
    if (failure) {
        co_return NotificationAuthorizationAnswer{false, failure};
    }
    co_return NotificationAuthorizationAnswer{true, std::nullopt};
}

QCoro::Task<NotificationAuthorizationStatus> FreedesktopNotificationCenter::authorizationStatus()
{
    const std::optional<QString> failure = co_await probeServer();
    // Only these two states can come out; a server that is merely slow and exceeds the timeout
    // also reads as Denied.
    co_return failure ? NotificationAuthorizationStatus::Denied : NotificationAuthorizationStatus::Authorized;
}

} // namespace hv
