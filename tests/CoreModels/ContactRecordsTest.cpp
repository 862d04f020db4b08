/*
 * Checks how contact sync replies, with their nested matches and suggestions, are read from JSON
 * and written back. Small builders supply valid JSON, and the tests alter it before passing it to
 * the shared decoding helpers. Two lists can arrive under either of two keys: reading prefers one
 * key and falls back to the other, while writing emits both. The round-trip test ties these rules
 * together, since the written text holds both spellings and must still decode to an equal record.
 */
#include "CoreModels/ContactRecords.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace hv::test;
using namespace Qt::StringLiterals;

// Fills in every key a test may want to remove or replace, so a single edit accounts for the
// outcome. The user is plain text and is not checked here.
Json match(std::string_view user, std::string_view name = "Ana")
{
    return Json{{"phone_e164", "+4915112345678"},
                {"contact_name", name},
                {"user_id", user},
                {"display_name", "ana.k"},
                {"mutual_count", 2}};
}

Json suggestion(std::string_view phone)
{
    return Json{{"phone_e164", phone}, {"mutual_count", 1}, {"registered_contact_count", 4}};
}

// Holds only the required scalar keys. It decodes without any list, so a test adds just the lists
// it is about.
Json reply()
{
    return Json{{"uploaded", 120}, {"skipped", 3}, {"synced_at", "2024-05-01T10:20:30Z"}};
}

// Reduces suggestions to their phone numbers in order, which is enough to tell which source key
// supplied them.
QStringList phones(const QList<ContactSuggestionDTO> &list)
{
    QStringList out;
    for (const auto &s : list) {
        out.append(s.phoneE164);
    }
    return out;
}

TEST(ContactRecordsTest, ReadsAlternativeKeysInOrder)
{
    const std::string u3 = "33333333-3333-3333-3333-333333333333";
    struct Case
    {
        const char *name;
        // Edits a fresh reply in place before it is decoded.
        std::function<void(Json &)> fill;
        qsizetype friends;
        qsizetype suggestedUsers;
        QStringList suggestions;
    };
    const Case cases[] = {
        {"matches stand in for friends",
         [](Json &j) {
             j["matches"] = Json::array({match(kUser1), match(kUser2)});
         },
         2,
         0,
         {}},
        {"null friends fall back to matches",
         [](Json &j) {
             // An explicit null counts as absent here, so the fallback key is still used.
             j["friends"] = nullptr;
             j["matches"] = Json::array({match(kUser1), match(kUser2)});
         },
         2,
         0,
         {}},
        {"friends win over matches",
         [&](Json &j) {
             // The lists differ in length, one against three, so a size of 1 shows that friends
             // was chosen and the two were not merged.
             j["friends"] = Json::array({match(kUser1)});
             j["matches"] = Json::array({match(kUser1), match(kUser2), match(u3)});
         },
         1,
         0,
         {}},
        {"no list keys at all", [](Json &) {}, 0, 0, {}},
        {"suggested stands in for suggested_contacts",
         [](Json &j) {
             j["suggested"] = Json::array({suggestion("+1")});
         },
         0,
         0,
         {u"+1"_s}},
        {"suggested_contacts win and suggested is not read",
         [](Json &j) {
             j["suggested_contacts"] = Json::array({suggestion("+2")});
             // A number would be a type mismatch if it were read, so a successful decode shows
             // that this key is ignored once suggested_contacts is present.
             j["suggested"] = 5;
         },
         0,
         0,
         {u"+2"_s}},
        {"suggested does not fill suggested users",
         [](Json &j) {
             j["suggested"] = Json::array({suggestion("+1")});
         },
         0,
         0,
         {u"+1"_s}},
        {"suggested users have no alternative",
         [](Json &j) {
             j["suggested_users"] = Json::array({match(kUser2)});
         },
         0,
         1,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so keys added by one case cannot leak into the next.
        Json j = reply();
        c.fill(j);
        const auto decoded = decodeOrFail<ContactSyncResponseDTO>(j);
        EXPECT_EQ(decoded.friends.size(), c.friends);
        EXPECT_EQ(decoded.suggestedUsers.size(), c.suggestedUsers);
        EXPECT_EQ(phones(decoded.suggestedContacts), c.suggestions);
    }
}

TEST(ContactRecordsTest, ReportsFailuresWithKindAndPath)
{
    // Starts with one friend and one suggestion, so the edits below can reach into element 0 and
    // the expected paths can carry an index.
    Json valid = reply();
    valid["friends"] = Json::array({match(kUser1)});
    valid["suggested_contacts"] = Json::array({suggestion("+1")});
    expectDecodeFailures<ContactSyncResponseDTO>(valid,
                                                 {
                                                     {"malformed matches fail even beside friends",
                                                      [](Json &j) {
                                                          // Unlike suggested, this fallback key is decoded
                                                          // even when the preferred one is present, so bad
                                                          // data in it fails the whole reply.
                                                          j["matches"] = "x";
                                                      },
                                                      Kind::TypeMismatch,
                                                      "matches"},
                                                     {"no synced_at",
                                                      [](Json &j) {
                                                          j.erase("synced_at");
                                                      },
                                                      Kind::KeyNotFound,
                                                      "synced_at"},
                                                     {"no uploaded",
                                                      [](Json &j) {
                                                          j.erase("uploaded");
                                                      },
                                                      Kind::KeyNotFound,
                                                      "uploaded"},
                                                     {"bad user in friends",
                                                      [](Json &j) {
                                                          // The value has the right JSON type but is no UUID,
                                                          // hence corrupted data and not a type mismatch.
                                                          j["friends"][0]["user_id"] = "nope";
                                                      },
                                                      Kind::DataCorrupted,
                                                      "friends[0].user_id"},
                                                     {"suggested users as object",
                                                      [](Json &j) {
                                                          j["suggested_users"] = Json::object();
                                                      },
                                                      Kind::TypeMismatch,
                                                      "suggested_users"},
                                                     {"bad suggestion",
                                                      [](Json &j) {
                                                          // The count is required in a suggestion, although a
                                                          // match without one decodes with 0.
                                                          j["suggested_contacts"][0].erase("mutual_count");
                                                      },
                                                      Kind::KeyNotFound,
                                                      "suggested_contacts[0].mutual_count"},
                                                 });
    // Here suggested_users is required, whereas a sync reply without it decodes to an empty list.
    expectDecodeFailures<ContactPeopleDTO>(Json{{"friends", Json::array()}, {"suggested_users", Json::array()}},
                                           {
                                               {"people without suggested users",
                                                [](Json &j) {
                                                    j.erase("suggested_users");
                                                },
                                                Kind::KeyNotFound,
                                                "suggested_users"},
                                           });
}

TEST(ContactRecordsTest, DefaultsAndComputedMembers)
{
    Json m = match(kUser1);
    // A missing count becomes 0 and is then written out explicitly, so encoding adds a key that
    // the input did not have.
    m.erase("mutual_count");
    EXPECT_EQ(decodeOrFail<ContactMatchDTO>(m).mutualCount, 0);
    EXPECT_TRUE(json::encodeValue(decodeOrFail<ContactMatchDTO>(m)).contains("mutual_count"));

    Json s = suggestion("+1");
    s.erase("registered_contact_count");
    EXPECT_EQ(decodeOrFail<ContactSuggestionDTO>(s).registeredContactCount, 0);
    // Only the registered count has a default. With it already gone the record still decoded, so
    // this second removal is what makes decoding fail.
    s.erase("mutual_count");
    EXPECT_FALSE(json::decodeValue<ContactSuggestionDTO>(s).hasValue());

    // Only an empty contact name gives way to the display name; a single space is kept as a name
    // because nothing is trimmed.
    EXPECT_EQ(decodeOrFail<ContactMatchDTO>(match(kUser1, "")).preferredName(), u"ana.k"_s);
    EXPECT_EQ(decodeOrFail<ContactMatchDTO>(match(kUser1, " ")).preferredName(), u" "_s);

    Json both = reply();
    both["friends"] = Json::array({match(kUser1), match(kUser2)});
    both["suggested_users"] = Json::array({match(kUser1)});
    const auto decoded = decodeOrFail<ContactSyncResponseDTO>(both);
    // Friends come first and suggested users after them: two plus one makes three, with kUser1 at
    // index 0 and again at index 2.
    ASSERT_EQ(decoded.matches().size(), 3);
    EXPECT_EQ(decoded.matches()[2], decoded.matches()[0]); // duplicates kept
}

TEST(ContactRecordsTest, WritesBothSpellingsAndReadsThemBack)
{
    Json full = reply();
    full["friends"] = Json::array({match(kUser1)});
    full["suggested_users"] = Json::array({match(kUser2)});
    full["suggested_contacts"] = Json::array({suggestion("+1")});
    const auto decoded = decodeOrFail<ContactSyncResponseDTO>(full);
    // The comparison is between vectors, so the order of the written keys is checked as well as
    // their presence.
    EXPECT_EQ(encodedKeys(decoded),
              (std::vector<std::string>{"uploaded",
                                        "skipped",
                                        "friends",
                                        "suggested_users",
                                        "suggested_contacts",
                                        "matches",
                                        "suggested",
                                        "synced_at"}));
    const Json encoded = Json::parse(json::encode(decoded).toStdString());
    // One friend and one suggested user: the written matches list is the combined one, not a copy
    // of friends.
    EXPECT_EQ(encoded["matches"].size(), 2u);
    EXPECT_EQ(encoded["suggested"], encoded["suggested_contacts"]);
    // Works only because friends wins over matches on reading. Taking the combined list instead
    // would turn the suggested user into a friend.
    EXPECT_EQ(decodeOrFail<ContactSyncResponseDTO>(encoded), decoded);

    Json empty = reply();
    const Json emptyEncoded = Json::parse(json::encode(decodeOrFail<ContactSyncResponseDTO>(empty)).toStdString());
    // Lists missing from the input are written as empty arrays, not left out.
    EXPECT_EQ(emptyEncoded["friends"], Json::array());
    EXPECT_EQ(emptyEncoded["suggested"], Json::array());
}

} // namespace
} // namespace hv
