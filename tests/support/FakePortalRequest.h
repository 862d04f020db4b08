#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace hv::test {

//! The request object a portal names for a call: the caller's unique name (":1.42" as "1_42") and its token.
inline QString portalRequestPath(const QDBusMessage &message, const QVariantMap &options)
{
    QString sender = message.service();
    sender.remove(0, 1).replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
        .arg(sender, options.value(QStringLiteral("handle_token")).toString());
}

//! The reply names the request; its Response follows as a signal from `context`'s thread, as a real portal does.
inline QDBusObjectPath respondToPortalRequest(QDBusConnection bus,
                                              QObject *context,
                                              const QDBusMessage &message,
                                              const QVariantMap &options,
                                              uint code,
                                              QVariantMap results)
{
    const QString path = portalRequestPath(message, options);
    QTimer::singleShot(10, context, [bus, path, code, results]() mutable {
        auto signal = QDBusMessage::createSignal(path,
                                                 QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"));
        signal.setArguments({code, results});
        bus.send(signal);
    });
    return QDBusObjectPath(path);
}

} // namespace hv::test
