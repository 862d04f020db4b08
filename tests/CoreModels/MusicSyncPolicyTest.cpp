/*
 * Checks the arithmetic that keeps listeners in step with a leader's music, and the JSON form of
 * the records that carry it. The policy tests feed fixed instants into free functions that project
 * a position, decide on a correction, estimate a clock offset and delay a command; no real clock
 * is read, so results are exact. A clock offset is added to device time to get back-end time, and
 * the projection and delay tests both depend on that sign. The record tests start from one
 * complete activity object, alter it, and check errors, identity and the keys written back.
 */
#include "CoreModels/MusicSyncPolicy.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace hv {
namespace {

using namespace hv::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace Policy = MusicSyncPolicy;

constexpr Instant kNoon = instantFromUnixSeconds(1714564800); // 2024-05-01T12:00:00Z
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Builds a record stamped at kNoon, so the elapsed time in a projection is simply how far the
// caller's clock, plus offset, lies from noon. Without a duration argument the position has no
// upper limit.
MusicPlaybackDTO playback(qint64 progress, bool playing, std::optional<qint64> duration = std::nullopt)
{
    // The values are matched to members by position, so this list must follow the member order of
    // MusicPlaybackDTO; swapping two neighbours of the same type would still compile.
    return MusicPlaybackDTO{u"spotify:track:1"_s,
                            u"Song"_s,
                            u"Artist"_s,
                            std::nullopt,
                            duration,
                            std::nullopt,
                            std::nullopt,
                            {},
                            progress,
                            playing,
                            kNoon};
}

// Spells the numbers out instead of deriving them, so a change to a policy constant has to be
// repeated here deliberately. All of them are in milliseconds.
TEST(MusicSyncPolicyTest, HoldsItsConstants)
{
    EXPECT_EQ(Policy::targetMaximumDriftMS, 250);
    EXPECT_EQ(Policy::correctionThresholdMS, 250);
    EXPECT_EQ(Policy::snapshotIntervalMS, 1000);
    EXPECT_EQ(Policy::pollingIntervalMS, 250);
    EXPECT_EQ(Policy::commandLeadTimeMS, 300);
    EXPECT_EQ(Policy::missingLeaderPlaybackGraceMS, 3000);
    EXPECT_EQ(Policy::disconnectedLeaderGraceMS, 15000);
}

// While playing, the result is progress plus (device time + offset - stamp): 10000 + (1000 + 500)
// = 11500 in the second row. Elapsed time below zero counts as zero, and a paused track ignores
// elapsed time. The sum is rounded, with halves away from zero, so 1000 + 234.5 gives 1235 and
// 1000 + 234.49 gives 1234.
TEST(MusicSyncPolicyTest, ProjectsTheLeadersPosition)
{
    struct Case
    {
        const char *name;
        MusicPlaybackDTO playback;
        Instant deviceNow;
        double offset;
        qint64 expected;
    };
    // The order of the limits shows in the edge rows. A position below zero is raised to zero
    // before the duration cap, which is why a duration of -7 yields -7. NaN and infinity are
    // treated as an offset of 0, but 1e30 is finite: it saturates at the 64-bit maximum and is
    // then cut to 180000 when a duration is given.
    const Case cases[] = {
        {"playing advances", playback(10000, true), kNoon + 1500ms, 0, 11500},
        {"offset counts as back-end time", playback(10000, true), kNoon + 1000ms, 500, 11500},
        {"paused stays", playback(10000, false), kNoon + 1500ms, 0, 10000},
        {"stamped in the future does not go back", playback(10000, true), kNoon - 300ms, 0, 10000},
        {"capped by duration", playback(179000, true, 180000), kNoon + 5000ms, 0, 180000},
        {"uncapped without duration", playback(179000, true), kNoon + 5000ms, 0, 184000},
        {"negative paused position", playback(-500, false), kNoon, 0, 0},
        {"half rounds away from zero", playback(1000, true), kNoon, 234.5, 1235},
        {"below half rounds down", playback(1000, true), kNoon, 234.49, 1234},
        {"negative duration is kept", playback(1000, true, -7), kNoon, 0, -7},
        {"NaN offset counts as none", playback(10000, true), kNoon + 1500ms, kNaN, 11500},
        {"infinite offset counts as none", playback(10000, true), kNoon + 1500ms, kInf, 11500},
        {"negative infinite offset counts as none", playback(10000, true), kNoon + 1500ms, -kInf, 11500},
        {"huge offset saturates", playback(10000, true), kNoon, 1e30, kMax},
        {"huge offset saturates then caps", playback(10000, true, 180000), kNoon, 1e30, 180000},
        {"near the limit saturates", playback(kMax, true), kNoon + 1000ms, 0, kMax},
    };
    for (const auto &c : cases) {
        // Adds the row's name to failure output, which would otherwise show the same source line
        // for every row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::projectedProgressMS(c.playback, c.deviceNow, c.offset), c.expected);
    }
}

// A correction is due when the distance in either direction is strictly greater than the
// threshold: 250 against 250 is left alone, 251 is corrected. An unknown local position is
// corrected even though the target is 0. With a threshold of -1, even a distance of 0 is greater,
// so equal positions are corrected.
TEST(MusicSyncPolicyTest, CorrectsOnlyBeyondTheThreshold)
{
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    struct Case
    {
        std::optional<qint64> local;
        qint64 target;
        qint64 threshold;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, 0, 250, true},
        {10000, 10250, 250, false},
        {10000, 10251, 250, true},
        {10251, 10000, 250, true},
        {10000, 10000, 0, false},
        {0, 0, -1, true},
        {kMin, kMax, kMax, true}, // the distance does not fit a signed 64-bit value
        {kMax, kMax - 250, 250, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.local.value_or(-42) << " " << c.target << " " << c.threshold);
        EXPECT_EQ(Policy::shouldCorrect(c.local, c.target, c.threshold), c.expected);
    }
}

// A sample is server time minus device time, so it is positive when the device clock is behind.
// Among several samples the largest finite one wins: 12.5 out of -40, 12.5 and 7. Zero is the
// answer when no finite sample exists, not a lower bound, since -40 and -3 give -3.
TEST(MusicSyncPolicyTest, EstimatesTheClockOffset)
{
    // Uses the raw tick count as milliseconds, which requires Instant to count in milliseconds.
    const qint64 noonMs = kNoon.time_since_epoch().count();
    EXPECT_EQ(Policy::clockOffsetSampleMS(noonMs + 500, kNoon), 500.0);
    EXPECT_EQ(Policy::clockOffsetSampleMS(noonMs - 80, kNoon), -80.0);

    EXPECT_EQ(Policy::preferredClockOffsetMS({}), 0.0);
    EXPECT_EQ(Policy::preferredClockOffsetMS({-40, 12.5, 7}), 12.5);
    EXPECT_EQ(Policy::preferredClockOffsetMS({-40, -3}), -3.0);
    // Non-finite samples neither win nor stick.
    EXPECT_EQ(Policy::preferredClockOffsetMS({kNaN, -40, 12.5}), 12.5);
    // Infinity would beat any finite sample in a plain maximum, so it has to be filtered out
    // before comparing.
    EXPECT_EQ(Policy::preferredClockOffsetMS({kInf, 7}), 7.0);
    EXPECT_EQ(Policy::preferredClockOffsetMS({kNaN}), 0.0);
}

// The delay is the execution time minus (device time + offset), never below zero; a command
// without a time, or with one already past, runs at once. The fraction is rounded after
// subtracting: 260 - 249.5 = 10.5 becomes 11.
TEST(MusicSyncPolicyTest, DelaysCommandsUntilTheirServerTime)
{
    // The device clock in these rows stands at kNoon, so an offset of 250 makes it agree with this
    // server time. When the NaN offset is dropped, those 250 ms return to the wait: 300 + 250 =
    // 550.
    const qint64 serverNow = (kNoon + 250ms).time_since_epoch().count();
    struct Case
    {
        const char *name;
        std::optional<qint64> executeAt;
        double offset;
        qint64 expected;
    };
    const Case cases[] = {
        {"no time", std::nullopt, 250, 0},
        {"300 ms ahead", serverNow + 300, 250, 300},
        {"1200 ms past", serverNow - 1200, 250, 0},
        {"half rounds away from zero", serverNow + 10, 249.5, 11},
        {"NaN offset counts as none", serverNow + 300, kNaN, 550},
        {"far future saturates", kMax, -1e30, kMax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Policy::commandDelayMS(c.executeAt, kNoon, c.offset), c.expected);
    }
}

// A complete activity with each optional playback field filled in, so tests can remove or spoil
// one part at a time. It is built anew on each call, which keeps one test's edits away from the
// next. The progress of -20 decodes without error; raising negative positions to zero is left to
// the projection.
Json activity()
{
    return Json{{"session_id", kSession},
                {"provider", "apple_music"},
                {"started_by_user_id", kUser1},
                {"started_at", "2024-05-01T11:59:00Z"},
                {"playback",
                 Json{{"track_uri", "i:1"},
                      {"track_name", "Song"},
                      {"artist_name", "Artist"},
                      {"album_name", "Album"},
                      {"duration_ms", 180000},
                      {"isrc", "USRC17607839"},
                      {"artwork_url", "https://art.example/1.jpg"},
                      {"queue_uris", Json::array({"i:2", "i:3"})},
                      {"progress_ms", -20},
                      {"is_playing", true},
                      {"updated_at", "2024-05-01T12:00:00.250Z"}}}};
}

// The JSON value "apple_music" and the "appleMusic" inside the identity are separate spellings, so
// changing one must not change the other. The identity joins its three parts with "|". The
// fraction in updated_at is kept on decoding, hence the extra 250 ms.
TEST(MusicRecordsTest, ActivityIdentityUsesTheProvidersCaseName)
{
    const auto decoded = decodeOrFail<MusicActivityDTO>(activity());
    EXPECT_EQ(decoded.provider, MusicProviderID::AppleMusic);
    EXPECT_EQ(decoded.id(), u"11111111-2222-3333-4444-555555555555|appleMusic|6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
    EXPECT_EQ(decoded.playback.updatedAt, kNoon + 250ms);
    EXPECT_EQ(title(MusicProviderID::AppleMusic), u"Apple Music"_s);
    EXPECT_EQ(title(MusicProviderID::Spotify), u"Spotify"_s);
    // Array equality also fixes the order, with Spotify first.
    EXPECT_EQ(allMusicProviders, (std::array{MusicProviderID::Spotify, MusicProviderID::AppleMusic}));
}

// Each row gives a label, an edit that spoils the JSON, and the expected kind and path. Provider
// names must match exactly, so a capital letter or a lost underscore is DataCorrupted, not a near
// match. The queue has no default: leaving it out is an error, unlike the optional fields beside
// it.
TEST(MusicRecordsTest, ReportsFailuresWithKindAndPath)
{
    expectDecodeFailures<MusicActivityDTO>(activity(),
                                           {
                                               {"provider capitalised",
                                                [](Json &j) {
                                                    j["provider"] = "Apple_music";
                                                },
                                                Kind::DataCorrupted,
                                                "provider"},
                                               {"provider without underscore",
                                                [](Json &j) {
                                                    j["provider"] = "applemusic";
                                                },
                                                Kind::DataCorrupted,
                                                "provider"},
                                               {"no playback",
                                                [](Json &j) {
                                                    j.erase("playback");
                                                },
                                                Kind::KeyNotFound,
                                                "playback"},
                                               {"playback without queue",
                                                [](Json &j) {
                                                    j["playback"].erase("queue_uris");
                                                },
                                                Kind::KeyNotFound,
                                                "playback.queue_uris"},
                                               {"artwork not a URL",
                                                [](Json &j) {
                                                    j["playback"]["artwork_url"] = "http://a b";
                                                },
                                                Kind::DataCorrupted,
                                                "playback.artwork_url"},
                                               {"fractional duration",
                                                [](Json &j) {
                                                    // Still a JSON number, so the type fits; it fails
                                                    // because the value is not whole.
                                                    j["playback"]["duration_ms"] = 1.5;
                                                },
                                                Kind::DataCorrupted,
                                                "playback.duration_ms"},
                                           });

    const Json command{{"command_id", kRound},
                       {"party_id", kUser2},
                       {"session_id", kSession},
                       {"action", "seek"},
                       {"position_ms", -1},
                       {"issued_by_user_id", kUser1}};
    expectDecodeFailures<MusicCommandDTO>(command,
                                          {
                                              {"identity under id",
                                               [](Json &j) {
                                                   // Copies the value under the other name before
                                                   // removing the original, so the record still
                                                   // contains an identifier and the failure shows that
                                                   // "id" is not accepted in place of "command_id".
                                                   j["id"] = j["command_id"];
                                                   j.erase("command_id");
                                               },
                                               Kind::KeyNotFound,
                                               "command_id"},
                                              {"stop is no action",
                                               [](Json &j) {
                                                   j["action"] = "stop";
                                               },
                                               Kind::DataCorrupted,
                                               "action"},
                                          });
    // Works on a copy because the base command is const. A missing position is not an error and
    // decodes to an empty optional.
    Json noPosition = command;
    noPosition.erase("position_ms");
    EXPECT_FALSE(decodeOrFail<MusicCommandDTO>(noPosition).positionMS);
}

// Optionals sent as null decode as empty and are then left out when written, instead of going back
// as null.
TEST(MusicRecordsTest, PlaybackLeavesAbsentOptionalsOutAndRoundTrips)
{
    Json sparse = activity()["playback"];
    for (const char *key : {"album_name", "duration_ms", "isrc", "artwork_url"}) {
        sparse[key] = nullptr;
    }
    const auto playbackRecord = decodeOrFail<MusicPlaybackDTO>(sparse);
    // Comparing vectors checks the order of the written keys as well as which ones are present.
    EXPECT_EQ(encodedKeys(playbackRecord),
              (std::vector<std::string>{"track_uri",
                                        "track_name",
                                        "artist_name",
                                        "queue_uris",
                                        "progress_ms",
                                        "is_playing",
                                        "updated_at"}));

    // Dates go out with whole seconds, so round trips compare on a whole-second stamp.
    Json whole = activity();
    // Replaces the stamp with its 250 ms fraction; that fraction would be lost on encoding, and
    // the decoded copy would then differ from the original.
    whole["playback"]["updated_at"] = "2024-05-01T12:00:00Z";
    expectSurvivesSignalingValue(decodeOrFail<MusicActivityDTO>(whole));
}

} // namespace
} // namespace hv
