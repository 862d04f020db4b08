// Scenarios against the devserver's real WebSocket and its fault scripting. Timeouts run on a virtual clock, so
// a ten-second hello wait takes no real time; everything else is real traffic over loopback.

#include "Async/VirtualClock.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingWebSocket.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace hv;
using namespace hv::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The token is taken by value, so the coroutine frame owns its copy even if the task outlives the
// lambda that made it.
QCoro::Task<std::optional<QString>> tokenTask(QString token)
{
    co_return token;
}

} // namespace

// Each test gets its own devserver with one member, Alice. Connection faults have to be queued
// before startClient(), or the socket may open without them.
class SignalingDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        const Member alice = addMember(server, {u"Alice"_s});
        token = alice.token;
        userID = alice.id().description();
        ASSERT_FALSE(token.isEmpty());
    }
    void TearDown() override
    {
        // Null when SetUp skipped or failed, or when the test ended before makeClient();
        // GoogleTest calls TearDown in those cases too.
        if (client) {
            runTask(client->stop());
        }
    }

    // With `virtualTime` the client's timeouts run on the fixture's clock and pass only when a
    // test advances it; false leaves the environment's default clock.
    void makeClient(bool virtualTime = true)
    {
        QUrl base = server.baseUrl();
        SignalingClient::Environment environment;
        if (virtualTime) {
            environment.clock = clock;
        }
        // A constant in place of a random draw keeps the reconnect delay the same on each run; the
        // tests count on it being over after a 600 ms advance.
        environment.random = [] {
            return 0.5;
        };
        environment.watchSystemSleep = false;
        client = std::make_unique<SignalingClient>(AppConfig(base, base, QString(), QUrl()), environment);
    }
    void startClient()
    {
        client->start([token = token] {
            return tokenTask(token);
        });
    }
    // `json` goes between the brackets of the array, so one call can carry several faults
    // separated by commas. A failed ASSERT returns from this helper only; the test is marked
    // failed but runs on.
    void fault(const QByteArray &json)
    {
        ASSERT_EQ(server.request("POST", u"/_test/faults"_s, "{\"faults\":[" + json + "]}").status, 200);
    }
    QJsonArray connections()
    {
        return server.request("GET", u"/_test/connections"_s).json().object().value(u"connections"_s).toArray();
    }
    //! Waits until the server has seen `count` sockets and the last of them has ended; true when the client
    //! closed it with `code`, else what the server recorded.
    testing::AssertionResult waitForClose(int count, int code)
    {
        QJsonObject last;
        runUntil(
            [&] {
                // `count` is one-based: 1 reads index 0. Until that socket shows up `last` is
                // empty and holds no close code, so the poll goes on.
                const auto list = connections();
                last = list.size() >= count ? list.at(count - 1).toObject() : QJsonObject();
                return last.contains(u"close_code_received"_s);
            },
            30s);
        // After 30 s without a close code toInt() gives 0, which matches none of the codes asked
        // for here, and the failure prints the last record.
        if (last.value(u"close_code_received"_s).toInt() == code) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "socket " << count << " as the server saw it: "
                                           << QJsonDocument(last).toJson(QJsonDocument::Compact).toStdString();
    }
    bool waitForSockets(int count)
    {
        return runUntil([&] {
            return connections().size() >= count;
        });
    }
    //! Advances the virtual clock in small steps, letting real traffic through between them.
    void advance(std::chrono::milliseconds total)
    {
        const auto step = 100ms;
        // The last step is cut to what is left: 250 ms would go as 100, 100 and 50. The event loop
        // runs in between, so a timer the client sets in reaction to one step is there for the
        // next.
        for (auto done = 0ms; done < total; done += step) {
            clock->advance(std::min(step, total - done));
            spin(1ms);
        }
    }

    // Members are destroyed in reverse order, so the client goes first and the server last.
    DevServer server;
    QString token;
    QString userID;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<SignalingClient> client;
};

TEST_F(SignalingDevServerTest, HelloConnectsAndRequestsAreAnswered)
{
    makeClient(false);
    startClient();
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
    auto upgrades =
        server.request("GET", u"/_test/requests?path=/v1/ws"_s).json().object().value(u"requests"_s).toArray();
    ASSERT_EQ(upgrades.size(), 1);
    const auto headers = upgrades.at(0).toObject().value(u"headers"_s).toObject();
    EXPECT_EQ(headers.value(u"Authorization"_s).toString(), test::DevServer::loggedBearer(token));
    EXPECT_FALSE(headers.value(u"X-Hovella-Request-Id"_s).toString().isEmpty());
    EXPECT_FALSE(headers.value(u"X-Hovella-Installation-Id"_s).toString().isEmpty());
    EXPECT_EQ(upgrades.at(0).toObject().value(u"status"_s).toInt(), 101);

    auto pong = runTask(client->ping());
    EXPECT_EQ(pong.kind, "pong");
    EXPECT_TRUE(runUntil([&] {
        return client->musicServerClockOffsetMS().has_value();
    }));
    // The server's answer to a kind it does not know has to reach this request as a failure, not
    // leave it waiting.
    auto unknown = client->request("no_such_kind", std::nullopt);
    EXPECT_THROW(runTask(std::move(unknown)), SignalingFailure);
}

TEST_F(SignalingDevServerTest, SilentServerGetsGoingAwayAndARetry)
{
    fault(R"({"scope":"ws_connect","action":"omit_hello"})");
    makeClient();
    startClient();
    ASSERT_TRUE(waitForSockets(1));
    // The server can count the socket before the client has handled the upgrade. The spin lets the
    // client catch up, so that the ten seconds below fall within its hello wait.
    spin(50ms);
    advance(10s);
    EXPECT_TRUE(waitForClose(1, 1001));
    EXPECT_EQ(client->state().kind, SignalingClient::ConnectionState::Kind::Connecting);
    // The second socket does get its hello, so the fault has to be used up by the first
    // connection.
    advance(600ms);
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
}

TEST_F(SignalingDevServerTest, PongFirstIsAProtocolError)
{
    fault(R"({"scope":"ws_connect","action":"non_hello_first","reply_kind":"pong"})");
    makeClient();
    startClient();
    // 1002 is the WebSocket code for a protocol error. The clock is not advanced: the wrong first
    // frame itself ends the socket, not the hello timeout.
    EXPECT_TRUE(waitForClose(1, 1002));
    EXPECT_FALSE(client->isConnected());
}

TEST_F(SignalingDevServerTest, WrongVersionMidSessionFailsPendingAndReconnects)
{
    // The dropped join stays unanswered and the clock stands still, so only the version 4 frame
    // pushed below can end it; the client speaks version 3.
    fault(R"({"scope":"ws_request","kind":"join","action":"drop"})");
    makeClient();
    startClient();
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
    auto pending = client->request(
        "join",
        JSONObjectBuilder().set("party_id", JSONValue::string("6f9619ff-8b86-d011-b42d-00c04fc964ff")).build());
    spin(50ms);
    ASSERT_EQ(server.request("POST", u"/_test/ws/push"_s, R"({"kind":"party_state","v":4,"payload":{}})").status, 200);
    try {
        runTask(std::move(pending));
        FAIL() << "expected notConnected";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::notConnected());
    }
    EXPECT_TRUE(waitForClose(1, 1000));
    advance(600ms);
    EXPECT_TRUE(runUntil([&] {
        return client->isConnected() && client->connectionGeneration() == 2u;
    }));
}

TEST_F(SignalingDevServerTest, AFrameOverTheInboundBoundClosesTheSocketAndTheLogSaysWhy)
{
    makeClient();
    startClient();
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
    MessageCapture log;
    // One byte past the bound: 1048576 + 1 = 1048577.
    const QByteArray oversized(SignalingWebSocket::kMaxInboundMessageBytes + 1, 'a');
    ASSERT_EQ(server.request("POST", u"/_test/ws/push"_s, R"({"raw":")" + oversized + R"("})").status, 200);
    EXPECT_TRUE(waitForClose(1, 1009));
    EXPECT_TRUE(runUntil([&] {
        return !log.messages().filter(u"ws socket lost"_s).isEmpty();
    }));
    const QStringList lost = log.messages().filter(u"ws socket lost"_s);
    ASSERT_EQ(lost.size(), 1) << lost.join(u'\n').toStdString();
    EXPECT_TRUE(lost.first().contains(u"code 1009, a message from the server over 1048576 bytes"_s))
        << lost.first().toStdString();
}

TEST_F(SignalingDevServerTest, ErrorAndTimeoutReplies)
{
    fault(R"({"scope":"ws_request","kind":"leave","action":"error","message":"party is full"},)"
          R"({"scope":"ws_request","kind":"abandon","action":"drop"})");
    makeClient();
    startClient();
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
    const auto payload =
        JSONObjectBuilder().set("party_id", JSONValue::string("6f9619ff-8b86-d011-b42d-00c04fc964ff")).build();
    try {
        runTask(client->request("leave", payload));
        FAIL() << "expected a server failure";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::server(u"party is full"_s));
    }
    auto unanswered = client->request("abandon", payload);
    // The request should be on its way before the clock jumps. With its reply dropped, only the
    // ten-second limit can finish it.
    spin(50ms);
    clock->advance(10s);
    try {
        runTask(std::move(unanswered));
        FAIL() << "expected a timeout";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::timeout());
    }
}

TEST_F(SignalingDevServerTest, WithheldPongClosesAndReconnects)
{
    fault(R"({"scope":"ws_connect","action":"withhold_pongs"})");
    makeClient();
    startClient();
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
    // The hello arrived, so the connection counts as up; what goes unanswered is the heartbeat's
    // ping. Ten seconds without a pong end the socket with 1000, where a missing hello gave 1001.
    spin(50ms);
    advance(10s);
    EXPECT_TRUE(waitForClose(1, 1000));
    advance(600ms);
    EXPECT_TRUE(runUntil([&] {
        return client->connectionGeneration() == 2u;
    }));
}

TEST_F(SignalingDevServerTest, StalledConsumerAndDroppedRings)
{
    auto party = server.request("POST",
                                u"/_test/parties"_s,
                                QByteArray("{\"creator_user_id\":\"") + userID.toUtf8() + "\",\"member_user_ids\":[]}");
    ASSERT_EQ(party.status, 200);
    makeClient();
    startClient();
    ASSERT_TRUE(runUntil([&] {
        return client->isConnected();
    }));
    auto events = client->feeds().eventStream();
    const QByteArray partyJson = party.body;
    ASSERT_EQ(server
                  .request("POST",
                           u"/_test/ws/push"_s,
                           R"({"kind":"party_state","count":65,"payload":{"party":)" + partyJson + "}}")
                  .status,
              200);
    ASSERT_TRUE(runUntil([&] {
        return client->parties().partyStateGeneration() == 65;
    }));
    // Nobody reads `events`, so one of the 65 states finds no room in its 64 places. The
    // generation of 65 shows that each state was still applied, and the connection stays up.
    EXPECT_EQ(events.size(), 64u);
    EXPECT_TRUE(client->isConnected());

    // Losing ring cancels is not tolerated in the same way: with the stream still unread, 65 of
    // them make the client close with 1008, the policy violation code.
    const QByteArray cancel = R"({"party_id":")" + party.json().object().value(u"id"_s).toString().toUtf8()
                              + R"(","attempt_id":"6F9619FF-8B86-D011-B42D-00C04FC964FD","reason":"timeout"})";
    ASSERT_EQ(
        server.request("POST", u"/_test/ws/push"_s, R"({"kind":"ring_cancel","count":65,"payload":)" + cancel + "}")
            .status,
        200);
    EXPECT_TRUE(waitForClose(1, 1008));
}

// Works on the bare socket with no SignalingClient in between, so the test sets the bearer header
// itself and reads the frames in order: the hello, then the pong to its early ping.
TEST(SignalingWebSocketTest, LocalCloseFailsAWaitingReceiveAtOnce)
{
    if (!DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    DevServer server;
    ASSERT_TRUE(server.start());
    const Member bo = addMember(server, {u"Bo"_s});
    QUrl url = AppConfig::signalingURLFromAPIBase(server.baseUrl());
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + bo.token.toUtf8());
    SignalingWebSocket socket(request);
    // A send before the upgrade completes is held, then written.
    auto early =
        socket.send({SignalingSocket::Message::Type::Text, R"({"v":3,"seq":1,"kind":"ping","payload":{"t":1.5}})"});
    socket.resume();
    runTask(std::move(early));
    auto hello = runTask(socket.receive());
    EXPECT_TRUE(hello.data.contains("\"hello\""));
    auto pong = runTask(socket.receive());
    EXPECT_TRUE(pong.data.contains("\"pong\""));
    // This receive is pending when the socket is cancelled. The 200 ms limit shows that the cancel
    // ends it and not some later timeout; a send afterwards fails too.
    auto waiting = socket.receive();
    socket.cancel(1000);
    EXPECT_THROW(runTask(std::move(waiting), 200ms), SignalingSocketError);
    EXPECT_THROW(runTask(socket.send({SignalingSocket::Message::Type::Text, "{}"})), SignalingSocketError);
}
