#include "Hovella/Desktop/ShutdownInhibitor.h"

#include "Hovella/Common/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace hv {

namespace {
const auto kLogindService = u"org.freedesktop.login1"_s;
const auto kLogindPath = u"/org/freedesktop/login1"_s;
const auto kLogindManager = u"org.freedesktop.login1.Manager"_s;
} // namespace

ShutdownInhibitor::ShutdownInhibitor(QDBusConnection systemBus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(systemBus))
{
    if (m_bus.isConnected()) {
        m_bus.connect(kLogindService,
                      kLogindPath,
                      kLogindManager,
                      u"PrepareForShutdown"_s,
                      this,
                      SLOT(prepareForShutdown(bool)));
        m_bus.connect(kLogindService,
                      kLogindPath,
                      kLogindManager,
                      u"PrepareForSleep"_s,
                      this,
                      SLOT(prepareForSleep(bool)));
    }
}

ShutdownInhibitor::~ShutdownInhibitor() = default;

void ShutdownInhibitor::setHangLive(bool live)
{
    m_wanted = live;
    if (!live) {
        // Closing the descriptor releases the lock.
        m_lock = QDBusUnixFileDescriptor();
        return;
    }
    take();
}

void ShutdownInhibitor::take()
{
    if (m_lock.isValid() || m_asking || m_sleeping || !m_bus.isConnected()) {
        return;
    }
    m_asking = true;
    auto message = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, u"Inhibit"_s);
    message << u"shutdown:sleep"_s << u"Hovella"_s << tr("Leaving the current hang") << u"delay"_s;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_asking = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lcApp) << "no shutdown delay lock:" << reply.error().name();
            return;
        }
        // The hang may have ended, or a suspend begun, while logind answered: then the lock goes at once (the
        // resume asks again if the hang goes on).
        if (m_wanted && !m_sleeping) {
            m_lock = reply.value();
        }
    });
}

void ShutdownInhibitor::prepareForShutdown(bool starting)
{
    if (starting) {
        Q_EMIT shutdownImminent();
    }
}

void ShutdownInhibitor::prepareForSleep(bool starting)
{
    m_sleeping = starting;
    if (starting) {
        // Nothing is to be done before a suspend (the hang resumes or ends by itself afterwards), so the system
        // must not wait for logind's delay on the app's account.
        if (m_lock.isValid()) {
            qCInfo(lcApp) << "suspend: shutdown delay lock released";
        }
        m_lock = QDBusUnixFileDescriptor();
        return;
    }
    if (m_wanted) {
        take();
    }
}

} // namespace hv

#include "moc_ShutdownInhibitor.cpp"
