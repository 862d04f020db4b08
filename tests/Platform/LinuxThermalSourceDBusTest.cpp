// The power-profiles daemon's word on thermal throttling, from a fake daemon on a private bus.
#include "Async/VirtualClock.h"
#include "Platform/LinuxThermalSource.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Answers like the power-profiles daemon, as far as its degradation property goes.
class FakePowerProfiles : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString PerformanceDegraded READ performanceDegraded)

public:
    QString performanceDegraded() const { return degraded; }

    //! Changes the property and announces it the way the daemon does.
    void setDegraded(QDBusConnection bus, const QString &reason)
    {
        // The value changes before the signal goes out, so a client that answers the signal by
        // reading the property gets the new one.
        degraded = reason;
        // Qt D-Bus does not send PropertiesChanged for exported properties, so the signal is built
        // by hand.
        QDBusMessage signal = QDBusMessage::createSignal(u"/net/hadess/PowerProfiles"_s,
                                                         u"org.freedesktop.DBus.Properties"_s,
                                                         u"PropertiesChanged"_s);
        // The arguments are the interface, the changed properties with their values, and the names
        // of properties that changed without a value; the last is empty because the value is sent
        // along.
        signal << u"net.hadess.PowerProfiles"_s << QVariantMap{{u"PerformanceDegraded"_s, reason}} << QStringList();
        bus.send(signal);
    }

    // Public so that a test can set a starting value without announcing it.
    QString degraded;
};

class LinuxThermalSourceDBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
    }

    test::PrivateDBus bus;
    QTemporaryDir coolMachine; // no thermal zones: nominal by the zones alone
    VirtualClock clock;
};

TEST_F(LinuxThermalSourceDBusTest, AHotDaemonMakesTheStateAtLeastSerious)
{
    QDBusConnection daemonBus = bus.connect(u"daemon"_s);
    FakePowerProfiles daemon;
    daemon.degraded = u"high-operating-temperature"_s;
    // The object is registered before the name, so a client that sees the name finds the object
    // already there.
    ASSERT_TRUE(
        daemonBus.registerObject(u"/net/hadess/PowerProfiles"_s, &daemon, QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(daemonBus.registerService(u"net.hadess.PowerProfiles"_s));

    LinuxThermalSource source(clock, coolMachine.path(), bus.connect(u"client"_s));
    QSignalSpy changes(&source, &ThermalStateSource::stateChanged);
    // No change has been signalled yet, so this first Serious can come only from the source asking
    // for the property's current value.
    ASSERT_TRUE(test::runUntil([&] {
        return source.currentState() == SystemThermalState::Serious;
    }));

    // The daemon still reports degraded performance, but for a reason other than heat, so the
    // state falls back to what the zones give.
    daemon.setDegraded(daemonBus, u"lap-detected"_s); // not a thermal reason
    ASSERT_TRUE(test::runUntil([&] {
        return source.currentState() == SystemThermalState::Nominal;
    }));
    daemon.setDegraded(daemonBus, u"high-operating-temperature"_s);
    ASSERT_TRUE(test::runUntil([&] {
        return source.currentState() == SystemThermalState::Serious;
    }));
    // One change for each step: Nominal to Serious, back to Nominal, and to Serious again. A
    // repeated signal without a change would raise the count.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(LinuxThermalSourceDBusTest, WithoutTheDaemonTheZonesAloneDecide)
{
    LinuxThermalSource source(clock, coolMachine.path(), bus.connect(u"client"_s));
    // There is no change to wait for, so the event loop runs for a fixed time in which a wrong one
    // could show up.
    test::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(source.currentState(), SystemThermalState::Nominal);
}

} // namespace
} // namespace hv

#include "LinuxThermalSourceDBusTest.moc"
