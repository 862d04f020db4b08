/*
 * Drives the REST client against a running dev server and judges it by the server's own request
 * log as well as by the decoded replies. The fixture starts the server, makes two befriended users
 * and keeps a log position, so a read of the log yields what came in since the read before. The
 * first test walks a table of operations in a fixed order, because rows leave parties, invites and
 * assets behind for later rows. The second moves asset bytes in one request and in parts, then
 * looks through the log for the tokens used.
 */
#include "../NetTestSupport.h"
#include "CoreModels/Uuid.h"
#include "Networking/Rest/APIClient.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <functional>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Every pipeline operation against the devserver in strict mode, which refuses wrong id case, nulls for absent
// keys, unknown keys and bodies where none is due. Each row runs one operation, checks its decoded reply, then
// checks the one request the server logged for it.
class APIClientDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so a machine without the server
        // binary never reaches the empty api.
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        // Built here and not as a plain member because the base URL is asked for after the server
        // has started.
        api.emplace(server.baseUrl(), &network);
        alice = createUser(u"Alice"_s, u"+15550100001"_s);
        bob = createUser(u"Bob"_s, u"+15550100002"_s);
        control("POST", u"/_test/friends"_s, QJsonObject{{u"user_ids"_s, QJsonArray{alice.id, bob.id}}});
    }

    struct User
    {
        QString id;
        QString token;
    };
    // Adds a member through the server's test support and keeps the id as text, since the tests
    // need it both as JSON and, after parsing, as a UserID.
    User createUser(const QString &name, const QString &phone)
    {
        const test::Member member = test::addMember(server, {name, phone});
        return User{member.id().description(), member.token};
    }
    // Calls a test-support path directly, not through the client under test. These calls must stay
    // out of the request log: several table rows make them while running, and the loop still
    // expects one logged request per row.
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        // A GET with no fields sends no bytes at all, while another method with no fields sends an
        // empty JSON object.
        const auto reply =
            server.request(method,
                           path,
                           body.isEmpty() && method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
        // An EXPECT, because gtest's ASSERT macros return nothing and cannot be used in a function
        // with a result. The caller therefore goes on with whatever object the reply held.
        EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
        return reply.json().object();
    }
    //! The requests logged since the last call.
    QJsonArray newRequests()
    {
        // The position moves with each read: if the log answers last_seq 7, the next call asks for
        // since=7 and gets what followed. It starts at 0, so the first call also returns anything
        // logged during SetUp.
        const QJsonObject log = control("GET", u"/_test/requests?since="_s + QString::number(lastSeq));
        lastSeq = log[u"last_seq"_s].toInteger();
        return log[u"requests"_s].toArray();
    }
    QJsonObject state() { return control("GET", u"/_test/state"_s); }

    test::DevServer server;
    QNetworkAccessManager network;
    // Declared after the server and the network manager, whose address it is given, so that it is
    // destroyed before them.
    std::optional<APIClient> api;
    User alice;
    User bob;
    qint64 lastSeq = 0;
};

//! A body whose content the row does not spell out (ids made by the test, a code from the server).
QJsonObject anyBody()
{
    // A marker recognised by value in the checking loop. The request must still have a body and a
    // JSON content type, but the fields are not compared.
    return QJsonObject{{u"*"_s, true}};
}

// What the server should have logged for a row. The fields are in the order the rows' brace lists
// fill them, so a new field in the middle would shift the ones after it.
struct ExpectedRequest
{
    QString method;
    QString path; //!< exact; "*" at the end matches a prefix
    QString query;
    // Whether the header is present; its value is not compared.
    bool authorization;
    std::optional<QJsonObject> body; //!< exact JSON body; none: no body and no Content-Type
};

TEST_F(APIClientDevServerTest, EveryOperationSpeaksTheWireContract)
{
    const PartyID partyOf = PartyID();
    Q_UNUSED(partyOf);
    // The variables from here on carry results from row to row through the lambdas' reference
    // captures. This makes the table's order binding: createParty must run before a row that uses
    // party.id, and createInvite before one that dereferences invite.
    PartyDTO party;
    std::optional<InviteDTO> invite;
    std::optional<FriendInviteDTO> friendInvite;
    std::optional<CreateAssetResponseDTO> declared;
    PartyID ringing;
    std::optional<InviteDTO> targeted;
    // Ids sent in bodies, written by the standard UUID coding (upper case).
    auto upper = [](const QUuid &id) {
        // QUuid writes its hex digits in lower case, so they are raised here to match what bodies
        // carry.
        return id.toString(QUuid::WithoutBraces).toUpper();
    };
    RingEventDTO declined;
    RingEventDTO answered;
    // These ids are made outside the rows so that a row's call and its expected body see the same
    // value. Bob sends redemption twice, in acceptPendingInvite and in joinInviteAsFullUser; the
    // guest's join has an id of its own.
    const QUuid declaration = QUuid::createUuid();
    const QUuid redemption = QUuid::createUuid();
    const QUuid guestRedemption = QUuid::createUuid();
    const QString aliceUpper = alice.id.toUpper();
    // The rows build Bob's UserID from bob.id, and this is the spelling that must come out in the
    // body.
    const QString bobUpper = bob.id.toUpper();
    auto lower = [](const auto &id) {
        // No case is changed here: the expected path holds the id just as description() writes it.
        return id.description();
    };

    struct Row
    {
        QString name;
        std::function<void()> call;
        // A function and not a ready value, because many expectations contain ids or tokens that
        // exist only once the row's call has run.
        std::function<ExpectedRequest()> expected;
    };
    const std::vector<Row> rows{
        {u"health"_s,
         [&] {
             EXPECT_TRUE(test::runTask(api->health()).ok);
         },
         [] {
             // The first {} is an empty query. The last one is an empty optional, which means no
             // body and no Content-Type; it does not stand for an empty JSON object.
             return ExpectedRequest{u"GET"_s, u"/v1/health"_s, {}, false, {}};
         }},
        {u"appVersion"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->appVersion(api::Channel::TestFlight)).channel, api::Channel::TestFlight);
         },
         [] {
             // The log keeps the query apart from the path, without the question mark, so the two
             // are compared separately.
             return ExpectedRequest{u"GET"_s, u"/v1/app-version"_s, u"channel=testFlight"_s, false, {}};
         }},
        {u"startPhoneSignIn"_s,
         [&] {
             // The absent country must leave its key out: a null in its place would differ from
             // the one-field body expected below. This row also has to come before
             // verifyPhoneSignIn, which needs the code it causes.
             test::runTask(api->startPhoneSignIn(u"+15550100009"_s, std::nullopt));
         },
         [] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/auth/phone/start"_s,
                                    {},
                                    false,
                                    QJsonObject{{u"number"_s, u"+15550100009"_s}}};
         }},
        {u"verifyPhoneSignIn"_s,
         [&] {
             const QString code = control("GET", u"/_test/sign-in-codes"_s)[u"latest"_s][u"code"_s].toString();
             // The number was given as +15550100009 when the sign-in started and is now given as
             // 5550100009 with the country US. The code is accepted only if both spellings lead to
             // the same number.
             const SessionDTO session = test::runTask(api->verifyPhoneSignIn(u"5550100009"_s, u"US"_s, code));
             EXPECT_FALSE(session.token.isEmpty());
         },
         [&] {
             return ExpectedRequest{u"POST"_s, u"/v1/auth/phone/verify"_s, {}, false, anyBody()};
         }},
        {u"devSignIn"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->devSignIn(u"Carol"_s)).user.displayName, u"Carol"_s);
         },
         [] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/auth/dev"_s,
                                    {},
                                    false,
                                    QJsonObject{{u"display_name"_s, u"Carol"_s}}};
         }},
        {u"me"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->me(alice.token)).displayName, u"Alice"_s);
         },
         [] {
             return ExpectedRequest{u"GET"_s, u"/v1/me"_s, {}, true, {}};
         }},
        {u"updateDisplayName"_s,
         [&] {
             // The new name stays on the server. The me row must therefore stand before this one
             // to see Alice, and friendInvitePreview further down expects Alicia.
             EXPECT_EQ(test::runTask(api->updateDisplayName(u"Alicia"_s, alice.token)).displayName, u"Alicia"_s);
         },
         [] {
             return ExpectedRequest{u"PUT"_s, u"/v1/me"_s, {}, true, QJsonObject{{u"display_name"_s, u"Alicia"_s}}};
         }},
        {u"setPhone"_s,
         [&] {
             // A number no other row or user has. Bob keeps +15550100002, by which later rows
             // address him.
             EXPECT_EQ(test::runTask(api->setPhone(u"+15550100003"_s, std::nullopt, alice.token)).phoneE164,
                       u"+15550100003"_s);
         },
         [] {
             return ExpectedRequest{u"PUT"_s,
                                    u"/v1/me/phone"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"number"_s, u"+15550100003"_s}}};
         }},
        {u"createParty"_s,
         [&] {
             // Creates the party that most later rows work on. Its live session is needed too:
             // declineRing and postQoS read the session id from this reply.
             party = test::runTask(api->createParty(std::nullopt, {UserID(QUuid(bob.id))}, alice.token));
             EXPECT_TRUE(party.isActive());
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"member_user_ids"_s, QJsonArray{bobUpper}}}};
         }},
        {u"parties"_s,
         [&] {
             // The count of one holds only up to here, since the answerRing row makes a second
             // party with Alice as its creator.
             EXPECT_EQ(test::runTask(api->parties(alice.token)).size(), 1);
         },
         [] {
             return ExpectedRequest{u"GET"_s, u"/v1/parties"_s, {}, true, {}};
         }},
        {u"party"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->party(party.id, alice.token)).id, party.id);
         },
         [&] {
             // Ids in this path follow description(), while ids in bodies are upper case, so a
             // client that used one spelling for both would fail one of these comparisons.
             return ExpectedRequest{u"GET"_s, u"/v1/parties/"_s + lower(party.id), {}, true, {}};
         }},
        {u"declineRing"_s,
         [&] {
             // The attempt id is taken from the server's state, as the party reply is not where
             // this test gets it. Index 0 is enough because createParty has made the sole party so
             // far and invited one person, Bob.
             const QJsonObject ring = state()[u"parties"_s][0][u"rings"_s][0].toObject();
             declined.partyID = party.id;
             declined.sessionID = party.liveSession->id;
             declined.attemptID = QUuid(ring[u"attempt_id"_s].toString());
             test::runTask(api->declineRing(declined, bob.token));
         },
         [&] {
             // Both ids go through QUuid and upper(), so the expectation does not depend on how
             // the server spelled them in its state.
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties/"_s + lower(party.id) + u"/rings/decline"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"session_id"_s, upper(declined.sessionID.rawValue())},
                                                {u"attempt_id"_s, upper(declined.attemptID)}}};
         }},
        {u"answerRing"_s,
         [&] {
             // A second live party rings Bob afresh; the first one's ring was just declined.
             const QJsonObject created = control("POST",
                                                 u"/_test/parties"_s,
                                                 QJsonObject{{u"creator_user_id"_s, alice.id},
                                                             {u"member_user_ids"_s, QJsonArray{bob.id}},
                                                             {u"live"_s, true}});
             // This party was made through control, so the row's one logged request is still the
             // answer itself.
             ringing = PartyID(QUuid(created[u"id"_s].toString()));
             QJsonObject ring;
             // Two parties exist by now, so the ring is looked up by party id instead of by
             // position. Both sides of the comparison are text from the server and need no case
             // conversion.
             for (const auto &entry : state()[u"parties"_s].toArray()) {
                 if (entry[u"party"_s][u"id"_s].toString() == created[u"id"_s].toString()) {
                     ring = entry[u"rings"_s][0].toObject();
                 }
             }
             answered.partyID = ringing;
             answered.sessionID = SessionID(QUuid(created[u"live_session"_s][u"id"_s].toString()));
             answered.attemptID = QUuid(ring[u"attempt_id"_s].toString());
             const PartyDTO joined = test::runTask(api->answerRing(answered, bob.token));
             // The two are Alice, who created the party live, and Bob, who has just answered.
             EXPECT_EQ(joined.liveSession->participants.size(), 2);
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties/"_s + lower(ringing) + u"/rings/answer"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"session_id"_s, upper(answered.sessionID.rawValue())},
                                                {u"attempt_id"_s, upper(answered.attemptID)}}};
         }},
        {u"joinParty"_s,
         [&] {
             // Bob declined this party's ring two rows earlier; the row needs the join to succeed
             // regardless.
             test::runTask(api->joinParty(party.id, bob.token));
         },
         [&] {
             // A POST without a body: the loop checks that neither a body nor a Content-Type was
             // sent, so even an empty JSON object would fail.
             return ExpectedRequest{u"POST"_s, u"/v1/parties/"_s + lower(party.id) + u"/join"_s, {}, true, {}};
         }},
        {u"heartbeatParty"_s,
         [&] {
             test::runTask(api->heartbeatParty(party.id, alice.token));
         },
         [&] {
             return ExpectedRequest{u"POST"_s, u"/v1/parties/"_s + lower(party.id) + u"/heartbeat"_s, {}, true, {}};
         }},
        {u"setPartyMute"_s,
         [&] {
             // False is the telling value here. If the client left out a false flag as though it
             // were absent, the exact comparison below would fail.
             test::runTask(api->setPartyMute(party.id, false, alice.token));
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties/"_s + lower(party.id) + u"/mute"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"muted"_s, false}}};
         }},
        {u"partyMessages"_s,
         [&] {
             // A row without an EXPECT still tests the reply: a refused request or one that cannot
             // be decoded makes runTask throw, and the loop reports that under the row's name.
             test::runTask(api->partyMessages(party.id, alice.token));
         },
         [&] {
             return ExpectedRequest{u"GET"_s, u"/v1/parties/"_s + lower(party.id) + u"/messages"_s, {}, true, {}};
         }},
        {u"devAddFakeCaller"_s,
         [&] {
             test::runTask(api->devAddFakeCaller(party.id, alice.token));
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/_dev/parties/"_s + lower(party.id) + u"/fake-callers"_s,
                                    {},
                                    true,
                                    {}};
         }},
        {u"devRemoveFakeCallers"_s,
         [&] {
             // Takes back what the row before added. Both use the same path, so the method alone
             // tells the two requests apart.
             test::runTask(api->devRemoveFakeCallers(party.id, alice.token));
         },
         [&] {
             return ExpectedRequest{u"DELETE"_s,
                                    u"/v1/_dev/parties/"_s + lower(party.id) + u"/fake-callers"_s,
                                    {},
                                    true,
                                    {}};
         }},
        {u"createInvite"_s,
         [&] {
             // With no name and no phone the invite is open to whoever holds its token. That token
             // feeds invitePreview, redeemInvite and joinInviteAsFullUser below.
             invite = test::runTask(api->createInvite(party.id, std::nullopt, std::nullopt, u"US"_s, alice.token));
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties/"_s + lower(party.id) + u"/invites"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"country"_s, u"US"_s}}};
         }},
        {u"invitePreview"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->invitePreview(invite->token)).partyID, party.id);
         },
         [&] {
             return ExpectedRequest{u"GET"_s, u"/v1/invites/"_s + invite->token, {}, false, {}};
         }},
        {u"pendingInvites"_s,
         [&] {
             test::runTask(api->pendingInvites(bob.token));
         },
         [] {
             return ExpectedRequest{u"GET"_s, u"/v1/invites/pending"_s, {}, true, {}};
         }},
        {u"createInvite for a phone"_s,
         [&] {
             // The phone is the one Bob was created with, which is what lets him accept this
             // invite in the next row. It carries its country code, so no country is passed and
             // the key must be missing from the body.
             targeted =
                 test::runTask(api->createInvite(party.id, u"Bob"_s, u"+15550100002"_s, std::nullopt, alice.token));
             EXPECT_EQ(targeted->targetPhoneE164, u"+15550100002"_s);
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties/"_s + lower(party.id) + u"/invites"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"target_name"_s, u"Bob"_s}, {u"target_phone"_s, u"+15550100002"_s}}};
         }},
        {u"acceptPendingInvite"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->acceptPendingInvite(targeted->id, redemption, bob.token)).id, party.id);
         },
         [&] {
             // The invite id is a bare QUuid here, and its toString gives lower case for the path.
             // The redemption id in the body is upper case.
             return ExpectedRequest{
                 u"POST"_s,
                 u"/v1/invites/pending/"_s + targeted->id.toString(QUuid::WithoutBraces) + u"/accept"_s,
                 {},
                 true,
                 QJsonObject{{u"redemption_id"_s, QString::fromStdString(uuidUpperText(redemption))}}};
         }},
        {u"redeemInvite"_s,
         [&] {
             // The guest has no session yet, so the request goes without Authorization. The next
             // row uses the same invite token, so one join must not use it up.
             const GuestSessionDTO guest = test::runTask(api->redeemInvite(invite->token, u"Dana"_s, guestRedemption));
             EXPECT_EQ(guest.user.displayName, u"Dana"_s);
             EXPECT_EQ(guest.party.id, party.id);
         },
         [&] {
             return ExpectedRequest{
                 u"POST"_s,
                 u"/v1/invites/"_s + invite->token + u"/join"_s,
                 {},
                 false,
                 QJsonObject{{u"display_name"_s, u"Dana"_s},
                             {u"redemption_id"_s, QString::fromStdString(uuidUpperText(guestRedemption))}}};
         }},
        {u"joinInviteAsFullUser"_s,
         [&] {
             // Bob is in the party already and repeats the redemption id from acceptPendingInvite.
             // The row expects success all the same.
             test::runTask(api->joinInviteAsFullUser(invite->token, redemption, bob.token));
         },
         [&] {
             return ExpectedRequest{
                 u"POST"_s,
                 u"/v1/invites/"_s + invite->token + u"/join/full"_s,
                 {},
                 true,
                 QJsonObject{{u"redemption_id"_s, QString::fromStdString(uuidUpperText(redemption))}}};
         }},
        {u"addPartyMember"_s,
         [&] {
             test::runTask(api->addPartyMember(party.id, UserID(QUuid(bob.id)), alice.token));
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/parties/"_s + lower(party.id) + u"/members"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"user_id"_s, bobUpper}}};
         }},
        {u"leaveParty"_s,
         [&] {
             // Kept behind the rows in which Bob joins or is added, so that he is a member when he
             // leaves.
             test::runTask(api->leaveParty(party.id, bob.token));
         },
         [&] {
             return ExpectedRequest{u"POST"_s, u"/v1/parties/"_s + lower(party.id) + u"/leave"_s, {}, true, {}};
         }},
        {u"createFriendInvite"_s,
         [&] {
             friendInvite = test::runTask(api->createFriendInvite(alice.token));
         },
         [] {
             return ExpectedRequest{u"POST"_s, u"/v1/friend-invites"_s, {}, true, {}};
         }},
        {u"friendInvitePreview"_s,
         [&] {
             // Shows the inviter's name as changed by updateDisplayName, not the one from SetUp.
             EXPECT_EQ(test::runTask(api->friendInvitePreview(friendInvite->token)).inviterName, u"Alicia"_s);
         },
         [&] {
             return ExpectedRequest{u"GET"_s, u"/v1/friend-invites/"_s + friendInvite->token, {}, false, {}};
         }},
        {u"acceptFriendInvite"_s,
         [&] {
             // The reply names the other side of the friendship: Bob accepts, so the id must be
             // Alice's. The two are friends since SetUp, and accepting must work nonetheless.
             EXPECT_EQ(test::runTask(api->acceptFriendInvite(friendInvite->token, bob.token)).friendUserID,
                       UserID(QUuid(alice.id)));
         },
         [&] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/friend-invites/"_s + friendInvite->token + u"/accept"_s,
                                    {},
                                    true,
                                    {}};
         }},
        {u"devAddFriend"_s,
         [&] {
             test::runTask(api->devAddFriend(u"+15550100002"_s, std::nullopt, alice.token));
         },
         [] {
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/_dev/friends/by-phone"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"number"_s, u"+15550100002"_s}}};
         }},
        {u"devListUsers"_s,
         [&] {
             // A lower bound, because the sign-in rows have brought in users besides Alice and
             // Bob, such as Carol.
             EXPECT_GE(test::runTask(api->devListUsers(alice.token)).size(), 2);
         },
         [] {
             return ExpectedRequest{u"GET"_s, u"/v1/_dev/users"_s, {}, true, {}};
         }},
        {u"syncContacts"_s,
         [&] {
             test::runTask(api->syncContacts({ContactEntry{u"+15550100002"_s, u"Bob"_s}}, std::nullopt, alice.token));
         },
         [] {
             // The contacts are compared as a whole, nested objects included, so an extra key
             // inside an entry would fail just like one at the top.
             return ExpectedRequest{
                 u"PUT"_s,
                 u"/v1/contacts"_s,
                 {},
                 true,
                 QJsonObject{{u"contacts"_s,
                              QJsonArray{QJsonObject{{u"number"_s, u"+15550100002"_s}, {u"name"_s, u"Bob"_s}}}}}};
         }},
        {u"contactPeople"_s,
         [&] {
             test::runTask(api->contactPeople(alice.token));
         },
         [] {
             return ExpectedRequest{u"GET"_s, u"/v1/contacts"_s, {}, true, {}};
         }},
        {u"contactMatches"_s,
         [&] {
             test::runTask(api->contactMatches(alice.token));
         },
         [] {
             return ExpectedRequest{u"GET"_s, u"/v1/contacts/matches"_s, {}, true, {}};
         }},
        {u"registerDevice"_s,
         [&] {
             test::runTask(api->registerDevice(u"ab12"_s, DeviceTokenKind::Alert, alice.token));
         },
         [&] {
             // The client supplies this id itself, so the test reads it back from the client. It
             // has to be the same on every call, or this row and unregisterDevice would expect
             // another id than the one sent.
             const QString id = QString::fromStdString(uuidUpperText(api->pushInstallationID()));
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/devices"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"token"_s, u"ab12"_s},
                                                {u"kind"_s, u"alert"_s},
                                                {u"platform"_s, u"macos"_s},
                                                {u"installation_id"_s, id}}};
         }},
        {u"unregisterDevice"_s,
         [&] {
             test::runTask(api->unregisterDevice(alice.token));
         },
         [&] {
             // Unlike the party and asset ids, the installation id is upper case in the path as
             // well, matching the spelling registerDevice sent in its body.
             return ExpectedRequest{u"DELETE"_s,
                                    u"/v1/devices/"_s
                                        + QString::fromStdString(uuidUpperText(api->pushInstallationID())),
                                    {},
                                    true,
                                    {}};
         }},
        {u"createAsset"_s,
         [&] {
             // Declares four bytes but uploads nothing, which is enough for the two rows that
             // follow.
             declared = test::runTask(api->createAsset(
                 CreateAssetBody{declaration, u"image"_s, u"image/jpeg"_s, 4, std::nullopt, std::nullopt, std::nullopt},
                 alice.token));
         },
         [&] {
             // Absent optionals leave their keys out.
             return ExpectedRequest{u"POST"_s,
                                    u"/v1/assets"_s,
                                    {},
                                    true,
                                    QJsonObject{{u"declaration_id"_s, upper(declaration)},
                                                {u"kind"_s, u"image"_s},
                                                {u"mime"_s, u"image/jpeg"_s},
                                                {u"bytes"_s, 4}}};
         }},
        {u"assetMeta"_s,
         [&] {
             EXPECT_EQ(test::runTask(api->assetMeta(declared->asset.id, alice.token)).id, declared->asset.id);
         },
         [&] {
             return ExpectedRequest{u"GET"_s, u"/v1/assets/"_s + lower(declared->asset.id), {}, true, {}};
         }},
        {u"removeAsset"_s,
         [&] {
             // Has to come after assetMeta, which looks up the same asset.
             test::runTask(api->removeAsset(declared->asset.id, alice.token));
         },
         [&] {
             return ExpectedRequest{u"DELETE"_s, u"/v1/assets/"_s + lower(declared->asset.id), {}, true, {}};
         }},
        {u"postQoS"_s,
         [&] {
             CallQoSBeacon beacon;
             beacon.operationID = QUuid::createUuid();
             beacon.partyID = party.id;
             beacon.sessionID = party.liveSession->id;
             beacon.platform = u"macos"_s;
             beacon.endReason = u"left"_s;
             test::runTask(api->postQoS(beacon, alice.token));
         },
         [] {
             // The beacon's operation id is made inside the call and never leaves it, so the
             // expectation cannot name the body.
             return ExpectedRequest{u"POST"_s, u"/v1/telemetry/qos"_s, {}, true, anyBody()};
         }},
        {u"postMetrics"_s,
         [&] {
             test::runTask(api->postMetrics(R"([{"cpu":1}])", QUuid::createUuid(), QUuid::createUuid(), alice.token));
         },
         [] {
             return ExpectedRequest{u"POST"_s, u"/v1/telemetry/metrics"_s, {}, true, anyBody()};
         }},
        {u"logout"_s,
         [&] {
             // Bob's token is given up here, so rows that use it belong above this one.
             test::runTask(api->logout(bob.token));
         },
         [] {
             return ExpectedRequest{u"POST"_s, u"/v1/auth/logout"_s, {}, true, {}};
         }},
    };

    // Throws away what SetUp may have left in the log, so that the first row does not count it as
    // its own.
    newRequests();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // An exception is recorded as a failure of the row and not let out, so the request that
        // caused it is still compared below.
        try {
            row.call();
        } catch (const std::exception &error) {
            ADD_FAILURE() << "threw " << error.what();
        }
        const QJsonArray requests = newRequests();
        // Two requests fail the row as surely as none: a repeated or additional call would show
        // here. It is an ASSERT because the checks below read the first entry.
        ASSERT_EQ(requests.size(), 1);
        const QJsonObject r = requests[0].toObject();
        // Asked for after the call, when the ids and tokens it captures by reference have been
        // filled in.
        const ExpectedRequest e = row.expected();
        const QJsonObject headers = r[u"headers"_s].toObject();
        EXPECT_EQ(r[u"method"_s].toString(), e.method);
        EXPECT_EQ(r[u"path"_s].toString(), e.path);
        EXPECT_EQ(r[u"query"_s].toString(), e.query);
        EXPECT_EQ(headers.contains(u"Authorization"_s), e.authorization);
        // The log may hold a body under either key, and both count as one.
        const bool hasBody = r.contains(u"body"_s) || r.contains(u"body_bytes"_s);
        EXPECT_EQ(hasBody, e.body.has_value());
        EXPECT_EQ(headers.contains(u"Content-Type"_s), e.body.has_value());
        if (e.body) {
            EXPECT_EQ(headers[u"Content-Type"_s].toString(), u"application/json"_s);
            if (*e.body != anyBody()) {
                // Whole objects are compared, so a missing key, an unknown one or a null where the
                // key should be absent all fail.
                EXPECT_EQ(r[u"body"_s].toObject(), *e.body);
            }
        }
        // The server's own view of the outcome: the request must have been accepted there,
        // whatever the client made of the reply.
        EXPECT_GE(r[u"status"_s].toInt(), 200);
        EXPECT_LE(r[u"status"_s].toInt(), 299);
    }
}

TEST_F(APIClientDevServerTest, AssetsTravelWithTheirOwnTokensInOneRequestOrInParts)
{
    // Lowers or raises the limit to a known value, so the sizes below decide how the upload goes:
    // 12,582,912 bytes are over 6,000,000 and call for parts, and four bytes do not.
    control("POST", u"/_test/config"_s, QJsonObject{{u"multipart_threshold_bytes"_s, 6'000'000}});
    QTemporaryDir dir;
    const QString path = dir.filePath(u"clip.mp4"_s);
    QByteArray content(12'582'912, 'v');
    {
        // The inner scope closes the file, which flushes it, before the upload opens it by path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const CreateAssetResponseDTO video = test::runTask(api->createAsset(CreateAssetBody{QUuid::createUuid(),
                                                                                        u"video"_s,
                                                                                        u"video/mp4"_s,
                                                                                        content.size(),
                                                                                        std::nullopt,
                                                                                        std::nullopt,
                                                                                        std::nullopt},
                                                                        alice.token));
    // Stops the test if the server did not offer parts, as the upload below would then not
    // exercise them.
    ASSERT_TRUE(video.multipart);
    const AssetDTO uploaded = test::runTask(api->uploadAssetFile(path, video, u"video"_s, u"video/mp4"_s, 3));
    EXPECT_EQ(uploaded.state, u"ready"_s);
    // Compares the complete content, so a part that was lost or sent twice would show as a
    // different length.
    EXPECT_EQ(test::runTask(api->downloadAssetBlob(video.downloadURL, video.downloadToken)), content);

    const CreateAssetResponseDTO photo = test::runTask(api->createAsset(
        CreateAssetBody{QUuid::createUuid(), u"image"_s, u"image/jpeg"_s, 4, std::nullopt, std::nullopt, std::nullopt},
        alice.token));
    // The text is four bytes long, the size declared just above.
    test::runTask(api->uploadAssetBlob("jpeg", photo.uploadURL, photo.uploadToken, u"image/jpeg"_s));
    EXPECT_EQ(test::runTask(api->downloadAssetBlob(photo.downloadURL, photo.downloadToken)), "jpeg");
    test::runTask(api->removeAsset(photo.asset.id, alice.token));
    // The lookup uses the session token that was good for declaring the asset, so the 404 speaks
    // of the removal and not of the sign-in.
    EXPECT_EQ(test::failureOf(api->assetMeta(photo.asset.id, alice.token))->httpStatus(), 404);

    // The first read of the log in this test, so it covers the declarations, transfers and lookups
    // above in one go.
    for (const QJsonValue value : newRequests()) {
        const QJsonObject r = value.toObject();
        const QString auth = r[u"headers"_s][u"Authorization"_s].toString();
        // Picks out the transfers by path. Declaring, looking up and removing an asset do carry
        // the session token and are passed over.
        if (r[u"path"_s].toString().contains(u"/blob"_s) || r[u"path"_s].toString().contains(u"/multipart"_s)) {
            EXPECT_NE(auth, test::DevServer::loggedBearer(alice.token)) << "asset transfers never carry the session token";
        }
    }
}

} // namespace
} // namespace hv
