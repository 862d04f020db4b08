/*
 * Follows the desktop portal's session monitor over D-Bus and turns its state signals into
 * sessionEnding. start() subscribes to the signals and sends the request; the session handle
 * arrives later in monitorResponse, and until then stateChanged ignores what it hears. The handle
 * in m_session ties the parts together: it filters the signals, goes into the acknowledgement and
 * is closed by the destructor.
 */
#include "Hovella/Desktop/DesktopSessionMonitor.h"

#include "Hovella/Common/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace hv {

namespace {
const auto kService = u"org.freedesktop.portal.Desktop"_s;
const auto kPath = u"/org/freedesktop/portal/desktop"_s;
const auto kInhibit = u"org.freedesktop.portal.Inhibit"_s;

// The portal's session states.
constexpr uint kQueryEnd = 2;
constexpr uint kEnding = 3;
} // namespace

DesktopSessionMonitor::DesktopSessionMonitor(QDBusConnection sessionBus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(sessionBus))
{ }

DesktopSessionMonitor::~DesktopSessionMonitor()
{
    // Without a session there is nothing to close. The call is not waited for, so destruction does
    // not block on the portal.
    if (isMonitoring() && m_bus.isConnected()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService,
                                                       m_session.path(),
                                                       u"org.freedesktop.portal.Session"_s,
                                                       u"Close"_s));
    }
}

bool DesktopSessionMonitor::start()
{
    // The request path is set once and not cleared, so a second call returns false, even after the
    // portal refused the first.
    if (!m_bus.isConnected() || !m_requestPath.isEmpty()) {
        return false;
    }
    // The portal answers on a request object named after our connection and a token of ours; listening there
    // before asking means the answer cannot arrive unheard.
    const QString token = u"hovella_"_s + QUuid::createUuid().toString(QUuid::Id128);
    // The unique bus name has to fit into an object path: ":1.42" loses its colon and becomes
    // "1_42".
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    m_requestPath = kPath + u"/request/"_s + sender + u'/' + token;
    m_bus.connect(kService,
                  m_requestPath,
                  u"org.freedesktop.portal.Request"_s,
                  u"Response"_s,
                  this,
                  SLOT(monitorResponse(uint, QVariantMap)));
    m_bus.connect(kService, kPath, kInhibit, u"StateChanged"_s, this, SLOT(stateChanged(QDBusObjectPath, QVariantMap)));
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInhibit, u"CreateMonitor"_s);
    message << QString() << QVariantMap{{u"handle_token"_s, token}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // Only errors matter here, since the session handle comes with the Response signal and not
        // with this reply.
        if (reply.isError()) {
            qCInfo(lcApp) << "no logout monitor:" << reply.error().name();
        }
    });
    // True means that the request was sent; whether it was granted shows later in isMonitoring().
    return true;
}

void DesktopSessionMonitor::monitorResponse(uint response, const QVariantMap &results)
{
    if (response != 0) {
        qCInfo(lcApp) << "logout monitor refused, response" << response;
        // m_session stays empty, so state signals keep being ignored.
        return;
    }
    // Portals have sent the handle both as an object path and as a string.
    const QVariant handle = results.value(u"session_handle"_s);
    m_session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>()
                                                                            : QDBusObjectPath(handle.toString());
}

void DesktopSessionMonitor::stateChanged(const QDBusObjectPath &session, const QVariantMap &state)
{
    // The signal comes from the portal's shared object, so it is matched against our own session.
    if (!isMonitoring() || session != m_session) {
        return;
    }
    // A missing state reads as 0, which matches neither case below.
    const uint sessionState = state.value(u"session-state"_s).toUInt();
    if (sessionState == kQueryEnd) {
        // The user may still cancel the logout: only acknowledge, within the second the portal waits.
        auto ack = QDBusMessage::createMethodCall(kService, kPath, kInhibit, u"QueryEndResponse"_s);
        ack << QVariant::fromValue(m_session);
        m_bus.asyncCall(ack);
    } else if (sessionState == kEnding && !std::exchange(m_ending, true)) {
        // Emitted at most once per object, as m_ending is not reset when the portal repeats the
        // state.
        Q_EMIT sessionEnding();
    }
}

} // namespace hv

#include "moc_DesktopSessionMonitor.cpp"
