#include "support/PrivateDBus.h"

#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace hv::test {

PrivateDBus::PrivateDBus() = default;

PrivateDBus::~PrivateDBus()
{
    for (const QString &name : std::as_const(m_connections)) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (!m_connections.isEmpty()) {
        awaitClosedConnections();
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
}

void PrivateDBus::awaitClosedConnections()
{
    // Qt D-Bus deletes a closed connection later, on its manager's thread. One still pending there as the process
    // ends can keep that thread's data from ever being freed (a leak without a root, at random). A connection request
    // is handled on the same thread after what was posted before it, so once it returns, the deletions have run. It
    // goes nowhere, and stays open under a name of its own until the process ends, when Qt deletes it at once.
    static int requests = 0;
    QDBusConnection::connectToBus(u"unix:path=/nonexistent/hv-private-dbus"_s,
                                  u"hv-private-dbus-closed-%1"_s.arg(++requests));
}

bool PrivateDBus::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

bool PrivateDBus::start()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // The tests' own bus configuration: the system's session bus would start whatever service the machine
    // has installed for a name (a notification daemon) in place of the test's fake or its absence.
    m_process->start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                     {u"--config-file="_s + sourcePath(u"../scripts/test-session-bus.conf"_s),
                      QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
    if (!m_process->waitForStarted(5000)) {
        return false;
    }
    QByteArray line;
    while (!m_process->canReadLine() && m_process->waitForReadyRead(10000)) { }
    line = m_process->readLine().trimmed();
    if (line.isEmpty()) {
        return false;
    }
    m_address = QString::fromUtf8(line);
    return true;
}

QDBusConnection PrivateDBus::connect(const QString &name)
{
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}

PrivateQtSessionBus::PrivateQtSessionBus()
{
    if (!PrivateDBus::available() || !m_bus.start()) {
        return;
    }
    const QByteArray sessions = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    const QDBusConnection session = QDBusConnection::sessionBus();
    // Connected to the private bus, and not to one that something asked for earlier in this process.
    m_started = session.isConnected()
                && m_bus.connect(u"hv-private-session-check"_s).interface()->isServiceRegistered(session.baseService());
    if (sessions.isEmpty()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessions);
    }
}

} // namespace hv::test
