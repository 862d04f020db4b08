// Chat, asset, drawing and imposter records: their key lists, optional fields and decoding failures.

#include "CoreModels/AssetRecords.h"
#include "CoreModels/ChatRecords.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/ImposterRecords.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace hv::test;
using namespace Qt::StringLiterals;
using Keys = std::vector<std::string>;

// Builds a fresh valid message on each call, so a test can edit its copy without affecting others.
// The attachment and its optional fields are filled in, and "extra" is a key that the record does
// not know.
Json chatMessage()
{
    // nlohmann turns a brace list of pairs that start with a string into an object, which is why
    // nested objects look like lists here.
    return Json{{"id", "9F1C2A3B-0000-4000-8000-000000000001"},
                {"party_id", "9F1C2A3B-0000-4000-8000-000000000002"},
                {"session_id", kSession},
                {"sender_user_id", kUser1},
                {"sender_display_name", "Ana"},
                {"kind", "image"},
                {"body", ""},
                {"attachment",
                 Json{{"asset_id", "9F1C2A3B-0000-4000-8000-000000000003"},
                      {"kind", "image"},
                      {"mime", "image/jpeg"},
                      {"bytes", 52311},
                      {"blurhash", "LEHV6nWB2yk8pyo0adR*.7kCMdnj"},
                      {"width", 1024},
                      {"height", 768},
                      {"download_url", "https://assets.example/a/3"},
                      {"download_token", "tok-3"}}},
                {"revision", 18446744073709551615ull},
                {"created_at", "2024-05-01T10:20:30.123Z"},
                {"extra", "ignored"}};
}

TEST(ChatRecordsTest, DecodesAndWritesItsKeysInOrder)
{
    const auto message = decodeOrFail<ChatMessageDTO>(chatMessage());
    // This is 2^64 - 1, which fits neither a signed 64-bit integer nor, exactly, a double, so the
    // revision has to stay unsigned from parsing to the field.
    EXPECT_EQ(message.revision, 18446744073709551615ull);
    ASSERT_TRUE(message.attachment);
    EXPECT_EQ(message.attachment->width, 1024);
    // The written order is not the input order: keys without an underscore come first, then those
    // with one. "extra" is gone, because unknown keys are not carried along.
    EXPECT_EQ(encodedKeys(message),
              (Keys{"id",
                    "kind",
                    "body",
                    "attachment",
                    "revision",
                    "party_id",
                    "session_id",
                    "sender_user_id",
                    "sender_display_name",
                    "created_at"}));
    EXPECT_EQ(
        encodedKeys(*message.attachment),
        (Keys{"kind", "mime", "bytes", "blurhash", "width", "height", "asset_id", "download_url", "download_token"}));

    // An empty message list is a valid history, and its key is still written below, unlike an
    // optional that is absent.
    const auto history = decodeOrFail<ChatHistoryDTO>(Json{{"messages", Json::array()}, {"revision", 7}});
    EXPECT_TRUE(history.messages.isEmpty());
    EXPECT_EQ(history.revision, 7u);
    EXPECT_EQ(encodedKeys(history), (Keys{"messages", "revision"}));
}

TEST(ChatRecordsTest, OptionalsAreAbsentWhenMissingOrNullAndNotWritten)
{
    // The same message is decoded twice, first with the key removed and then with the key set to
    // null. Both must give equal records, so callers need not tell the two apart.
    Json text = chatMessage();
    text["kind"] = "text";
    text.erase("attachment");
    const auto missing = decodeOrFail<ChatMessageDTO>(text);
    text["attachment"] = nullptr;
    const auto null = decodeOrFail<ChatMessageDTO>(text);
    EXPECT_FALSE(missing.attachment);
    EXPECT_EQ(missing, null);
    // An absent optional is left out altogether, not written as null.
    EXPECT_FALSE(json::encodeValue(missing).contains("attachment"));

    // The attachment is copied out of the temporary message, so erasing keys here changes this
    // copy alone.
    Json attachment = chatMessage()["attachment"];
    for (const char *key : {"bytes", "blurhash", "width", "height"}) {
        attachment.erase(key);
    }
    // These four fields are optional one by one inside an attachment that is itself optional; the
    // five keys listed below remain required.
    const auto bare = decodeOrFail<ChatAttachmentDTO>(attachment);
    EXPECT_FALSE(bare.bytes || bare.blurhash || bare.width || bare.height);
    EXPECT_EQ(encodedKeys(bare), (Keys{"kind", "mime", "asset_id", "download_url", "download_token"}));
}

TEST(ChatRecordsTest, ReportsFailuresWithKindAndPath)
{
    // Each case holds a label, an edit that breaks the valid message, and the expected kind and
    // path. A missing key gives KeyNotFound, a wrong JSON type gives TypeMismatch, and a value of
    // the right type that cannot be accepted gives DataCorrupted.
    expectDecodeFailures<ChatMessageDTO>(chatMessage(),
                                         {
                                             {"negative revision",
                                              [](Json &j) {
                                                  // -1 is still a number, so this is not a type
                                                  // mismatch; the value just does not fit an unsigned
                                                  // field.
                                                  j["revision"] = -1;
                                              },
                                              Kind::DataCorrupted,
                                              "revision"},
                                             {"fractional revision",
                                              [](Json &j) {
                                                  // A fraction must fail, not be cut down to 1.
                                                  j["revision"] = 1.5;
                                              },
                                              Kind::DataCorrupted,
                                              "revision"},
                                             {"no sender name",
                                              [](Json &j) {
                                                  // The path names the key that was looked for, even
                                                  // though nothing is stored there.
                                                  j.erase("sender_display_name");
                                              },
                                              Kind::KeyNotFound,
                                              "sender_display_name"},
                                             {"attachment without token",
                                              [](Json &j) {
                                                  // Being optional does not make the attachment
                                                  // lenient: once present it has to be complete, and a
                                                  // broken one fails the message instead of counting
                                                  // as absent. The path joins the parent and the key
                                                  // with a dot.
                                                  j["attachment"].erase("download_token");
                                              },
                                              Kind::KeyNotFound,
                                              "attachment.download_token"},
                                             {"date without time",
                                              [](Json &j) {
                                                  // The value is a string as required, so the failure
                                                  // is about its content: a date without a time is not
                                                  // accepted.
                                                  j["created_at"] = "2024-05-01";
                                              },
                                              Kind::DataCorrupted,
                                              "created_at"},
                                             {"first bad key in key order wins",
                                              [](Json &j) {
                                                  // Two faults at once: "kind" is second in the key
                                                  // order and "created_at" is last, so the reported
                                                  // error is the type mismatch on "kind". Changing the
                                                  // order in which fields are decoded could change
                                                  // which error appears.
                                                  j.erase("created_at");
                                                  j["kind"] = 1;
                                              },
                                              Kind::TypeMismatch,
                                              "kind"},
                                         });
    expectDecodeFailures<ChatHistoryDTO>(Json{{"messages", Json::array({chatMessage()})}, {"revision", 1}},
                                         {
                                             {"one bad message fails the snapshot",
                                              [](Json &j) {
                                                  // "x" is a string but not a valid identifier. The
                                                  // bad entry is not skipped, and the path carries its
                                                  // zero-based index.
                                                  j["messages"][0]["id"] = "x";
                                              },
                                              Kind::DataCorrupted,
                                              "messages[0].id"},
                                         });
}

// A valid asset with its five optional fields filled in. Its timestamp has no fraction of a second
// while the chat message has ".123", so both forms have to decode.
Json asset()
{
    return Json{{"id", "9F1C2A3B-0000-4000-8000-000000000003"},
                {"kind", "video"},
                {"mime", "video/mp4"},
                {"bytes", 1048576},
                {"sha256", "e3b0c442"},
                {"blurhash", "LEHV6n"},
                {"width", 1920},
                {"height", 1080},
                {"state", "ready"},
                {"created_at", "2024-05-01T10:20:30Z"}};
}

TEST(AssetRecordsTest, ReadinessIsTheExactStateReady)
{
    // The first element names the pair type and the other brace lists are converted to it. No case
    // folding or trimming takes place, and an empty or unfamiliar state still decodes; it just
    // does not count as ready.
    for (const auto &[state, ready] : {std::pair{"ready", true}, {"Ready", false}, {"ready ", false}, {"", false}}) {
        Json a = asset();
        a["state"] = state;
        EXPECT_EQ(decodeOrFail<AssetDTO>(a).isReady(), ready) << state;
    }
}

TEST(AssetRecordsTest, DecodesOptionalsAndOffers)
{
    // Removes the five optional fields in one go; the key list below shows what a minimal asset
    // must still contain.
    Json bare = asset();
    for (const char *key : {"bytes", "sha256", "blurhash", "width", "height"}) {
        bare.erase(key);
    }
    EXPECT_EQ(encodedKeys(decodeOrFail<AssetDTO>(bare)), (Keys{"id", "kind", "mime", "state", "created_at"}));

    // Kept apart from the reply so that the reply can be decoded with the offer missing, then
    // null, then present.
    const Json offer{{"create_url", "https://api.example/v1/assets/3/multipart"},
                     {"threshold_bytes", 8388608},
                     {"part_size", 5242880},
                     {"max_parts", 10000}};
    Json reply{{"asset", asset()},
               {"upload_url", "https://up.example/3"},
               {"download_url", "https://down.example/3"},
               {"upload_token", "u"},
               {"download_token", "d"}};
    EXPECT_FALSE(decodeOrFail<CreateAssetResponseDTO>(reply).multipart);
    reply["multipart"] = nullptr;
    EXPECT_FALSE(decodeOrFail<CreateAssetResponseDTO>(reply).multipart);
    // The offer stays in the reply from here on, because the failure cases below edit keys inside
    // it.
    reply["multipart"] = offer;
    const auto withOffer = decodeOrFail<CreateAssetResponseDTO>(reply);
    // Stops the test before the optional is dereferenced below.
    ASSERT_TRUE(withOffer.multipart);
    EXPECT_EQ(withOffer.multipart->maxParts, 10000);
    EXPECT_EQ(encodedKeys(withOffer),
              (Keys{"asset", "multipart", "upload_url", "download_url", "upload_token", "download_token"}));

    expectDecodeFailures<CreateAssetResponseDTO>(reply,
                                                 {
                                                     {"offer without max parts",
                                                      [](Json &j) {
                                                          // The offer may be left out as a whole, but not in
                                                          // part.
                                                          j["multipart"].erase("max_parts");
                                                      },
                                                      Kind::KeyNotFound,
                                                      "multipart.max_parts"},
                                                     {"fractional threshold",
                                                      [](Json &j) {
                                                          // 10.5 is a number with a value that the integer
                                                          // field cannot hold, hence DataCorrupted.
                                                          j["multipart"]["threshold_bytes"] = 10.5;
                                                      },
                                                      Kind::DataCorrupted,
                                                      "multipart.threshold_bytes"},
                                                     {"threshold as string",
                                                      [](Json &j) {
                                                          // Text holding digits is not converted to a number,
                                                          // so "10" fails on its type, unlike 10.5 above.
                                                          j["multipart"]["threshold_bytes"] = "10";
                                                      },
                                                      Kind::TypeMismatch,
                                                      "multipart.threshold_bytes"},
                                                     {"asset without state",
                                                      [](Json &j) {
                                                          // The path starts at the reply, not at the nested
                                                          // asset that lacks the key.
                                                          j["asset"].erase("state");
                                                      },
                                                      Kind::KeyNotFound,
                                                      "asset.state"},
                                                 });
}

TEST(AssetRecordsTest, UploadedPartsCodeBothWays)
{
    // The quotation marks belong to the etag values. They have to be escaped when written and come
    // back unchanged when read.
    const QList<MultipartUploadedPartDTO> parts{{1, u"\"e1\""_s}, {2, u"\"e2\""_s}};
    // Equality has to take the etag into account, or the round trip below could pass with the
    // wrong tags.
    EXPECT_FALSE((MultipartUploadedPartDTO{1, u"a"_s}) == (MultipartUploadedPartDTO{1, u"b"_s}));
    // Parsed again so that the comparison is about values and not about the exact bytes.
    const Json encoded = Json::parse(json::encode(parts).toStdString());
    EXPECT_EQ(encoded, Json::parse(R"([{"part_number":1,"etag":"\"e1\""},{"part_number":2,"etag":"\"e2\""}])"));
    EXPECT_EQ(decodeOrFail<QList<MultipartUploadedPartDTO>>(encoded), parts);

    // Zero and a negative count are whole numbers, so decoding accepts them. A decoded session
    // therefore does not guarantee a usable part size or count.
    const auto session = decodeOrFail<MultipartUploadSessionDTO>(
        Json{{"upload_id", "up-1"}, {"part_size", 0}, {"part_count", -3}}); // ranges are the REST client's call
    EXPECT_EQ(session.partCount, -3);
}

// A snapshot with its six optional fields filled in at once, so that the key list in the next test
// covers them too. The negative score shows that points are signed.
Json drawingGame()
{
    return Json{
        {"round_id", kRound},
        {"session_id", kSession},
        {"started_by", kUser1},
        {"phase", "turn_end"},
        {"turn", 0},
        {"turn_count", 4},
        {"drawer_user_id", kUser2},
        {"you_are_player", true},
        {"you_are_drawer", false},
        {"word_choices", Json::array({"cat", "kite"})},
        {"word", "kite"},
        {"masked_word", "_ _ _ _"},
        {"deadline_ms", 1714558830000ull},
        {"next_event_ms", 1714558831000ull},
        {"server_now_ms", 1714558829000ull},
        {"players",
         Json::array({Json{{"user_id", kUser1},
                           {"display_name", "Ana"},
                           {"score", -3},
                           {"turn_points", 0},
                           {"guessed_this_turn", true}}})},
        {"feed",
         Json::array(
             {Json{{"id", 18446744073709551615ull}, {"kind", "correct"}, {"text", "kite"}, {"user_id", kUser1}}})},
        {"turn_summary",
         Json{{"word", "kite"},
              {"drawer_user_id", kUser2},
              {"awards", Json::array({Json{{"user_id", kUser1}, {"points", 5}}})}}}};
}

TEST(DrawingRecordsTest, DecodesSnapshotsAndWritesTheKeyOrder)
{
    const auto game = decodeOrFail<DrawingGameDTO>(drawingGame());
    // The text "turn_end" becomes an enum value on decoding, so a phase outside the known set has
    // nothing to map to and fails, as tested further down.
    EXPECT_EQ(game.phase, DrawingGameDTO::Phase::TurnEnd);
    // Feed ids use the full unsigned 64-bit range, like the chat revision.
    EXPECT_EQ(game.feed.at(0).id, 18446744073709551615ull);
    // As in the chat records, keys without an underscore come before the others, whatever their
    // place in the input.
    EXPECT_EQ(encodedKeys(game),
              (Keys{"phase",
                    "turn",
                    "word",
                    "players",
                    "feed",
                    "round_id",
                    "session_id",
                    "started_by",
                    "turn_count",
                    "drawer_user_id",
                    "you_are_player",
                    "you_are_drawer",
                    "word_choices",
                    "masked_word",
                    "deadline_ms",
                    "next_event_ms",
                    "server_now_ms",
                    "turn_summary"}));
    EXPECT_EQ(encodedKeys(game.feed.at(0)), (Keys{"id", "kind", "text", "user_id"}));
    // The summary follows the same order, which moves "awards" ahead of "drawer_user_id".
    EXPECT_EQ(encodedKeys(*game.turnSummary), (Keys{"word", "awards", "drawer_user_id"}));

    Json sparse = drawingGame();
    // One list drives both loops below, so the removed keys and the null keys are the same six.
    const char *optionals[] = {"word", "word_choices", "masked_word", "deadline_ms", "next_event_ms", "turn_summary"};
    for (const char *key : optionals) {
        sparse.erase(key);
    }
    const auto missing = decodeOrFail<DrawingGameDTO>(sparse);
    // The keys were erased above; assigning null puts them back as present but empty.
    for (const char *key : optionals) {
        sparse[key] = nullptr;
    }
    EXPECT_EQ(decodeOrFail<DrawingGameDTO>(sparse), missing);
    // The full snapshot has 18 keys and the six optionals are gone: 18 - 6 = 12. A null written
    // for any of them would raise the count.
    EXPECT_EQ(encodedKeys(missing).size(), 12u);

    Json noAwards = drawingGame();
    // A summary without awards is valid and still counts as present; an empty list does not turn
    // it into an absent summary.
    noAwards["turn_summary"]["awards"] = Json::array();
    EXPECT_TRUE(decodeOrFail<DrawingGameDTO>(noAwards).turnSummary->awards.isEmpty());
}

TEST(DrawingRecordsTest, ReportsFailuresWithKindAndPath)
{
    expectDecodeFailures<DrawingGameDTO>(drawingGame(),
                                         {
                                             {"unknown phase",
                                              [](Json &j) {
                                                  // The type is right but the text matches no phase.
                                                  // Asset states and stroke letters are open strings
                                                  // and accept unknown text; the phase does not.
                                                  j["phase"] = "guessing";
                                              },
                                              Kind::DataCorrupted,
                                              "phase"},
                                             {"feed kind in capitals",
                                              [](Json &j) {
                                                  // The match is exact, so "Correct" is not taken for
                                                  // "correct". The path points into the list by index.
                                                  j["feed"][0]["kind"] = "Correct";
                                              },
                                              Kind::DataCorrupted,
                                              "feed[0].kind"},
                                             {"negative server now",
                                              [](Json &j) {
                                                  // The timestamp is unsigned, so a negative one is
                                                  // rejected instead of wrapping round to a huge
                                                  // value.
                                                  j["server_now_ms"] = -1;
                                              },
                                              Kind::DataCorrupted,
                                              "server_now_ms"},
                                             {"no server now",
                                              [](Json &j) {
                                                  // Unlike "deadline_ms" and "next_event_ms", this
                                                  // time is required. The path equals that of the
                                                  // previous case and just the kind differs.
                                                  j.erase("server_now_ms");
                                              },
                                              Kind::KeyNotFound,
                                              "server_now_ms"},
                                             {"fractional turn",
                                              [](Json &j) {
                                                  // The value is not rounded to turn 0 or 1.
                                                  j["turn"] = 0.5;
                                              },
                                              Kind::DataCorrupted,
                                              "turn"},
                                             {"award without points",
                                              [](Json &j) {
                                                  // Names and indexes combine in the path, here
                                                  // through an object, a list and a key.
                                                  j["turn_summary"]["awards"][0].erase("points");
                                              },
                                              Kind::KeyNotFound,
                                              "turn_summary.awards[0].points"},
                                         });
}

TEST(DrawingRecordsTest, StrokeOperationsLeaveAbsentFieldsOut)
{
    // The letter alone makes a complete operation; the other four fields stay empty.
    const auto undo = decodeOrFail<DrawingStrokeOp>(Json{{"t", "u"}});
    EXPECT_EQ(undo, (DrawingStrokeOp{u"u"_s, {}, {}, {}, {}}));
    // Compared byte for byte, which fixes the compact form without spaces and shows that empty
    // fields leave no null behind.
    EXPECT_EQ(json::encode(undo), QByteArray(R"({"t":"u"})"));

    // The points are one flat list, so these four numbers are the two points (0, 4000) and (2000,
    // 2000).
    const DrawingStrokeOp start{u"s"_s, 42, 3, 1, QList<qint64>{0, 4000, 2000, 2000}};
    // The keys are written in the order of the fields: letter, id, c, w, points.
    EXPECT_EQ(json::encode(start), QByteArray(R"({"t":"s","id":42,"c":3,"w":1,"p":[0,4000,2000,2000]})"));
    EXPECT_EQ(decodeOrFail<DrawingStrokeOp>(Json::parse(json::encode(start).toStdString())), start);
    // A letter the canvas does not know still decodes.
    EXPECT_EQ(decodeOrFail<DrawingStrokeOp>(Json{{"t", "q"}}).t, u"q"_s);

    // The base operation carries an id and points so that the cases below have something to break.
    expectDecodeFailures<DrawingStrokeOp>(Json{{"t", "p"}, {"id", 1}, {"p", Json::array({1, 2})}},
                                          {
                                              {"no letter",
                                               [](Json &j) {
                                                   // The letter is the one required field, as the undo
                                                   // operation above decodes with nothing else.
                                                   j.erase("t");
                                               },
                                               Kind::KeyNotFound,
                                               "t"},
                                              {"letter as number",
                                               [](Json &j) {
                                                   j["t"] = 1;
                                               },
                                               Kind::TypeMismatch,
                                               "t"},
                                              {"negative stroke id",
                                               [](Json &j) {
                                                   // The id is unsigned, while c, w and the point
                                                   // values may be negative, as the last test uses
                                                   // them.
                                                   j["id"] = -1;
                                               },
                                               Kind::DataCorrupted,
                                               "id"},
                                              {"point as string",
                                               [](Json &j) {
                                                   // One bad element fails the whole operation; the
                                                   // point list is not shortened to the values that can
                                                   // be read.
                                                   j["p"][1] = "2";
                                               },
                                               Kind::TypeMismatch,
                                               "p[1]"},
                                          });
}

// A snapshot in the reveal phase. "your_word" is present but null, while "your_vote" and "reveal"
// have values, so one sample covers both kinds of optional.
Json imposterGame()
{
    return Json{{"round_id", kRound},
                {"session_id", kSession},
                {"phase", "reveal"},
                {"category", "Food"},
                {"started_by", kUser1},
                {"you_are_player", true},
                {"you_are_imposter", true},
                {"your_word", nullptr},
                {"your_vote", kUser2},
                {"players", Json::array({Json{{"user_id", kUser1}, {"display_name", "Ana"}, {"has_voted", true}}})},
                {"reveal",
                 Json{{"imposter_user_id", kUser1},
                      {"secret_word", "taco"},
                      {"votes", Json::array({Json{{"voter_user_id", kUser2}, {"vote_user_id", kUser1}}})},
                      {"crew_won", true}}}};
}

TEST(ImposterRecordsTest, DecodesSnapshotsAndWritesTheKeyOrder)
{
    const auto game = decodeOrFail<ImposterGameDTO>(imposterGame());
    // The null in the sample decodes to an absent word, which is why "your_word" does not appear
    // in the key list below.
    EXPECT_FALSE(game.yourWord);
    ASSERT_TRUE(game.yourVote);
    // The order here does not split keys by underscore as in the drawing snapshot: "round_id" and
    // "session_id" lead. It has to be kept separately for this record.
    EXPECT_EQ(encodedKeys(game),
              (Keys{"round_id",
                    "session_id",
                    "phase",
                    "category",
                    "players",
                    "reveal",
                    "started_by",
                    "you_are_player",
                    "you_are_imposter",
                    "your_vote"}));

    // An earlier phase without a vote or a reveal. Both keys are first removed and then set to
    // null, and the two results must be equal.
    Json clues = imposterGame();
    clues["phase"] = "clues";
    clues.erase("reveal");
    clues.erase("your_vote");
    const auto missing = decodeOrFail<ImposterGameDTO>(clues);
    clues["reveal"] = nullptr;
    clues["your_vote"] = nullptr;
    EXPECT_EQ(decodeOrFail<ImposterGameDTO>(clues), missing);
    // The sample has 11 keys; "your_word" was null already, and "reveal" and "your_vote" are gone:
    // 11 - 3 = 8.
    EXPECT_EQ(encodedKeys(missing).size(), 8u);

    Json noVotes = imposterGame();
    // A reveal in which nobody voted is valid, so the empty list must not fail or hide the reveal.
    noVotes["reveal"]["votes"] = Json::array();
    EXPECT_TRUE(decodeOrFail<ImposterGameDTO>(noVotes).reveal->votes.isEmpty());

    expectDecodeFailures<ImposterGameDTO>(imposterGame(),
                                          {
                                              {"capitalised phase",
                                               [](Json &j) {
                                                   // Phase names are matched with their letter case, so
                                                   // the capital letter alone is enough to reject the
                                                   // value.
                                                   j["phase"] = "Voting";
                                               },
                                               Kind::DataCorrupted,
                                               "phase"},
                                              {"reveal without crew_won",
                                               [](Json &j) {
                                                   // The reveal may be absent, but one that is present
                                                   // has to say who won.
                                                   j["reveal"].erase("crew_won");
                                               },
                                               Kind::KeyNotFound,
                                               "reveal.crew_won"},
                                              {"player without has_voted",
                                               [](Json &j) {
                                                   // The flag is required for each player; a missing
                                                   // one is not read as "has not voted".
                                                   j["players"][0].erase("has_voted");
                                               },
                                               Kind::KeyNotFound,
                                               "players[0].has_voted"},
                                          });
}

TEST(GameRecordsTest, DrawingAndImposterSurviveTheSignalingValue)
{
    // The fullest sample is used, so optional fields, nested lists and the largest unsigned id all
    // have to come through the conversion.
    expectSurvivesSignalingValue(decodeOrFail<DrawingGameDTO>(drawingGame()));
    expectSurvivesSignalingValue(decodeOrFail<ImposterGameDTO>(imposterGame()), false);
    // Negative c, w and point values lie outside what a canvas would normally draw, yet they must
    // come back unchanged: this conversion neither clamps nor rejects them.
    expectSurvivesSignalingValue(DrawingStrokeOp{u"s"_s, 1, -1, -2, QList<qint64>{-5, 4000}});
}

} // namespace
} // namespace hv
