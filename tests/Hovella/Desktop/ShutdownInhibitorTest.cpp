#include "Hovella/Desktop/ShutdownInhibitor.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! logind's manager as far as the lock goes: Inhibit hands out the write end of a pipe, so the test sees the
//! lock released when the read end reports end of file.
class FakeLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogin() override
    {
        if (readEnd >= 0) {
            ::close(readEnd);
        }
    }

    bool released() const
    {
        char byte;
        return readEnd >= 0 && ::read(readEnd, &byte, 1) == 0;
    }

    QStringList calls;
    int readEnd = -1;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString &what,
                                                 const QString &,
                                                 const QString &,
                                                 const QString &mode)
    {
        calls.append(what + u' ' + mode);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return {};
        }
        if (readEnd >= 0) {
            ::close(readEnd);
        }
        readEnd = fds[0];
        QDBusUnixFileDescriptor lock(fds[1]);
        ::close(fds[1]);
        return lock;
    }
};

//! A private bus with the fake logind on it, and a way to send logind's announcements.
class ShutdownInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        service = bus.connect(u"login"_s);
        ASSERT_TRUE(service.registerService(u"org.freedesktop.login1"_s));
        ASSERT_TRUE(
            service.registerObject(u"/org/freedesktop/login1"_s, &login, QDBusConnection::ExportScriptableSlots));
    }

    //! PrepareForShutdown or PrepareForSleep.
    void announce(const QString &signalName, bool starting)
    {
        auto signal =
            QDBusMessage::createSignal(u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s, signalName);
        signal << starting;
        service.send(signal);
    }

    test::PrivateDBus bus;
    QDBusConnection service{QString()};
    FakeLogin login;
};

TEST_F(ShutdownInhibitorTest, HoldsADelayLockOnlyWhileAHangIsLiveAndReportsShutdown)
{
    ShutdownInhibitor inhibitor(bus.connect(u"app"_s));
    inhibitor.setHangLive(true);
    inhibitor.setHangLive(true);
    ASSERT_TRUE(test::runUntil([&] {
        return inhibitor.isHolding();
    }));
    EXPECT_EQ(login.calls, QStringList{u"shutdown:sleep delay"_s});
    EXPECT_FALSE(login.released());

    inhibitor.setHangLive(false);
    EXPECT_FALSE(inhibitor.isHolding());
    // The bus may still hold its copy of the descriptor for a moment after the app has closed its own.
    EXPECT_TRUE(test::runUntil([&] {
        return login.released();
    }));

    QSignalSpy imminent(&inhibitor, &ShutdownInhibitor::shutdownImminent);
    announce(u"PrepareForShutdown"_s, true);
    EXPECT_TRUE(test::runUntil([&] {
        return imminent.count() == 1;
    }));
}

// A suspend during a hang: the lock goes when logind announces the sleep, so the suspend does not wait for the
// app, and comes back on resume while the hang goes on; a resume after the hang ended takes nothing.
TEST_F(ShutdownInhibitorTest, LetsTheLockGoForASuspendAndTakesItAgainOnResume)
{
    ShutdownInhibitor inhibitor(bus.connect(u"app"_s));
    inhibitor.setHangLive(true);
    ASSERT_TRUE(test::runUntil([&] {
        return inhibitor.isHolding();
    }));

    announce(u"PrepareForSleep"_s, true);
    ASSERT_TRUE(test::runUntil([&] {
        return login.released();
    })) << "the lock was kept through the suspend";
    EXPECT_FALSE(inhibitor.isHolding());
    inhibitor.setHangLive(true); // the hang goes on while the machine sleeps: nothing is asked for
    announce(u"PrepareForSleep"_s, false);
    ASSERT_TRUE(test::runUntil([&] {
        return inhibitor.isHolding();
    }));
    EXPECT_EQ(login.calls.size(), 2);
    EXPECT_FALSE(login.released());

    inhibitor.setHangLive(false);
    announce(u"PrepareForSleep"_s, true);
    announce(u"PrepareForSleep"_s, false);
    EXPECT_TRUE(test::runUntil([&] {
        return login.released();
    }));
    test::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(inhibitor.isHolding());
    EXPECT_EQ(login.calls.size(), 2);
}

} // namespace
} // namespace hv

#include "ShutdownInhibitorTest.moc"
