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

//! A private bus that this process's Qt session bus connection goes to, for views whose desktop parts (the file
//! chooser's portal) a test serves there. Made before anything asks Qt for the session bus, which Qt connects once.
//! Only Qt's connection goes there: GLib's (GStreamer's sources read the desktop's settings through it) stays on the
//! session's own bus, since GLib ends the process when its session bus goes away, as this one does when the test ends.
class PrivateQtSessionBus
{
public:
    PrivateQtSessionBus();

    //! Whether Qt's session bus is the private one; false when dbus-daemon could not be started, or when something
    //! earlier in the process had Qt connect to another.
    bool started() const { return m_started; }
    static constexpr const char *kNotStarted =
        "Qt's session bus is not the test's own: no dbus-daemon, or an earlier test in this process connected it "
        "(ctest runs each test in a process of its own)";
    //! A connection of the test's own to the private bus, for the fakes it serves.
    QDBusConnection connect(const QString &name) { return m_bus.connect(name); }

private:
    PrivateDBus m_bus;
    bool m_started = false;
};

} // namespace hv::test
