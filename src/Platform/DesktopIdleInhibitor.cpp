/*
 * Keeps the desktop from going idle for as long as the owner wants it, through the portal or, when
 * that answers with an error, through the screen saver service. setHeld() records the wish and the
 * calls run asynchronously, so wish and state can differ for a while: `m_wanted` is the wish,
 * `m_asking` marks a request still out, and `m_held` has what is needed to let go. taken() brings
 * them together once an answer arrives.
 */
#include "Platform/DesktopIdleInhibitor.h"

#include "Platform/Logging.h"
#include "Platform/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

const auto kInhibitInterface = u"org.freedesktop.portal.Inhibit"_s;
const auto kRequestInterface = u"org.freedesktop.portal.Request"_s;
// This name serves as both the service and the interface in the screen saver calls.
const auto kScreenSaverService = u"org.freedesktop.ScreenSaver"_s;
const auto kScreenSaverPath = u"/org/freedesktop/ScreenSaver"_s;
// The portal's flag for "the session going idle" (logout 1, user switch 2, suspend 4, idle 8).
constexpr uint kIdleFlag = 8;

} // namespace

DesktopIdleInhibitor::DesktopIdleInhibitor(QDBusConnection sessionBus, QString reason, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(sessionBus))
    , m_reason(std::move(reason))
{ }

DesktopIdleInhibitor::~DesktopIdleInhibitor()
{
    // Sent without waiting for the answer: should the process end before the message leaves it, the desktop lets go
    // of what a connection held once the connection is gone.
    if (m_held) {
        m_bus.send(releaseMessage(*m_held));
    }
}

// Can be called repeatedly with the same value: take() does nothing while something is held or
// asked for, and release() does nothing while nothing is held.
void DesktopIdleInhibitor::setHeld(bool held)
{
    m_wanted = held;
    if (held) {
        take();
    } else {
        release();
    }
}

void DesktopIdleInhibitor::take()
{
    if (m_held || m_asking || !m_bus.isConnected()) {
        return;
    }
    // Stays set through the fallback too, until taken() or the screen saver's error clears it, so
    // that one wish never has two requests out.
    m_asking = true;
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                                  QString::fromLatin1(kPortalPath),
                                                  kInhibitInterface,
                                                  u"Inhibit"_s);
    message << QString() << kIdleFlag << QVariantMap{{u"reason"_s, m_reason}, {u"handle_token"_s, portalHandleToken()}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            askScreenSaver(reply.error().name());
            return;
        }
        // The path names the portal's request object, which is closed to let go; the cookie is
        // used by the screen saver only.
        taken(Held{Via::Portal, reply.value().path(), 0});
    });
}

// Starts from the portal's error, whose name is carried along just for the log line should this
// service fail as well.
void DesktopIdleInhibitor::askScreenSaver(const QString &portalError)
{
    auto message =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, u"Inhibit"_s);
    message << QCoreApplication::applicationName() << m_reason;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, portalError] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            // Clearing this lets a later setHeld(true) try both services again.
            m_asking = false;
            // Said once a run: the desktop will not change its mind for the next call.
            if (!std::exchange(m_toldNone, true)) {
                qCInfo(lcIdleInhibit,
                       "no idle inhibit on this desktop: the portal answered %s, the screen saver %s",
                       qPrintable(portalError),
                       qPrintable(reply.error().name()));
            }
            return;
        }
        taken(Held{Via::ScreenSaver, QString(), reply.value()});
    });
}

void DesktopIdleInhibitor::taken(Held held)
{
    m_asking = false;
    // Stored before the signal, so a slot already finds the inhibit held. If the slot calls
    // setHeld(false), that releases it at once and the check below finds nothing left to do.
    m_held = std::move(held);
    qCInfo(lcIdleInhibit,
           "idle inhibit held through the %s",
           m_held->via == Via::Portal ? "desktop portal" : "screen saver");
    Q_EMIT holdingChanged();
    // The call may have ended while the desktop answered.
    if (!m_wanted) {
        release();
    }
}

// Undoes the inhibit the way it was taken: Close on the portal's request object, or UnInhibit with
// the cookie the screen saver gave.
QDBusMessage DesktopIdleInhibitor::releaseMessage(const Held &held)
{
    if (held.via == Via::Portal) {
        return QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService),
                                              held.portalRequest,
                                              kRequestInterface,
                                              u"Close"_s);
    }
    auto message =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, u"UnInhibit"_s);
    message << held.cookie;
    return message;
}

void DesktopIdleInhibitor::release()
{
    if (!m_held) {
        return; // a request still out is let go once it is answered
    }
    // The message is built from `m_held`, so it has to come before the reset. The answer is not
    // looked at: the state changes at once.
    m_bus.asyncCall(releaseMessage(*m_held), kAnswerTimeoutMs);
    m_held.reset();
    qCInfo(lcIdleInhibit, "idle inhibit released");
    Q_EMIT holdingChanged();
}

} // namespace hv

#include "moc_DesktopIdleInhibitor.cpp"
