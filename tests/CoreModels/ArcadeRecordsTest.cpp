#include "CoreModels/ArcadeRecords.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace hv::test;
using namespace Qt::StringLiterals;

Json envelope(std::string_view kind)
{
    return Json{{"kind", kind},
                {"round_id", kRound},
                {"session_id", kSession},
                {"started_by", kUser1},
                {"you_are_player", true},
                {"players",
                 Json::array({Json{{"user_id", kUser1}, {"display_name", "Ana"}, {"score", 3}},
                              Json{{"user_id", kUser2}, {"display_name", "Bo"}, {"score", -2}}})},
                {"deadline_ms", 1714558830000ull},
                {"next_event_ms", nullptr},
                {"server_now_ms", 18446744073709551615ull}};
}

Json merged(Json object, const Json &payload)
{
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        object[it.key()] = it.value();
    }
    return object;
}

Json headsUp()
{
    return Json{
        {"phase", "turn_end"},
        {"turn", 2},
        {"category", "Animals"},
        {"word", nullptr},
        {"results", Json::array({Json{{"word", "cat"}, {"correct", true}}, Json{{"word", "yak"}, {"correct", false}}})},
        {"turn_count", 6},
        {"guesser_user_id", kUser2},
        {"you_are_guesser", false},
        {"word_index", 4},
        {"turn_points", -1}};
}

Json trivia()
{
    return Json{
        {"phase", "reveal"},
        {"question", 3},
        {"category", "Space"},
        {"prompt", "Largest planet?"},
        {"options", Json::array({"Mars", "Jupiter", "Venus"})},
        {"answered", Json::array({Json{{"user_id", kUser1}, {"answered", true}}})},
        {"reveal",
         Json{{"correct_choice", 7},
              {"results",
               Json::array({Json{{"user_id", kUser1}, {"choice", 1}, {"correct", true}, {"gained", 10}},
                            Json{{"user_id", kUser2}, {"choice", nullptr}, {"correct", false}, {"gained", -5}}})}}},
        {"question_count", 10},
        {"your_choice", 1},
        {"your_streak", 2}};
}

Json quip()
{
    return Json{{"phase", "results"},
                {"prompt", "Worst pizza topping"},
                {"prompt_number", 1},
                {"prompt_count", 3},
                {"your_text", "glue"},
                {"your_vote", 2},
                {"status", Json::array({Json{{"user_id", kUser1}, {"submitted", true}, {"voted", false}}})},
                {"entries", Json::array({Json{{"id", 2}, {"text", "glue"}, {"mine", true}}})},
                {"results",
                 Json::array({Json{{"entry_id", 2},
                                   {"author_user_id", kUser1},
                                   {"text", "glue"},
                                   {"voter_user_ids", Json::array({kUser2})},
                                   {"gained", -100},
                                   {"top", true}}})}};
}

Json wavelength()
{
    return Json{{"phase", "reveal"},
                {"turn", 1},
                {"left", "Cold"},
                {"right", "Hot"},
                {"target", -5},
                {"clue", "Soup"},
                {"locked", Json::array({Json{{"user_id", kUser2}, {"locked", true}}})},
                {"reveal",
                 Json{{"results", Json::array({Json{{"user_id", kUser2}, {"guess", 101}, {"gained", 3}}})},
                      {"psychic_gained", -2}}},
                {"turn_count", 4},
                {"psychic_user_id", kUser1},
                {"you_are_psychic", true},
                {"your_guess", 40}};
}

TEST(ArcadeGameDTOTest, DecodesAFlatWavelengthObject)
{
    const Json object = merged(envelope("wavelength"), wavelength());
    ASSERT_EQ(object.size(), 9u + 12u);
    const auto game = decodeOrFail<ArcadeGameDTO>(object);
    EXPECT_EQ(game.kind, ArcadeGameDTO::Kind::Wavelength);
    EXPECT_EQ(game.roundID, QUuid(u"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}"_s));
    EXPECT_EQ(game.players.size(), 2);
    EXPECT_EQ(game.deadlineMs, 1714558830000ull);
    EXPECT_FALSE(game.nextEventMs);
    EXPECT_EQ(game.serverNowMs, 18446744073709551615ull);
    ASSERT_TRUE(std::holds_alternative<WavelengthGameDTO>(game.payload));
    const auto &w = std::get<WavelengthGameDTO>(game.payload);
    EXPECT_EQ(w.phase, WavelengthGameDTO::Phase::Reveal);
    EXPECT_EQ(w.target, -5); // the dial's range is the panel's business, not the record's
    EXPECT_EQ(w.left, u"Cold"_s);
    EXPECT_EQ(w.right, u"Hot"_s);
    ASSERT_TRUE(w.reveal);
    EXPECT_EQ(w.reveal->results.at(0).guess, 101);
    EXPECT_EQ(w.reveal->psychicGained, -2);
    EXPECT_EQ(w.yourGuess, 40);
}

TEST(ArcadeGameDTOTest, PicksThePayloadByKindAndIgnoresOtherGamesKeys)
{
    // Every payload's keys at once: only the named kind's are read.
    Json all = merged(merged(merged(merged(envelope("trivia"), headsUp()), wavelength()), quip()), trivia());
    const auto game = decodeOrFail<ArcadeGameDTO>(all);
    EXPECT_EQ(game.kind, ArcadeGameDTO::Kind::Trivia);
    ASSERT_TRUE(std::holds_alternative<TriviaGameDTO>(game.payload));
    EXPECT_EQ(std::get<TriviaGameDTO>(game.payload).options, (QList<QString>{u"Mars"_s, u"Jupiter"_s, u"Venus"_s}));

    // The same the other way round; heads-up and quip share "phase" and "results", so heads-up's go last.
    const auto heads = decodeOrFail<ArcadeGameDTO>(merged(merged(envelope("heads_up"), trivia()), headsUp()));
    ASSERT_TRUE(std::holds_alternative<HeadsUpGameDTO>(heads.payload));
    EXPECT_FALSE(std::get<HeadsUpGameDTO>(heads.payload).word);
}

TEST(ArcadeGameDTOTest, ReportsEnvelopeFailuresWithKindAndPath)
{
    const Json valid = merged(envelope("quip"), quip());
    expectDecodeFailures<ArcadeGameDTO>(valid,
                                        {
                                            {"unknown kind",
                                             [](Json &j) {
                                                 j["kind"] = "imposter";
                                             },
                                             Kind::DataCorrupted,
                                             "kind"},
                                            {"kind in other case",
                                             [](Json &j) {
                                                 j["kind"] = "Quip";
                                             },
                                             Kind::DataCorrupted,
                                             "kind"},
                                            {"kind as number",
                                             [](Json &j) {
                                                 j["kind"] = 3;
                                             },
                                             Kind::TypeMismatch,
                                             "kind"},
                                            {"no kind",
                                             [](Json &j) {
                                                 j.erase("kind");
                                             },
                                             Kind::KeyNotFound,
                                             "kind"},
                                            {"round id not a UUID",
                                             [](Json &j) {
                                                 j["round_id"] = "AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE";
                                             },
                                             Kind::DataCorrupted,
                                             "round_id"},
                                            {"null players",
                                             [](Json &j) {
                                                 j["players"] = nullptr;
                                             },
                                             Kind::ValueNotFound,
                                             "players"},
                                            {"players as object",
                                             [](Json &j) {
                                                 j["players"] = Json::object();
                                             },
                                             Kind::TypeMismatch,
                                             "players"},
                                            {"player without score",
                                             [](Json &j) {
                                                 j["players"][1].erase("score");
                                             },
                                             Kind::KeyNotFound,
                                             "players[1].score"},
                                            {"negative deadline",
                                             [](Json &j) {
                                                 j["deadline_ms"] = -1;
                                             },
                                             Kind::DataCorrupted,
                                             "deadline_ms"},
                                            {"fractional next event",
                                             [](Json &j) {
                                                 j["next_event_ms"] = 1.5;
                                             },
                                             Kind::DataCorrupted,
                                             "next_event_ms"},
                                            {"null server now",
                                             [](Json &j) {
                                                 j["server_now_ms"] = nullptr;
                                             },
                                             Kind::ValueNotFound,
                                             "server_now_ms"},
                                            {"server now as string",
                                             [](Json &j) {
                                                 j["server_now_ms"] = "1";
                                             },
                                             Kind::TypeMismatch,
                                             "server_now_ms"},
                                            {"server now beyond u64",
                                             [](Json &j) {
                                                 j["server_now_ms"] = 1.9e19;
                                             },
                                             Kind::DataCorrupted,
                                             "server_now_ms"},
                                            {"quip without prompt_count",
                                             [](Json &j) {
                                                 j.erase("prompt_count");
                                             },
                                             Kind::KeyNotFound,
                                             "prompt_count"},
                                            {"bad voter id fails the game",
                                             [](Json &j) {
                                                 j["results"][0]["voter_user_ids"][0] = "nope";
                                             },
                                             Kind::DataCorrupted,
                                             "results[0].voter_user_ids[0]"},
                                        });
}

TEST(ArcadeGameDTOTest, ReportsPayloadFailuresWithKindAndPath)
{
    expectDecodeFailures<ArcadeGameDTO>(merged(envelope("heads_up"), headsUp()),
                                        {
                                            {"case name instead of raw value",
                                             [](Json &j) {
                                                 j["phase"] = "turnEnd";
                                             },
                                             Kind::DataCorrupted,
                                             "phase"},
                                            {"no word index",
                                             [](Json &j) {
                                                 j.erase("word_index");
                                             },
                                             Kind::KeyNotFound,
                                             "word_index"},
                                            {"result without verdict",
                                             [](Json &j) {
                                                 j["results"][1].erase("correct");
                                             },
                                             Kind::KeyNotFound,
                                             "results[1].correct"},
                                        });
    expectDecodeFailures<ArcadeGameDTO>(merged(envelope("trivia"), trivia()),
                                        {
                                            {"capitalised phase",
                                             [](Json &j) {
                                                 j["phase"] = "Reveal";
                                             },
                                             Kind::DataCorrupted,
                                             "phase"},
                                            {"reveal without results",
                                             [](Json &j) {
                                                 j["reveal"] = Json{{"correct_choice", 1}};
                                             },
                                             Kind::KeyNotFound,
                                             "reveal.results"},
                                            {"fractional correct choice",
                                             [](Json &j) {
                                                 j["reveal"]["correct_choice"] = 2.5;
                                             },
                                             Kind::DataCorrupted,
                                             "reveal.correct_choice"},
                                            {"result without correct",
                                             [](Json &j) {
                                                 j["reveal"]["results"][0].erase("correct");
                                             },
                                             Kind::KeyNotFound,
                                             "reveal.results[0].correct"},
                                            {"null options",
                                             [](Json &j) {
                                                 j["options"] = nullptr;
                                             },
                                             Kind::ValueNotFound,
                                             "options"},
                                        });
    expectDecodeFailures<ArcadeGameDTO>(merged(envelope("quip"), quip()),
                                        {
                                            {"vote as string",
                                             [](Json &j) {
                                                 j["your_vote"] = "3";
                                             },
                                             Kind::TypeMismatch,
                                             "your_vote"},
                                            {"phase vote",
                                             [](Json &j) {
                                                 j["phase"] = "vote";
                                             },
                                             Kind::DataCorrupted,
                                             "phase"},
                                        });
    expectDecodeFailures<ArcadeGameDTO>(merged(envelope("wavelength"), wavelength()),
                                        {
                                            {"no right label",
                                             [](Json &j) {
                                                 j.erase("right");
                                             },
                                             Kind::KeyNotFound,
                                             "right"},
                                            {"reveal without psychic points",
                                             [](Json &j) {
                                                 j["reveal"] = Json{{"results", Json::array()}};
                                             },
                                             Kind::KeyNotFound,
                                             "reveal.psychic_gained"},
                                            {"capitalised phase",
                                             [](Json &j) {
                                                 j["phase"] = "Clue";
                                             },
                                             Kind::DataCorrupted,
                                             "phase"},
                                        });
}

TEST(ArcadeGameDTOTest, KeepsAbsentAndEmptyArraysApart)
{
    Json writing = quip();
    writing["phase"] = "writing";
    writing.erase("entries");
    writing.erase("results");
    const auto absent = decodeOrFail<QuipGameDTO>(writing);
    EXPECT_FALSE(absent.entries);
    EXPECT_FALSE(absent.results);

    writing["entries"] = Json::array();
    const auto empty = decodeOrFail<QuipGameDTO>(writing);
    ASSERT_TRUE(empty.entries);
    EXPECT_TRUE(empty.entries->isEmpty());
    EXPECT_FALSE(empty == absent);

    writing["your_vote"] = nullptr;
    EXPECT_FALSE(decodeOrFail<QuipGameDTO>(writing).yourVote);
}

TEST(ArcadeGameDTOTest, OptionalsAreAbsentWhenMissingOrNull)
{
    Json t = trivia();
    t["reveal"] = nullptr;
    t.erase("your_choice");
    const auto triviaState = decodeOrFail<TriviaGameDTO>(t);
    EXPECT_FALSE(triviaState.reveal);
    EXPECT_FALSE(triviaState.yourChoice);

    Json w = wavelength();
    w.erase("target");
    w.erase("reveal");
    const auto withoutTarget = decodeOrFail<WavelengthGameDTO>(w);
    w["target"] = nullptr;
    EXPECT_EQ(decodeOrFail<WavelengthGameDTO>(w), withoutTarget);
    EXPECT_FALSE(withoutTarget.target);
    EXPECT_FALSE(withoutTarget.reveal);

    Json h = headsUp();
    h.erase("word");
    EXPECT_EQ(decodeOrFail<HeadsUpGameDTO>(h), decodeOrFail<HeadsUpGameDTO>(headsUp()));
}

TEST(ArcadeGameDTOTest, EqualityComparesEveryFieldInOrder)
{
    const auto base = decodeOrFail<ArcadeGameDTO>(merged(envelope("trivia"), trivia()));

    Json later = merged(envelope("trivia"), trivia());
    later["server_now_ms"] = 1;
    EXPECT_FALSE(decodeOrFail<ArcadeGameDTO>(later) == base);

    Json swapped = merged(envelope("trivia"), trivia());
    std::swap(swapped["players"][0], swapped["players"][1]);
    EXPECT_FALSE(decodeOrFail<ArcadeGameDTO>(swapped) == base);

    Json noDeadline = merged(envelope("trivia"), trivia());
    noDeadline.erase("deadline_ms");
    Json zeroDeadline = noDeadline;
    zeroDeadline["deadline_ms"] = 0;
    EXPECT_FALSE(decodeOrFail<ArcadeGameDTO>(noDeadline) == decodeOrFail<ArcadeGameDTO>(zeroDeadline));

    Json answeredSwapped = trivia();
    answeredSwapped["answered"].push_back(Json{{"user_id", kUser2}, {"answered", false}});
    Json answeredOther = answeredSwapped;
    std::swap(answeredOther["answered"][0], answeredOther["answered"][1]);
    EXPECT_FALSE(decodeOrFail<TriviaGameDTO>(answeredSwapped) == decodeOrFail<TriviaGameDTO>(answeredOther));

    EXPECT_EQ(decodeOrFail<ArcadeGameDTO>(merged(envelope("trivia"), trivia())), base);
}

TEST(ArcadeGameDTOTest, FindsTheFirstPlayerWithAUserIdentifier)
{
    Json object = merged(envelope("quip"), quip());
    object["players"][1]["user_id"] = kUser1;
    const auto game = decodeOrFail<ArcadeGameDTO>(object);
    const auto user1 = decodeOrFail<UserID>(Json(kUser1));
    const auto user2 = decodeOrFail<UserID>(Json(kUser2));
    ASSERT_TRUE(game.player(user1));
    EXPECT_EQ(game.player(user1)->displayName, u"Ana"_s);
    EXPECT_FALSE(game.player(user2));

    object["players"] = Json::array();
    EXPECT_FALSE(decodeOrFail<ArcadeGameDTO>(object).player(user1));
}

TEST(ArcadeGameDTOTest, KindsMatchTheirRawStringsExactly)
{
    EXPECT_EQ(json::enumFromRaw<ArcadeGameDTO::Kind>("heads_up"), ArcadeGameDTO::Kind::HeadsUp);
    EXPECT_EQ(json::enumRaw(ArcadeGameDTO::Kind::Wavelength), "wavelength");
    EXPECT_FALSE(json::enumFromRaw<ArcadeGameDTO::Kind>("Trivia"));
    EXPECT_FALSE(json::enumFromRaw<ArcadeGameDTO::Kind>("sketch"));
}

TEST(ArcadeGameDTOTest, EveryGameSurvivesTheSignalingValue)
{
    for (const auto &[kind, payload] :
         {std::pair{"heads_up", headsUp()}, {"trivia", trivia()}, {"quip", quip()}, {"wavelength", wavelength()}}) {
        SCOPED_TRACE(kind);
        const auto game = decodeOrFail<ArcadeGameDTO>(merged(envelope(kind), payload));
        expectSurvivesSignalingValue(game);
    }
}

} // namespace
} // namespace hv
