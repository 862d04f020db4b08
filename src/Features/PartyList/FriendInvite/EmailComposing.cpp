/*
 * Offers the mail to the desktop portal over D-Bus without blocking, and starts xdg-email if the
 * call comes back as an error. The constructor settles the bus and the launcher; `compose` builds
 * the text once for both routes and returns before the answer is in. The handler of that answer
 * then picks the route, working from its own copies.
 */
#include "Features/PartyList/FriendInvite/EmailComposing.h"

#include "Features/PartyList/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace hv::partylist {

DesktopEmailComposer::DesktopEmailComposer(QDBusConnection bus, Launcher launcher)
    : m_bus(std::move(bus))
    , m_launcher(std::move(launcher))
{
    // Calling an empty `std::function` throws, so the default goes in here and `compose` can call
    // the launcher unchecked.
    if (!m_launcher) {
        m_launcher = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

QString DesktopEmailComposer::body(const QString &message, const QString &link)
{
    // "Hi" and a link give "Hi", one blank line, then the link.
    return message + u"\n\n"_s + link;
}

void DesktopEmailComposer::compose(const QString &subject, const QString &message, const QString &link)
{
    const QString text = body(message, link);
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.portal.Desktop"_s,
                                                       u"/org/freedesktop/portal/desktop"_s,
                                                       u"org.freedesktop.portal.Email"_s,
                                                       u"ComposeEmail"_s);
    call << QString() << QVariantMap{{u"subject"_s, subject}, {u"body"_s, text}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    // The reply arrives after `compose` has returned, so the handler takes a copy and never
    // touches the composer, which may be gone by then.
    const Launcher launcher = m_launcher;
    QObject::connect(
        watcher,
        &QDBusPendingCallWatcher::finished,
        watcher,
        [subject, text, launcher](QDBusPendingCallWatcher *w) {
            // The watcher has no parent and must free itself; `deleteLater` waits until its own
            // signal has finished.
            w->deleteLater();
            if (!w->isError()) {
                return;
            }
            qCInfo(lcPartyList, "email: portal unavailable (%s), using xdg-email", qPrintable(w->error().name()));
            // Arguments go to the program as they are, never through a shell.
            if (!launcher(u"xdg-email"_s, {u"--utf8"_s, u"--subject"_s, subject, u"--body"_s, text})) {
                qCWarning(lcPartyList, "email: neither the portal nor xdg-email could open a composer");
            }
        });
}

} // namespace hv::partylist
