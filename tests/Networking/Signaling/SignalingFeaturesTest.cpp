/*
 * Drives a SignalingClient and its SignalingFeatures over an in-memory socket and a virtual clock,
 * then checks what reaches the feed channels and which frames are written. connectClient() has to
 * run before anything is pushed, because there is no socket until the client has been started.
 * Tests push server frames built by the JSON helpers and answer a request by passing the seq of
 * the frame the client wrote for it. Effects show only once the event loop has run, hence the many
 * handleWaitingEvents() calls; timeouts and reconnects wait for the clock to be advanced.
 */
#include "Async/Cancellation.h"
#include "Async/VirtualClock.h"
#include "CoreModels/Uuid.h"
#include "FakeSignalingSocket.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

using namespace hv;
using namespace hv::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The feeds, the join epochs and the send order of the feature side, against a socket the test drives: what the
// client writes is the wire.

namespace {

// kUser serves as party creator, chat sender and track member, and kRound also as the command ID
// in musicCommandJson(), so a change to either touches several payloads.
const QUuid kPartyA = QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
const QUuid kPartyB = QUuid(u"0e6a1c5e-5d4a-4a84-9c33-1d1e3f1a2b3c"_s);
const QUuid kSession = QUuid(u"a1b2c3d4-0000-4000-8000-000000000001"_s);
const QUuid kUser = QUuid(u"a1b2c3d4-0000-4000-8000-000000000002"_s);
const QUuid kRound = QUuid(u"a1b2c3d4-0000-4000-8000-000000000003"_s);

std::string lower(const QUuid &uuid)
{
    return uuidLowerText(uuid).toStdString();
}

// `payload` is spliced in as finished JSON, without escaping. An unset `re` or an empty payload
// leaves the field out instead of writing null: seq 2 and kind "pong" alone give
// {"v":3,"seq":2,"kind":"pong"}.
QByteArray
envelope(std::uint64_t seq, std::string_view kind, std::optional<std::uint64_t> re, const std::string &payload)
{
    std::string text = "{\"v\":3,\"seq\":" + std::to_string(seq) + ",\"kind\":\"" + std::string(kind) + "\"";
    if (re) {
        text += ",\"re\":" + std::to_string(*re);
    }
    if (!payload.empty()) {
        text += ",\"payload\":" + payload;
    }
    return QByteArray::fromStdString(text + "}");
}

std::string partyJson(const QUuid &party)
{
    return R"({"party":{"id":")" + lower(party) + R"(","name":"Friday","creator_user_id":")" + lower(kUser)
           + R"(","members":[],"live_session":null,"created_at":"2024-01-01T00:00:00Z",)"
           + R"("last_activity_at":"2024-01-01T00:00:00Z"}})";
}

std::string chatMessageJson(int n)
{
    // 24 characters of prefix, 12 zero-padded digits and the terminator make 37. For n = 7 the ID
    // ends in 000000000007 and the body is m7, so a test can tell from the body which message it
    // holds.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return std::string(R"({"message":{"id":")") + id + R"(","kind":"text","body":"m)" + std::to_string(n)
           + R"(","revision":)" + std::to_string(n) + R"(,"party_id":")" + lower(kPartyA) + R"(","session_id":")"
           + lower(kSession) + R"(","sender_user_id":")" + lower(kUser)
           + R"(","sender_display_name":"Bo","created_at":"2024-01-01T00:00:00Z"}})";
}

std::string musicStateJson(const QUuid &party, int revision)
{
    return R"({"party_id":")" + lower(party) + R"(","activity":null,"revision":)" + std::to_string(revision) + "}";
}

std::string musicCommandJson(const QUuid &party)
{
    return R"({"party_id":")" + lower(party) + R"(","session_id":")" + lower(kSession) + R"(","command_id":")"
           + lower(kRound) + R"(","action":"pause","issued_by_user_id":")" + lower(kUser) + R"("})";
}

// Takes only what is buffered now. The size is checked first because next() on an empty, open
// channel would wait for a value. The const reference lets a channel just returned by a call be
// drained in one expression.
template <typename T> std::vector<T> drain(const AsyncChannel<T> &channel)
{
    std::vector<T> out;
    while (channel.size() > 0) {
        out.push_back(*runTask(channel.next()));
    }
    return out;
}

// False both when the task succeeds and when it fails with another SignalingFailure. An exception
// of a different type is not caught and reaches the test.
template <typename T> bool throwsBadReply(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const SignalingFailure &failure) {
        return failure == SignalingFailure::badReply();
    }
    return false;
}

} // namespace

class SignalingFeaturesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SignalingClient::Environment environment;
        // Each connection attempt adds a socket, so lost ones stay in the vector for later checks
        // and the last is the current one. The lambda uses `this`, so the client must not outlive
        // the fixture.
        environment.socketFactory = [this](const QNetworkRequest &request) {
            auto socket = std::make_shared<FakeSignalingSocket>(request);
            sockets.push_back(socket);
            return socket;
        };
        environment.clock = clock;
        environment.random = [] {
            return 0.5;
        };
        environment.instrumentation = [](QNetworkRequest &, const QString &) {
            return std::unique_ptr<ClientSpan>();
        };
        environment.watchSystemSleep = false;
        client = std::make_unique<SignalingClient>(
            AppConfig(QUrl(u"http://127.0.0.1:8000"_s), QUrl(u"http://127.0.0.1:8000/i/"_s), QString(), QUrl()),
            environment);
        features = new SignalingFeatures(*client);
    }
    void TearDown() override { runTask(client->stop()); }

    // After a reconnect this gives the new socket, no longer the one before. It needs at least one
    // connection attempt, as back() of an empty vector is undefined.
    FakeSignalingSocket &socket() { return *sockets.back(); }

    //! Started and connected, the heartbeat's first ping answered, so only the test's frames follow.
    void connectClient()
    {
        features->start([] {
            return fixedToken();
        });
        handleWaitingEvents();
        ASSERT_FALSE(sockets.empty());
        socket().pushHello();
        handleWaitingEvents();
        ASSERT_TRUE(features->isConnected());
        // Without this pong the heartbeat would give up on the connection once a test advances the
        // clock by ten seconds. The ping remains the first written frame, which is why tests read
        // on with writtenAfter(1).
        push("pong", socket().lastSeqOf("ping"), R"({"server_sent_at_ms":1704067200000})");
    }
    // The counter goes up before use, so the first pushed frame has seq 2, after the hello. With
    // `re` set the frame is a reply to the client's frame of that seq; an empty optional makes it
    // a plain push. The event loop has run by the time this returns.
    void push(std::string_view kind, std::optional<std::uint64_t> re = {}, const std::string &payload = {})
    {
        socket().push(envelope(++serverSeq, kind, re, payload));
        handleWaitingEvents();
    }
    // Looks at the current socket only, so after a reconnect the count starts again from zero.
    std::size_t countWritten(const std::string &kind) const
    {
        auto kinds = sockets.back()->writtenKinds();
        return std::size_t(std::count(kinds.begin(), kinds.end(), kind));
    }
    //! Kinds written after the first `skip` frames.
    std::vector<std::string> writtenAfter(std::size_t skip) const
    {
        auto kinds = sockets.back()->writtenKinds();
        return std::vector<std::string>(kinds.begin() + std::ptrdiff_t(skip), kinds.end());
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::vector<std::shared_ptr<FakeSignalingSocket>> sockets;
    std::unique_ptr<SignalingClient> client;
    SignalingFeatures *features = nullptr; // a child of the client
    std::uint64_t serverSeq = 1;
    const PartyID partyA{kPartyA};
    const PartyID partyB{kPartyB};
};

// ---- feeds: what is held while nobody listens, and what a new consumer gets ----

TEST_F(SignalingFeaturesTest, ChatHoldsNewest64AndReplaysThemInOrderToTheFirstConsumer)
{
    connectClient();
    // These arrive with no consumer and are held. The first chatSignals() call takes the whole
    // backlog, which is why the second finds nothing.
    for (int n = 1; n <= 3; ++n) {
        push("chat_message", {}, chatMessageJson(n));
    }
    auto first = features->chatSignals();
    auto replayed = drain(first);
    ASSERT_EQ(replayed.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(std::get<ChatMessageDTO>(replayed[std::size_t(n)].value).body, u"m%1"_s.arg(n + 1));
    }
    auto second = features->chatSignals();
    EXPECT_TRUE(drain(second).empty()); // a second consumer gets none of it

    // With no consumer: 65 arrive, the oldest falls out.
    first.cancel();
    second.cancel();
    // The feed has to notice that both channels are gone before the pushes below, or it would not
    // start holding messages again.
    handleWaitingEvents();
    for (int n = 1; n <= 65; ++n) {
        push("chat_message", {}, chatMessageJson(n));
    }
    // 65 arrivals for 64 places: m1 is gone, m2 to m65 remain. Messages 2 and 3 were already
    // delivered above under the same IDs and are held again, so the hold does not filter repeats.
    EXPECT_EQ(features->pendingChatSignalCount(), 64u);
    auto later = drain(features->chatSignals());
    ASSERT_EQ(later.size(), 64u);
    EXPECT_EQ(std::get<ChatMessageDTO>(later.front().value).body, u"m2"_s);
    EXPECT_EQ(std::get<ChatMessageDTO>(later.back().value).body, u"m65"_s);
}

TEST_F(SignalingFeaturesTest, ChatConsumerThatFallsBehindIsToldToResync)
{
    connectClient();
    auto chat = features->chatSignals();
    // A channel is open this time, so the overflow is in the consumer's own buffer, not in the
    // hold for absent ones: 66 messages meet 64 places.
    for (int n = 1; n <= 66; ++n) {
        push("chat_message", {}, chatMessageJson(n));
    }
    auto seen = drain(chat);
    ASSERT_EQ(seen.size(), 64u);
    // The loss is marked; a consumer that never read finds only markers, and reloads the history.
    EXPECT_EQ(seen.back().kind(), ChatSignal::Kind::ResyncRequired);
    // A cut connection tells live chat consumers to resync; "chat_resync_required" does too.
    push("chat_resync_required", {}, R"({"party_id":"x"})");
    // The party_id pushed above is not a UUID, so the marker must not depend on decoding it.
    EXPECT_EQ(drain(chat), std::vector{ChatSignal::resyncRequired()});
}

TEST_F(SignalingFeaturesTest, GamesKeepOnlyTheLatestStateForTheNextConsumer)
{
    connectClient();
    const std::string game = R"({"party_id":")" + lower(kPartyA) + R"(","game":null})";
    const std::string otherGame = R"({"party_id":")" + lower(kPartyB) + R"("})";
    // One place serves all parties, so the state of party B pushes out that of party A. A consumer
    // uses up the held state, and the next one gets nothing.
    push("game_state", {}, game);
    push("game_state", {}, otherGame);
    push("arcade_state", {}, game);
    push("arcade_state", {}, otherGame);
    push("game_state", {}, R"({"party_id":"not a uuid"})"); // undecodable: dropped, the held one stays
    EXPECT_EQ(drain(features->gameSignals()), (std::vector{GameSignal{partyB, std::nullopt}}));
    EXPECT_EQ(drain(features->arcadeSignals()), (std::vector{ArcadeSignal{partyB, std::nullopt}}));
    EXPECT_TRUE(drain(features->gameSignals()).empty());
}

TEST_F(SignalingFeaturesTest, DrawingHoldsTheNewest128)
{
    connectClient();
    // 130 turns for 128 places: 1 and 2 fall out, so the oldest one left is turn 3.
    for (int turn = 1; turn <= 130; ++turn) {
        push("drawing_stroke",
             {},
             R"({"party_id":")" + lower(kPartyA) + R"(","round_id":")" + lower(kRound) + R"(","turn":)"
                 + std::to_string(turn) + R"(,"ops":[{"t":"u"}]})");
    }
    EXPECT_EQ(features->pendingDrawingSignalCount(), 128u);
    auto signals = drain(features->drawingSignals());
    ASSERT_EQ(signals.size(), 128u);
    EXPECT_EQ(std::get<DrawingStrokesPayload>(signals.front().value).turn, 3);
    EXPECT_EQ(std::get<DrawingStrokesPayload>(signals.back().value).turn, 130);
    EXPECT_EQ(std::get<DrawingStrokesPayload>(signals.back().value).ops.front().t, u"u"_s);
    EXPECT_TRUE(drain(features->drawingSignals()).empty());
}

TEST_F(SignalingFeaturesTest, MusicReplaysTheLatestStatePerPartyAndLosesCommands)
{
    connectClient();
    // The latest state goes by arrival, not by revision: 5 and then 3 leaves 3. Unlike the game
    // state it is kept per party and not used up by a consumer, while a command nobody hears is
    // lost.
    push("music_state", {}, musicStateJson(kPartyA, 5));
    push("music_state", {}, musicStateJson(kPartyA, 3)); // an older revision still replaces it
    push("music_command", {}, musicCommandJson(kPartyA));
    auto a = features->musicSignals(partyA);
    auto b = features->musicSignals(partyB);
    auto seenA = drain(a);
    ASSERT_EQ(seenA.size(), 1u);
    EXPECT_EQ(std::get<MusicStatePayload>(seenA[0].value).revision, 3u);
    EXPECT_TRUE(drain(b).empty());
    // The state stays for every later subscriber of the party.
    EXPECT_EQ(drain(features->musicSignals(partyA)).size(), 1u);

    push("music_command", {}, musicCommandJson(kPartyA));
    auto live = drain(a);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].kind(), MusicSignal::Kind::Command);
    EXPECT_TRUE(drain(b).empty());

    // The stop forgets the held states and ends open channels; next() on an ended, empty channel
    // gives an empty optional instead of waiting.
    runTask(features->stop());
    EXPECT_FALSE(features->hasLatestMusicState(partyA));
    EXPECT_FALSE(runTask(a.next()).has_value()); // ended by the stop
}

TEST_F(SignalingFeaturesTest, ServerOffersKeepTheNewestAndAreNeverReplayed)
{
    connectClient();
    auto offer = [](int generation) {
        return R"({"party_id":")" + lower(kPartyA) + R"(","sdp":"v=0","transport_generation":1,"offer_generation":)"
               + std::to_string(generation) + R"(,"remote_tracks":[{"mid":"0","member_id":")" + lower(kUser)
               + R"(","kind":null}]})";
    };
    push("rtc_offer", {}, offer(1)); // nobody listens: lost
    auto offers = features->rtcOffers();
    // The channel keeps one offer, so 3 replaces 2. Had the reply or the undecodable offer got
    // through, it would have replaced 3 in turn, so finding 3 shows that both were kept out.
    push("rtc_offer", {}, offer(2));
    push("rtc_offer", {}, offer(3));
    push("rtc_offer", 99, offer(4)); // answers a request (here none): never an offer of the server
    push("rtc_offer",
         {},
         R"({"party_id":")" + lower(kPartyA) + R"(","sdp":"x","remote_tracks":[{"mid":"0","member_id":")" + lower(kUser)
             + R"(","kind":"Camera"}]})"); // a bad track kind drops the whole offer
    auto seen = drain(offers);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].offerGeneration, 3u);
    EXPECT_FALSE(seen[0].remoteTracks->front().kind.has_value());
}

// ---- join epochs, on the wire ----

TEST_F(SignalingFeaturesTest, CancelledJoinSendsExactlyOneAbandon)
{
    connectClient();
    std::stop_source caller;
    auto join = features->joinParty(partyA, caller.get_token());
    // The join has to be on the wire before the stop request: the abandon is there to take back a
    // join the server may already have acted on.
    handleWaitingEvents();
    caller.request_stop();
    EXPECT_THROW(runTask(std::move(join)), CancelledError);
    handleWaitingEvents();
    EXPECT_EQ(writtenAfter(1), (std::vector<std::string>{"join", "abandon"}));
    const auto written = SignalEnvelope::decode(socket().written().back().toStdString());
    EXPECT_EQ(written->payload, JSONValue::object({{"party_id", JSONValue::string(lower(kPartyA))}}));
    // Its reply (whatever it is) is not examined and nothing more is sent.
    push("error", socket().lastSeqOf("abandon"), R"({"message":"no"})");
    // 11 s is past the ten-second request timeout, so neither the error reply nor a timeout may
    // bring a second abandon.
    clock->advance(11s);
    handleWaitingEvents();
    EXPECT_EQ(countWritten("abandon"), 1u);
}

// Both joins end without an answer, but only the first still has the socket it was sent on, and an
// abandon goes out on that socket or not at all.
TEST_F(SignalingFeaturesTest, TimedOutJoinAbandonsButALostSocketDoesNot)
{
    connectClient();
    auto timedOut = features->joinParty(partyA);
    handleWaitingEvents();
    clock->advance(10s);
    handleWaitingEvents();
    try {
        runTask(std::move(timedOut));
        ADD_FAILURE() << "the join should time out";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::timeout());
    }
    handleWaitingEvents();
    EXPECT_EQ(writtenAfter(1), (std::vector<std::string>{"join", "abandon"}));

    // The socket goes while the join waits: the join fails as not connected, and its abandon has no socket of
    // its own to go out on, neither the lost one nor the next.
    auto lost = features->joinParty(partyB);
    handleWaitingEvents();
    socket().serverClose();
    handleWaitingEvents();
    try {
        runTask(std::move(lost));
        ADD_FAILURE() << "the join should fail";
    } catch (const SignalingFailure &failure) {
        EXPECT_EQ(failure, SignalingFailure::notConnected());
    }
    // Kept here because socket() gives the new one after the reconnect.
    const auto firstSocket = sockets.front();
    clock->advance(1s);
    handleWaitingEvents();
    ASSERT_EQ(sockets.size(), 2u);
    socket().pushHello();
    handleWaitingEvents();
    const auto firstKinds = firstSocket->writtenKinds();
    // This one abandon belongs to the timed-out join of party A; none for party B appears on
    // either socket.
    EXPECT_EQ(std::count(firstKinds.begin(), firstKinds.end(), "abandon"), 1);
    EXPECT_EQ(countWritten("abandon"), 0u);
}

TEST_F(SignalingFeaturesTest, ConnectionEdgesTellLiveChatConsumersToResync)
{
    connectClient();
    socket().serverClose(); // nobody listens to chat: nothing is held for later
    handleWaitingEvents();
    EXPECT_EQ(features->pendingChatSignalCount(), 0u);
    // The consumer subscribes while the connection is down, so its single marker comes from the
    // reconnect and not from the loss before it.
    auto chat = features->chatSignals();
    clock->advance(1s);
    handleWaitingEvents();
    socket().pushHello();
    handleWaitingEvents();
    ASSERT_TRUE(features->isConnected());
    EXPECT_EQ(drain(chat), std::vector{ChatSignal::resyncRequired()});
}

TEST_F(SignalingFeaturesTest, JoinOfABoundPartySendsNoAbandon)
{
    connectClient();
    auto first = features->joinPartyVersioned(partyA);
    handleWaitingEvents();
    // This reply binds the party. Cancelling a further join of it must not send an abandon, which
    // would also give up what the first join gained.
    push("party_state", socket().lastSeqOf("join"), partyJson(kPartyA));
    const auto result = runTask(std::move(first));
    EXPECT_EQ(result.stateGeneration, features->partyStateGeneration());

    std::stop_source caller;
    auto again = features->joinParty(partyA, caller.get_token());
    handleWaitingEvents();
    caller.request_stop();
    EXPECT_THROW(runTask(std::move(again)), CancelledError);
    handleWaitingEvents();
    EXPECT_EQ(countWritten("abandon"), 0u);
    // A refused join sends none either, bound or not.
    auto refused = features->joinParty(partyB);
    handleWaitingEvents();
    push("error", socket().lastSeqOf("join"), R"({"message":"party is full"})");
    EXPECT_THROW(runTask(std::move(refused)), SignalingFailure);
    handleWaitingEvents();
    EXPECT_EQ(countWritten("abandon"), 0u);
}

TEST_F(SignalingFeaturesTest, NewerJoinKeepsAStaleAbandonOffTheWire)
{
    connectClient();
    std::stop_source caller;
    auto stale = features->joinParty(partyA, caller.get_token());
    handleWaitingEvents();
    // The writer is busy with another frame while the stale abandon and the newer join queue behind it.
    socket().holdWrites();
    // A different party and request kind, so this frame occupies the writer without touching the
    // join state of party A.
    auto busy = features->ringMember(partyB, SessionID(kSession), UserID(kUser));
    handleWaitingEvents();
    caller.request_stop();
    EXPECT_THROW(runTask(std::move(stale)), CancelledError);
    auto newer = features->joinParty(partyA);
    handleWaitingEvents();
    // The ring, a stale abandon and the newer join would make three frames at most. Four releases
    // leave room for the abandon to show up if it had not been dropped.
    for (int i = 0; i < 4; ++i) {
        socket().release();
        handleWaitingEvents();
    }
    EXPECT_EQ(writtenAfter(1), (std::vector<std::string>{"join", "ring_member", "join"}));
    push("party_state", socket().lastSeqOf("join"), partyJson(kPartyA));
    runTask(std::move(newer));
    // Replies are matched by `re`, so the ring request can be answered after the newer join
    // although it was written first.
    push("ring_state", socket().lastSeqOf("ring_member"), R"({"party_id":")" + lower(kPartyB) + R"(","rings":[]})");
    runTask(std::move(busy));
    // The superseded abandon did not unbind the newer join: cancelling another join of the party sends nothing.
    std::stop_source third;
    auto bound = features->joinParty(partyA, third.get_token());
    handleWaitingEvents();
    third.request_stop();
    EXPECT_THROW(runTask(std::move(bound)), CancelledError);
    handleWaitingEvents();
    EXPECT_EQ(countWritten("abandon"), 0u);
}

TEST_F(SignalingFeaturesTest, ExplicitAbandonOutlivesItsCaller)
{
    connectClient();
    std::stop_source caller;
    auto abandon = features->abandonParty(partyA, caller.get_token());
    handleWaitingEvents();
    // The frame is already written, so the stop changes nothing: instead of throwing
    // CancelledError as a cancelled join does, the task waits on and returns the party from the
    // reply.
    caller.request_stop();
    handleWaitingEvents();
    ASSERT_EQ(writtenAfter(1), std::vector<std::string>{"abandon"});
    push("party_state", socket().lastSeqOf("abandon"), partyJson(kPartyA));
    EXPECT_EQ(runTask(std::move(abandon)).id.rawValue(), kPartyA);
}

// Two abandons of party A come up behind the held frame, one left by the cancelled join and one
// asked for outright. They look alike on the wire, so the test checks that a single one is written
// and that its reply reaches the explicit caller.
TEST_F(SignalingFeaturesTest, ExplicitAbandonSupersedesAWaitingStaleAbandon)
{
    connectClient();
    std::stop_source caller;
    auto stale = features->joinParty(partyA, caller.get_token());
    handleWaitingEvents();
    socket().holdWrites();
    auto busy = features->ringMember(partyB, SessionID(kSession), UserID(kUser));
    handleWaitingEvents();
    caller.request_stop();
    EXPECT_THROW(runTask(std::move(stale)), CancelledError);
    auto abandon = features->abandonParty(partyA);
    handleWaitingEvents();
    for (int i = 0; i < 4; ++i) {
        socket().release();
        handleWaitingEvents();
    }
    EXPECT_EQ(writtenAfter(1), (std::vector<std::string>{"join", "ring_member", "abandon"}));
    push("party_state", socket().lastSeqOf("abandon"), partyJson(kPartyA));
    EXPECT_EQ(runTask(std::move(abandon)).id.rawValue(), kPartyA);
}

// ---- strokes share the send order of requests ----

TEST_F(SignalingFeaturesTest, StrokesAndRequestsLeaveInCallOrderWithConsecutiveSeqs)
{
    // Dropped, not queued: a copy sent after the ping would shift the seqs checked below.
    features->sendDrawingStrokes(partyA, kRound, 1, {DrawingStrokeOp{u"u"_s, {}, {}, {}, {}}}); // not connected
    connectClient();
    const auto before = socket().written().size();
    const auto seqBefore = *socket().lastSeqOf("ping");
    features->sendDrawingStrokes(partyA, kRound, 2, {}); // no ops: nothing
    // Negative numbers go out as 0: turn -4 and c -1 both become 0, and the points 5, -6 become 5,
    // 0, while id 7 and w 2 pass unchanged.
    features->sendDrawingStrokes(partyA, kRound, -4, {DrawingStrokeOp{u"s"_s, 7, -1, 2, QList<qint64>{5, -6}}});
    // Made between two strokes, with all three calls before the event loop runs. If strokes had a
    // queue of their own, the kinds or seqs below could come out in another order.
    auto request = features->startDrawing(partyA);
    features->sendDrawingStrokes(partyA, kRound, 4, {DrawingStrokeOp{u"x"_s, {}, {}, {}, {}}});
    handleWaitingEvents();
    EXPECT_EQ(writtenAfter(before), (std::vector<std::string>{"drawing_stroke", "drawing_start", "drawing_stroke"}));
    std::vector<std::uint64_t> seqs;
    for (std::size_t i = before; i < socket().written().size(); ++i) {
        seqs.push_back(SignalEnvelope::decode(socket().written()[i].toStdString())->seq);
    }
    // With a ping of seq 1 the frames must have 2, 3 and 4, so the call without ops used up no
    // number.
    EXPECT_EQ(seqs, (std::vector<std::uint64_t>{seqBefore + 1, seqBefore + 2, seqBefore + 3}));
    const auto stroke = SignalEnvelope::decode(socket().written()[before].toStdString());
    EXPECT_EQ(
        stroke->payload,
        JSONValue::object(
            {{"party_id", JSONValue::string(lower(kPartyA))},
             {"round_id", JSONValue::string(lower(kRound))},
             {"turn", JSONValue::unsignedInteger(0)},
             {"ops",
              JSONValue::array({JSONValue::object(
                  {{"t", JSONValue::string("s")},
                   {"id", JSONValue::unsignedInteger(7)},
                   {"c", JSONValue::unsignedInteger(0)},
                   {"w", JSONValue::unsignedInteger(2)},
                   {"p", JSONValue::array({JSONValue::unsignedInteger(5), JSONValue::unsignedInteger(0)})}})})}}));
    const auto clear = SignalEnvelope::decode(socket().written().back().toStdString());
    // Fields of the op that were left unset are omitted from the JSON, not sent as null or 0.
    EXPECT_EQ(*clear->payload->find("ops"), JSONValue::array({JSONValue::object({{"t", JSONValue::string("x")}})}));
    push("drawing_state", socket().lastSeqOf("drawing_start"), R"({"party_id":")" + lower(kPartyA) + R"("})");
    EXPECT_FALSE(runTask(std::move(request)).has_value());
}

// ---- replies reach the requester and the feed ----

TEST_F(SignalingFeaturesTest, RepliesAlsoReachTheFeeds)
{
    connectClient();
    auto games = features->gameSignals();
    auto music = features->musicSignals(partyA);
    auto start = features->startGame(partyA);
    auto sync = features->endMusicActivity(partyA, SessionID(kSession));
    handleWaitingEvents();
    // A game reply both finishes its request and reaches the feed, whereas an rtc_offer that
    // carries `re` is kept from the offer feed.
    push("game_state", socket().lastSeqOf("game_start"), R"({"party_id":")" + lower(kPartyA) + R"("})");
    push("music_state", socket().lastSeqOf("music_end"), musicStateJson(kPartyA, 9));
    EXPECT_FALSE(runTask(std::move(start)).has_value());
    EXPECT_FALSE(runTask(std::move(sync)).has_value());
    EXPECT_EQ(drain(games).size(), 1u);
    // A music reply reaches the party's feed twice: routed on arrival, delivered again by the request.
    EXPECT_EQ(drain(music).size(), 2u);
    // A wrong party is a bad reply, and still a feed signal like any pushed state.
    auto wrong = features->startArcade(partyA, ArcadeGameDTO::Kind::Quip);
    handleWaitingEvents();
    // Subscribed before the reply is pushed, so the signal is seen live. The request was for party
    // A and the reply names party B: the request fails, while the feed still reports B.
    auto arcade = features->arcadeSignals();
    push("arcade_state", socket().lastSeqOf("arcade_start"), R"({"party_id":")" + lower(kPartyB) + R"("})");
    EXPECT_TRUE(throwsBadReply(std::move(wrong)));
    EXPECT_EQ(drain(arcade), (std::vector{ArcadeSignal{partyB, std::nullopt}}));
}
