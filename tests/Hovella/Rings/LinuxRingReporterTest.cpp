#include "Async/VirtualClock.h"
#include "Hovella/Rings/LinuxRingReporter.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Platform/DesktopNotifications.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::runTask;
using test::runUntil;

class LinuxRingReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        server = std::make_unique<test::FakeNotificationServer>(bus.connect(u"server"_s));
        ASSERT_TRUE(server->serve());
        notifications = std::make_unique<DesktopNotifications>(bus.connect(u"client"_s));
        LinuxRingReporter::Dependencies deps;
        deps.notifications = notifications.get();
        deps.clock = clock;
        deps.showMainWindow = [this] {
            ++windowShown;
        };
        deps.playRingTone = [this](bool play) {
            ringTone << play;
        };
        reporter = std::make_unique<LinuxRingReporter>(std::move(deps));
    }

    RingEventDTO ring(QString partyName = u"Friday"_s, std::chrono::seconds lifetime = 30s)
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        r.generation = 1;
        r.partyName = std::move(partyName);
        r.callerUserID = UserID(QUuid::createUuid());
        r.callerDisplayName = u"Ada"_s;
        r.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow()) + lifetime;
        return r;
    }

    //! Reports the ring and waits until the server has shown it; its notification id.
    uint show(const RingEventDTO &r)
    {
        const qsizetype before = server->notified.size();
        runTask(reporter->reportIncoming(r));
        EXPECT_EQ(server->notified.size(), before + 1);
        return server->notified.isEmpty() ? 0 : server->notified.last().id;
    }

    std::optional<SystemCallAction> nextAction()
    {
        AsyncChannel<SystemCallAction> actions = reporter->actions();
        return runTask(actions.next(), 2s);
    }

    test::PrivateDBus bus;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<test::FakeNotificationServer> server;
    std::unique_ptr<DesktopNotifications> notifications;
    int windowShown = 0;
    // Each start (true) and stop (false) of the app's own ring tone; before the reporter, which stops it as it goes.
    QList<bool> ringTone;
    std::unique_ptr<LinuxRingReporter> reporter;
};

TEST_F(LinuxRingReporterTest, TheAppRingsItselfOnlyWhereTheServerPlaysNoSoundAndStopsWithTheRing)
{
    // This server plays the ring's sound itself.
    const RingEventDTO first = ring();
    show(first);
    runTask(reporter->reportEnded(RingCorrelation::fromRing(first), CallEndReason::RemoteHangup));
    EXPECT_EQ(ringTone, QList<bool>());

    // One that plays none (as dunst): the app's tone rings with the ring and stops when it is answered.
    server->capabilities = {u"actions"_s, u"body"_s};
    const RingEventDTO second = ring();
    show(second);
    EXPECT_EQ(ringTone, QList<bool>{true});
    show(ring(u"Saturday"_s)); // a second ring at once: still one tone
    EXPECT_EQ(ringTone, QList<bool>{true});
    runTask(reporter->reportAnswered(second.sessionID));
    EXPECT_EQ(ringTone, QList<bool>{true}) << "another ring still waits";
    reporter.reset(); // the app quits with a ring waiting: silence
    EXPECT_EQ(ringTone, (QList<bool>{true, false}));
}

TEST_F(LinuxRingReporterTest, ARingIsACriticalResidentNotificationReplacedWhenItRingsAgainAndClosedWhenItEnds)
{
    QSignalSpy attention(reporter.get(), &LinuxRingReporter::needsAttentionChanged);
    RingEventDTO r = ring();
    const uint id = show(r);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(reporter->needsAttention());
    EXPECT_EQ(attention.size(), 1);

    const auto &shown = server->notified.first();
    EXPECT_EQ(shown.icon, DesktopNotifications::appIcon(u"dev.hovella.app"_s));
    EXPECT_EQ(shown.summary, u"Ada"_s);
    EXPECT_EQ(shown.body, u"wants you in Friday"_s);
    EXPECT_EQ(
        shown.actions,
        (QStringList{u"default"_s, u"Show Hovella"_s, u"RING_JOIN"_s, u"Join"_s, u"RING_DECLINE"_s, u"Decline"_s}));
    EXPECT_EQ(shown.hints.value(u"urgency"_s).toInt(), 2);
    EXPECT_EQ(shown.hints.value(u"category"_s).toString(), u"call.incoming"_s);
    EXPECT_EQ(shown.hints.value(u"sound-name"_s).toString(), u"phone-incoming-call"_s);
    EXPECT_TRUE(shown.hints.value(u"resident"_s).toBool());
    EXPECT_EQ(shown.hints.value(u"x-hovella-attempt-id"_s).toString(), r.attemptID.toString(QUuid::WithoutBraces));
    EXPECT_EQ(shown.timeout, 30000) << "the notification lasts as long as the ring";

    // The next generation of the same attempt replaces the notification in place.
    r.generation = 2;
    EXPECT_EQ(show(r), id);
    EXPECT_EQ(server->notified.last().replacesID, id);

    runTask(reporter->reportEnded(RingCorrelation::fromRing(r), CallEndReason::RemoteHangup));
    ASSERT_TRUE(runUntil([this] {
        return !server->closedIDs.isEmpty();
    }));
    EXPECT_EQ(server->closedIDs, QList<uint>{id});
    EXPECT_FALSE(reporter->needsAttention());
    EXPECT_EQ(attention.size(), 2);

    // An ended attempt and an expired ring are not shown again.
    runTask(reporter->reportIncoming(r));
    runTask(reporter->reportIncoming(ring(u"Friday"_s, 0s)));
    runUntil(
        [] {
            return false;
        },
        100ms);
    EXPECT_EQ(server->notified.size(), 2);
    EXPECT_FALSE(reporter->needsAttention());

    // A ring from someone alone (the party is named after the caller) says so.
    const RingEventDTO solo = ring(u"Ada"_s);
    show(solo);
    EXPECT_EQ(server->notified.last().body, u"wants you to hop in"_s);
    // Answered in the app: its session's notifications go.
    runTask(reporter->reportAnswered(solo.sessionID));
    ASSERT_TRUE(runUntil([this] {
        return server->closedIDs.size() == 2;
    }));
    EXPECT_FALSE(reporter->needsAttention());
}

// The caller and the party are named by other users: a server that reads markup in the body gets the party's name
// escaped, so it shows as typed instead of styling the ring or fetching an image it names; the summary is plain text
// to every server and goes as typed.
TEST_F(LinuxRingReporterTest, NamesThatLookLikeMarkupShowAsTyped)
{
    const QString party = u"<img src=\"http://127.0.0.1:9/x.png\"> & <b>Friday</b>"_s;
    RingEventDTO r = ring(party);
    r.callerDisplayName = u"<b>Ada</b>"_s;
    server->capabilities = {u"actions"_s, u"body"_s, u"body-markup"_s, u"sound"_s};
    show(r);
    EXPECT_EQ(server->notified.last().summary, u"<b>Ada</b>"_s);
    EXPECT_EQ(server->notified.last().body,
              u"wants you in &lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt; &amp; &lt;b&gt;Friday&lt;/b&gt;"_s);

    // A server that shows the body as it stands gets the name unchanged.
    server->capabilities = {u"actions"_s, u"body"_s, u"sound"_s};
    r.generation = 2;
    show(r);
    EXPECT_EQ(server->notified.last().body, u"wants you in "_s + party);
}

TEST_F(LinuxRingReporterTest, JoinAndDeclineOnTheNotificationBecomeActionsAndCloseIt)
{
    const RingEventDTO first = ring();
    const RingEventDTO second = ring();
    const uint firstID = show(first);
    const uint secondID = show(second);

    // Another application's notification, and a click on the body: no action.
    server->invokeAction(firstID + 100, u"RING_JOIN"_s);
    server->invokeAction(firstID, u"default"_s);
    ASSERT_TRUE(runUntil([this] {
        return windowShown == 1;
    }));
    EXPECT_TRUE(server->closedIDs.isEmpty());

    server->invokeAction(firstID, u"RING_DECLINE"_s);
    std::optional<SystemCallAction> action = nextAction();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, SystemCallAction::Kind::Decline);
    EXPECT_EQ(action->request->correlation(), RingCorrelation::fromRing(first));
    EXPECT_EQ(action->request->sessionID(), first.sessionID);
    ASSERT_TRUE(runUntil([this] {
        return server->closedIDs.size() == 1;
    }));
    EXPECT_EQ(server->closedIDs, QList<uint>{firstID});
    EXPECT_EQ(windowShown, 1);
    EXPECT_TRUE(reporter->needsAttention()) << "the second ring is still live";

    server->invokeAction(secondID, u"RING_JOIN"_s);
    action = nextAction();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, SystemCallAction::Kind::Answer);
    EXPECT_EQ(action->request->correlation(), RingCorrelation::fromRing(second));
    EXPECT_EQ(windowShown, 2) << "Join brings the main window forward";
    ASSERT_TRUE(runUntil([this] {
        return server->closedIDs.size() == 2;
    }));
    EXPECT_FALSE(reporter->needsAttention());

    // The same action again, on a notification that is gone: nothing.
    server->invokeAction(secondID, u"RING_JOIN"_s);
    runUntil(
        [] {
            return false;
        },
        100ms);
    AsyncChannel<SystemCallAction> actions = reporter->actions();
    EXPECT_EQ(windowShown, 2);
    EXPECT_THROW(runTask(actions.next(), 100ms), std::runtime_error);
}

//! Join as the app wires it: through the window router and the contacts permission.
class LinuxRingReporterGatedJoinTest : public LinuxRingReporterTest
{
protected:
    void SetUp() override
    {
        LinuxRingReporterTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        LinuxRingReporter::Dependencies deps;
        deps.notifications = notifications.get();
        deps.clock = clock;
        deps.routeMainWindow = [this](std::chrono::milliseconds timeout) {
            return route(&router, timeout);
        };
        deps.permissionReady = [this] {
            ++permissionReads;
            return contactsFull;
        };
        reporter = std::make_unique<LinuxRingReporter>(std::move(deps));
    }
    static QCoro::Task<bool> route(WindowRouter *router, std::chrono::milliseconds timeout)
    {
        const QUuid id = router->requestMain();
        co_return co_await router->waitUntilRouted(id, timeout);
    }
    //! The window host puts the main window on screen.
    void present()
    {
        ASSERT_TRUE(runUntil([this] {
            return router.hasCurrentRequest();
        }));
        const QUuid id = router.currentRequest()->id;
        router.markHostOpened(id);
        router.confirmPresented(id);
    }
    WindowRouter router{clock};
    bool contactsFull = true;
    int permissionReads = 0;
};

TEST_F(LinuxRingReporterGatedJoinTest, JoinAnswersOnlyOnceTheMainWindowIsUpAndContactsAccessIsFull)
{
    // Without full contacts access the main window comes forward and the ring stays for its gate.
    contactsFull = false;
    const RingEventDTO held = ring();
    const uint heldID = show(held);
    server->invokeAction(heldID, u"RING_JOIN"_s);
    present();
    ASSERT_TRUE(runUntil([this] {
        return permissionReads == 2;
    })) << "read before and after the window";
    // An answer would have ended the ring here first: it is still shown, so nothing was answered.
    EXPECT_TRUE(reporter->notificationID(held.attemptID)) << "the ring is still shown";

    // A main window that never comes up within 3 seconds: nothing either.
    contactsFull = true;
    server->invokeAction(heldID, u"RING_JOIN"_s);
    ASSERT_TRUE(runUntil([this] {
        return router.hasCurrentRequest();
    }));
    clock->advance(LinuxRingReporter::kJoinRoutingTimeout);
    ASSERT_TRUE(runUntil([this] {
        return permissionReads == 4;
    }));
    EXPECT_TRUE(reporter->notificationID(held.attemptID));

    // Window up, access full: answered, and the notification closes.
    server->invokeAction(heldID, u"RING_JOIN"_s);
    present();
    const std::optional<SystemCallAction> action = nextAction();
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, SystemCallAction::Kind::Answer);
    EXPECT_EQ(action->request->correlation(), RingCorrelation::fromRing(held));
    ASSERT_TRUE(runUntil([&] {
        return server->closedIDs.contains(heldID);
    }));
}

TEST_F(LinuxRingReporterTest, AnAnsweredSessionClosesItsOtherRingNotifications)
{
    const RingEventDTO first = ring();
    RingEventDTO again = ring();
    again.sessionID = first.sessionID; // rung again in the same hang: another attempt
    const RingEventDTO other = ring();
    const uint firstID = show(first);
    const uint againID = show(again);
    const uint otherID = show(other);
    runTask(reporter->reportAnswered(first.sessionID));
    ASSERT_TRUE(runUntil([&] {
        return server->closedIDs.size() == 2;
    }));
    EXPECT_TRUE(server->closedIDs.contains(firstID));
    EXPECT_TRUE(server->closedIDs.contains(againID));
    EXPECT_FALSE(server->closedIDs.contains(otherID));
    EXPECT_TRUE(reporter->needsAttention());
}

TEST_F(LinuxRingReporterTest, AnExpiredRingOffersNoActionAndWithoutAServerTheRingStillAsksForAttention)
{
    const RingEventDTO r = ring(u"Friday"_s, 5s);
    const uint id = show(r);
    clock->advance(6s);
    server->invokeAction(id, u"RING_JOIN"_s);
    ASSERT_TRUE(runUntil([this] {
        return !server->closedIDs.isEmpty();
    }));
    EXPECT_EQ(windowShown, 0);
    EXPECT_FALSE(reporter->needsAttention());

    // The server leaves the bus.
    server.reset();
    bus.connect(u"server"_s).unregisterService(u"org.freedesktop.Notifications"_s);
    const RingEventDTO unseen = ring();
    runTask(reporter->reportIncoming(unseen));
    EXPECT_TRUE(reporter->needsAttention());
    EXPECT_FALSE(reporter->notificationID(unseen.attemptID));
}

} // namespace
} // namespace hv

#include "support/moc_FakeNotificationServer.cpp"
