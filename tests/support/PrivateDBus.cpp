#include "support/PrivateDBus.h"

#include "support/TestSupport.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace hv::test {

PrivateDBus::PrivateDBus() = default;

PrivateDBus::~PrivateDBus()
{
    for (const QString &name : std::as_const(m_connections)) {
        QDBusConnection::disconnectFromBus(name);
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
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

} // namespace hv::test
