/*
 * Drives the signaling client against fake sockets and a virtual clock, covering handshakes,
 * requests, heartbeats, reconnects, lost events and shutdown. A test starts the client, lets
 * waiting events run so that a socket appears, pushes frames as the server would, and inspects
 * what was written, published or thrown. Time moves only when a test advances the clock, so
 * timeouts and backoff delays are checked to the millisecond. After a push or an advance, waiting
 * events usually have to be handled before the effects can be seen.
 */
#include "../NetTestSupport.h"
#include "Async/Cancellation.h"
#include "Async/VirtualClock.h"
#include "FakeSignalingSocket.h"
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace hv;
using namespace hv::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A token provider that completes without a token. A connection attempt then fails before a socket
// is made, which lets the backoff test count attempts alone.
QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

AppConfig testConfig()
{
    return AppConfig(QUrl(u"http://127.0.0.1:8000"_s), QUrl(u"http://127.0.0.1:8000/i/"_s), QString(), QUrl());
}

// Builds the text by concatenation without escaping: the kind must need no escapes, and the
// payload must already be valid JSON. "re" and "payload" are left out entirely when not given.
QByteArray envelopeJson(std::uint64_t seq,
                        std::string_view kind,
                        std::optional<std::uint64_t> re = {},
                        const char *payload = nullptr)
{
    std::string text = "{\"v\":3,\"seq\":" + std::to_string(seq) + ",\"kind\":\"" + std::string(kind) + "\"";
    if (re) {
        text += ",\"re\":" + std::to_string(*re);
    }
    if (payload) {
        text += std::string(",\"payload\":") + payload;
    }
    return QByteArray::fromStdString(text + "}");
}

constexpr const char *kPartyPayload =
    R"({"party":{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Friday","creator_user_id":"6f9619ff-8b86-d011-b42d-00c04fc964fe","members":[],"created_at":"2024-01-01T00:00:00Z","last_activity_at":"2024-01-01T00:00:00Z"}})";

// Captures the "ws" log lines.
struct LogCapture
{
    // Static because Qt's message handler is a plain function pointer and cannot carry an object.
    // Captures therefore share one list, and two must not be alive at once.
    static inline std::vector<std::string> lines;
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // The null check comes first because a string_view must not be built from a null pointer.
        // Messages are not passed on to the previous handler while a capture is active.
        if (context.category && std::string_view(context.category) == "dev.hovella.app.ws") {
            lines.push_back(message.toStdString());
        }
    }
    LogCapture()
    {
        // Drops lines left by an earlier test, since the list outlives each capture.
        lines.clear();
        m_previous = qInstallMessageHandler(&handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QtMessageHandler m_previous;
};

} // namespace

namespace hv {
//! What the client keeps of its registrants, seen from outside.
class SignalingClientTestAccess
{
public:
    // Sums the routes under all kinds, so a kind whose list has become empty adds nothing to the
    // count.
    static std::size_t routeCount(SignalingClient &client)
    {
        std::size_t count = 0;
        for (const auto &[kind, routes] : client.feeds().m_routes) {
            count += routes.size();
        }
        return count;
    }
    static std::size_t sinkGroupCount(SignalingClient &client) { return client.feeds().m_sinkGroups.size(); }
};
} // namespace hv

class SignalingClientTest : public ::testing::Test
{
protected:
    // Each connection attempt that gets as far as a socket appends one to the list, so its size
    // counts those attempts and its last element is the current one. The random source reads
    // jitterUnit when called, so a test can still change the jitter after this has run.
    void SetUp() override
    {
        SignalingClient::Environment environment;
        environment.socketFactory = [this](const QNetworkRequest &request) {
            auto socket = std::make_shared<FakeSignalingSocket>(request);
            sockets.push_back(socket);
            return socket;
        };
        environment.clock = clock;
        environment.random = [this] {
            return jitterUnit;
        };
        environment.instrumentation = [](QNetworkRequest &request, const QString &) {
            request.setRawHeader("X-Hovella-Request-ID", "test-request");
            return std::unique_ptr<ClientSpan>();
        };
        // Suspend and resume of the real machine must not disturb a run; the resume test calls
        // handleSystemResume itself.
        environment.watchSystemSleep = false;
        client = std::make_unique<SignalingClient>(testConfig(), environment);
    }
    // Runs after tests that have already stopped the client too, so stopping must be repeatable.
    void TearDown() override
    {
        if (client) {
            runTask(client->stop());
        }
    }

    // Requires that an attempt has made a socket, as back() on an empty list is undefined. After a
    // reconnect it refers to the new socket; tests that need the old one index the list.
    FakeSignalingSocket &socket() { return *sockets.back(); }

    //! Starts and connects; the heartbeat's first ping is then pending on the socket.
    void connectClient()
    {
        client->start([] {
            return fixedToken();
        });
        handleWaitingEvents();
        // A failed ASSERT returns from this helper only, not from the test that called it.
        ASSERT_FALSE(sockets.empty());
        socket().pushHello();
        handleWaitingEvents();
        ASSERT_TRUE(client->isConnected());
    }
    // Answers the newest ping by its own sequence number. Tests that advance the clock by ten
    // seconds call this first, because an unanswered ping would close the socket and hide what
    // they are looking for.
    void answerPing(std::uint64_t serverSeq = 2)
    {
        auto seq = socket().lastSeqOf("ping");
        ASSERT_TRUE(seq);
        socket().push(envelopeJson(serverSeq, "pong", seq, R"({"server_sent_at_ms":1704067200000})"));
        handleWaitingEvents();
    }
    std::vector<SignalingEvent> drainEvents(const AsyncChannel<SignalingEvent> &events)
    {
        std::vector<SignalingEvent> out;
        // Takes only what is already queued; next() on an open stream with nothing in it would
        // wait.
        while (events.size() > 0) {
            out.push_back(*runTask(events.next()));
        }
        return out;
    }
    std::vector<SignalingEvent::Kind> kinds(const std::vector<SignalingEvent> &events)
    {
        std::vector<SignalingEvent::Kind> out;
        for (const auto &e : events) {
            out.push_back(e.kind());
        }
        return out;
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<std::shared_ptr<FakeSignalingSocket>> sockets;
    // Sets the jitter of the reconnect delay: at 0.5 the first two delays are 500 ms and 1 s, at
    // 0.0 they are 400 ms and 800 ms.
    double jitterUnit = 0.5;
    // Declared last so that it is destroyed first, while the sockets, clock and jitter value that
    // its environment uses still exist.
    std::unique_ptr<SignalingClient> client;
};

TEST_F(SignalingClientTest, HelloConnectsWithBearerAndIdentityHeaders)
{
    client->start([] {
        return fixedToken();
    });
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_TRUE(socket().resumed);
    EXPECT_EQ(socket().request.rawHeader("Authorization"), "Bearer tok-123");
    EXPECT_EQ(socket().request.rawHeader("X-Hovella-Request-ID"), "test-request");
    // The http base address of the configuration turns into a ws address with the endpoint path
    // added.
    EXPECT_EQ(socket().request.url(), QUrl(u"ws://127.0.0.1:8000/v1/ws"_s));
    EXPECT_EQ(client->state(), SignalingClient::ConnectionState::connecting());
    // Having a socket is not yet a connection: there is no generation until the hello arrives.
    EXPECT_FALSE(client->connectionGeneration());

    socket().pushHello();
    handleWaitingEvents();
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(client->connectionGeneration(), 1u);
    // The stream is taken after the connection was made, so the event must have been held until a
    // consumer came.
    EXPECT_EQ(kinds(drainEvents(client->feeds().eventStream())), std::vector{SignalingEvent::Kind::Connected});
    EXPECT_EQ(socket().writtenKinds(), std::vector<std::string>{"ping"}); // the heartbeat starts at once
}

TEST_F(SignalingClientTest, BadHandshakesCloseAndRetry)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> first; // none: silence
        std::uint16_t closeCode;
        const char *failure;
    };
    const Case cases[] = {
        {"pong first", envelopeJson(1, "pong"), 1002, "badReply"},
        {"undecodable", QByteArray("{\"v\":3}"), 1002, nullptr},
        {"old version", QByteArray(R"({"v":2,"seq":1,"kind":"hello"})"), 1002, nullptr},
        {"silence", std::nullopt, 1001, "timeout"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh client. The clock is replaced by neither this nor the loop and
        // keeps its time from the case before, so the advances below are relative to each start.
        SetUp();
        sockets.clear();
        client->start([] {
            return fixedToken();
        });
        handleWaitingEvents();
        auto events = client->feeds().eventStream();
        if (c.first) {
            socket().push(*c.first);
            handleWaitingEvents();
        } else {
            // The handshake limit is ten seconds: at 9.9 s the socket must still be open, and 100
            // ms later it is closed. The cases with a bad first frame close without any time
            // passing.
            clock->advance(9900ms);
            handleWaitingEvents();
            EXPECT_FALSE(socket().closeCode);
            clock->advance(100ms);
            handleWaitingEvents();
        }
        EXPECT_EQ(socket().closeCode, c.closeCode);
        EXPECT_FALSE(client->isConnected());
        EXPECT_EQ(client->state().kind, SignalingClient::ConnectionState::Kind::Connecting);
        // A handshake that fails publishes one Disconnected event and no Connected before it.
        EXPECT_EQ(kinds(drainEvents(events)), std::vector{SignalingEvent::Kind::Disconnected});
        // The next attempt follows the first backoff delay, 0.5 s with this jitter.
        clock->advance(499ms);
        handleWaitingEvents();
        EXPECT_EQ(sockets.size(), 1u);
        clock->advance(1ms);
        handleWaitingEvents();
        EXPECT_EQ(sockets.size(), 2u);
        runTask(client->stop());
    }
}

TEST_F(SignalingClientTest, HelloJustBeforeTheTimeoutConnects)
{
    client->start([] {
        return fixedToken();
    });
    handleWaitingEvents();
    // The hello comes with 100 ms to spare. Advancing one more second, to 10.9 s, passes the
    // moment of the timeout and shows that it no longer applies.
    clock->advance(9900ms);
    // Sent as a binary frame, which must be read just like a text frame.
    socket().pushBinary(R"({"v":3,"seq":1,"kind":"hello"})");
    handleWaitingEvents();
    EXPECT_TRUE(client->isConnected());
    clock->advance(1s);
    handleWaitingEvents();
    EXPECT_FALSE(socket().closeCode);
}

TEST_F(SignalingClientTest, RequestsBeforeHelloGoOutOnThatSocket)
{
    client->start([] {
        return fixedToken();
    });
    handleWaitingEvents();
    auto reply = client->request("join", JSONValue::object({}));
    handleWaitingEvents();
    ASSERT_EQ(socket().writtenKinds(), std::vector<std::string>{"join"});
    socket().pushHello();
    // The reply names sequence number 1, which holds because the join is the first frame written
    // on this socket; no ping goes out before the hello.
    socket().push(envelopeJson(2, "party_state", 1, kPartyPayload));
    auto envelope = runTask(std::move(reply));
    EXPECT_EQ(envelope.kind, "party_state");
    EXPECT_EQ(envelope.re, 1u);
}

TEST_F(SignalingClientTest, RequestOutcomesAndLogLines)
{
    LogCapture logs;
    connectClient();
    // A reply of any kind is returned; "error" throws with its message or the default one.
    auto joined = client->request("join", JSONValue::object({}));
    auto refused = client->request("ring_decline", JSONValue::object({}));
    auto refusedPlain = client->request("leave", JSONValue::object({}));
    auto unanswered = client->request("leave", JSONValue::object({}));
    handleWaitingEvents();
    // Dereferences the result directly, so it may be used only for kinds that have already been
    // written.
    auto seqOf = [&](const char *kind) {
        return *socket().lastSeqOf(kind);
    };
    // Two "leave" requests are open, and the lookup finds the newer one, which stays unanswered.
    // The older was sent just before it, so its number is one lower.
    const auto leaveSeq = seqOf("leave");
    clock->advance(12ms);
    socket().push(envelopeJson(2, "party_state", seqOf("join"), kPartyPayload));
    socket().push(envelopeJson(3, "error", seqOf("ring_decline"), R"({"message":"stale ring session or attempt"})"));
    // The message is a number instead of a string, so the failure falls back to the default text
    // rather than being treated as a bad frame.
    socket().push(envelopeJson(4, "error", leaveSeq - 1, R"({"message":5})"));
    EXPECT_EQ(runTask(std::move(joined)).kind, "party_state");
    try {
        runTask(std::move(refused));
        FAIL() << "expected a server failure";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::server(u"stale ring session or attempt"_s));
    }
    try {
        runTask(std::move(refusedPlain));
        FAIL() << "expected a server failure";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::server(u"signaling error"_s));
    }
    // Has to come before the ten-second advance: with its ping unanswered the socket would close,
    // and the open request would fail as not connected instead of timing out.
    answerPing();
    // No reply within ten seconds of registration: timeout; a late reply then changes nothing.
    clock->advance(10s);
    handleWaitingEvents();
    try {
        runTask(std::move(unanswered));
        FAIL() << "expected a timeout";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::timeout());
    }
    socket().push(envelopeJson(9, "party_state", leaveSeq, kPartyPayload));
    handleWaitingEvents();
    EXPECT_TRUE(client->isConnected());

    EXPECT_NE(std::find(logs.lines.begin(), logs.lines.end(), "ws join -> party_state ms=12"), logs.lines.end());
    EXPECT_NE(std::find(logs.lines.begin(),
                        logs.lines.end(),
                        "ws ring_decline failed ms=12 error=server(stale ring session or attempt)"),
              logs.lines.end());
    // The clock has moved 10012 ms since this request began, but the line must report 10000, the
    // limit itself.
    const auto timeoutLine = std::find_if(logs.lines.begin(), logs.lines.end(), [](const std::string &line) {
        return line == "ws leave failed ms=10000 error=timeout";
    });
    EXPECT_NE(timeoutLine, logs.lines.end());
}

TEST_F(SignalingClientTest, EachRequestTimesOutTenSecondsAfterItsOwnStart)
{
    connectClient();
    // Settles the first ping, so that the heartbeat does not close the socket during the ten
    // seconds measured below.
    answerPing();
    auto first = client->request("join", JSONValue::object({}));
    // Nothing is checked at the write of a frame without a join epoch: it is handed to the socket in the call.
    EXPECT_EQ(socket().writtenKinds().back(), "join");
    // The first request is due at 10 s, and the second, starting at 4 s, at 14 s. The steps below
    // go to 10 s, to 13.999 s and to 14 s, and the second may fail only at the last.
    clock->advance(4s);
    auto second = client->request("leave", JSONValue::object({}));
    handleWaitingEvents();
    socket().push(envelopeJson(3, "party_state", socket().lastSeqOf("join"), kPartyPayload));
    EXPECT_EQ(runTask(std::move(first)).kind, "party_state");
    // The first request's deadline passes with nothing to fail; the second keeps its own.
    clock->advance(6s);
    handleWaitingEvents();
    EXPECT_FALSE(second.isReady());
    clock->advance(4s - 1ms);
    handleWaitingEvents();
    EXPECT_FALSE(second.isReady());
    clock->advance(1ms);
    handleWaitingEvents();
    ASSERT_TRUE(second.isReady());
    try {
        runTask(std::move(second));
        FAIL() << "expected a timeout";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::timeout());
    }
    // A request after the quiet spell still gets its ten seconds.
    auto third = client->request("leave", JSONValue::object({}));
    // The timer has had nothing to wait for since the last timeout, so this shows that it is armed
    // again, to the millisecond.
    clock->advance(10s - 1ms);
    handleWaitingEvents();
    EXPECT_FALSE(third.isReady());
    clock->advance(1ms);
    handleWaitingEvents();
    EXPECT_THROW(runTask(std::move(third)), SignalingFailure);
}

TEST_F(SignalingClientTest, SendQueueWritesOneFrameAtATimeInOrder)
{
    LogCapture logs;
    connectClient();
    answerPing();
    // From here each write stays pending until it is released, so the client has to queue what
    // follows instead of handing several frames to the socket.
    socket().holdWrites();
    auto first = client->request("join", JSONValue::object({}));
    auto second = client->request("leave", JSONValue::object({}));
    auto third = client->request("abandon", JSONValue::object({}));
    handleWaitingEvents();
    clock->advance(60ms);
    socket().release(); // "join" is written; "leave" waited 60 ms, "abandon" too, and both are now held
    handleWaitingEvents();
    socket().release();
    handleWaitingEvents();
    socket().release();
    handleWaitingEvents();
    EXPECT_EQ(socket().writtenKinds(), (std::vector<std::string>{"ping", "join", "leave", "abandon"}));
    // Only the two frames that waited behind the join are logged with a queue time; the join went
    // to the socket at once and must leave no such line.
    const auto queueLines = std::count_if(logs.lines.begin(), logs.lines.end(), [](const std::string &line) {
        return line.find("queuedMs=60") != std::string::npos;
    });
    EXPECT_EQ(queueLines, 2);
    EXPECT_EQ(std::count_if(logs.lines.begin(),
                            logs.lines.end(),
                            [](const std::string &line) {
                                return line.rfind("ws join seq=", 0) == 0;
                            }),
              0);
}

TEST_F(SignalingClientTest, FramesGoOutInTheCallUnlessAJoinsFrameWaitsAheadOfThem)
{
    connectClient();
    answerPing();
    // With nothing queued, a frame is taken by the socket in the call.
    auto plain = client->request("ring_state", JSONValue::object({}));
    EXPECT_EQ(socket().writtenKinds().back(), "ring_state");

    // A join's frame is written on a later turn; what is asked for meanwhile waits behind it.
    const PartyID party(QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s));
    // Records epoch 1 as the newest join for this party, matching the requirement given with the
    // request below, so the check made when the frame is written lets it through.
    client->parties().latestJoinEpochs().insert(party, 1);
    auto join = client->request("join", JSONValue::object({}), SignalingClient::JoinEpochRequirement{party, 1});
    auto leave = client->request("leave", JSONValue::object({}));
    EXPECT_TRUE(client->enqueueOneWay("typing", JSONValue::object({})));
    // Nothing new is written yet: the leave and the one-way frame carry no epoch and could go at
    // once, but they must not overtake the join that was asked for first.
    EXPECT_EQ(socket().writtenKinds().back(), "ring_state");
    handleWaitingEvents();
    EXPECT_EQ(socket().writtenKinds(), (std::vector<std::string>{"ping", "ring_state", "join", "leave", "typing"}));

    // Once the queue is empty again, the next frame goes out in the call.
    auto after = client->request("abandon", JSONValue::object({}));
    EXPECT_EQ(socket().writtenKinds().back(), "abandon");
}

TEST_F(SignalingClientTest, CancelledRequestFailsWithCancellation)
{
    connectClient();
    std::stop_source source;
    auto pending = client->request("join", JSONValue::object({}), std::nullopt, source.get_token());
    handleWaitingEvents();
    source.request_stop();
    EXPECT_THROW(runTask(std::move(pending)), CancelledError);
    // The second half uses a token that was stopped before the call. Such a request fails without
    // writing a frame, which the count of written frames confirms.
    source = std::stop_source();
    source.request_stop();
    const auto writtenBefore = socket().written().size();
    EXPECT_THROW(runTask(client->request("join", {}, std::nullopt, source.get_token())), CancelledError);
    handleWaitingEvents();
    EXPECT_EQ(socket().written().size(), writtenBefore);
}

TEST_F(SignalingClientTest, WrongVersionMidSessionFailsPendingAndReconnects)
{
    connectClient();
    auto events = client->feeds().eventStream();
    // Removes the Connected event, so that the later comparison sees only what the bad frame
    // caused.
    drainEvents(events);
    auto pending = client->request("join", JSONValue::object({}));
    handleWaitingEvents();
    // Once the session is up, a frame with another protocol number ends it with code 1000, whereas
    // the same fault in the first frame gives 1002. The open request fails at once instead of
    // waiting for its timeout.
    socket().push(R"({"v":4,"seq":3,"kind":"party_state"})");
    handleWaitingEvents();
    try {
        runTask(std::move(pending));
        FAIL() << "expected notConnected";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::notConnected());
    }
    EXPECT_EQ(sockets.front()->closeCode, 1000);
    EXPECT_EQ(kinds(drainEvents(events)), std::vector{SignalingEvent::Kind::Disconnected});
    // Between two sockets a request is refused rather than kept for the next connection; the clock
    // does not move here.
    EXPECT_THROW(runTask(client->request("join", {})), SignalingFailure);
    clock->advance(500ms);
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 2u);
    socket().pushHello();
    handleWaitingEvents();
    EXPECT_EQ(client->connectionGeneration(), 2u);
}

TEST_F(SignalingClientTest, BackoffGrowsWithoutTokenAndWaitsAreCut)
{
    int attempts = 0;
    // Counts calls of the token provider. Each attempt asks for a token anew, so the count equals
    // the number of attempts.
    auto counting = [&attempts] {
        ++attempts;
        return noToken();
    };
    jitterUnit = 0.0; // the shortest delays: 0.4, 0.8, 1.6, 3.2, 6.4, 12, 12 s
    client->start(counting);
    handleWaitingEvents();
    EXPECT_EQ(attempts, 1);
    auto events = client->feeds().eventStream();
    // The delay doubles up to 6.4 s and then stops at 12 s; the repeated last value shows the cap.
    // For each delay the loop checks that nothing happens 1 ms early and that the attempt comes
    // exactly on time.
    const std::chrono::milliseconds delays[] = {400ms, 800ms, 1600ms, 3200ms, 6400ms, 12000ms, 12000ms};
    for (auto delay : delays) {
        EXPECT_EQ(client->state(), SignalingClient::ConnectionState::connecting());
        const int before = attempts;
        clock->advance(delay - 1ms);
        handleWaitingEvents();
        EXPECT_EQ(attempts, before);
        clock->advance(1ms);
        handleWaitingEvents();
        EXPECT_EQ(attempts, before + 1);
    }
    EXPECT_TRUE(sockets.empty());
    // Eight events are the first attempt plus one for each of the seven delays. The stream was
    // taken after that first attempt, so its event had been held.
    EXPECT_EQ(drainEvents(events).size(), 8u); // one disconnected per attempt
    EXPECT_EQ(client->reconnectAttempt(), 8);

    // A stop during a wait returns without the wait running out, and nothing is published after it.
    runTask(client->stop(), 1s);
    EXPECT_EQ(client->state(), SignalingClient::ConnectionState::idle());
    EXPECT_TRUE(events.isTerminated());
    // Sixty seconds are more than the longest delay, so a wait that had survived the stop would
    // show up as a ninth attempt.
    clock->advance(60s);
    handleWaitingEvents();
    EXPECT_EQ(attempts, 8);
}

TEST_F(SignalingClientTest, BackoffResetsOnlyAfterAnAnsweredPing)
{
    connectClient();
    socket().serverClose(); // no ping answered: the delays keep growing
    handleWaitingEvents();
    clock->advance(500ms);
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 2u);
    socket().pushHello();
    handleWaitingEvents();
    socket().serverClose();
    handleWaitingEvents();
    // Without an answered ping the second delay is twice the first, so at 999 ms there must still
    // be two sockets.
    clock->advance(999ms);
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 2u);
    clock->advance(1ms);
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 3u);

    socket().pushHello();
    handleWaitingEvents();
    answerPing(); // this socket proves itself
    socket().serverClose();
    handleWaitingEvents();
    // The answered ping cleared the earlier failures, so this close counts as the first again and
    // the wait is back to 500 ms.
    EXPECT_EQ(client->reconnectAttempt(), 1);
    clock->advance(500ms);
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 4u);
}

TEST_F(SignalingClientTest, WithheldPongClosesAndReconnects)
{
    connectClient();
    answerPing();
    clock->advance(20s); // the next ping
    handleWaitingEvents();
    const auto written = socket().writtenKinds();
    EXPECT_EQ(std::count(written.begin(), written.end(), std::string("ping")), 2);
    // The second ping went out at 20 s; ten seconds without its pong end the connection.
    clock->advance(10s);
    handleWaitingEvents();
    EXPECT_EQ(sockets.front()->closeCode, 1000);
    EXPECT_FALSE(client->isConnected());
    clock->advance(500ms); // the answered ping made the socket stable: first delay again
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 2u);
}

TEST_F(SignalingClientTest, ClockOffsetFromPongs)
{
    EXPECT_FALSE(client->musicServerClockOffsetMS());
    connectClient();
    clock->advance(100ms);
    const auto seq = socket().lastSeqOf("ping");
    // Sent at the virtual wall start (2024-01-01), answered 100 ms later.
    socket().push(
        envelopeJson(2, "pong", seq, R"({"server_received_at_ms":1704067200540,"server_sent_at_ms":1704067200560})"));
    handleWaitingEvents();
    // The offset is the mean of the two directions. Outward the server's clock reads 540 ms more
    // than the sending time; on the way back its 560 is 460 more than the receiving time of 100.
    // (540 + 460) / 2 = 500.
    EXPECT_EQ(client->musicServerClockOffsetMS(), 500.0);
    // A pong without a ping of ours records nothing.
    socket().push(envelopeJson(3, "pong", std::nullopt, R"({"server_now_ms":1})"));
    handleWaitingEvents();
    EXPECT_EQ(client->musicServerClockOffsetMS(), 500.0);
}

TEST_F(SignalingClientTest, ReplyReachesRequesterAfterItsEventsAreOut)
{
    connectClient();
    answerPing();
    auto events = client->feeds().eventStream();
    drainEvents(events);
    // What the requester finds at the moment it resumes, before it could take part in any later
    // step.
    struct Seen
    {
        std::size_t eventsQueued = 0;
        std::optional<std::uint64_t> correlated;
        std::uint64_t generation = 0;
    };
    Seen seen;
    // Everything the coroutine needs is passed as a parameter, so it is kept in the coroutine's
    // own frame and nothing hangs on the lambda object. The pointers refer to objects that outlive
    // the run.
    auto requester = [](SignalingClient *client, AsyncChannel<SignalingEvent> events, Seen *seen) -> QCoro::Task<void> {
        auto requesting = client->request("join", JSONValue::object({}));
        auto reply = co_await std::move(requesting);
        seen->eventsQueued = events.size();
        // Uses the reply's sequence number to ask which party state generation it produced. That
        // works only if the state was applied before the requester resumed.
        seen->correlated = client->parties().takeCorrelatedPartyStateGeneration(reply.seq);
        seen->generation = client->parties().partyStateGeneration();
    };
    auto running = requester(client.get(), events, &seen);
    handleWaitingEvents();
    const auto joinSeq = socket().lastSeqOf("join");
    // Reply and a push arrive back to back, as one read each, before the requester can run.
    socket().push(envelopeJson(7, "party_state", joinSeq, kPartyPayload));
    socket().push(envelopeJson(8,
                               "ring_state",
                               std::nullopt,
                               R"({"party_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","rings":[]})"));
    runTask(std::move(running));
    // At least one, not exactly one, because the test leaves open whether the pushed ring state is
    // already out as well.
    EXPECT_GE(seen.eventsQueued, 1u);
    EXPECT_EQ(seen.correlated, 1u);
    EXPECT_EQ(seen.generation, client->parties().partyStateGeneration());
    const auto delivered = kinds(drainEvents(events));
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(delivered.front(), SignalingEvent::Kind::PartyState);
}

TEST_F(SignalingClientTest, StalledConsumerGetsResyncRules)
{
    connectClient();
    answerPing();
    auto events = client->feeds().eventStream();
    drainEvents(events);
    // The event stream holds 64 entries, so the 65th state overflows it. The consumer must find
    // one resync request in the last place, with 63 other events before it.
    for (int i = 0; i < 65; ++i) {
        socket().push(envelopeJson(10 + i, "party_state", std::nullopt, kPartyPayload));
    }
    handleWaitingEvents();
    auto delivered = drainEvents(events);
    ASSERT_EQ(delivered.size(), 64u);
    EXPECT_EQ(delivered.back().kind(), SignalingEvent::Kind::ResyncRequired);
    EXPECT_EQ(std::count_if(delivered.begin(),
                            delivered.end(),
                            [](const SignalingEvent &e) {
                                return e.kind() == SignalingEvent::Kind::ResyncRequired;
                            }),
              1);
    EXPECT_TRUE(client->isConnected()); // lost party states never cost the socket

    // More losses while the first resync is out only mark it dirty; acknowledging then asks once more.
    for (int i = 0; i < 70; ++i) {
        socket().push(envelopeJson(100 + i, "party_state", std::nullopt, kPartyPayload));
    }
    handleWaitingEvents();
    drainEvents(events);
    // The losses above left the pending resync dirty, so this acknowledgement brings one more
    // request. The second finds no loss since then and brings none, and a surplus one has no
    // effect.
    client->feeds().acknowledgeResync();
    auto again = drainEvents(events);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again.front().kind(), SignalingEvent::Kind::ResyncRequired);
    client->feeds().acknowledgeResync();
    EXPECT_TRUE(drainEvents(events).empty());
    client->feeds().acknowledgeResync();
    EXPECT_TRUE(drainEvents(events).empty());
}

TEST_F(SignalingClientTest, DroppedRingClosesWithPolicyViolation)
{
    connectClient();
    answerPing();
    auto events = client->feeds().eventStream();
    drainEvents(events);
    const char *ring =
        R"({"party_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","session_id":null,"attempt_id":"6f9619ff-8b86-d011-b42d-00c04fc964fd","reason":"timeout"})";
    // The same overflow as with party states has a harsher result here: losing a ring event closes
    // the connection with code 1008, and the client connects again after the first backoff delay.
    for (int i = 0; i < 65; ++i) {
        socket().push(envelopeJson(10 + i, "ring_cancel", std::nullopt, ring));
    }
    handleWaitingEvents();
    EXPECT_EQ(sockets.front()->closeCode, 1008);
    EXPECT_FALSE(client->isConnected());
    auto delivered = drainEvents(events);
    EXPECT_TRUE(std::any_of(delivered.begin(), delivered.end(), [](const SignalingEvent &e) {
        return e.kind() == SignalingEvent::Kind::ResyncRequired;
    }));
    clock->advance(500ms);
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 2u);
}

TEST_F(SignalingClientTest, ResumeFromSuspendReconnectsAtOnce)
{
    connectClient();
    socket().serverClose();
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 1u);
    // The clock is not advanced anywhere in this test, so each new socket shows that the backoff
    // wait was skipped and not run out.
    client->handleSystemResume(); // during the backoff wait
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 2u);
    socket().pushHello();
    handleWaitingEvents();
    ASSERT_TRUE(client->isConnected());
    client->handleSystemResume(); // while connected: the socket is replaced without waiting
    handleWaitingEvents();
    EXPECT_EQ(sockets[1]->closeCode, 1000);
    EXPECT_EQ(sockets.size(), 3u);
}

TEST_F(SignalingClientTest, StartTwiceKeepsTheFirstRunAndRestartEndsOldFeeds)
{
    // A feed belongs to the run it was taken in: one taken before the start ends with that start,
    // and one taken during the run ends with the stop.
    auto beforeStart = client->feeds().eventStream();
    connectClient();
    EXPECT_TRUE(beforeStart.isTerminated());
    // A second start while running is ignored along with its token provider; otherwise the
    // connection would be lost for want of a token.
    client->start([] {
        return noToken();
    });
    handleWaitingEvents();
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(socket().request.rawHeader("Authorization"), "Bearer tok-123");
    auto afterStart = client->feeds().eventStream();
    runTask(client->stop());
    EXPECT_TRUE(afterStart.isTerminated());
    EXPECT_EQ(sockets.front()->closeCode, 1000);
    EXPECT_FALSE(client->connectionGeneration());
}

TEST(SignalingClientStaticTest, TransientFailures)
{
    // Takes the error by value with its concrete type, so make_exception_ptr stores that type and
    // not a base class.
    auto transient = [](auto error) {
        return SignalingClient::isTransientFailure(std::make_exception_ptr(error));
    };
    // Cancellation, lost connections and timeouts count as transient. A refusal by the server, a
    // bad reply or an unknown exception does not.
    EXPECT_TRUE(transient(CancelledError()));
    EXPECT_TRUE(transient(SignalingFailure::notConnected()));
    EXPECT_TRUE(transient(SignalingFailure::timeout()));
    EXPECT_TRUE(transient(SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost, {})));
    EXPECT_TRUE(transient(SignalingSocketError(SignalingSocketError::Code::TimedOut, {})));
    EXPECT_TRUE(transient(SignalingSocketError(SignalingSocketError::Code::Cancelled, {})));
    EXPECT_FALSE(transient(SignalingSocketError(SignalingSocketError::Code::BadServerResponse, {})));
    EXPECT_FALSE(transient(SignalingFailure::server(u"x"_s)));
    EXPECT_FALSE(transient(SignalingFailure::badReply()));
    EXPECT_FALSE(transient(std::runtime_error("other")));
}

TEST_F(SignalingClientTest, RequestWrittenBeforeAFailedHandshakeFailsAtOnce)
{
    client->start([] {
        return fixedToken();
    });
    handleWaitingEvents();
    // Started runs the request without waiting for it, so the test can check whether it has
    // finished; runTask would wait for a result and hide when it came.
    test::Started<SignalEnvelope> reply(client->request("join", JSONValue::object({})));
    handleWaitingEvents();
    ASSERT_EQ(socket().writtenKinds(), std::vector<std::string>{"join"});
    socket().push(envelopeJson(1, "pong")); // not a hello: the handshake fails and the socket closes
    handleWaitingEvents();
    EXPECT_EQ(socket().closeCode, 1002);
    // No time has passed on the clock: the request did not wait for its timeout.
    ASSERT_TRUE(reply.done());
    const auto failure = reply.errorAs<SignalingFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, SignalingFailure::notConnected());
}

TEST_F(SignalingClientTest, PongInTheSameReadAsTheCloseStillMarksTheSocketStable)
{
    connectClient();
    socket().serverClose(); // unproven: the next delay would grow
    handleWaitingEvents();
    clock->advance(500ms);
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 2u);
    socket().pushHello();
    handleWaitingEvents();
    // The answer to the ping and the server's close arrive together, before the pinger has resumed.
    const auto ping = socket().lastSeqOf("ping");
    ASSERT_TRUE(ping);
    socket().push(envelopeJson(2, "pong", ping, R"({"server_sent_at_ms":1704067200000})"));
    socket().serverClose();
    handleWaitingEvents();
    // One failure, not two: had the pong been overlooked, the count would have kept growing from
    // the first close, and the next socket would come after 1 s instead of 500 ms.
    EXPECT_EQ(client->reconnectAttempt(), 1);
    clock->advance(500ms);
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 3u);
}

TEST_F(SignalingClientTest, StartDuringAStopTakesEffectOnceTheStopHasEnded)
{
    connectClient();
    // Sign-out, then a quick sign-in while the stop is still finishing.
    auto stopping = client->stop();
    // Called while the stop is unfinished. The start is remembered, and its feed is usable at
    // once, but the second socket is expected only after the stop has ended.
    client->start([] {
        return fixedToken();
    });
    auto feed = client->feeds().eventStream();
    EXPECT_FALSE(feed.isTerminated()) << "the new run's feed, taken right after start";
    runTask(std::move(stopping));
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 2u);
    socket().pushHello();
    handleWaitingEvents();
    EXPECT_TRUE(client->isConnected());
    EXPECT_EQ(kinds(drainEvents(feed)), std::vector{SignalingEvent::Kind::Connected});

    // A stop after such a start cancels it.
    auto firstStop = client->stop();
    client->start([] {
        return fixedToken();
    });
    // The later stop withdraws the start that was still waiting. Both stops must finish, and the
    // count of two sockets shows that no third connection was opened.
    auto secondStop = client->stop();
    runTask(std::move(firstStop));
    runTask(std::move(secondStop));
    handleWaitingEvents();
    EXPECT_EQ(sockets.size(), 2u);
    EXPECT_EQ(client->state(), SignalingClient::ConnectionState::idle());
}

TEST_F(SignalingClientTest, FeaturesDestroyedBeforeTheirClientTakeTheirFeedsAndRoutesWithThem)
{
    connectClient();
    // With no features attached there are no routes at all, so the zero after the reset means that
    // the features took back each route they had added.
    EXPECT_EQ(SignalingClientTestAccess::routeCount(*client), 0u);
    auto features = std::make_unique<SignalingFeatures>(*client);
    auto chat = features->chatSignals();
    EXPECT_GT(SignalingClientTestAccess::routeCount(*client), 0u);
    features.reset();
    EXPECT_EQ(SignalingClientTestAccess::routeCount(*client), 0u);
    EXPECT_EQ(SignalingClientTestAccess::sinkGroupCount(*client), 0u);
    EXPECT_TRUE(chat.isTerminated()) << "a consumer does not wait on a feed that nobody can fill";

    // Envelopes for the routes the features had, then a stop that finishes every feed, touch nothing freed.
    for (const char *kind : {"chat_message", "chat_resync_required", "music_state", "rtc_offer"}) {
        // The payload is an empty object for each kind; with the routes gone, no handler is left
        // to read it. The stop that follows runs here, within the test, so that finishing the
        // feeds is exercised as well.
        socket().push(envelopeJson(9, kind, std::nullopt, "{}"));
    }
    handleWaitingEvents();
    runTask(client->stop());
}
