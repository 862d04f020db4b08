// The desktop ending the session during a live hang, end to end: the app holds logind's delay lock while the
// user is in a hang against the devserver; logind's announcement (a fake logind on a private bus standing in
// for the system bus) makes it leave the hang, release the lock and exit, within the quit deadline even when
// the server holds the leave. A logout the desktop portal announces (a fake portal on the same bus) does the
// same once it goes ahead.
#include "../SignedInAppFixture.h"
#include "Async/VirtualClock.h"
#include "Hovella/Desktop/QuitController.h"
#include "Hovella/Desktop/SessionEndGuard.h"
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

//! The desktop portal's session monitor: a monitor is answered on the request object the caller named, and the
//! test announces the session's states.
class FakeInhibitPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    static constexpr auto kSession = "/org/freedesktop/portal/desktop/session/1_1/hovella";

    explicit FakeInhibitPortal(QDBusConnection &bus)
        : m_bus(bus)
    { }
    void announce(uint state)
    {
        auto signal = QDBusMessage::createSignal(u"/org/freedesktop/portal/desktop"_s,
                                                 u"org.freedesktop.portal.Inhibit"_s,
                                                 u"StateChanged"_s);
        signal << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSession)))
               << QVariantMap{{u"session-state"_s, state}};
        m_bus.send(signal);
    }

    QStringList acknowledged;

public Q_SLOTS:
    Q_SCRIPTABLE QDBusObjectPath CreateMonitor(const QString &, const QVariantMap &options)
    {
        const QString sender = message().service().mid(1).replace(u'.', u'_');
        const QString request =
            u"/org/freedesktop/portal/desktop/request/"_s + sender + u'/' + options.value(u"handle_token"_s).toString();
        // The answer follows the call's reply, as the portal sends it.
        QTimer::singleShot(0, this, [this, request] {
            auto response = QDBusMessage::createSignal(request, u"org.freedesktop.portal.Request"_s, u"Response"_s);
            response << 0u
                     << QVariantMap{
                            {u"session_handle"_s, QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kSession)))}};
            m_bus.send(response);
        });
        return QDBusObjectPath(request);
    }
    Q_SCRIPTABLE void QueryEndResponse(const QDBusObjectPath &session) { acknowledged << session.path(); }

private:
    QDBusConnection &m_bus;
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
        guard = std::make_unique<SessionEndGuard>(services.get(),
                                                  quit.get(),
                                                  bus.connect(u"app-system"_s),
                                                  bus.connect(u"app-session"_s));
    }
    void TearDown() override
    {
        guard.reset();
        quit.reset();
        SignedInAppFixture::TearDown();
    }
    //! Ada opens a hang with Bob; the lock is taken once she is in it.
    void enterHang()
    {
        EXPECT_FALSE(guard->inhibitor().isHolding());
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
    FakeInhibitPortal portal{portalBus};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<QuitController> quit;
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
        return parties()->isLeaving();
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
    EXPECT_EQ(portal.acknowledged, QStringList{QString::fromLatin1(FakeInhibitPortal::kSession)});
    test::spin(200ms);
    EXPECT_FALSE(exitCode);
    EXPECT_FALSE(parties()->isLeaving());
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
    announceShutdown();
    ASSERT_TRUE(test::runUntil([&] {
        return exitCode.has_value();
    }));
    EXPECT_FALSE(quit->isLeaving());
}

} // namespace
} // namespace hv

#include "SessionEndDevServerTest.moc"
