// A ring from the devserver all the way to the desktop and back: the signed-in user's parties store over the
// real signaling client rings through the desktop ring reporter, whose notification server is a fake on a
// private bus; choosing Decline or Join there reaches the devserver as the matching signaling frame.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "CoreModels/AppConfig.h"
#include "Features/Parties/PartiesStoreTestPeer.h"
#include "Hovella/Composition/GraphPartiesStore.h"
#include "Hovella/Rings/LinuxRingReporter.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Platform/DesktopNotifications.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/DevServerMembers.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::runTask;
using test::runUntil;

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Ben is the signed-in user whose store, reporter and signaling client are under test; Ann exists
// only on the devserver as the caller. Server, sockets and bus run in real time, so results are
// polled with runUntil() and a time limit.
class RingNotificationDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip leaves SetUp() at once and the test body does not run, but TearDown() still does,
        // with most members unset.
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(server.start());
        // The fake server and the client below each get their own connection to the same private
        // bus, so notifications really cross it.
        notificationServer = std::make_unique<test::FakeNotificationServer>(bus.connect(u"server"_s));
        ASSERT_TRUE(notificationServer->serve());

        ann = makeUser(u"Ann"_s).first;
        const auto [benID, token] = makeUser(u"Ben"_s);
        ben = benID;
        test::DevServerChannels channels = test::connectChannels(server.baseUrl(), network);
        api = channels.api;
        signaling = std::move(channels.signaling);
        // Moving the owning pointer does not move the client itself, so this raw pointer stays
        // valid as long as `signaling` keeps it.
        auto *features = channels.features; // a child of its client

        notifications = std::make_unique<DesktopNotifications>(bus.connect(u"client"_s));
        LinuxRingReporter::Dependencies reporterDeps;
        // The reporter gets a plain pointer, so the fixture has to keep `notifications` alive
        // longer than the reporter.
        reporterDeps.notifications = notifications.get();
        reporterDeps.clock = std::make_shared<SystemClock>();
        reporterDeps.showMainWindow = [this] {
            ++windowShown;
        };
        reporter = std::make_shared<LinuxRingReporter>(std::move(reporterDeps));

        SignedInGraphFactories::PartiesInputs inputs;
        inputs.api = api;
        inputs.signaling = features;
        inputs.viewerID = ben;
        inputs.reporter = reporter;
        // There is no push ring in this test, so there is nothing to settle.
        inputs.settlePushRing = [](RingCorrelation) {};
        // The token is copied into the lambda because it is local to SetUp(), while the store asks
        // for it later.
        inputs.bearer = [token] {
            return std::optional(token);
        };
        store = std::make_unique<GraphPartiesStore>(std::move(inputs));
        // The bootstrap runs on beside the test until TearDown() requests a stop through `run`.
        detach(store->bootstrap(run.get_token()));
        // Waiting for both a realtime socket and the end of the resync means that a test starts
        // its ring against a store that has settled.
        ASSERT_TRUE(runUntil(
            [this] {
                return store->store().socket().isRealtime() && !peerOf(store->store()).isResyncRunning();
            },
            10s));
    }

    void TearDown() override
    {
        run.request_stop();
        // The condition never holds, so the full 50 ms pass. They give the detached bootstrap time
        // to notice the stop before the store it works on is destroyed.
        runUntil(
            [] {
                return false;
            },
            50ms);
        // The store goes before the client is stopped, since it was given a pointer to the
        // features that belong to that client.
        store.reset();
        // Null when SetUp() was skipped or failed before the channels were connected.
        if (signaling) {
            runTask(signaling->stop());
        }
    }

    std::pair<UserID, QString> makeUser(const QString &name)
    {
        const test::Member member = test::addMember(server, {name});
        return {member.id(), member.token};
    }

    //! Ann starts a live party with Ben, which rings him; the party's id.
    QString ringBen()
    {
        // Only Ben is listed as a member, so he is the one to be rung.
        const QJsonObject body{{u"creator_user_id"_s, uuidText(ann.rawValue())},
                               {u"member_user_ids"_s, QJsonArray{uuidText(ben.rawValue())}},
                               {u"name"_s, u"Friday"_s},
                               {u"live"_s, true}};
        const auto party =
            server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(party.status, 200) << party.body.toStdString();
        return party.json().object().value(u"id"_s).toString();
    }

    //! The frames Ben's socket sent of `kind`.
    QJsonArray sentFrames(const QString &kind)
    {
        // The direction is the devserver's view: "in" is what it received. The user id keeps
        // frames of other users out.
        const auto reply =
            server.request("GET", u"/_test/frames?dir=in&kind="_s + kind + u"&user_id="_s + uuidText(ben.rawValue()));
        // A reply without frames reads as an empty array, so a caller that polls simply asks
        // again.
        return reply.json().object().value(u"frames"_s).toArray();
    }

    // Members are destroyed from the last to the first, so the bus and the devserver outlast
    // everything connected to them.
    test::PrivateDBus bus;
    test::DevServer server;
    QNetworkAccessManager network;
    std::unique_ptr<test::FakeNotificationServer> notificationServer;
    UserID ann;
    UserID ben;
    std::shared_ptr<APIClient> api;
    std::unique_ptr<SignalingClient> signaling;
    std::unique_ptr<DesktopNotifications> notifications;
    std::shared_ptr<LinuxRingReporter> reporter;
    std::unique_ptr<GraphPartiesStore> store;
    std::stop_source run;
    int windowShown = 0;
};

TEST_F(RingNotificationDevServerTest, DeclineOnTheNotificationDeclinesOnTheWireAndClosesIt)
{
    const QString party = ringBen();
    ASSERT_TRUE(runUntil(
        [this] {
            return !notificationServer->notified.isEmpty();
        },
        10s));
    // A copy, so its id and hints stay usable whatever happens to the server's list afterwards.
    const auto shown = notificationServer->notified.first();
    // The title is the caller's name, not the party's name "Friday".
    EXPECT_EQ(shown.summary, u"Ann"_s);
    EXPECT_TRUE(shown.actions.contains(u"RING_JOIN"_s));
    EXPECT_TRUE(shown.actions.contains(u"RING_DECLINE"_s));
    ASSERT_TRUE(store->rings().incomingRing());
    const QUuid attempt = store->rings().incomingRing()->attemptID;
    // The hint ties the notification to the very attempt the store is showing.
    EXPECT_EQ(shown.hints.value(u"x-hovella-attempt-id"_s).toString(), uuidText(attempt));
    EXPECT_TRUE(reporter->needsAttention());

    notificationServer->invokeAction(shown.id, u"RING_DECLINE"_s);
    ASSERT_TRUE(runUntil(
        [this] {
            // Each poll is a fresh request to the devserver, which shows the frame only once it
            // has arrived there.
            return !sentFrames(u"ring_decline"_s).isEmpty();
        },
        10s));
    const QJsonObject payload =
        sentFrames(u"ring_decline"_s).first().toObject().value(u"json"_s).toObject().value(u"payload"_s).toObject();
    // Both sides are compared as ids and not as text, so braces or letter case make no difference.
    EXPECT_EQ(QUuid(payload.value(u"party_id"_s).toString()), QUuid(party));
    EXPECT_EQ(QUuid(payload.value(u"attempt_id"_s).toString()), attempt);
    ASSERT_TRUE(runUntil([this] {
        return !notificationServer->closedIDs.isEmpty();
    }));
    // Exactly one close, and for the notification that was shown.
    EXPECT_EQ(notificationServer->closedIDs, QList<uint>{shown.id});
    EXPECT_FALSE(store->rings().incomingRing());
    EXPECT_FALSE(reporter->needsAttention());
    // Declining neither enters the party nor brings up the window.
    EXPECT_FALSE(store->store().current());
    EXPECT_EQ(windowShown, 0);
}

TEST_F(RingNotificationDevServerTest, JoinOnTheNotificationJoinsTheParty)
{
    const QString party = ringBen();
    ASSERT_TRUE(runUntil(
        [this] {
            return !notificationServer->notified.isEmpty();
        },
        10s));
    const auto shown = notificationServer->notified.first();

    notificationServer->invokeAction(shown.id, u"RING_JOIN"_s);
    ASSERT_TRUE(runUntil(
        [this] {
            // The current party is set only after the join has gone through; if that takes over 10
            // s, the store's own error text is printed.
            return store->store().current().has_value();
        },
        10s))
        << store->store().actions().actionErrorText().toStdString();
    EXPECT_EQ(store->store().current()->id.rawValue(), QUuid(party));
    // Unlike declining, joining brings up the main window, and does so once.
    EXPECT_EQ(windowShown, 1);
    EXPECT_FALSE(store->rings().incomingRing());
    // The close travels over the bus after the join: wait for it rather than expect it already there.
    EXPECT_TRUE(runUntil([this] {
        return !notificationServer->closedIDs.isEmpty();
    }));
    EXPECT_EQ(notificationServer->closedIDs, QList<uint>{shown.id});
    EXPECT_FALSE(sentFrames(u"join"_s).isEmpty());
    // Joining ends the ring as well, but must not reach the devserver as a decline.
    EXPECT_TRUE(sentFrames(u"ring_decline"_s).isEmpty());
    // Media waits a moment for the answered session, then goes ahead.
    const SessionID session = store->store().current()->liveSession->id;
    // The test does nothing more from here, so the block has to lift by itself within 5 s.
    // `session` is captured by reference, which holds because runUntil() returns before it goes
    // out of scope.
    ASSERT_TRUE(runUntil(
        [this, &session] {
            return !store->rings().isMediaActivationBlocked(session);
        },
        5s));
}

} // namespace
} // namespace hv
