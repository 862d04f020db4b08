/*
 * Decodes and encodes user, party, ring, invite, call quality and health records, checking values,
 * round trips and failures. A fixture or inline JSON gives a valid base; edited() changes one spot
 * in a copy, and expectFailures() checks the kind and path of the resulting error. The success
 * side goes through decodeOrFail(), often on text that encode() has just produced. Optional keys
 * read the same whether missing or null and are left out when written, while a required key gives
 * KeyNotFound when missing and ValueNotFound when null.
 */
#include "CoreModels/CallQoSBeacon.h"
#include "CoreModels/FriendInviteRecords.h"
#include "CoreModels/HealthStatus.h"
#include "CoreModels/PartyInviteRecords.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "CoreModels/UserRecords.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace hv;
using namespace hv::json;
using Kind = DecodingError::Kind;

namespace {

// Not valid JSON text, so it cannot be mistaken for a replacement value. It has to be recognised
// before any parsing is tried.
const auto kErase = std::string("<erase>");

// Parsing throws on malformed bytes, so a damaged fixture fails the test instead of yielding a
// partial value.
Json fixtureJson(const char *name)
{
    const QByteArray bytes = hv::test::fixture(QString::fromLatin1(name));
    return Json::parse(bytes.constBegin(), bytes.constEnd());
}

// The fixture with the value at a JSON pointer replaced (or erased), as text.
std::string edited(const Json &base, const std::string &pointer, const std::string &valueJson)
{
    // The base stays untouched, which lets one fixture serve a whole table of independent edits.
    Json copy = base;
    const Json::json_pointer ptr(pointer);
    if (valueJson == kErase) {
        // For "/user/kind" the parent is "/user" and the last part is "kind". Erasing goes by key,
        // so the target must be an object member and not an array element; a key that does not
        // exist is silently left alone.
        copy.at(ptr.parent_pointer()).erase(ptr.back());
    } else {
        // The replacement is itself JSON text, so a string needs its own quotes: "5" sets a number
        // and R"("3")" sets a string. A missing object key is created.
        copy[ptr] = Json::parse(valueJson);
    }
    return copy.dump();
}

// The two locations use different notations: the edit at "/members/2/user_id" is reported by the
// decoder as "members[2].user_id".
struct FailureCase
{
    std::string pointer;
    std::string value;
    Kind kind;
    std::string path;
};

template <typename T> void expectFailures(const Json &base, const std::vector<FailureCase> &cases)
{
    for (const auto &c : cases) {
        auto result = decode<T>(edited(base, c.pointer, c.value));
        // Returns from this helper only: the remaining rows are skipped, but the calling test
        // carries on. It also guards the error() calls below, which need a failed result.
        ASSERT_FALSE(result) << c.pointer << " = " << c.value;
        EXPECT_EQ(result.error().kind(), c.kind) << c.pointer << " = " << c.value << ": " << result.error().what();
        EXPECT_EQ(result.error().pathString(), c.path) << c.pointer << " = " << c.value;
    }
}

// Uses EXPECT because a function that returns a value cannot contain ASSERT. After a failure the
// caller goes on with T{}, so T must be default constructible and later checks may fail as well.
template <typename T> T decodeOrFail(const std::string &text)
{
    auto result = decode<T>(text);
    EXPECT_TRUE(result) << (result ? "" : result.error().what());
    return result ? *result : T{};
}

// The text must be a well-formed UUID, since the parsed result is dereferenced without a check.
// Meant for literals.
UserID user(const char *text)
{
    return UserID(*parseUuid(std::string_view(text)));
}

const UserID kViewer = user("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const UserID kA = user("c9bf9e57-1685-4c89-bafb-ff5af830be8a");
const UserID kB = user("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

TEST(UserRecordsTest, SessionFailuresCarryKindAndPath)
{
    const Json session = fixtureJson("records/session.json");
    // The first four rows break one date in four ways: missing, null, a date without a time, and a
    // number. Missing and null stay distinct kinds, and a string in the wrong format is corrupted
    // data, while a number is a type mismatch.
    expectFailures<SessionDTO>(session,
                               {
                                   {"/user/created_at", kErase, Kind::KeyNotFound, "user.created_at"},
                                   {"/user/created_at", "null", Kind::ValueNotFound, "user.created_at"},
                                   {"/user/created_at", R"("2024-05-01")", Kind::DataCorrupted, "user.created_at"},
                                   {"/user/created_at", "1714558830", Kind::TypeMismatch, "user.created_at"},
                                   {"/user/kind", kErase, Kind::KeyNotFound, "user.kind"},
                                   {"/user/id", R"("not-a-uuid")", Kind::DataCorrupted, "user.id"},
                                   {"/user/phone_e164", "5", Kind::TypeMismatch, "user.phone_e164"},
                                   {"/token", kErase, Kind::KeyNotFound, "token"},
                                   {"/user", kErase, Kind::KeyNotFound, "user"},
                                   {"/expires_at", kErase, Kind::KeyNotFound, "expires_at"},
                               });
    auto bad = decode<SessionDTO>(edited(session, "/user/created_at", R"("2024-05-01")"));
    // The description quotes the rejected text, which the kind and path alone would not give.
    EXPECT_EQ(bad.error().description(), "unparseable RFC3339 date: 2024-05-01");
}

TEST(UserRecordsTest, PhoneIsOptionalAndNeverWrittenAsNull)
{
    const Json session = fixtureJson("records/session.json");
    const auto missing = decodeOrFail<SessionDTO>(edited(session, "/user/phone_e164", kErase));
    const auto null = decodeOrFail<SessionDTO>(edited(session, "/user/phone_e164", "null"));
    EXPECT_EQ(missing, null);
    EXPECT_FALSE(missing.user.phoneE164.has_value());
    // The key must be absent altogether; a null would read back the same but is not what is
    // written.
    EXPECT_FALSE(encodeValue(missing.user).contains("phone_e164"));

    // The base is the user object itself, so the pointer starts inside it. An empty display name
    // is a valid value, not a missing one.
    const auto unnamed = decodeOrFail<UserDTO>(edited(session["user"], "/display_name", R"("")"));
    EXPECT_TRUE(unnamed.displayName.isEmpty());
}

TEST(UserRecordsTest, RoundTripKeepsWholeSecondsAndTruncatesFractions)
{
    const auto session = decodeOrFail<SessionDTO>(fixtureJson("records/session.json").dump());
    // Equality holds here because the fixture's times have no fraction to lose.
    EXPECT_EQ(decodeOrFail<SessionDTO>(encode(session).toStdString()), session);

    UserDTO withFraction = session.user;
    // Written dates stop at whole seconds, so the extra 640 ms vanish on the way out and the
    // restored time equals the original one.
    withFraction.createdAt += std::chrono::milliseconds(640);
    const auto restored = decodeOrFail<UserDTO>(encode(withFraction).toStdString());
    EXPECT_NE(restored, withFraction);
    EXPECT_EQ(restored.createdAt, session.user.createdAt);
    // Comparing the exact text fixes the key order, the upper-case UUID and the date form without
    // a fraction.
    EXPECT_EQ(encode(session.user).toStdString(),
              R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","kind":"person","display_name":"Viewer",)"
              R"("phone_e164":"+15555550100","created_at":"2024-05-01T10:20:30Z"})");
}

TEST(PartyRecordsTest, DecodesLiveParty)
{
    const auto party = decodeOrFail<PartyDTO>(fixtureJson("records/party_live.json").dump());
    EXPECT_TRUE(party.isActive());
    EXPECT_EQ(party.creatorUserID, kViewer); // upper-case text, same identifier
    ASSERT_TRUE(party.liveSession.has_value());
    ASSERT_EQ(party.liveSession->participants.size(), 2);
    EXPECT_FALSE(party.liveSession->participants[0].muted);
    EXPECT_TRUE(party.liveSession->participants[1].muted);
    EXPECT_EQ(party.liveSession->participants[0].joinedAt, instantFromUnixSeconds(1714558865));
    // Reading keeps fractions of a second, even though encoded dates drop them.
    EXPECT_EQ(party.liveSession->startedAt, instantFromUnixSeconds(1714558860) + std::chrono::milliseconds(125));
    // The viewer is left out of the title, and the other members keep their list order.
    EXPECT_EQ(party.displayTitle(kViewer), u"A, B");
}

TEST(PartyRecordsTest, FailuresCarryKindAndPath)
{
    // The live session may be absent, yet a wrong type in its place still fails. A date with no
    // zone counts as corrupted, and a null list element is reported under its index.
    expectFailures<PartyDTO>(
        fixtureJson("records/party_live.json"),
        {
            {"/live_session/participants/0/joined_at",
             kErase,
             Kind::KeyNotFound,
             "live_session.participants[0].joined_at"},
            {"/live_session/participants/1/muted",
             R"("yes")",
             Kind::TypeMismatch,
             "live_session.participants[1].muted"},
            {"/live_session/participants", kErase, Kind::KeyNotFound, "live_session.participants"},
            {"/live_session", "[]", Kind::TypeMismatch, "live_session"},
            {"/members/2/user_id", "null", Kind::ValueNotFound, "members[2].user_id"},
            {"/members/1", "null", Kind::ValueNotFound, "members[1]"},
            {"/name", "7", Kind::TypeMismatch, "name"},
            {"/last_activity_at", R"("2024-05-01T10:25:00")", Kind::DataCorrupted, "last_activity_at"},
            // "members" is read before "creator_user_id": its failure is the one reported.
            {"/creator_user_id", kErase, Kind::KeyNotFound, "creator_user_id"},
        });
    Json both = fixtureJson("records/party_live.json");
    both.erase("creator_user_id");
    // Two required keys are now missing at once, so the reported path reveals which one is read
    // first.
    both["members"][0].erase("display_name");
    auto result = decode<PartyDTO>(both.dump());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().pathString(), "members[0].display_name");
}

TEST(PartyRecordsTest, TitleCrewAndActivity)
{
    const auto member = [](const UserID &id, const char *name) {
        return PartyMemberDTO{id, QString::fromUtf8(name)};
    };
    PartyDTO party;
    party.members = {member(kViewer, "Me"), member(kA, "A"), member(kB, "B")};
    struct Case
    {
        // No value and an empty string both fall back to the member names, while a single space is
        // used as the title.
        std::optional<QString> name;
        QList<PartyMemberDTO> members;
        QString title;
    };
    // The viewer is removed by identifier wherever it occurs, but repeats among the others stay,
    // which gives "A, A". When nobody else is left the title is "Just you".
    const std::vector<Case> cases{
        {QString(), party.members, u"A, B"_qs},
        {std::nullopt, party.members, u"A, B"_qs},
        {u"Friday"_qs, party.members, u"Friday"_qs},
        {u" "_qs, party.members, u" "_qs},
        {std::nullopt, {member(kViewer, "Me")}, u"Just you"_qs},
        {std::nullopt, {}, u"Just you"_qs},
        {std::nullopt, {member(kViewer, "Me"), member(kA, "A"), member(kViewer, "Me"), member(kA, "A")}, u"A, A"_qs},
    };
    for (const auto &c : cases) {
        party.name = c.name;
        party.members = c.members;
        EXPECT_EQ(party.displayTitle(kViewer), c.title);
    }

    party.members = {member(kViewer, "Me"), member(kA, "A"), member(kViewer, "Me"), member(kB, "B")};
    // The crew is a set of identifiers, so unlike the title it cannot hold repeats. Both entries
    // of the viewer are dropped.
    EXPECT_EQ(party.homeCrew(kViewer), (QSet<UserID>{kA, kB}));
    const UserID stranger = user("11111111-2222-3333-4444-555555555555");
    party.members = {member(kViewer, "Me"), member(kA, "A"), member(kB, "B")};
    // A viewer who is not among the members removes nobody, so all three remain.
    EXPECT_EQ(party.homeCrew(stranger), (QSet<UserID>{kViewer, kA, kB}));

    Json noSession = fixtureJson("records/party_live.json");
    // A missing and a null session must behave alike: the party is inactive, and the key is not
    // written back.
    for (const std::string &value : {kErase, std::string("null")}) {
        const auto decoded = decodeOrFail<PartyDTO>(edited(noSession, "/live_session", value));
        EXPECT_FALSE(decoded.isActive());
        EXPECT_FALSE(encodeValue(decoded).contains("live_session"));
        EXPECT_FALSE(encodeValue(decoded).contains("name"));
    }
}

TEST(PartyRecordsTest, ParticipantWithoutMutedWritesFalse)
{
    const auto participant = decodeOrFail<ParticipantDTO>(
        R"({"user_id":"c9bf9e57-1685-4c89-bafb-ff5af830be8a","display_name":"A","joined_at":"2024-05-01T10:21:05Z"})");
    EXPECT_FALSE(participant.muted);
    // A missing flag reads as false and is then written out, in contrast to optional values, whose
    // keys are omitted.
    EXPECT_EQ(encodeValue(participant)["muted"], false);
    const auto party = decodeOrFail<PartyDTO>(fixtureJson("records/party_live.json").dump());
    const auto again = decodeOrFail<PartyDTO>(encode(party).toStdString());
    EXPECT_EQ(again.liveSession->participants, party.liveSession->participants);
    EXPECT_EQ(again.members, party.members);
}

TEST(RingRecordsTest, DecodesRingStateAndReportsNestedFailures)
{
    const Json state = fixtureJson("records/ring_state.json");
    const auto decoded = decodeOrFail<RingStateDTO>(state.dump());
    ASSERT_EQ(decoded.rings.size(), 1);
    EXPECT_TRUE(decoded.rings[0].isRinging());
    ASSERT_TRUE(decoded.incoming.has_value());
    // This is 2^53 + 1, the first positive integer a double cannot represent. Passing through
    // floating point would turn it into 9007199254740992, so the check shows that 64-bit integers
    // survive decoding.
    EXPECT_EQ(decoded.incoming->generation, 9007199254740993LL);
    EXPECT_EQ(decodeOrFail<RingStateDTO>(encode(decoded).toStdString()), decoded);

    // The incoming ring is optional as a whole, but once present it must carry its expiry keys. An
    // empty attempt identifier and the fraction 1.5 have acceptable JSON types with unusable
    // values, so both are corrupted data.
    expectFailures<RingStateDTO>(
        state,
        {
            {"/rings", kErase, Kind::KeyNotFound, "rings"},
            {"/rings/0/state", kErase, Kind::KeyNotFound, "rings[0].state"},
            {"/incoming/expires_at", kErase, Kind::KeyNotFound, "incoming.expires_at"},
            {"/incoming/expires_in_secs", kErase, Kind::KeyNotFound, "incoming.expires_in_secs"},
            {"/incoming/attempt_id", R"("")", Kind::DataCorrupted, "incoming.attempt_id"},
            {"/incoming/generation", "1.5", Kind::DataCorrupted, "incoming.generation"},
        });
    // Covers three forms of nothing: an empty list, a null and a missing key.
    Json bare = state;
    bare["rings"] = Json::array();
    bare["incoming"] = nullptr;
    bare.erase("session_id");
    const auto empty = decodeOrFail<RingStateDTO>(bare.dump());
    EXPECT_TRUE(empty.rings.isEmpty());
    EXPECT_FALSE(empty.incoming.has_value());
    EXPECT_FALSE(empty.sessionID.has_value());
    const auto out = encodeValue(empty);
    EXPECT_FALSE(out.contains("incoming"));
    EXPECT_FALSE(out.contains("session_id"));
    // The list is written even when empty, because a state without the rings key cannot be decoded
    // again.
    EXPECT_TRUE(out["rings"].is_array());
}

TEST(RingRecordsTest, CancelSessionIsOptional)
{
    // Left without its closing brace so each case can append a field or close the object as it
    // stands.
    const std::string base = R"({"party_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                             R"("attempt_id":"b1b2b3b4-c1c2-d1d2-e1e2-f1f2f3f4f5f6","reason":"answered")";
    const auto missing = decodeOrFail<RingCancelDTO>(base + "}");
    const auto null = decodeOrFail<RingCancelDTO>(base + R"(,"session_id":null})");
    EXPECT_EQ(missing, null);
    EXPECT_FALSE(encodeValue(missing).contains("session_id"));
    auto noReason = decode<RingCancelDTO>(std::string(R"({"party_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                                      R"("attempt_id":"b1b2b3b4-c1c2-d1d2-e1e2-f1f2f3f4f5f6"})"));
    ASSERT_FALSE(noReason);
    EXPECT_EQ(noReason.error().pathString(), "reason");
}

TEST(RingRecordsTest, ConstructorDefaultsExpiryFromNow)
{
    // A fixed clock value passed to the constructor makes the expiry checks exact and independent
    // of when the test runs.
    const Instant now = instantFromUnixSeconds(1714558830);
    const PartyID party(QUuid::createUuid());
    const SessionID session(QUuid::createUuid());
    const QUuid attempt = QUuid::createUuid();
    // Varies only the seconds, the explicit expiry and the clock. The identifiers are shared
    // between calls, so two events differ only through those arguments.
    const auto make = [&](qint64 secs, std::optional<Instant> expiresAt, Instant at) {
        return RingEventDTO(party, session, u"P"_qs, kA, u"A"_qs, secs, attempt, 1, expiresAt, at);
    };
    EXPECT_EQ(make(30, std::nullopt, now).expiresAt, now + std::chrono::seconds(30));
    // The expiry takes part in equality: a clock one second later gives an unequal event although
    // every other argument is the same.
    EXPECT_NE(make(30, std::nullopt, now), make(30, std::nullopt, now + std::chrono::seconds(1)));
    // An explicit expiry wins over the one derived from the 30 seconds.
    EXPECT_EQ(make(30, now + std::chrono::hours(1), now).expiresAt, now + std::chrono::hours(1));
    // Negative counts are not raised to zero; the event has simply expired before it starts.
    EXPECT_LT(make(-5, std::nullopt, now).expiresAt, now);
    EXPECT_EQ(make(0, std::nullopt, now).expiresAt, now);
    // A hostile count saturates instead of overflowing; the result still encodes as a readable date.
    const auto huge = make(std::numeric_limits<qint64>::max(), std::nullopt, now);
    // The cap is the last whole second that a four-digit year can express, so the date can still
    // be written.
    EXPECT_EQ(encodeValue(huge)["expires_at"], "9999-12-31T23:59:59Z");
    // The negative extreme stops at the earliest date the format allows.
    EXPECT_EQ(make(std::numeric_limits<qint64>::min(), std::nullopt, now).expiresAt, earliestRFC3339Instant());

    const RingEventDTO clockDefault(party, session, u"P"_qs, kA, u"A"_qs, 30, attempt, 1);
    // Read after the event was built, so the event's own clock reading is no later and wall plus
    // 30 seconds is an upper bound. The lower bound of 20 leaves ten seconds for a slow run.
    const auto wall = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    EXPECT_LE(clockDefault.expiresAt, wall + std::chrono::seconds(30));
    EXPECT_GT(clockDefault.expiresAt, wall + std::chrono::seconds(20));
}

TEST(RingRecordsTest, RingingStateAndIdentity)
{
    // The comparison is exact: a capital letter, a trailing space or an empty state all mean not
    // ringing.
    for (const auto &[state, ringing] : std::vector<std::pair<QString, bool>>{{u"ringing"_qs, true},
                                                                              {u"Ringing"_qs, false},
                                                                              {u"ringing "_qs, false},
                                                                              {QString(), false},
                                                                              {u"declined"_qs, false}}) {
        RingEntryDTO entry(kA, u"A"_qs, state, QUuid::createUuid(), 1, Instant{});
        EXPECT_EQ(entry.isRinging(), ringing) << state.toStdString();
    }
    // The two entries share a user but have different random attempts. Their id() ignores the
    // attempt while equality takes it into account, so equal ids do not mean equal entries.
    const RingEntryDTO first(kA, u"A"_qs, u"ringing"_qs, QUuid::createUuid(), 1, Instant{});
    const RingEntryDTO second(kA, u"A"_qs, u"ringing"_qs, QUuid::createUuid(), 1, Instant{});
    EXPECT_EQ(first.id(), second.id());
    EXPECT_NE(first, second);
}

TEST(InviteRecordsTest, PresenceRules)
{
    // The link is deliberately no URL: this record keeps it as plain text, while friend invites
    // reject text that does not parse.
    const std::string invite = R"({"id":"b1b2b3b4-c1c2-d1d2-e1e2-f1f2f3f4f5f6","token":"t","url":"not a link",)"
                               R"("expires_at":"2024-05-01T10:20:30Z")";
    const auto bare = decodeOrFail<InviteDTO>(invite + "}");
    const auto nulls = decodeOrFail<InviteDTO>(invite + R"(,"target_name":null,"target_phone_e164":null})");
    EXPECT_EQ(bare, nulls);
    EXPECT_EQ(bare.url, u"not a link");
    EXPECT_EQ(encode(bare).toStdString(),
              R"({"id":"B1B2B3B4-C1C2-D1D2-E1E2-F1F2F3F4F5F6","token":"t","url":"not a link",)"
              R"("expires_at":"2024-05-01T10:20:30Z"})");

    const Json preview = Json::parse(R"({"live":true,"party_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                     R"("party_label":"L","inviter_name":"I","participant_count":0,)"
                                     R"("expires_at":"2024-05-01T10:20:30Z"})");
    // Zero participants is a valid count, so it must not be confused with the missing key that
    // fails below.
    EXPECT_EQ(decodeOrFail<InvitePreviewDTO>(preview.dump()).participantCount, 0);
    // Quoted values are not converted: "true" is no boolean and "3" is no number.
    expectFailures<InvitePreviewDTO>(preview,
                                     {
                                         {"/live", kErase, Kind::KeyNotFound, "live"},
                                         {"/live", R"("true")", Kind::TypeMismatch, "live"},
                                         {"/participant_count", kErase, Kind::KeyNotFound, "participant_count"},
                                         {"/participant_count", R"("3")", Kind::TypeMismatch, "participant_count"},
                                     });
    const Json pending = Json::parse(R"({"id":"b1b2b3b4-c1c2-d1d2-e1e2-f1f2f3f4f5f6","live":false,)"
                                     R"("party_id":"0f8fad5b-d9cb-469f-a165-70867728950e","party_label":"L",)"
                                     R"("inviter_name":"I"})");
    const auto pendingInvite = decodeOrFail<PendingInviteDTO>(pending.dump());
    // Only the flag differs from the decoded original, so inequality shows that it is part of the
    // comparison, and the round trip shows that it is written.
    auto liveInvite = pendingInvite;
    liveInvite.live = true;
    EXPECT_NE(liveInvite, pendingInvite);
    EXPECT_EQ(decodeOrFail<PendingInviteDTO>(encode(liveInvite).toStdString()), liveInvite);
    expectFailures<PendingInviteDTO>(pending, {{"/live", kErase, Kind::KeyNotFound, "live"}});
    // The first element is valid and the second has a number for its identifier. The path of a
    // top-level list starts with the bare index, giving "[1].id".
    auto list = decode<QList<PendingInviteDTO>>("[" + pending.dump() + "," + edited(pending, "/id", "1") + "]");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().pathString(), "[1].id");
}

TEST(InviteRecordsTest, GuestSessionNestsUserAndParty)
{
    // Put together from two other fixtures, so failures inside either nested record must show up
    // with "user" or "party" in front of their own path.
    Json guest = Json::object();
    guest["token"] = "g";
    guest["user"] = fixtureJson("records/session.json")["user"];
    guest["party"] = fixtureJson("records/party_live.json");
    guest["expires_at"] = "2024-05-02T00:00:00Z";
    const auto decoded = decodeOrFail<GuestSessionDTO>(guest.dump());
    EXPECT_EQ(decodeOrFail<GuestSessionDTO>(encode(decoded).toStdString()).party.id, decoded.party.id);
    expectFailures<GuestSessionDTO>(
        guest,
        {
            {"/party/last_activity_at", kErase, Kind::KeyNotFound, "party.last_activity_at"},
            {"/user/id", kErase, Kind::KeyNotFound, "user.id"},
        });
}

TEST(FriendInviteRecordsTest, UrlMustParseAndUuidsWriteUpperCase)
{
    // The extra key "x" must not disturb decoding, and it must not come back when the record is
    // written.
    const Json invite =
        Json::parse(R"({"id":"b1b2b3b4-c1c2-d1d2-e1e2-f1f2f3f4f5f6","token":"t",)"
                    R"("url":"https://hovella.example/f/t","expires_at":"2024-05-01T10:20:30Z","x":1})");
    const auto decoded = decodeOrFail<FriendInviteDTO>(invite.dump());
    const auto out = encodeValue(decoded);
    EXPECT_EQ(out["id"], "B1B2B3B4-C1C2-D1D2-E1E2-F1F2F3F4F5F6");
    EXPECT_FALSE(out.contains("x"));
    EXPECT_EQ(out["url"], "https://hovella.example/f/t");
    EXPECT_EQ(decodeOrFail<FriendInviteDTO>(encode(decoded).toStdString()), decoded);
    auto later = decoded;
    later.expiresAt += std::chrono::seconds(1);
    EXPECT_NE(later, decoded);
    // An empty link and one with a space in the host are both strings, so the complaint concerns
    // the value and not the type.
    expectFailures<FriendInviteDTO>(invite,
                                    {
                                        {"/url", R"("")", Kind::DataCorrupted, "url"},
                                        {"/url", R"("http://a b")", Kind::DataCorrupted, "url"},
                                        {"/expires_at", R"("tomorrow")", Kind::DataCorrupted, "expires_at"},
                                    });
    // With the inviter's name present, the missing expiry is the first thing that can fail.
    auto preview = decode<FriendInvitePreviewDTO>(std::string(R"({"inviter_name":"I"})"));
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().pathString(), "expires_at");
    auto accepted = decode<FriendAcceptedDTO>(std::string(R"({"friend_user_id":"abc","friend_display_name":"F"})"));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().kind(), Kind::DataCorrupted);

    // Each suffix is placed before the closing brace: the first adds nothing, the second adds an
    // explicit null.
    for (const char *phone : {"", R"(,"phone_e164":null)"}) {
        const auto dev = decodeOrFail<DevUserDTO>(std::string(R"({"id":"c9bf9e57-1685-4c89-bafb-ff5af830be8a",)"
                                                              R"("display_name":"D","is_friend":true)")
                                                  + phone + "}");
        EXPECT_FALSE(dev.phoneE164.has_value());
        EXPECT_FALSE(encodeValue(dev).contains("phone_e164"));
    }
}

TEST(CallQoSBeaconTest, IntervalsAreOmittedOnlyWhenAbsent)
{
    // Values are given by position, so they must follow the order of the members. The empty ones
    // are the optional measurements, and 2 is the reconnect count.
    CallQoSBeacon beacon{QUuid::createUuid(),
                         PartyID(QUuid::createUuid()),
                         SessionID(QUuid::createUuid()),
                         u"linux"_qs,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         2,
                         std::nullopt,
                         u"local_hangup"_qs};
    const auto bare = encodeValue(beacon);
    // Keys are collected in the order they were written, so the check below covers order as well
    // as absence.
    std::vector<std::string> keys;
    for (const auto &[key, value] : bare.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{"operation_id", "party_id", "session_id", "platform", "reconnects", "end_reason"}));
    EXPECT_EQ(bare["operation_id"], uuidUpperText(beacon.operationID));

    auto zero = beacon;
    // Zero is a real measurement: it must be written, compare unequal to an absent value, and keep
    // that difference through a round trip.
    zero.joinToSeatMs = 0;
    zero.durationMs = 0;
    EXPECT_EQ(encodeValue(zero)["join_to_seat_ms"], 0);
    EXPECT_NE(zero, beacon);
    EXPECT_EQ(decodeOrFail<CallQoSBeacon>(encode(zero).toStdString()), zero);
    EXPECT_EQ(decodeOrFail<CallQoSBeacon>(encode(beacon).toStdString()), beacon);
}

TEST(HealthStatusTest, AllKeysRequiredAndTyped)
{
    // The uptime key is additional and is ignored, so a reply may carry more than the record
    // reads.
    const Json health = Json::parse(R"({"ok":true,"service":"hovella","version":"1","db":"ok","dev_auth":false,)"
                                    R"("ws_connections":0,"media_provider":"sfu","uptime":5})");
    const auto decoded = decodeOrFail<HealthStatus>(health.dump());
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decodeOrFail<HealthStatus>(encode(decoded).toStdString()), decoded);
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. Like 2.5 it is
    // a number that does not fit the field, so both are corrupted data, whereas the quoted boolean
    // is a type mismatch.
    expectFailures<HealthStatus>(health,
                                 {
                                     {"/media_provider", kErase, Kind::KeyNotFound, "media_provider"},
                                     {"/ws_connections", "2.5", Kind::DataCorrupted, "ws_connections"},
                                     {"/ws_connections", "9223372036854775808", Kind::DataCorrupted, "ws_connections"},
                                     {"/ok", R"("true")", Kind::TypeMismatch, "ok"},
                                 });
}

} // namespace
