/*
 * Stands in for the desktop's notification service on a bus connection the test supplies. Incoming
 * calls are appended to public lists that the test reads back, while closings and chosen actions
 * go out as signals through one shared helper. A client can reach the object by its service name
 * only once serve() has returned true. The ids a test passes to invokeAction are those Notify
 * returned.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

namespace hv::test {

//! A desktop notification server on a test's bus: records Notify and CloseNotification, answers each closing
//! with NotificationClosed, and emits ActionInvoked when a test chooses an action.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notified
    {
        QString appName;
        // As the caller sent it, zero for a new notification; the id given in answer is kept in
        // `id`.
        uint replacesID = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
        //! When the server took the call, in nanoseconds of the steady clock.
        qint64 receivedAt = 0;
    };

    explicit FakeNotificationServer(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

    //! Registers under the service name and path; false when either fails.
    bool serve()
    {
        // The object goes up before the name, so a client that waits for the name finds the object
        // already there.
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                    this,
                                    QDBusConnection::ExportAllSlots)
               && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    void invokeAction(uint id, const QString &key) { emitSignal(QStringLiteral("ActionInvoked"), {id, key}); }

    QList<Notified> notified;
    QList<uint> closedIDs;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("sound")};

public Q_SLOTS:
    uint Notify(const QString &appName,
                uint replacesID,
                const QString &icon,
                const QString &summary,
                const QString &body,
                const QStringList &actions,
                const QVariantMap &hints,
                int timeout)
    {
        // A nonzero replacesID comes back as the id and leaves the counter alone: a first call
        // with 0 returns 1, a replacement of 1 returns 1 again, and the next new one gets 2.
        const uint id = replacesID != 0 ? replacesID : ++m_lastID;
        const qint64 now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // A replacement adds a further record beside the earlier one, so the list keeps every call
        // in order.
        notified.append({appName, replacesID, icon, summary, body, actions, hints, timeout, id, now});
        return id;
    }
    void CloseNotification(uint id)
    {
        closedIDs.append(id);
        // Reason 3 is the notification specification's code for a closing by this very call. The
        // literal is unsigned because the signal carries two uint arguments.
        emitSignal(QStringLiteral("NotificationClosed"), {id, 3u});
    }
    QStringList GetCapabilities() { return capabilities; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

private:
    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    uint m_lastID = 0;
};

} // namespace hv::test
