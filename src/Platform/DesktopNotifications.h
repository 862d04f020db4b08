#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace hv {

//! Notifications posted to the desktop's notification server (org.freedesktop.Notifications): shows, replaces
//! and closes them, and tells which action the user chose on one and when one went away.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    struct Notification
    {
        //! A notification to replace in place; 0 for a new one.
        quint32 replacesID = 0;
        QString appName;
        QString appIcon;
        QString summary;
        //! Plain text, shown as it stands: escaped for a server that reads markup in the body.
        QString body;
        //! Pairs of action key and label, in order.
        QStringList actions;
        QVariantMap hints;
        //! Milliseconds; -1 leaves it to the server, 0 never expires.
        qint32 expireTimeout = -1;
    };

    //! Why a notification went away, as the server reports it.
    enum class CloseReason : quint32 { Expired = 1, Dismissed = 2, Closed = 3, Undefined = 4 };

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                  QObject *parent = nullptr);

    //! The server's id of the shown notification, or none when no server answered. Never throws.
    QCoro::Task<std::optional<quint32>> notify(Notification notification);
    //! What the server can do ("actions", "sound", …), or none when no server answered. Never throws.
    QCoro::Task<std::optional<QStringList>> capabilities();
    //! Asks the server to take the notification down; it answers with `closed`.
    void close(quint32 id);

    //! The app icon to send for the theme icon `name`: its PNG in the user's or the system's hicolor theme as a
    //! file URI, which every server shows (some look names up only in folders of their own); else the name.
    static QString appIcon(const QString &name);
    //! The body to send for the plain `text` to a server with `capabilities` (none when it did not say): escaped
    //! unless the server is known to show the body as it stands, so what a peer typed there ("<b>", an image's
    //! address) is never read as markup.
    static QString bodyFor(const QString &text, const std::optional<QStringList> &capabilities);

    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";

Q_SIGNALS:
    void actionInvoked(quint32 id, const QString &actionKey);
    void closed(quint32 id, hv::DesktopNotifications::CloseReason reason);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
};

} // namespace hv
