/*
 * Runs the diagnostics model's three probes against real counterparts: HTTP health and the
 * WebSocket ping against a devserver process, and the transport probe between two WebRTC peers in
 * this process. Each probe is awaited to its end and then read back from the model as a value, a
 * failure or a line of text. A later probe replaces the result of the one before, and the tests
 * use this to see success and failure on one model.
 */
#include "Async/SystemClock.h"
#include "Features/PartyList/Diagnostics/StubHomeModel.h"
#include "Networking/Rest/APIClient.h"
#include "Transport/IcePolicy.h"
#include "Transport/TransportProbe.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/DevServerMembers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv::partylist {
namespace {

// Takes the token by value so that the coroutine's frame owns its copy. A reference could be left
// dangling if the coroutine ran on after its caller's string was gone.
QCoro::Task<std::optional<QString>> tokenTask(QString token)
{
    co_return token;
}

// The health probe against the devserver over loopback, answering and failing.
TEST(StubHomeModelDevServerTest, TheHealthProbeKeepsTheServersAnswerOrItsFailure)
{
    // A build without the devserver skips the test and does not fail it.
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    test::DevServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager network;
    StubHomeModel model(std::make_shared<APIClient>(server.baseUrl(), &network));
    // Both count as loading before any probe has been started, while the transport probe has no
    // text at all until it has run.
    EXPECT_TRUE(model.health().isLoading());
    EXPECT_TRUE(model.ws().isLoading());
    EXPECT_FALSE(model.transportProbe());

    test::runTask(model.probeHealth());
    ASSERT_TRUE(model.health().value()) << (model.health().failure() ? model.health().failure()->message.toStdString()
                                                                     : "");
    EXPECT_TRUE(model.health().value()->ok);
    EXPECT_EQ(model.health().value()->service, u"hovella-devserver"_s);

    // Tells the server to answer the health path with status 503 from now on. The reply to this
    // request is checked as well, because a fault that was not installed would make the next probe
    // succeed.
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/faults"_s,
                           R"({"faults":[{"scope":"http","path":"/v1/health","action":"status","status":503}]})")
                  .status,
              200);
    // Attached after the first probe, so it counts the changes of the second one only.
    QSignalSpy changes(&model, &StubHomeModel::healthChanged);
    test::runTask(model.probeHealth());
    ASSERT_TRUE(model.health().failure());
    EXPECT_FALSE(model.health().failure()->message.isEmpty());
    EXPECT_EQ(changes.count(), 2) << "loading, then the failure";
}

// The WebSocket probe times a ping over the signaling client's socket, and says why when there is none.
TEST(StubHomeModelDevServerTest, TheWebSocketProbeTimesAPingOrGivesTheConnectionsState)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    test::DevServer server;
    ASSERT_TRUE(server.start());
    const QString token = test::addMember(server, {u"Ann"_s}).token;
    ASSERT_FALSE(token.isEmpty());
    QNetworkAccessManager network;
    test::DevServerChannels channels = test::connectChannels(server.baseUrl(), network);
    StubHomeModel model(channels.api);
    // A real clock, since the ping makes a real round trip over the socket.
    const auto clock = std::make_shared<SystemClock>();

    // Probed before `start`, so there is no connection to ping; the model must end with a failure
    // and not wait for one.
    test::runTask(model.probeWebSocket(channels.signaling.get(), clock));
    ASSERT_TRUE(model.ws().failure());
    EXPECT_EQ(model.ws().failure()->message, u"Not connected"_s) << "a client never started";
    test::runTask(model.probeWebSocket(nullptr, clock));
    EXPECT_TRUE(model.ws().failure());

    channels.signaling->start([token] {
        return tokenTask(token);
    });
    // `start` returns before the connection is up, and a ping sent too early would only repeat the
    // "Not connected" failure.
    ASSERT_TRUE(test::runUntil([&] {
        return channels.signaling->isConnected();
    }));
    QSignalSpy changes(&model, &StubHomeModel::wsChanged);
    test::runTask(model.probeWebSocket(channels.signaling.get(), clock));
    ASSERT_TRUE(model.ws().value()) << model.ws().failure()->message.toStdString();
    // Zero is allowed, as a round trip over loopback can be shorter than what the clock or the
    // unit resolves.
    EXPECT_GE(*model.ws().value(), 0.0);
    EXPECT_EQ(changes.count(), 2) << "loading, then the round trip";
    // Closes the socket while the network manager and the server are still there.
    test::runTask(channels.signaling->stop());
}

// Fixes the policy and the clock and leaves the timeout to the model. The lambda holds the shared
// pointer itself, because the probe gets the clock by reference and needs it alive until it has
// finished.
StubHomeModel::TransportProbing twoPeerProbe(IcePolicy policy, std::shared_ptr<Clock> clock)
{
    return [policy, clock](Clock::Duration timeout) {
        return probeTransport(policy, *clock, timeout);
    };
}

// The transport probe runs two WebRTC peers of this process against each other, on loopback only.
TEST(StubHomeModelTransportTest, TheTransportProbeReportsAConnectedDataChannelOrTheStepThatFailed)
{
    // No API client is needed, as the probing function passed in does all the work.
    StubHomeModel model(nullptr);
    const auto clock = std::make_shared<SystemClock>();
    IcePolicy loopback;
    loopback.localAddresses = {u"127.0.0.1"_s};
    test::runTask(model.probeTransport(twoPeerProbe(loopback, clock)));
    ASSERT_TRUE(model.transportProbe());
    // Only the beginning is compared, because the time that follows differs from run to run.
    EXPECT_TRUE(model.transportProbe()->startsWith(u"WebRTC data channel connected in "_s))
        << model.transportProbe()->toStdString();

    IcePolicy broken;
    // Not an IP address, so the probe fails while it is being set up. That text has no time in it
    // and can be compared whole.
    broken.localAddresses = {u"not-an-address"_s};
    test::runTask(model.probeTransport(twoPeerProbe(broken, clock)));
    ASSERT_TRUE(model.transportProbe());
    EXPECT_EQ(*model.transportProbe(), u"Transport failed: the ICE agent refused the candidate policy"_s);
}

} // namespace
} // namespace hv::partylist
