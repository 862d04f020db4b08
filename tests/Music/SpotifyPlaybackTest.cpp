// The rules that turn a local snapshot into the room's record.
#include "Music/SpotifyPlayback.h"
#include "Music/SpotifyService.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Hand-built player states go straight into the functions under test, with no player, bus or event
// loop behind them. Whatever depends on time is given kNow as its present and a reading time
// relative to it, so the results do not change with the real clock. playing() builds the usual
// state, and a case that needs a missing position or another kind of item alters the copy it got
// back.
const Instant kNow = instantFromUnixSeconds(1'700'000'000);

// An empty durationMs stands for a track of unknown length, whose estimated position then has no
// upper bound.
SpotifyPlaybackState playing(qint64 progressMs, std::optional<qint64> durationMs, bool isPlaying = true)
{
    SpotifyPlaybackState state;
    state.progressMs = progressMs;
    state.isPlaying = isPlaying;
    state.item = SpotifyTrack::make(u"x"_s, u"spotify:track:x"_s, u"X"_s, durationMs, u"A"_s, u"B"_s, {}, {});
    return state;
}

TEST(SpotifyPlaybackTest, TheArtistLineFallsBackToTheAlbumThenTheProviderName)
{
    SpotifyTrack track;
    // A list that is present but empty gives an empty line; only an absent list falls through to
    // the album and then to the provider's name.
    track.artists = QList<SpotifyArtist>{};
    EXPECT_EQ(track.artistName(), u""_s);
    track.artists.reset();
    track.album = SpotifyAlbum{u"Blue"_s};
    EXPECT_EQ(track.artistName(), u"Blue"_s);
    track.album.reset();
    EXPECT_EQ(track.artistName(), u"Spotify"_s);
    track.artists = QList<SpotifyArtist>{{u"A"_s}, {u"B"_s}};
    EXPECT_EQ(track.artistName(), u"A, B"_s);
}

TEST(SpotifyPlaybackTest, OnlyASingleSpotifyTrackPassesTheTrackTest)
{
    // Empty parts do not count: the doubled colon still leaves three parts and passes, while the
    // trailing colon leaves two and fails.
    const std::vector<std::pair<QString, bool>> cases{
        {u"spotify:track:abc123"_s, true},
        {u"spotify:track:"_s, false},
        {u"spotify::track:abc"_s, true},
        {u"Spotify:track:abc"_s, false},
        {u"spotify:episode:abc"_s, false},
        {u"spotify:track:ab-c"_s, false},
        {u"spotify:track:abc:def"_s, false},
        {u"spotify:track:e\u0301t\u00e9"_s, true}, // a letter with a combining accent is one letter
    };
    for (const auto &[uri, passes] : cases) {
        EXPECT_EQ(MusicSnapshot::isSpotifyTrackURI(uri), passes) << uri.toStdString();
    }
}

TEST(SpotifyPlaybackTest, ThePositionAdvancesOnlyWhilePlayingAndStopsAtTheEnd)
{
    EXPECT_EQ(MusicSnapshot::estimatedProgressMS(playing(42'000, {}, false), kNow - 1h, kNow), 42'000);
    // 10,000 + 2,500 would be 12,500, so the duration of 11,000 caps it; the next case has no
    // duration and keeps 12,500.
    EXPECT_EQ(MusicSnapshot::estimatedProgressMS(playing(10'000, 11'000), kNow - 2500ms, kNow), 11'000);
    EXPECT_EQ(MusicSnapshot::estimatedProgressMS(playing(10'000, {}), kNow - 2500ms, kNow), 12'500);
    SpotifyPlaybackState noProgress = playing(0, {});
    // A missing position counts as 0, so the 1,200 ms since the reading are the whole estimate.
    noProgress.progressMs.reset();
    EXPECT_EQ(MusicSnapshot::estimatedProgressMS(noProgress, kNow - 1200ms, kNow), 1'200);
    EXPECT_EQ(MusicSnapshot::estimatedProgressMS(playing(5'000, {}), kNow + 3s, kNow), 5'000) << "never backwards";
    EXPECT_EQ(MusicSnapshot::estimatedProgressMS(playing(5'000, {}), std::nullopt, kNow), 5'000);
}

TEST(SpotifyPlaybackTest, TheRecordKeepsOnlySpotifyTracksAndItsFingerprintCountsWholeSeconds)
{
    QList<SpotifyTrack> queue;
    for (const QString &uri : {u"spotify:track:a"_s, u"spotify:episode:b"_s, u"spotify:track:c"_s}) {
        SpotifyTrack track;
        track.uri = uri;
        queue.append(track);
    }
    const auto record = MusicSnapshot::sharedPlayback(playing(59'999, {}), queue, kNow, kNow, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->queueURIs, (QList<QString>{u"spotify:track:a"_s, u"spotify:track:c"_s}));
    EXPECT_EQ(record->artistName, u"A"_s);
    EXPECT_EQ(record->albumName, u"B"_s);
    EXPECT_EQ(record->updatedAt, kNow);
    // 59,999 ms count as 59 seconds, cut and not rounded, so small differences in position leave
    // the fingerprint as it is. The episode is gone from the queue part too.
    EXPECT_EQ(MusicSnapshot::fingerprint(*record), u"spotify:track:x|playing|spotify:track:a,spotify:track:c|59"_s);

    // An empty queue keeps its place between the bars, so the number of fields stays the same.
    const auto alone = MusicSnapshot::sharedPlayback(playing(59'999, {}), {}, kNow, kNow, true);
    EXPECT_EQ(MusicSnapshot::fingerprint(*alone), u"spotify:track:x|playing||59"_s);

    // The last argument limits sharing to Spotify tracks. Without it the episode is shared, but a
    // state with no item still gives no record.
    SpotifyPlaybackState episode = playing(0, {});
    episode.item->uri = u"spotify:episode:e"_s;
    EXPECT_FALSE(MusicSnapshot::sharedPlayback(episode, {}, kNow, kNow, true));
    EXPECT_TRUE(MusicSnapshot::sharedPlayback(episode, {}, kNow, kNow, false)) << "Apple Music shares any item";
    EXPECT_FALSE(MusicSnapshot::sharedPlayback(SpotifyPlaybackState{}, {}, kNow, kNow, false));
}

TEST(SpotifyPlaybackTest, ThePlayersTrackIdBecomesATrackURIInEveryFormClientsSend)
{
    // The id outranks the link, as "zzz" in the first case shows. The link is read only when the
    // id is empty, and only on Spotify's own host.
    const std::vector<std::tuple<QString, QString, QString>> cases{
        {u"/com/spotify/track/abc"_s, u"https://open.spotify.com/track/zzz"_s, u"spotify:track:abc"_s},
        {u"spotify:track:abc"_s, QString(), u"spotify:track:abc"_s},
        {QString(), u"https://open.spotify.com/track/abc"_s, u"spotify:track:abc"_s},
        {u"/com/spotify/ad/xyz"_s, QString(), u"spotify:ad:xyz"_s}, // shared as nothing: not a track
        {u"/org/mpris/MediaPlayer2/TrackList/NoTrack"_s, QString(), QString()},
        {QString(), u"https://example.com/track/abc"_s, QString()},
    };
    for (const auto &[trackId, url, uri] : cases) {
        EXPECT_EQ(SpotifyService::trackURIFrom(trackId, url), uri) << trackId.toStdString() << " " << url.toStdString();
    }
}

} // namespace
} // namespace hv
