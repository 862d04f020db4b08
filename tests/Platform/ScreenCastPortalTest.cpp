/*
 * Opens screen cast sessions against a fake desktop portal on a private bus, with client and
 * portal on separate connections in one process. Each test sets how the fake answers, runs open()
 * to its end on the event loop, and then checks the calls the fake saw and the result or exception
 * the client got. A successful open yields a session handle, its streams and a PipeWire
 * descriptor; dismissal, failure and a stop by the caller each have an exception of their own.
 */
#include "Async/Cancellation.h"
#include "Platform/ScreenCastPortal.h"
#include "support/FakeScreenCastPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTimer>

#include <unistd.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using test::FakeScreenCastPortal;

class ScreenCastPortalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // The order matters: the types are registered before any message uses them, and the fake
        // is serving before the client is made.
        FakeScreenCastPortal::registerTypes();
        ASSERT_TRUE(bus.start());
        serverBus = bus.connect(u"portal"_s);
        fake = std::make_unique<FakeScreenCastPortal>(serverBus);
        ASSERT_TRUE(fake->serve());
        portal = std::make_unique<ScreenCastPortal>(bus.connect(u"client"_s));
    }

    test::PrivateDBus bus;
    // QDBusConnection has no default constructor, so this holds a placeholder name until SetUp()
    // assigns the real connection.
    QDBusConnection serverBus{u"unset"_s};
    std::unique_ptr<FakeScreenCastPortal> fake;
    // Declared last and so destroyed first, while the fake and the bus still exist.
    std::unique_ptr<ScreenCastPortal> portal;
};

TEST_F(ScreenCastPortalTest, AChoiceGivesItsStreamAndAPipeWireRemote)
{
    const auto session = test::runTask(portal->open());
    EXPECT_EQ(fake->calls, (QStringList{u"CreateSession"_s, u"SelectSources"_s, u"Start"_s, u"OpenPipeWireRemote"_s}));
    // The types are bit flags: 1 for screens plus 2 for windows gives 3.
    EXPECT_EQ(fake->selection.value(u"types"_s).toUInt(), 3u); // a screen or a window
    EXPECT_EQ(fake->selection.value(u"cursor_mode"_s).toUInt(), 2u); // drawn into the picture
    EXPECT_FALSE(fake->selection.value(u"multiple"_s).toBool());
    EXPECT_EQ(session.handle, fake->sessionPath);
    ASSERT_EQ(session.streams.size(), 1u);
    EXPECT_EQ(session.streams[0].node, 42u);
    EXPECT_EQ(session.streams[0].size, QSize(1512, 982));
    // The descriptor is the caller's to close once open() has returned it.
    ASSERT_GE(session.pipeWireFd, 0);
    ::close(session.pipeWireFd);

    // The desktop ending the session is announced.
    QSignalSpy closed(portal.get(), &ScreenCastPortal::sessionClosed);
    // Sent on the portal's own connection from the session's path; it reaches the client only when
    // the loop below runs.
    serverBus.send(QDBusMessage::createSignal(session.handle, u"org.freedesktop.portal.Session"_s, u"Closed"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return closed.count() == 1;
    }));
    EXPECT_EQ(closed.at(0).at(0).toString(), session.handle);
}

TEST_F(ScreenCastPortalTest, DismissalAndRefusalAreTheirOwnFailures)
{
    fake->startResponse = 1;
    EXPECT_THROW(test::runTask(portal->open()), ScreenCastPortal::Cancelled);
    fake->startResponse = 2;
    EXPECT_THROW(test::runTask(portal->open()), ScreenCastPortal::Failed);
    // Both attempts end at the answer to Start, before a remote is asked for.
    EXPECT_FALSE(fake->calls.contains(u"OpenPipeWireRemote"_s));
    // A session that did not start is closed, not left behind.
    EXPECT_TRUE(test::runUntil([&] {
        return fake->sessionCloses() == 1;
    }));
}

TEST_F(ScreenCastPortalTest, AMissingPortalFailsAndAStoppedRequestIsWithdrawn)
{
    ScreenCastPortal nowhere(bus.connect(u"lonely"_s));
    serverBus.unregisterService(QString::fromLatin1(ScreenCastPortal::kService));
    EXPECT_THROW(test::runTask(nowhere.open()), ScreenCastPortal::Failed);
    // The name is taken back because the second half needs a portal that can be reached.
    ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(ScreenCastPortal::kService)));

    fake->answerStart = false; // the user looks at the picker for ever
    std::stop_source stop;
    QTimer::singleShot(200, [&stop] {
        stop.request_stop();
    });
    // A stop by the caller is a CancelledError, distinct from ScreenCastPortal::Cancelled, which
    // stands for the user's dismissal.
    EXPECT_THROW(test::runTask(portal->open(stop.get_token())), CancelledError);
}

} // namespace
} // namespace hv

#include "support/moc_FakeScreenCastPortal.cpp"
