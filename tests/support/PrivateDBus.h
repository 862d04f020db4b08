#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>

namespace hv::test {

//! A dbus-daemon of the test's own, so that D-Bus tests control exactly which services exist on the bus.
//! Stopped with the object.
class PrivateDBus
{
public:
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus &) = delete;
    PrivateDBus &operator=(const PrivateDBus &) = delete;

    //! Whether dbus-daemon can be found; tests skip otherwise.
    static bool available();
    //! Starts the daemon and connects to it; false when either fails.
    bool start();
    //! A new connection to the private bus, under a name of its own.
    QDBusConnection connect(const QString &name);
    QString address() const { return m_address; }

private:
    static void awaitClosedConnections();

    std::unique_ptr<QProcess> m_process;
    QString m_address;
    QStringList m_connections;
};

} // namespace hv::test
