// The desktop ending the session during a live hang, end to end: the app holds logind's delay lock while the
// user is in a hang against the devserver; logind's announcement (a fake logind on a private bus standing in
// for the system bus) makes it leave the hang, release the lock and exit, within the quit deadline even when
// the server holds the leave. A logout the desktop portal announces (a fake portal on the same bus) does the
// same once it goes ahead.
#include "../SignedInAppFixture.h"
#include "Async/VirtualClock.h"
#include "Hovella/Desktop/QuitController.h"
#include "Hovella/Desktop/SessionEndGuard.h"
#include "Platform/DesktopIdleInhibitor.h"
#include "support/FakeInhibitPortal.h"
#include "support/PrivateDBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! logind's manager as far as the app uses it: Inhibit hands out the write end of a pipe, so the test sees the
//! lock released when the read end reports end of file.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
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
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return {};
        if (readEnd >= 0)
            ::close(readEnd);
        readEnd = fds[0];
        QDBusUnixFileDescriptor lock(fds[1]);
        ::close(fds[1]);
        return lock;
    }
};

class SessionEndDevServerTest : public test::SignedInAppFixture
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available())
            GTEST_SKIP() << "dbus-daemon is not installed";
        SignedInAppFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(bus.start());
        logindBus = bus.connect(u"logind"_s);
        ASSERT_TRUE(logindBus.registerService(u"org.freedesktop.login1"_s));
        ASSERT_TRUE(
            logindBus.registerObject(u"/org/freedesktop/login1"_s, &logind, QDBusConnection::ExportScriptableSlots));
        portalBus = bus.connect(u"portal"_s);
        ASSERT_TRUE(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));
        ASSERT_TRUE(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s,
                                             &portal,
                                             QDBusConnection::ExportScriptableSlots));

        // As the app wires it: the quit path leaves through the store; the exit is recorded with its time.
        QuitController::Hooks hooks;
        hooks.hasLiveHang = [this] {
            return guard && guard->hasLiveHang();
        };
        hooks.leave = [this](std::stop_token token) {
            return test::leaveThroughStore(QPointer(services.get()), std::move(token));
        };
        hooks.exit = [this](int code) {
            exitCode = code;
            exitedAt = clock->now();
        };
        quit = std::make_unique<QuitController>(clock, std::move(hooks));
        idle = std::make_unique<DesktopIdleInhibitor>(bus.connect(u"app-idle"_s), u"A call is in progress"_s);
        guard = std::make_unique<SessionEndGuard>(services.get(),
                                                  quit.get(),
                                                  bus.connect(u"app-system"_s),
                                                  bus.connect(u"app-session"_s),
                                                  idle.get());
    }
    void TearDown() override
    {
        guard.reset();
        idle.reset();
        quit.reset();
        SignedInAppFixture::TearDown();
    }
    //! The idle inhibits the portal holds now.
    QStringList idleInhibits() const { return portal.held(); }
    //! Ada opens a hang with Bob; the lock and the idle inhibit are taken once she is in it.
    void enterHang()
    {
        EXPECT_FALSE(guard->inhibitor().isHolding());
        EXPECT_TRUE(idleInhibits().isEmpty());
        SignedInAppFixture::enterHang();
        if (HasFatalFailure())
            return;
        partyID = parties()->current()->id.rawValue();
        ASSERT_TRUE(test::runUntil([&] {
            return guard->inhibitor().isHolding();
        }));
        EXPECT_EQ(logind.calls, QStringList{u"shutdown:sleep delay"_s});
        EXPECT_FALSE(logind.released());
        ASSERT_TRUE(adaIsInTheHangOnTheServer());
        // The portal keeps the inhibit as it answers; the app holds it once the answer is back.
        EXPECT_TRUE(test::runUntil([&] {
            return idleInhibits() == QStringList{u"8 A call is in progress"_s}
                   && idle->holding() == DesktopIdleInhibitor::Via::Portal;
        })) << "the screen is kept awake for the call";
    }
    bool adaIsInTheHangOnTheServer()
    {
        const auto state = server.request("GET", u"/_test/state"_s).json().object();
        for (const auto entry : state.value(u"parties"_s).toArray()) {
            const QJsonObject party = entry.toObject().value(u"party"_s).toObject();
            if (QUuid(party.value(u"id"_s).toString()) != partyID)
                continue;
            for (const auto p : party.value(u"live_session"_s).toObject().value(u"participants"_s).toArray()) {
                if (QUuid(p.toObject().value(u"user_id"_s).toString()) == ada.rawValue())
                    return true;
            }
        }
        return false;
    }
    void announceShutdown()
    {
        auto signal = QDBusMessage::createSignal(u"/org/freedesktop/login1"_s,
                                                 u"org.freedesktop.login1.Manager"_s,
                                                 u"PrepareForShutdown"_s);
        signal << true;
        ASSERT_TRUE(logindBus.send(signal));
    }

    test::PrivateDBus bus;
    QDBusConnection logindBus{QString()};
    FakeLogind logind;
    QDBusConnection portalBus{QString()};
    test::FakeInhibitPortal portal{portalBus};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<QuitController> quit;
    std::unique_ptr<DesktopIdleInhibitor> idle;
    std::unique_ptr<SessionEndGuard> guard;
    std::optional<int> exitCode;
    Clock::TimePoint exitedAt;
    QUuid partyID;
};

TEST_F(SessionEndDevServerTest, ShutdownDuringAHangLeavesItReleasesTheLockAndExitsWithoutAsking)
{
    enterHang();
    const auto announced = clock->now();
    announceShutdown();
    ASSERT_TRUE(test::runUntil(
        [&] {
            return exitCode.has_value();
        },
        10s));
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(exitedAt, announced) << "the leave finished well before the deadline";
    EXPECT_FALSE(quit->isConfirming()) << "the session's end cannot be asked about";
    EXPECT_FALSE(parties()->current());
    EXPECT_FALSE(adaIsInTheHangOnTheServer());
    EXPECT_TRUE(test::runUntil([&] {
        return logind.released();
    })) << "logind may go on once the hang is left";
    EXPECT_TRUE(test::runUntil([&] {
        return idleInhibits().isEmpty();
    })) << "the screen may blank again";
}

TEST_F(SessionEndDevServerTest, ShutdownWhileTheServerHoldsTheLeaveExitsAtTheDeadlineStillHoldingTheLock)
{
    enterHang();
    const QByteArray faults = R"({"faults":[
        {"scope":"http","path":"/v1/parties/*","method":"POST","action":"delay","delay_ms":20000,"times":-1},
        {"scope":"ws_request","kind":"leave","action":"delay","delay_ms":20000,"times":-1}]})";
    ASSERT_EQ(server.request("POST", u"/_test/faults"_s, faults).status, 200);

    announceShutdown();
    ASSERT_TRUE(test::runUntil([&] {
        return parties()->actions().isLeaving();
    }));
    test::spin(300ms); // the leave is on its way and held
    clock->advance(2900ms);
    test::spin(50ms);
    EXPECT_FALSE(exitCode);
    EXPECT_FALSE(logind.released()) << "logind waits while the leave is on its way";
    clock->advance(100ms);
    ASSERT_TRUE(test::runUntil([&] {
        return exitCode.has_value();
    }));
    EXPECT_EQ(*exitCode, 0);

    // The process ends with the hang still on: the idle inhibit goes with its objects, before the process does.
    EXPECT_EQ(idleInhibits(), QStringList{u"8 A call is in progress"_s});
    guard.reset();
    idle.reset();
    EXPECT_TRUE(test::runUntil([&] {
        return idleInhibits().isEmpty();
    }));
    EXPECT_TRUE(portal.journal.last().startsWith(u"Close "_s)) << portal.journal.join(u"\n"_s).toStdString();
}

// The screen stays awake for as long as the hang: taken as Ada joins, let go as she leaves, taken again for the next
// hang and let go by the quit's leave; each time one inhibit, of the idle flag only.
TEST_F(SessionEndDevServerTest, TheScreenStaysAwakeThroughAHangAndIsLetGoOnLeaveAndOnQuit)
{
    enterHang();
    test::runTask(test::leaveThroughStore(QPointer(services.get())));
    ASSERT_FALSE(parties()->current());
    EXPECT_TRUE(test::runUntil([&] {
        return idleInhibits().isEmpty();
    }));
    EXPECT_EQ(idle->holding(), DesktopIdleInhibitor::Via::None);

    logind.calls.clear();
    enterHang();
    quit->requestQuitWithoutAsking();
    ASSERT_TRUE(test::runUntil([&] {
        return exitCode.has_value();
    }));
    EXPECT_TRUE(test::runUntil([&] {
        return idleInhibits().isEmpty();
    }));
    const QStringList inhibits = portal.journal.filter(u"Inhibit "_s);
    const QStringList closes = portal.journal.filter(u"Close "_s);
    ASSERT_EQ(inhibits.size(), 2) << portal.journal.join(u"\n"_s).toStdString();
    ASSERT_EQ(closes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(inhibits[i].contains(u"flags=8 "_s)) << inhibits[i].toStdString();
        EXPECT_EQ(closes[i].mid(6), inhibits[i].section(u" -> "_s, 1)) << "the request the inhibit returned";
    }
}

TEST_F(SessionEndDevServerTest, ALogoutTheDesktopAnnouncesLeavesTheHangOnlyOnceItGoesAhead)
{
    enterHang();
    ASSERT_TRUE(test::runUntil([&] {
        return guard->desktopSession().isMonitoring();
    }));

    // Asked first: the user may still cancel the logout, so the hang goes on.
    portal.announce(2);
    ASSERT_TRUE(test::runUntil([&] {
        return !portal.acknowledged.isEmpty();
    }));
    EXPECT_EQ(portal.acknowledged, QStringList{QString::fromLatin1(test::FakeInhibitPortal::kSession)});
    test::spin(200ms);
    EXPECT_FALSE(exitCode);
    EXPECT_FALSE(parties()->actions().isLeaving());
    EXPECT_TRUE(parties()->current());

    portal.announce(3);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return exitCode.has_value();
        },
        10s));
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(quit->isConfirming());
    EXPECT_FALSE(parties()->current());
    EXPECT_FALSE(adaIsInTheHangOnTheServer());
}

TEST_F(SessionEndDevServerTest, OutsideAHangNoLockIsTakenAndShutdownExitsAtOnce)
{
    test::spin(200ms);
    EXPECT_FALSE(guard->inhibitor().isHolding());
    EXPECT_TRUE(logind.calls.isEmpty());
    EXPECT_TRUE(portal.journal.isEmpty()) << "nor is the screen kept awake";
    announceShutdown();
    ASSERT_TRUE(test::runUntil([&] {
        return exitCode.has_value();
    }));
    EXPECT_FALSE(quit->isLeaving());
}

} // namespace
} // namespace hv

#include "SessionEndDevServerTest.moc"
