/*
 * Track records are built and named here, and a player's state is turned into the snapshot a room
 * shares. sharedPlayback() checks the track, filters the queue and moves the progress on to the
 * present through estimatedProgressMS(). fingerprint() then condenses such a snapshot into one
 * string for comparison. Nothing is kept between calls: the clock readings and the player's state
 * all come in as arguments.
 */
#include "Music/SpotifyPlayback.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <limits>

namespace hv {

using namespace Qt::StringLiterals;

// The artist text becomes a single list entry, even if it names several people, so artistName()
// gives it back unchanged.
SpotifyTrack SpotifyTrack::make(std::optional<QString> id,
                                QString uri,
                                QString name,
                                std::optional<qint64> durationMs,
                                QString artistName,
                                std::optional<QString> albumName,
                                std::optional<QString> isrc,
                                std::optional<QUrl> artworkURL)
{
    SpotifyTrack track;
    track.id = std::move(id);
    track.uri = std::move(uri);
    track.name = std::move(name);
    track.durationMs = durationMs;
    track.artists = QList<SpotifyArtist>{SpotifyArtist{std::move(artistName)}};
    if (albumName) {
        track.album = SpotifyAlbum{std::move(*albumName)};
    }
    track.isrc = std::move(isrc);
    track.artworkURL = std::move(artworkURL);
    return track;
}

QString SpotifyTrack::artistName() const
{
    // A list that is present but empty yields an empty string; the album's name stands in only
    // when there is no list at all.
    if (artists) {
        QStringList names;
        for (const SpotifyArtist &artist : *artists) {
            names.append(artist.name);
        }
        return names.join(u", "_s);
    }
    if (album) {
        return album->name;
    }
    return u"Spotify"_s;
}

QString SpotifyTrack::stableID() const
{
    // Tracks without an id are told apart by their URI.
    return id ? *id : uri;
}

namespace MusicSnapshot {

namespace {

// Letters and numbers in the Unicode sense, judged per user-perceived character: a character whose first code
// point is a letter or number and whose further code points only mark it.
bool isAlphanumericCharacter(QStringView character)
{
    // Decoding to whole code points first lets a letter stored as a surrogate pair be judged as
    // one letter.
    const auto points = character.toUcs4();
    if (points.isEmpty() || !QChar::isLetterOrNumber(points.front())) {
        return false;
    }
    // An "e" followed by a combining accent passes, while a letter joined to anything other than a
    // mark fails.
    return std::all_of(points.begin() + 1, points.end(), [](char32_t point) {
        return QChar::isMark(point);
    });
}

bool isAlphanumericText(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each step covers one grapheme, from `start` to `end`, and -1 means the text is used up.
    // Empty text passes, so the caller has to rule it out.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start && !isAlphanumericCharacter(QStringView(text).mid(start, end - start))) {
            return false;
        }
        start = end;
    }
    return true;
}

} // namespace

bool isSpotifyTrackURI(const QString &uri)
{
    // Dropping empty pieces means "spotify:track:" gives two pieces and is refused, so the last
    // piece is never empty when it is checked.
    const QStringList pieces = uri.split(u':', Qt::SkipEmptyParts);
    return pieces.size() == 3 && pieces[0] == u"spotify"_s && pieces[1] == u"track"_s && isAlphanumericText(pieces[2]);
}

// Playing at 60000 and observed 5 seconds ago gives 65000, or 62000 if that is the track's length.
// Paused, or without an observation time, the reported progress is not moved on.
qint64 estimatedProgressMS(const SpotifyPlaybackState &playback, std::optional<Instant> observedAt, Instant now)
{
    qint64 elapsed = 0;
    if (playback.isPlaying && observedAt) {
        // If `now` lies before the observation, as after a clock set back, no time counts as
        // passed.
        elapsed = std::max<qint64>(0, (now - *observedAt).count());
    }
    const qint64 base = playback.progressMs.value_or(0);
    // Saturating: a clock jump of centuries must not wrap around.
    qint64 result =
        base > std::numeric_limits<qint64>::max() - elapsed ? std::numeric_limits<qint64>::max() : base + elapsed;
    // Negative progress is raised to zero before the track's length caps it.
    result = std::max<qint64>(0, result);
    if (playback.item && playback.item->durationMs) {
        result = std::min(result, *playback.item->durationMs);
    }
    return result;
}

std::optional<MusicPlaybackDTO> sharedPlayback(const std::optional<SpotifyPlaybackState> &playback,
                                               const QList<SpotifyTrack> &queue,
                                               std::optional<Instant> observedAt,
                                               Instant now,
                                               bool requireTrackURI)
{
    if (!playback || !playback->item) {
        return std::nullopt;
    }
    const SpotifyTrack &item = *playback->item;
    // An unsuitable current track means no snapshot at all, whereas unsuitable queue entries below
    // are just left out and the rest keep their order.
    if (requireTrackURI && !isSpotifyTrackURI(item.uri)) {
        return std::nullopt;
    }
    MusicPlaybackDTO record;
    record.trackURI = item.uri;
    record.trackName = item.name;
    record.artistName = item.artistName();
    if (item.album) {
        record.albumName = item.album->name;
    }
    record.durationMS = item.durationMs;
    record.isrc = item.isrc;
    record.artworkURL = item.artworkURL;
    for (const SpotifyTrack &track : queue) {
        if (!requireTrackURI || isSpotifyTrackURI(track.uri)) {
            record.queueURIs.append(track.uri);
        }
    }
    record.progressMS = estimatedProgressMS(*playback, observedAt, now);
    record.isPlaying = playback->isPlaying;
    // The same `now` the progress was estimated for, so the two belong together and a reader can
    // carry the position on from this instant.
    record.updatedAt = now;
    return record;
}

QString fingerprint(const MusicPlaybackDTO &record)
{
    // Progress counts in whole seconds, so 61000 and 61999 both give 61 and smaller movements
    // leave the string equal. Play state and queue order change it; title, artist and artwork do
    // not.
    return QStringList{record.trackURI,
                       record.isPlaying ? u"playing"_s : u"paused"_s,
                       record.queueURIs.join(u','),
                       QString::number(record.progressMS / 1000)}
        .join(u'|');
}

} // namespace MusicSnapshot

} // namespace hv
