#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <atomic>

namespace hv::test {

//! A portal's record of two fields as D-Bus carries it, a structure: a choice (ss), a filter's pattern (us) and a
//! filter (sa(us)) of the file chooser, a size (ii) and a stream (ua{sv}) of the screen cast.
template <typename First, typename Second> struct PortalPair
{
    First first{};
    Second second{};
};

template <typename First, typename Second>
QDBusArgument &operator<<(QDBusArgument &argument, const PortalPair<First, Second> &pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}

template <typename First, typename Second>
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalPair<First, Second> &pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

//! The request object a portal names for a call: the caller's unique name (":1.42" as "1_42") and its token.
inline QString portalRequestPath(const QDBusMessage &message, const QVariantMap &options)
{
    QString sender = message.service();
    sender.remove(0, 1).replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
        .arg(sender, options.value(QStringLiteral("handle_token")).toString());
}

//! A request object as the portal exports it until its Response: org.freedesktop.portal.Request, whose Close ends
//! the request with no Response at all.
class FakePortalRequestObject final : public QDBusVirtualObject
{
public:
    using QDBusVirtualObject::QDBusVirtualObject;

    //! Set from the connection's thread, read on the context's.
    std::atomic<bool> closed = false;

    QString introspect(const QString &) const override
    {
        return QStringLiteral(R"(<interface name="org.freedesktop.portal.Request"><method name="Close"/>)"
                              R"(<signal name="Response"><arg type="u" name="response"/>)"
                              R"(<arg type="a{sv}" name="results"/></signal></interface>)");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Request")
            || message.member() != QLatin1String("Close")) {
            return false;
        }
        closed = true;
        connection.send(message.createReply());
        return true;
    }
};

//! The reply names the request; its Response follows from `context`'s thread as a real portal sends it: a signal
//! addressed to the caller alone, from the request's object, unless the caller closed the request first.
inline QDBusObjectPath respondToPortalRequest(QDBusConnection bus,
                                              QObject *context,
                                              const QDBusMessage &message,
                                              const QVariantMap &options,
                                              uint code,
                                              QVariantMap results)
{
    const QString path = portalRequestPath(message, options);
    const QString caller = message.service();
    auto *request = new FakePortalRequestObject(context);
    bus.registerVirtualObject(path, request);
    QTimer::singleShot(10, context, [bus, path, caller, code, results, request = QPointer(request)]() mutable {
        bus.unregisterObject(path);
        if (!request) {
            return;
        }
        const bool closed = request->closed.load();
        delete request;
        if (closed) {
            return;
        }
        auto signal = QDBusMessage::createTargetedSignal(caller,
                                                         path,
                                                         QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal.setArguments({code, results});
        bus.send(signal);
    });
    return QDBusObjectPath(path);
}

} // namespace hv::test
