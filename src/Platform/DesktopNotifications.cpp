/*
 * Speaks to the notification server through asynchronous bus calls and turns the server's two
 * signals into Qt signals. `notify` first waits for `capabilities`, lets `bodyFor` choose the form
 * of the body, then sends the notification and waits for its id. That id ties the rest together:
 * it replaces or closes the notification later and is what the signals carry. A missing bus, an
 * error reply or a timeout ends in an empty optional, so callers have one failure case to handle.
 */
#include "Platform/DesktopNotifications.h"

#include "Platform/Logging.h"

#include <QCoroDBusPendingCall>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStandardPaths>
#include <QUrl>

namespace hv {

using namespace Qt::StringLiterals;

DesktopNotifications::DesktopNotifications(QDBusConnection bus, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_timeout(timeout)
{
    // The signals are broadcast by whoever owns the name; Qt follows the owner when it changes.
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    // The slot strings must match the private slots' argument types, as they are resolved at run
    // time. The second connection is tried only if the first succeeded. A failure is only logged:
    // the object stays usable, and each call checks the bus for itself.
    if (!m_bus.connect(service, path, interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)))
        || !m_bus.connect(service,
                          path,
                          interface,
                          u"NotificationClosed"_s,
                          this,
                          SLOT(onNotificationClosed(uint, uint)))) {
        qCInfo(lcNotifications, "notification signals unavailable: no session bus");
    }
}

QCoro::Task<std::optional<quint32>> DesktopNotifications::notify(Notification notification)
{
    if (!m_bus.isConnected()) {
        co_return std::nullopt;
    }
    // Taken before the first wait: a caller that detached the notice may let this object go meanwhile.
    QDBusConnection bus = m_bus;
    const int timeout = static_cast<int>(m_timeout.count());
    // Asked each time: the desktop may have replaced its server since the last notification.
    auto asking = capabilities();
    // The caller may run on from here. What follows uses only locals, the by-value parameter and
    // static functions, all independent of `this`; keep it so. `capabilities` likewise reads its
    // members only before its own wait.
    const std::optional<QStringList> serverCapabilities = co_await asking;
    notification.body = bodyFor(notification.body, serverCapabilities);
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                          QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface),
                                                          u"Notify"_s);
    // The message signature follows from these C++ types and their order: `quint32` travels as an
    // unsigned and `qint32` as a signed 32-bit integer. Changing a field's type changes the
    // signature the server sees.
    message << notification.appName << notification.replacesID << notification.appIcon << notification.summary
            << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    QDBusPendingCall call = bus.asyncCall(message, timeout);
    const QDBusMessage reply = co_await call;
    // Errors and timeouts arrive as a reply of another type. The check for arguments keeps
    // `constFirst` off an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcNotifications, "notify failed error=%s", qPrintable(reply.errorName()));
        co_return std::nullopt;
    }
    co_return reply.arguments().constFirst().toUInt();
}

QString DesktopNotifications::appIcon(const QString &name)
{
    // The first size found wins, and within one size the user's folder comes before the system's.
    // So a system icon of 64x64 is taken before a user's own of 48x48.
    for (const char *size : {"64x64", "48x48", "128x128", "256x256"}) {
        const QString file =
            QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                   u"icons/hicolor/%1/apps/%2.png"_s.arg(QLatin1StringView(size), name));
        if (!file.isEmpty()) {
            return QUrl::fromLocalFile(file).toString();
        }
    }
    return name;
}

QString DesktopNotifications::bodyFor(const QString &text, const std::optional<QStringList> &capabilities)
{
    // A server without "body-markup" shows the body as it stands, so entities would show too; one that did not
    // answer may still read markup, and the escaped text is the one that is safe there.
    if (capabilities && !capabilities->contains(u"body-markup"_s)) {
        // An empty list also comes here: that server answered and named no markup support. Only an
        // absent list counts as unknown and is escaped.
        return text;
    }
    return text.toHtmlEscaped();
}

QCoro::Task<std::optional<QStringList>> DesktopNotifications::capabilities()
{
    if (!m_bus.isConnected()) {
        co_return std::nullopt;
    }
    const QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                                QString::fromLatin1(kPath),
                                                                QString::fromLatin1(kInterface),
                                                                u"GetCapabilities"_s);
    QDBusPendingCall call = m_bus.asyncCall(message, static_cast<int>(m_timeout.count()));
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcNotifications, "capabilities unknown error=%s", qPrintable(reply.errorName()));
        co_return std::nullopt;
    }
    // A server that lists nothing gives an empty list, which `bodyFor` treats differently from no
    // answer.
    co_return reply.arguments().constFirst().toStringList();
}

void DesktopNotifications::close(quint32 id)
{
    // Zero is never the id of a shown notification; in `replacesID` it means a new one.
    if (!m_bus.isConnected() || id == 0) {
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                          QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface),
                                                          u"CloseNotification"_s);
    message << id;
    // Nothing to do with the answer: the server reports the closing through NotificationClosed.
    m_bus.asyncCall(message, static_cast<int>(m_timeout.count()));
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    // Ids are passed on unfiltered, so a receiver has to compare them with those it got from
    // `notify`.
    Q_EMIT actionInvoked(id, actionKey);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    // Keeps the value within the enumerators: 2 becomes `Dismissed`, while 0 or 7 becomes
    // `Undefined`.
    const auto known = reason >= 1 && reason <= 4 ? static_cast<CloseReason>(reason) : CloseReason::Undefined;
    Q_EMIT closed(id, known);
}

} // namespace hv

#include "moc_DesktopNotifications.cpp"
