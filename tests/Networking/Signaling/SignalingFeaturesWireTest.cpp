/*
 * Drives the signaling features over a real connection to a devserver and judges them from both
 * ends: the frames the server logged and the result or failure the client produced. The fixture
 * starts a server, makes three users and two live parties, and connects one client as Bob. Tests
 * then steer the server through its `/_test/` endpoints, by scripting a reply, injecting a fault
 * or stepping a game, and have to do so before the call it is meant for. State on the server
 * carries over within a test, so later calls often rely on an earlier join.
 */
#include "Async/Cancellation.h"
#include "CoreModels/Uuid.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace hv;
using namespace hv::test;
using namespace Qt::StringLiterals;

// Every feature request against the devserver: the payload as the server logged it (keys and id spelling), the
// reply kind it needs, and every reply check turning a wrong reply into a bad reply.

namespace {

// Drops the result of a task so that calls with different result types fit the one `Task<void>`
// signature of the tables below. An exception from the inner task still comes out of the
// `co_await`, which the failure checks depend on. The task is taken by value, so the coroutine
// frame keeps it alive until it ends.
template <typename T> QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Text that does not parse as a JSON object gives an empty object and no error, so a payload
// literal has to be well formed for the server to receive what the test spells out.
QJsonObject parse(const std::string &text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Both patterns are anchored and allow one letter case, so an id in mixed case or in braces
// matches neither of them.
const QRegularExpression kLowerUuid(u"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"_s);
const QRegularExpression kUpperUuid(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);

// The token is a by-value parameter, so the coroutine frame holds its own copy and does not depend
// on the caller's string or on the lambda that made the call.
QCoro::Task<std::optional<QString>> tokenOf(QString token)
{
    co_return token;
}

} // namespace

// Gives each test its own server, users and parties, with Bob as the client under test. Alice
// creates both parties; Bob is rung in both, and Carol belongs to the second one. `control` is the
// base of the helpers that change server state, while `lastSent` and `ringFor` read back what the
// server holds.
class SignalingFeaturesWireTest : public ::testing::Test
{
protected:
    // The order follows the data: Alice's id is needed for the friend lists of the others, the
    // parties need the user ids, and `ringFor` needs both `bob` and the finished parties.
    void SetUp() override
    {
        // Skipping returns from here with `client` still null. TearDown runs all the same, which
        // is why it tests the pointer.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        const auto alice = user(u"Alice"_s, {});
        bob = user(u"Bob"_s, {alice.first});
        const auto carol = user(u"Carol"_s, {alice.first});
        carolID = carol.first;
        party1 = liveParty(alice.first, {bob.first});
        party2 = liveParty(alice.first, {bob.first, carol.first});
        ring1 = ringFor(party1);
        ring2 = ringFor(party2);

        SignalingClient::Environment environment;
        // Hands back a null span, so requests run without instrumentation.
        environment.instrumentation = [](QNetworkRequest &, const QString &) {
            return std::unique_ptr<ClientSpan>();
        };
        environment.watchSystemSleep = false;
        client = std::make_unique<SignalingClient>(AppConfig(server.baseUrl(), server.url(u"/i/"_s), QString(), QUrl()),
                                                   environment);
        features = new SignalingFeatures(*client);
        // The lambda captures this local copy and not the fixture, so the token provider stays
        // valid whatever happens to `bob`.
        const QString token = bob.second;
        features->start([token] {
            return tokenOf(token);
        });
        // `start` does not wait for the connection, and the tests send requests at once, so setup
        // ends when the client reports that it is connected.
        ASSERT_TRUE(runUntil([&] {
            return features->isConnected();
        }));
    }
    void TearDown() override
    {
        // `stop` is a coroutine and has to run to its end here, while the server member still
        // exists.
        if (client) {
            runTask(client->stop());
        }
    }

    // Sends one request to the server's test endpoints and returns the JSON object of the reply.
    // An empty `body` goes out as no bytes at all, not as `{}`. The status check is not fatal:
    // after a failed call the test goes on, and lookups in the returned object may give empty
    // values.
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        auto reply = server.request(method, path, body.isEmpty() ? QByteArray() : compact(body));
        EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
        return reply.json().object();
    }
    //! The server holds back its reply to each request of `kind` by `ms`.
    void delayRequests(const QString &kind, int ms)
    {
        control("POST",
                u"/_test/faults"_s,
                {{u"faults"_s,
                  QJsonArray{QJsonObject{{u"scope"_s, u"ws_request"_s},
                                         {u"kind"_s, kind},
                                         {u"action"_s, u"delay"_s},
                                         {u"delay_ms"_s, ms}}}}});
    }
    // Returns the user's id as text and then the token. The id text is compared with the server's
    // own JSON in `ringFor`, so its spelling matters.
    std::pair<QString, QString> user(const QString &name, const QStringList &friends)
    {
        const test::Member member = test::addMember(server, {name, {}, friends});
        return {member.id().description(), member.token};
    }
    // Returns the party id exactly as the server spelled it; `ringFor` and the cancelled join test
    // compare it as plain text.
    QString liveParty(const QString &creator, const QStringList &members)
    {
        return control("POST",
                       u"/_test/parties"_s,
                       {{u"creator_user_id"_s, creator},
                        {u"member_user_ids"_s, QJsonArray::fromStringList(members)},
                        {u"live"_s, true}})[u"id"_s]
            .toString();
    }
    //! Bob's ringing attempt in the party, from the server's state.
    RingEventDTO ringFor(const QString &party)
    {
        // The state lists one entry per party, with the party object and its rings side by side.
        // The session id comes from the party's `live_session`, and the attempt id from the ring
        // whose `user_id` is Bob's. With no such ring the attempt id stays null, which the check
        // at the end reports.
        const auto state = server.request("GET", u"/_test/state"_s).json().object();
        RingEventDTO ring;
        for (const auto &p : state[u"parties"_s].toArray()) {
            const auto partyObject = p.toObject()[u"party"_s].toObject();
            if (partyObject[u"id"_s].toString() != party) {
                continue;
            }
            ring.partyID = PartyID(QUuid(party));
            ring.sessionID = SessionID(QUuid(partyObject[u"live_session"_s][u"id"_s].toString()));
            for (const auto &r : p.toObject()[u"rings"_s].toArray()) {
                if (r.toObject()[u"user_id"_s].toString() == bob.first) {
                    ring.attemptID = QUuid(r.toObject()[u"attempt_id"_s].toString());
                }
            }
        }
        EXPECT_FALSE(ring.attemptID.isNull());
        return ring;
    }
    // Sets the reply to a request of `kind`. Keys named in `echo` are taken from the request into
    // the reply: payload `{}` with echo `party_id` and `transport_generation` answers a request
    // for generation 7 with that same party and 7. Callers post a script anew before each call
    // that needs one.
    void
    script(const std::string &kind, const std::string &replyKind, const std::string &payload, const QStringList &echo)
    {
        control("POST",
                u"/_test/ws/replies"_s,
                {{u"replies"_s,
                  QJsonArray{QJsonObject{{u"kind"_s, QString::fromStdString(kind)},
                                         {u"reply_kind"_s, QString::fromStdString(replyKind)},
                                         {u"payload"_s, parse(payload)},
                                         {u"echo"_s, QJsonArray::fromStringList(echo)}}}}});
    }
    //! The next request of `kind` is answered with this envelope instead of being handled.
    void answerNext(const std::string &kind, const std::string &replyKind, const std::optional<std::string> &payload)
    {
        // Leaves the `payload` key out altogether when there is none, which is a different case
        // from an empty object `{}`. Nothing is echoed here, so the payload has to name the party
        // itself.
        QJsonObject envelope{{u"kind"_s, QString::fromStdString(replyKind)}};
        if (payload) {
            envelope[u"payload"_s] = parse(*payload);
        }
        control("POST",
                u"/_test/faults"_s,
                {{u"faults"_s,
                  QJsonArray{QJsonObject{{u"scope"_s, u"ws_request"_s},
                                         {u"kind"_s, QString::fromStdString(kind)},
                                         {u"action"_s, u"envelope"_s},
                                         {u"envelope"_s, envelope}}}}});
    }
    //! The payload of the last frame of `kind` that the server received.
    QJsonObject lastSent(const std::string &kind)
    {
        // Asks for incoming frames of one kind and takes the last in the list. An empty object
        // stands for "no such frame" as well as for an empty payload, so using `isEmpty` as proof
        // that nothing was sent works for kinds whose payload has at least one key.
        const auto frames =
            server.request("GET", u"/_test/frames?dir=in&kind="_s + QString::fromStdString(kind)).json().object();
        const auto list = frames[u"frames"_s].toArray();
        if (list.isEmpty()) {
            return {};
        }
        return list.last().toObject()[u"json"_s][u"payload"_s].toObject();
    }

    std::string p1() const { return party1.toStdString(); }
    std::string p2() const { return party2.toStdString(); }

    // Declared before `client`, so it is destroyed after it: members go in reverse order.
    DevServer server;
    // The user id, then the session token.
    std::pair<QString, QString> bob;
    QString carolID, party1, party2;
    // Bob's ring in `party1` and in `party2`; having two lets a test decline one and still answer
    // the other.
    RingEventDTO ring1, ring2;
    std::unique_ptr<SignalingClient> client;
    SignalingFeatures *features = nullptr;
};

namespace {

// One wrong reply: the label shown in the trace, the reply kind of the envelope, and its payload
// as JSON text.
struct BadReply
{
    const char *what;
    std::string kind;
    std::optional<std::string> payload; // none: no payload at all
};

// One request kind with its good reply, the expected shape of its payload, and the replies that
// must be refused. The lambdas in `call` capture the test's locals by reference, so the rows must
// not outlive the test body.
struct Row
{
    // Serves three uses: the request that a script or fault applies to, the filter for the logged
    // frame, and the trace label. Two rows may share it, as the two `join` rows do.
    std::string kind;
    // Called once for the good reply and once more for each bad one, so it has to build a fresh
    // task every time.
    std::function<QCoro::Task<void>()> call;
    //! How the good reply comes: a script (reply kind, payload, echoed keys), or the devserver itself when empty.
    std::string replyKind;
    std::string replyPayload;
    QStringList echo;
    // The exact set of top-level keys: a missing key fails the row just as an extra one does. Keys
    // inside nested objects are not looked at.
    std::set<QString> keys;
    std::set<QString> upperIDs; // every other key ending in "_id" must be a lower-case UUID
    std::vector<BadReply> bad;
};

} // namespace

// Each row first makes the call with a good reply and checks the logged payload, then repeats it
// once per bad reply. Rows with an empty `replyKind` are handled by the devserver and change its
// state, so their order counts: `party1` is joined before it is left.
TEST_F(SignalingFeaturesWireTest, EveryRequestKindOnTheWireAndEveryReplyCheck)
{
    const PartyID pid1{QUuid(party1)};
    const PartyID pid2{QUuid(party2)};
    const SessionID session = ring2.sessionID;
    const QUuid round = QUuid::createUuid();
    const QUuid asset = QUuid::createUuid();
    // A fresh id that belongs to no party, session or asset here, used wherever a reply must name
    // the wrong one.
    const std::string other = uuidLowerText(QUuid::createUuid()).toStdString();
    const std::string sid = uuidLowerText(session.rawValue()).toStdString();
    const std::string user = bob.first.toStdString();
    const std::string partyState = R"({"party":{"id":")" + p1() + R"(","name":"x","created_by_user_id":")" + user
                                   + R"(","members":[],"live_session":null,"created_at":"2024-01-01T00:00:00Z"}})";
    // Builds a `chat_message` payload in which four parts vary. The good values for this test are
    // `p2()`, `text`, `café` and no attachment; each bad row changes a single one of them, so a
    // refusal points at that check.
    auto chatMessage =
        [&](const std::string &party, const std::string &kind, const std::string &body, const std::string &attachment) {
            return R"({"message":{"id":")" + other + R"(","kind":")" + kind + R"(","body":")" + body + R"(")"
                   + attachment + R"(,"revision":1,"party_id":")" + party + R"(","session_id":")" + sid
                   + R"(","sender_user_id":")" + user
                   + R"(","sender_display_name":"Bob","created_at":"2024-01-01T00:00:00Z"}})";
        };
    // A JSON fragment that starts with its own comma. It goes straight after `body`, so passing an
    // empty string instead still leaves a valid object.
    auto attachment = [&](const std::string &assetID, const std::string &kind) {
        return R"(,"attachment":{"kind":")" + kind + R"(","mime":"image/png","asset_id":")" + assetID
               + R"(","download_url":"/v1/assets/x/blob","download_token":"t"})";
    };
    const std::string assetText = uuidLowerText(asset).toStdString();
    // Has absent values and negative numbers on purpose. The rows check just that the `playback`
    // key is sent; what becomes of -5 and -250 is checked in the next test.
    const MusicPlaybackDTO playback{u"uri"_s,
                                    u"Song"_s,
                                    u"Band"_s,
                                    std::nullopt,
                                    -5,
                                    std::nullopt,
                                    QUrl(u"https://img.example/a.png"_s),
                                    {},
                                    -250,
                                    true,
                                    Instant()};
    // The good row and the bad rows share this builder and differ in one argument. Its
    // `command_id` is not the one the client sent, so the good row also shows that the reply's id
    // need not match the request's.
    auto command = [&](const std::string &party, const std::string &sess, const std::string &action) {
        return R"({"party_id":")" + party + R"(","session_id":")" + sess + R"(","command_id":")" + other
               + R"(","action":")" + action + R"(","issued_by_user_id":")" + user + R"("})";
    };
    // The four wrong replies shared by the start requests of the three game families. The last one
    // names the right party and puts a number where the game belongs, so the game alone is at
    // fault.
    auto stateRows = [&](const std::string &stateKind) {
        return std::vector<BadReply>{{"another kind", "hello", "{}"},
                                     {"no payload", stateKind, std::nullopt},
                                     {"another party", stateKind, R"({"party_id":")" + other + R"("})"},
                                     {"undecodable game", stateKind, R"({"party_id":")" + p2() + R"(","game":5})"}};
    };

    // Entries are positional, in the order of the fields of `Row`: kind, call, reply kind, reply
    // payload, echoed keys, expected keys, upper-case ids, bad replies. Two empty strings after
    // the call mean that the devserver answers by itself.
    std::vector<Row> rows = {
        {"ring_decline",
         [&] {
             // Uses the ring of `party1`, which leaves the one of `party2` to be answered in the
             // next row. The attempt id is expected in upper case while the party and session ids
             // of the same payload are in lower case.
             return features->declineRing(ring1);
         },
         "",
         "",
         {},
         {u"party_id"_s, u"session_id"_s, u"attempt_id"_s},
         {u"attempt_id"_s},
         {{"ring_state instead of ring_cancel", "ring_state", "{}"}}},
        {"join",
         [&] {
             // Answering a ring goes out as a `join` that also names the session and the attempt;
             // the plain join further down sends the party alone.
             return discard(features->answerRing(ring2));
         },
         "",
         "",
         {},
         {u"party_id"_s, u"session_id"_s, u"attempt_id"_s},
         {u"attempt_id"_s},
         {{"another kind", "ring_state", "{}"},
          {"no payload", "party_state", std::nullopt},
          {"undecodable party", "party_state", R"({"party":{"id":"x"}})"}}},
        {"ring_member",
         [&] {
             // The mirror of the decline: there `ring_cancel` is the good reply and `ring_state`
             // the wrong one, here it is the other way round.
             return features->ringMember(pid2, session, UserID(QUuid(carolID)));
         },
         "",
         "",
         {},
         {u"party_id"_s, u"session_id"_s, u"user_id"_s},
         {},
         {{"ring_cancel instead of ring_state", "ring_cancel", "{}"}}},
        {"join",
         [&] {
             return discard(features->joinPartyVersioned(pid1));
         },
         "",
         "",
         {},
         {u"party_id"_s},
         {},
         {{"another kind", "ring_state", "{}"},
          {"no payload", "party_state", std::nullopt},
          {"undecodable party", "party_state", R"({"party":null})"}}},
        {"leave",
         [&] {
             return discard(features->leaveParty(pid1));
         },
         "",
         "",
         {},
         {u"party_id"_s},
         {},
         {{"another kind", "hello", "{}"}, {"no payload", "party_state", std::nullopt}}},
        {"abandon",
         [&] {
             return discard(features->abandonParty(pid1));
         },
         "",
         "",
         {},
         {u"party_id"_s},
         {},
         {{"another kind", "hello", "{}"}, {"undecodable party", "party_state", "{}"}}},
        {"chat_send",
         [&] {
             // The lambda makes a new operation id on each run, so the repeated sends are separate
             // operations and not retries of the first.
             return discard(features->sendChat(pid2, QUuid::createUuid(), u"caf\u00e9"_s));
         },
         "",
         "",
         {},
         {u"party_id"_s, u"operation_id"_s, u"body"_s, u"kind"_s},
         {},
         {{"another kind", "chat_cleared", "{}"},
          {"no payload", "chat_message", std::nullopt},
          {"another party", "chat_message", chatMessage(other, "text", "café", "")},
          {"another kind of message", "chat_message", chatMessage(p2(), "image", "café", "")},
          {"another body", "chat_message", chatMessage(p2(), "text", "cafe", "")},
          {"an attachment on a text",
           "chat_message",
           chatMessage(p2(), "text", "café", attachment(assetText, "text"))}}},
        {"chat_clear",
         [&] {
             return discard(features->clearChat(pid2, QUuid::createUuid()));
         },
         "",
         "",
         {},
         {u"party_id"_s, u"operation_id"_s},
         {},
         {{"another kind", "chat_message", "{}"},
          {"another party",
           "chat_cleared",
           R"({"party_id":")" + other + R"(","cleared_at":"2024-01-01T00:00:00Z","revision":3})"},
          {"no revision", "chat_cleared", R"({"party_id":")" + p2() + R"(","cleared_at":"2024-01-01T00:00:00Z"})"}}},
        {"rtc_offer",
         [&] {
             // The request carries no generation, so the reply has to supply it: both a missing
             // and a null one are refused. The good reply reaches the client as the scripted
             // `sdp`, generation 7 and track names, plus the `party_id` echoed from the request.
             return discard(features->rtcOffer(pid2, u"v=0"_s));
         },
         "rtc_answer",
         R"({"sdp":"answer","transport_generation":7,"track_names":["ignored"]})",
         {u"party_id"_s},
         {u"party_id"_s, u"sdp"_s},
         {},
         {{"another kind", "rtc_answered", "{}"},
          {"another party", "rtc_answer", R"({"party_id":")" + other + R"(","sdp":"a","transport_generation":7})"},
          {"no transport generation", "rtc_answer", R"({"party_id":")" + p2() + R"(","sdp":"a"})"},
          {"null transport generation",
           "rtc_answer",
           R"({"party_id":")" + p2() + R"(","sdp":"a","transport_generation":null})"},
          {"bad remote track",
           "rtc_answer",
           R"({"party_id":")" + p2()
               + R"(","sdp":"a","transport_generation":7,"remote_tracks":[{"mid":"0","member_id":"x"}]})"}}},
        {"rtc_connected",
         [&] {
             // Generation 7 is echoed back in the good reply; the last bad reply says 8 for the
             // right party and must be refused.
             return features->rtcConnected(pid2, 7);
         },
         "rtc_connected",
         "{}",
         {u"party_id"_s, u"transport_generation"_s},
         {u"party_id"_s, u"transport_generation"_s},
         {},
         {{"another kind", "rtc_answered", "{}"},
          {"another party", "rtc_connected", R"({"party_id":")" + other + R"(","transport_generation":7})"},
          {"another generation", "rtc_connected", R"({"party_id":")" + p2() + R"(","transport_generation":8})"}}},
        {"rtc_publish",
         [&] {
             // From here on the caller states the generation and the reply must repeat it. Leaving
             // it out is as wrong as answering 6 to a request for 7.
             return discard(features->rtcPublish(pid2, u"v=0"_s, 7));
         },
         "rtc_answer",
         R"({"sdp":"a"})",
         {u"party_id"_s, u"transport_generation"_s},
         {u"party_id"_s, u"sdp"_s, u"transport_generation"_s, u"kind"_s},
         {},
         {{"another party", "rtc_answer", R"({"party_id":")" + other + R"(","sdp":"a","transport_generation":7})"},
          {"no generation", "rtc_answer", R"({"party_id":")" + p2() + R"(","sdp":"a"})"},
          {"another generation",
           "rtc_answer",
           R"({"party_id":")" + p2() + R"(","sdp":"a","transport_generation":6})"}}},
        {"rtc_unpublish",
         [&] {
             // An empty list of names still puts the `track_names` key on the wire, as the
             // expected keys show. In the reply a null `offer_generation` is accepted, while
             // missing track names are not.
             return discard(features->rtcUnpublish(pid2, 7, {}));
         },
         "rtc_unpublished",
         R"({"track_names":["s-1"],"offer_generation":null})",
         {u"party_id"_s, u"transport_generation"_s},
         {u"party_id"_s, u"transport_generation"_s, u"track_names"_s},
         {},
         {{"another kind", "rtc_answer", "{}"},
          {"no track names", "rtc_unpublished", R"({"party_id":")" + p2() + R"(","transport_generation":7})"},
          {"another generation",
           "rtc_unpublished",
           R"({"party_id":")" + p2() + R"(","transport_generation":1,"track_names":[]})"}}},
        {"rtc_answer",
         [&] {
             // The arguments are transport generation 7 and offer generation 3. The reply must
             // repeat both, so 7 with 4 is refused.
             return features->sendRtcAnswer(pid2, u"v=0"_s, 7, 3);
         },
         "rtc_answered",
         "{}",
         {u"party_id"_s, u"transport_generation"_s, u"offer_generation"_s},
         {u"party_id"_s, u"sdp"_s, u"transport_generation"_s, u"offer_generation"_s},
         {},
         {{"another kind", "rtc_connected", "{}"},
          {"offer generation off by one",
           "rtc_answered",
           R"({"party_id":")" + p2() + R"(","transport_generation":7,"offer_generation":4})"},
          {"another party",
           "rtc_answered",
           R"({"party_id":")" + other + R"(","transport_generation":7,"offer_generation":3})"}}},
        {"music_start",
         [&] {
             // A null `activity` is a good reply, and the sync row below leaves the key out
             // altogether and is accepted too. The `revision` is what the reply cannot lack.
             return discard(features->startMusicActivity(pid2, session, MusicProviderID::AppleMusic, playback));
         },
         "music_state",
         R"({"activity":null,"revision":1})",
         {u"party_id"_s},
         {u"party_id"_s, u"session_id"_s, u"provider"_s, u"playback"_s},
         {},
         {{"another kind", "music_command", "{}"},
          {"another party", "music_state", R"({"party_id":")" + other + R"(","revision":1})"},
          {"no revision", "music_state", R"({"party_id":")" + p2() + R"("})"}}},
        {"music_sync",
         [&] {
             return discard(features->syncMusicActivity(pid2, session, playback));
         },
         "music_state",
         R"({"revision":2})",
         {u"party_id"_s},
         {u"party_id"_s, u"session_id"_s, u"playback"_s},
         {},
         {{"no payload", "music_state", std::nullopt}}},
        {"music_command",
         [&] {
             // The position is given, so `position_ms` must be among the keys; without a position
             // the key is left out, as the next test shows. Nothing is echoed because the scripted
             // payload already names the party and the session.
             return features->sendMusicCommand(pid2, session, MusicCommandAction::Seek, -250);
         },
         "music_command",
         command(p2(), sid, "seek"),
         {},
         {u"party_id"_s, u"session_id"_s, u"command_id"_s, u"action"_s, u"position_ms"_s},
         {},
         {{"another kind", "music_state", "{}"},
          {"another session", "music_command", command(p2(), other, "seek")},
          {"another party", "music_command", command(other, sid, "seek")},
          {"unknown action", "music_command", command(p2(), sid, "stop")}}},
        {"music_end",
         [&] {
             return discard(features->endMusicActivity(pid2, session));
         },
         "music_state",
         R"({"revision":3})",
         {u"party_id"_s},
         {u"party_id"_s, u"session_id"_s},
         {},
         {{"another party", "music_state", R"({"party_id":")" + other + R"(","revision":3})"}}},
        {"game_start",
         [&] {
             // A state with a null game counts as success, and so does the bare `{}` of later
             // rows: both mean that no game is running.
             return discard(features->startGame(pid2));
         },
         "game_state",
         R"({"game":null})",
         {u"party_id"_s},
         {u"party_id"_s},
         {},
         stateRows("game_state")},
        {"game_call_vote",
         [&] {
             // `round` is a random id that no game on the server has, so these rows rely on
             // scripted replies.
             return discard(features->callGameVote(pid2, round));
         },
         "game_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s},
         {},
         {{"another kind", "drawing_state", "{}"}}},
        {"game_vote",
         [&] {
             return discard(features->voteInGame(pid2, round, UserID(QUuid(carolID))));
         },
         "game_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s, u"vote_user_id"_s},
         {},
         {{"another party", "game_state", R"({"party_id":")" + other + R"("})"}}},
        {"game_end",
         [&] {
             return discard(features->endGame(pid2, round));
         },
         "game_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s},
         {},
         {{"no payload", "game_state", std::nullopt}}},
        {"drawing_start",
         [&] {
             return discard(features->startDrawing(pid2));
         },
         "drawing_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s},
         {},
         stateRows("drawing_state")},
        {"drawing_choose",
         [&] {
             return discard(features->chooseDrawingWord(pid2, round, -1));
         },
         "drawing_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s, u"choice"_s},
         {},
         {{"strokes instead of state", "drawing_stroke", "{}"}}},
        {"drawing_guess",
         [&] {
             return discard(features->guessDrawing(pid2, round, u" cat "_s));
         },
         "drawing_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s, u"text"_s},
         {},
         {{"another party", "drawing_state", R"({"party_id":")" + other + R"("})"}}},
        {"drawing_nudge",
         [&] {
             return discard(features->nudgeDrawing(pid2, round));
         },
         "drawing_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s},
         {},
         {{"no payload", "drawing_state", std::nullopt}}},
        {"drawing_end",
         [&] {
             return discard(features->endDrawing(pid2, round));
         },
         "drawing_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s},
         {},
         {{"another kind", "arcade_state", "{}"}}},
        {"arcade_start",
         [&] {
             return discard(features->startArcade(pid2, ArcadeGameDTO::Kind::HeadsUp));
         },
         "arcade_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"game"_s},
         {},
         stateRows("arcade_state")},
        {"arcade_action",
         [&] {
             // The `action` key holds a nested object, whose contents are checked in the next
             // test.
             return discard(features->arcadeAction(pid2, round, ArcadeAction::answer(5)));
         },
         "arcade_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s, u"action"_s},
         {},
         {{"another party", "arcade_state", R"({"party_id":")" + other + R"("})"}}},
        {"arcade_nudge",
         [&] {
             return discard(features->nudgeArcade(pid2, round));
         },
         "arcade_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s},
         {},
         {{"another kind", "game_state", "{}"}}},
        {"arcade_end",
         [&] {
             return discard(features->endArcade(pid2, round));
         },
         "arcade_state",
         "{}",
         {u"party_id"_s},
         {u"party_id"_s, u"round_id"_s},
         {},
         {{"no payload", "arcade_state", std::nullopt}}},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        // Without a script the devserver handles the request itself.
        if (!row.replyKind.empty()) {
            script(row.kind, row.replyKind, row.replyPayload, row.echo);
        }
        // Not fatal, so one failing row does not hide the results of the rows after it.
        EXPECT_NO_THROW(runTask(row.call()));
        const QJsonObject sent = lastSent(row.kind);
        std::set<QString> keys;
        // Keys not ending in `_id`, such as `track_names`, are just collected. For `ring_decline`
        // the party and session ids are matched against the lower-case pattern and `attempt_id`
        // against the upper-case one.
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            keys.insert(it.key());
            if (!it.key().endsWith(u"_id"_s)) {
                continue;
            }
            const auto &pattern = row.upperIDs.contains(it.key()) ? kUpperUuid : kLowerUuid;
            EXPECT_TRUE(pattern.match(it.value().toString()).hasMatch()) << it.key().toStdString();
        }
        EXPECT_EQ(keys, row.keys);
        for (const BadReply &bad : row.bad) {
            SCOPED_TRACE(bad.what);
            // Posted right before its call, so each fault meets the request it was written for.
            answerNext(row.kind, bad.kind, bad.payload);
            try {
                runTask(row.call());
                ADD_FAILURE() << "accepted";
            } catch (const SignalingFailure &failure) {
                // Comparing the value matters, since a refusal by the server is a
                // `SignalingFailure` as well. An exception of another type is not caught here and
                // fails the test.
                EXPECT_EQ(failure, SignalingFailure::badReply());
            }
        }
    }
    // An "error" reply is the server's failure, not a bad reply.
    EXPECT_THROW(runTask(features->startGame(pid2)), SignalingFailure);
}

// Looks at the values inside payloads and at the results handed to the caller, where the table
// above looks at keys and refusals.
TEST_F(SignalingFeaturesWireTest, PayloadValuesAndReplyResults)
{
    const PartyID pid2{QUuid(party2)};
    const SessionID session = ring2.sessionID;
    runTask(features->answerRing(ring2));

    // Text compares as text: the server may answer with another Unicode spelling of the same words.
    const std::string p = p2();
    const std::string message = R"({"message":{"id":")" + uuidLowerText(QUuid::createUuid()).toStdString()
                                + R"(","kind":"text","body":"cafe\u0301","revision":1,"party_id":")" + p
                                + R"(","session_id":")" + uuidLowerText(session.rawValue()).toStdString()
                                + R"(","sender_user_id":")" + bob.first.toStdString()
                                + R"(","sender_display_name":"Bob","created_at":"2024-01-01T00:00:00Z"}})";
    answerNext("chat_send", "chat_message", message);
    // The two spellings count as equal, and the caller gets the server's spelling back unchanged,
    // not its own.
    EXPECT_EQ(runTask(features->sendChat(pid2, QUuid::createUuid(), u"caf\u00e9"_s)).body, u"cafe\u0301"_s);

    // An attachment goes out with its asset; the reply must carry that asset with the same kind.
    const QUuid asset = QUuid::createUuid();
    // Writes the asset id in upper case while the request sends it in lower case, so the accepted
    // reply also shows that assets are compared as ids and not as text.
    auto withAttachment = [&](const QUuid &assetID, const char *kind) {
        return R"({"message":{"id":")" + uuidLowerText(QUuid::createUuid()).toStdString()
               + R"(","kind":"image","body":"","attachment":{"kind":")" + kind + R"(","mime":"image/png","asset_id":")"
               + uuidUpperText(assetID) + R"(","download_url":"/x","download_token":"t"},"revision":2,"party_id":")" + p
               + R"(","session_id":")" + uuidLowerText(session.rawValue()).toStdString() + R"(","sender_user_id":")"
               + bob.first.toStdString() + R"(","sender_display_name":"Bob","created_at":"2024-01-01T00:00:00Z"}})";
    };
    answerNext("chat_send", "chat_message", withAttachment(asset, "image"));
    runTask(features->sendChat(pid2, QUuid::createUuid(), QString(), u"image"_s, AssetID(asset)));
    EXPECT_EQ(lastSent("chat_send")[u"asset_id"_s].toString(), uuidLowerText(asset));
    EXPECT_EQ(lastSent("chat_send")[u"kind"_s].toString(), u"image"_s);
    // Two near misses: the right asset with kind `video`, and another asset with the right kind.
    // Either one alone is enough for a refusal.
    for (const auto &[assetID, kind] : {std::pair{asset, "video"}, std::pair{QUuid::createUuid(), "image"}}) {
        answerNext("chat_send", "chat_message", withAttachment(assetID, kind));
        EXPECT_THROW(runTask(features->sendChat(pid2, QUuid::createUuid(), QString(), u"image"_s, AssetID(asset))),
                     SignalingFailure);
    }

    // Music: the playback writes absent values as null and never a negative number; a command's position too.
    const MusicPlaybackDTO playback{u"uri"_s,
                                    u"Song"_s,
                                    u"Band"_s,
                                    std::nullopt,
                                    -5,
                                    std::nullopt,
                                    std::nullopt,
                                    {u"q1"_s},
                                    -250,
                                    false,
                                    Instant()};
    script("music_sync", "music_state", R"({"revision":4})", {u"party_id"_s});
    runTask(features->syncMusicActivity(pid2, session, playback));
    const auto sentPlayback = lastSent("music_sync")[u"playback"_s].toObject();
    // Absent values are still written as keys, so the count stays at 10 although the album and the
    // artwork are missing.
    EXPECT_EQ(sentPlayback.size(), 10);
    // A missing key reads as undefined, for which `isNull` is false, so this proves that the key
    // is there with an explicit null.
    EXPECT_TRUE(sentPlayback[u"album_name"_s].isNull());
    // The -5 given above is raised to 0, and so is the -250 of the progress below.
    EXPECT_EQ(sentPlayback[u"duration_ms"_s].toInt(), 0);
    EXPECT_TRUE(sentPlayback[u"artwork_url"_s].isNull());
    EXPECT_EQ(sentPlayback[u"progress_ms"_s].toInt(), 0);
    EXPECT_EQ(sentPlayback[u"queue_uris"_s].toArray(), QJsonArray{u"q1"_s});
    std::vector<QString> commandIDs;
    // Sends the same command twice to show that each one gets a `command_id` of its own. The
    // absent position is left out of the payload, unlike the absent values of a playback, which go
    // out as null.
    for (int i = 0; i < 2; ++i) {
        script("music_command",
               "music_command",
               R"({"command_id":")" + uuidLowerText(QUuid::createUuid()).toStdString()
                   + R"(","action":"play","issued_by_user_id":")" + bob.first.toStdString() + R"("})",
               {u"party_id"_s, u"session_id"_s});
        runTask(features->sendMusicCommand(pid2, session, MusicCommandAction::Play, std::nullopt));
        const auto sent = lastSent("music_command");
        EXPECT_FALSE(sent.contains(u"position_ms"_s));
        EXPECT_EQ(sent[u"action"_s].toString(), u"play"_s);
        commandIDs.push_back(sent[u"command_id"_s].toString());
    }
    EXPECT_NE(commandIDs[0], commandIDs[1]);

    // WebRTC results: the first answer names no tracks; a publish answer without names gives none; an
    // unpublish result carries the acknowledgement's names and offer generation as they are.
    script("rtc_offer", "rtc_answer", R"({"sdp":"ans","transport_generation":9,"track_names":["x"]})", {u"party_id"_s});
    // The generation 9 comes from the reply, while the name `x` in the same reply does not reach
    // the result.
    EXPECT_EQ(runTask(features->rtcOffer(pid2, u"offer"_s)), (RtcOfferResult{u"ans"_s, 9, {}}));
    script("rtc_publish", "rtc_answer", R"({"sdp":"ans2"})", {u"party_id"_s, u"transport_generation"_s});
    // The script holds nothing but the `sdp`; party and generation 9 are echoed from the request,
    // which makes the reply acceptable.
    EXPECT_EQ(runTask(features->rtcPublish(pid2, u"offer"_s, 9)), (RtcOfferResult{u"ans2"_s, 9, {}}));
    // The caller passes no kind; the client fills in `screen` by itself.
    EXPECT_EQ(lastSent("rtc_publish")[u"kind"_s].toString(), u"screen"_s);
    script("rtc_unpublish",
           "rtc_unpublished",
           R"({"track_names":["other"],"offer_generation":12})",
           {u"party_id"_s, u"transport_generation"_s});
    // Request and reply differ on purpose: `s-1` is asked for, `other` is acknowledged, and the
    // result has `other` with offer generation 12.
    EXPECT_EQ(runTask(features->rtcUnpublish(pid2, 9, {u"s-1"_s})), (RtcUnpublishResult{9, {u"other"_s}, 12}));
    EXPECT_EQ(lastSent("rtc_unpublish")[u"track_names"_s].toArray(), QJsonArray{u"s-1"_s});
    // A reply naming the party in upper case is the same party.
    answerNext("rtc_connected",
               "rtc_connected",
               R"({"party_id":")" + uuidUpperText(pid2.rawValue()) + R"(","transport_generation":9})");
    runTask(features->rtcConnected(pid2, 9));

    // Arcade: the kind's wire name, and the action as its type and its own keys.
    script("arcade_start", "arcade_state", "{}", {u"party_id"_s});
    runTask(features->startArcade(pid2, ArcadeGameDTO::Kind::Wavelength));
    EXPECT_EQ(lastSent("arcade_start")[u"game"_s].toString(), u"wavelength"_s);
    script("arcade_action", "arcade_state", "{}", {u"party_id"_s});
    runTask(features->arcadeAction(pid2, QUuid::createUuid(), ArcadeAction::dial(50)));
    // Compares the whole object, so a key belonging to some other kind of action, even a null one,
    // would fail here.
    EXPECT_EQ(lastSent("arcade_action")[u"action"_s].toObject(),
              (QJsonObject{{u"type"_s, u"dial"_s}, {u"value"_s, 50}}));
}

// Cancels a join after the request has gone out and before its reply is back. The caller gets its
// cancellation, and the client has to take back the join on the server.
TEST_F(SignalingFeaturesWireTest, CancelledJoinAbandonsOnTheServer)
{
    const PartyID pid1{QUuid(party1)};
    delayRequests(u"join"_s, 300);
    std::stop_source caller;
    // A QCoro task starts running when it is called, so the join is under way before anything
    // awaits it.
    auto join = features->joinParty(pid1, caller.get_token());
    // Long enough for the request to leave, and well inside the 300 ms for which the reply is held
    // back.
    spin(std::chrono::milliseconds(50));
    caller.request_stop();
    EXPECT_THROW(runTask(std::move(join)), CancelledError);
    // The join took effect on the server; the abandon undoes it, exactly once.
    ASSERT_TRUE(runUntil([&] {
        return !lastSent("abandon").isEmpty();
    }));
    // Outlasts the 300 ms delay, so the late join reply has had its time to arrive. A second
    // abandon set off by that reply would then show up in the count.
    spin(std::chrono::milliseconds(400));
    const auto frames =
        server.request("GET", u"/_test/frames?dir=in&kind=abandon"_s).json().object()[u"frames"_s].toArray();
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(lastSent("abandon")[u"party_id"_s].toString(), party1);
}

// Sends a stroke, a guess and a stroke in a row, and checks the order twice: in what Carol's
// client receives and in the server's log of Bob's frames.
TEST_F(SignalingFeaturesWireTest, StrokesReachTheOtherMembersInOrderWithRequests)
{
    const PartyID pid2{QUuid(party2)};
    runTask(features->answerRing(ring2));
    // Carol joins the party on a socket of her own and hears the strokes.
    auto carolToken = control("POST", u"/_test/sessions"_s, {{u"user_id"_s, carolID}})[u"token"_s].toString();
    SignalingClient::Environment environment;
    environment.instrumentation = [](QNetworkRequest &, const QString &) {
        return std::unique_ptr<ClientSpan>();
    };
    environment.watchSystemSleep = false;
    SignalingClient carolClient(AppConfig(server.baseUrl(), server.url(u"/i/"_s), QString(), QUrl()), environment);
    auto *carol = new SignalingFeatures(carolClient);
    carol->start([carolToken] {
        return tokenOf(carolToken);
    });
    ASSERT_TRUE(runUntil([&] {
        return carol->isConnected();
    }));
    runTask(carol->joinParty(pid2));
    // Opened before Bob draws, so that both stroke batches are collected in it.
    auto drawing = carol->drawingSignals();

    // The round id is random and no drawing game is running, so the guess needs a scripted reply.
    script("drawing_guess", "drawing_state", "{}", {u"party_id"_s});
    const QUuid round = QUuid::createUuid();
    features->sendDrawingStrokes(pid2, round, 1, {DrawingStrokeOp{u"s"_s, 1, 0, 1, QList<qint64>{10, 20}}});
    // Started but not awaited until the second batch is sent. Awaiting it here would put a full
    // round trip between the two batches and no longer test how the three calls are ordered.
    auto guess = features->guessDrawing(pid2, round, u"cat"_s);
    features->sendDrawingStrokes(pid2, round, 1, {DrawingStrokeOp{u"u"_s, {}, {}, {}, {}}});
    runTask(std::move(guess));
    ASSERT_TRUE(runUntil([&] {
        return drawing.size() >= 2;
    }));
    // `std::get` throws when the signal holds another kind of payload, so these two lines also
    // check the type. Both values are copies, since the signal itself is a temporary.
    const auto first = std::get<DrawingStrokesPayload>(runTask(drawing.next())->value);
    const auto second = std::get<DrawingStrokesPayload>(runTask(drawing.next())->value);
    EXPECT_EQ(first.ops.front().p, (QList<qint64>{10, 20}));
    EXPECT_EQ(second.ops.front().t, u"u"_s);

    // Filtered by Bob's id, which keeps Carol's frames out. The loop then drops Bob's other
    // frames, such as his join, and keeps the order of the rest.
    const auto frames =
        server.request("GET", u"/_test/frames?dir=in&user_id="_s + bob.first).json().object()[u"frames"_s].toArray();
    std::vector<QString> kinds;
    for (const auto &frame : frames) {
        const auto kind = frame.toObject()[u"kind"_s].toString();
        if (kind == u"drawing_stroke"_s || kind == u"drawing_guess"_s) {
            kinds.push_back(kind);
        }
    }
    EXPECT_EQ(kinds, (std::vector<QString>{u"drawing_stroke"_s, u"drawing_guess"_s, u"drawing_stroke"_s}));
    // TearDown stops the fixture's client alone; this one is a local and has to be stopped before
    // it goes out of scope.
    runTask(carolClient.stop());
}

namespace {

// Each payload type has a `Phase` enum of its own, so the test for the last phase is a template
// that `std::visit` can apply to whichever game is held.
template <typename Payload> bool atPodium(const Payload &payload)
{
    return payload.phase == Payload::Phase::Podium;
}

//! The failure's message, or an empty text when the call did not fail with a server message.
template <typename Task> QString serverMessage(Task task)
{
    try {
        runTask(std::move(task));
    } catch (const SignalingFailure &failure) {
        return failure.message();
    }
    return {};
}

} // namespace

// The devserver runs the games: every state it sends, in every phase, decodes with the client's records.
TEST_F(SignalingFeaturesWireTest, GamesRunByTheServerDecodeInEveryPhase)
{
    const PartyID pid2{QUuid(party2)};
    runTask(features->answerRing(ring2)); // Bob joins Alice in the call
    // Has to come before the first game starts. With `manual` set the test moves the games on
    // through `next` and does not sit out their deadlines.
    control("POST", u"/_test/games"_s, {{u"party_id"_s, party2}, {u"manual"_s, true}, {u"seed"_s, 3}});
    // Changes the state on the server only. The client sees the result through the request that
    // follows, which is why a nudge comes after it.
    const auto next = [&] {
        control("POST", u"/_test/games/next"_s, {{u"party_id"_s, party2}});
    };

    // Plays each game from start to podium and ends it before the next one is started in the same
    // party.
    for (const auto kind :
         {ArcadeGameDTO::Kind::HeadsUp, ArcadeGameDTO::Kind::Trivia, ArcadeGameDTO::Kind::Wavelength}) {
        auto game = runTask(features->startArcade(pid2, kind));
        ASSERT_TRUE(game);
        EXPECT_EQ(game->kind, kind);
        EXPECT_TRUE(game->youArePlayer);
        // Alice and Bob; Carol is a member of the party but has not joined the call.
        EXPECT_EQ(game->players.size(), 2u);
        const QUuid round = game->roundID;
        std::set<int> phases;
        // The limit of 40 steps makes a game that never reaches its podium fail the check after
        // the loop instead of running forever.
        for (int step = 0; step < 40
                           && !std::visit(
                               [](const auto &p) {
                                   return atPodium(p);
                               },
                               game->payload);
             ++step) {
            // Recorded before the step, and the loop stops at the podium, so the podium itself is
            // not among the phases. The cast to `int` gives the different enums one common type.
            phases.insert(std::visit(
                [](const auto &p) {
                    return static_cast<int>(p.phase);
                },
                game->payload));
            EXPECT_TRUE(game->deadlineMs.has_value());
            const auto *wavelength = std::get_if<WavelengthGameDTO>(&game->payload);
            // When it is Bob's turn to give the clue, he can see the target, and his own action
            // moves the game on without `next`. In the other cases the server is stepped and a
            // nudge fetches the new state.
            if (wavelength && wavelength->youArePsychic && wavelength->phase == WavelengthGameDTO::Phase::Clue) {
                EXPECT_TRUE(wavelength->target.has_value());
                game = runTask(
                    features->arcadeAction(pid2, round, ArcadeAction::withText(ArcadeAction::Kind::Clue, u"Warm"_s)));
            } else {
                next();
                game = runTask(features->nudgeArcade(pid2, round));
            }
            ASSERT_TRUE(game);
        }
        EXPECT_TRUE(std::visit(
            [](const auto &p) {
                return atPodium(p);
            },
            game->payload));
        // Distinct phases seen before the podium: two for trivia, three for the other two games.
        EXPECT_EQ(phases.size(), kind == ArcadeGameDTO::Kind::Trivia ? 2u : 3u);
        // Ending a game returns an empty optional.
        EXPECT_FALSE(runTask(features->endArcade(pid2, round)));
    }
    // With two people in the call the server refuses, and its own wording has to reach the caller.
    EXPECT_TRUE(serverMessage(features->startArcade(pid2, ArcadeGameDTO::Kind::Quip))
                    .startsWith(u"Quip needs at least 3 people in the call"_s));

    // Sketch: Alice draws first (her choice times out), then Bob chooses and sees his word.
    auto drawing = runTask(features->startDrawing(pid2));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->phase, DrawingGameDTO::Phase::Choosing);
    // Alice is choosing, so Bob gets no word choices.
    EXPECT_FALSE(drawing->wordChoices.has_value());
    const QUuid sketchRound = drawing->roundID;
    // Ends Alice's choosing; Bob then sees the drawing phase with a masked word.
    next();
    drawing = runTask(features->nudgeDrawing(pid2, sketchRound));
    ASSERT_TRUE(drawing && drawing->maskedWord.has_value());
    EXPECT_EQ(drawing->phase, DrawingGameDTO::Phase::Drawing);
    drawing = runTask(features->guessDrawing(pid2, sketchRound, u"not the word at all"_s));
    ASSERT_TRUE(drawing);
    // The wrong guess is the first entry in the feed.
    EXPECT_EQ(drawing->feed.size(), 1u);
    // Two steps, because a turn ends in a phase of its own: the first closes Alice's drawing, the
    // second opens Bob's choosing.
    next();
    next();
    drawing = runTask(features->nudgeDrawing(pid2, sketchRound));
    ASSERT_TRUE(drawing && drawing->wordChoices.has_value());
    drawing = runTask(features->chooseDrawingWord(pid2, sketchRound, 1));
    // As the drawer Bob gets the word itself, where he had a masked one as a guesser.
    ASSERT_TRUE(drawing && drawing->word.has_value());
    EXPECT_TRUE(drawing->youAreDrawer);
    next();
    drawing = runTask(features->nudgeDrawing(pid2, sketchRound));
    ASSERT_TRUE(drawing && drawing->turnSummary.has_value());
    EXPECT_EQ(drawing->phase, DrawingGameDTO::Phase::TurnEnd);
    // Both players have had their turn, so the end of this one leads to the podium and not to
    // another choice.
    next();
    drawing = runTask(features->nudgeDrawing(pid2, sketchRound));
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->phase, DrawingGameDTO::Phase::Podium);

    // Imposter needs a third player: Carol joins over REST, and her leaving ends the round in its reveal.
    EXPECT_TRUE(serverMessage(features->startGame(pid2)).startsWith(u"Imposter needs at least 3 people"_s));
    const auto carolToken = control("POST", u"/_test/sessions"_s, {{u"user_id"_s, carolID}})[u"token"_s].toString();
    EXPECT_EQ(server.request("POST", u"/v1/parties/"_s + party2 + u"/join"_s, {}, carolToken.toUtf8()).status, 200);
    // Opened before the round starts, so it also collects states that the server pushes without a
    // request from Bob.
    auto signals = features->gameSignals();
    auto imposter = runTask(features->startGame(pid2));
    ASSERT_TRUE(imposter);
    EXPECT_EQ(imposter->phase, ImposterGameDTO::Phase::Clues);
    EXPECT_EQ(imposter->players.size(), 3u);
    // Exactly one of the two holds: the imposter has no word, and anyone else does. The check
    // works whichever role Bob is given.
    EXPECT_NE(imposter->yourWord.has_value(), imposter->youAreImposter);
    imposter = runTask(features->callGameVote(pid2, imposter->roundID));
    ASSERT_TRUE(imposter);
    EXPECT_EQ(imposter->phase, ImposterGameDTO::Phase::Voting);
    EXPECT_EQ(server.request("POST", u"/v1/parties/"_s + party2 + u"/leave"_s, {}, carolToken.toUtf8()).status, 200);
    std::optional<ImposterGameDTO> revealed;
    ASSERT_TRUE(runUntil([&] {
        // Drains the queue and keeps the newest state; the size test keeps `next` from waiting on
        // an empty queue. The states of the clue and voting phases may be in there too, and the
        // wait goes on until one carries a reveal.
        while (signals.size() > 0) {
            revealed = runTask(signals.next())->game;
        }
        return revealed && revealed->reveal.has_value();
    }));
    EXPECT_EQ(revealed->phase, ImposterGameDTO::Phase::Reveal);
    EXPECT_FALSE(runTask(features->endGame(pid2, revealed->roundID)));
}

// Checks a gate inside the client: once a leave has begun, media requests for the call end as
// cancelled without a frame being sent, until a join opens the way again.
TEST_F(SignalingFeaturesWireTest, MediaRequestsAfterALeaveStayOffTheWireUntilTheNextJoin)
{
    const PartyID pid1{QUuid(party1)};
    runTask(features->answerRing(ring1));
    // Held as functions and not as tasks, since every request is made twice: once while Bob is
    // leaving and once after he has joined again.
    const std::vector<std::pair<std::string, std::function<QCoro::Task<void>()>>> requests{
        {"rtc_offer",
         [&] {
             return discard(features->rtcOffer(pid1, u"v=0"_s));
         }},
        {"rtc_connected",
         [&] {
             return features->rtcConnected(pid1, 1);
         }},
        {"rtc_publish",
         [&] {
             return discard(features->rtcPublish(pid1, u"v=0"_s, 1));
         }},
        {"rtc_unpublish",
         [&] {
             return discard(features->rtcUnpublish(pid1, 1, {u"s-1"_s}));
         }},
        {"rtc_answer",
         [&] {
             return features->sendRtcAnswer(pid1, u"v=0"_s, 1, 1);
         }},
    };
    // The leave is on its way (its reply held back) when the call's media answers a server offer that came before
    // it: that answer, and every other media request, is given up here instead of being refused by the server.
    delayRequests(u"leave"_s, 300);
    // The task runs as soon as it is created, so the leave has begun before the loop below,
    // although its reply is not awaited until later.
    auto leaving = features->leaveParty(pid1);
    for (const auto &[kind, call] : requests) {
        EXPECT_THROW(runTask(call()), CancelledError) << kind;
    }
    runTask(std::move(leaving));
    for (const auto &[kind, call] : requests) {
        // Checked after the leave has finished, so a request that was merely put off until then
        // would show up. This test has sent none of these kinds before, so an empty payload means
        // that no such frame arrived.
        EXPECT_TRUE(lastSent(kind).isEmpty()) << kind;
    }
    // A join lifts it: the requests reach the server again, which judges them (and refuses these made-up ones).
    runTask(discard(features->joinParty(pid1)));
    for (const auto &[kind, call] : requests) {
        // The type of the exception tells the two cases apart: a `CancelledError` would come from
        // the client, while this failure is the server's refusal. The logged frame on the next
        // line confirms that the request got there.
        EXPECT_THROW(runTask(call()), SignalingFailure) << kind;
        EXPECT_FALSE(lastSent(kind).isEmpty()) << kind;
    }
}
