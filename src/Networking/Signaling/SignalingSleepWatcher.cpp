/*
 * Turns logind's PrepareForSleep D-Bus signal into resumed(), passing on the wake-up and
 * swallowing the notice before sleep.
 */
#include "Networking/Signaling/SignalingSleepWatcher.h"

#include <QDBusConnection>

using namespace Qt::StringLiterals;

namespace hv {

SignalingSleepWatcher::SignalingSleepWatcher(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Returning here leaves m_watching false, so isWatching() tells the caller that no resume will
    // be reported.
    if (!bus.isConnected()) {
        return;
    }
    // The slot is looked up by its text signature, so a renamed slot or changed argument still
    // compiles but fails to connect at run time.
    m_watching = bus.connect(u"org.freedesktop.login1"_s,
                             u"/org/freedesktop/login1"_s,
                             u"org.freedesktop.login1.Manager"_s,
                             u"PrepareForSleep"_s,
                             this,
                             SLOT(prepareForSleep(bool)));
}

void SignalingSleepWatcher::prepareForSleep(bool sleeping)
{
    // logind sends true before the machine sleeps and false once it has woken up.
    if (!sleeping) {
        Q_EMIT resumed();
    }
}

} // namespace hv

#include "moc_SignalingSleepWatcher.cpp"
