#pragma once

#include "CoreModels/Instant.h"
#include "CoreModels/MusicRecords.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace hv {

//! Whether a provider reaches its player. Both providers use it.
enum class MusicConnectionState { Disconnected, Connecting, Connected };

struct SpotifyArtist
{
    QString name;
    bool operator==(const SpotifyArtist &) const = default;
};

struct SpotifyAlbum
{
    QString name;
    bool operator==(const SpotifyAlbum &) const = default;
};

//! The item a player has loaded. Both providers describe their tracks with it.
struct SpotifyTrack
{
    std::optional<QString> id;
    QString uri;
    QString name;
    std::optional<qint64> durationMs;
    std::optional<QList<SpotifyArtist>> artists; //!< absent when the player reported none
    std::optional<SpotifyAlbum> album;
    std::optional<QString> isrc;
    std::optional<QUrl> artworkURL;

    bool operator==(const SpotifyTrack &) const = default;

    //! One artist and an optional album name.
    static SpotifyTrack make(std::optional<QString> id,
                             QString uri,
                             QString name,
                             std::optional<qint64> durationMs,
                             QString artistName,
                             std::optional<QString> albumName,
                             std::optional<QString> isrc,
                             std::optional<QUrl> artworkURL);

    //! The artists joined with ", " (an empty list gives ""), else the album's name, else "Spotify".
    QString artistName() const;
    //! `id` when present, else `uri`.
    QString stableID() const;
};

//! Where the sound comes out.
struct SpotifyDevice
{
    std::optional<QString> id;
    QString name;
    QString type;
    std::optional<int> volumePercent;
    bool supportsVolume = false;

    bool operator==(const SpotifyDevice &) const = default;
};

//! One snapshot of a local player. It carries no time: the provider keeps when it observed it.
struct SpotifyPlaybackState
{
    SpotifyDevice device;
    std::optional<qint64> progressMs;
    bool isPlaying = false;
    std::optional<SpotifyTrack> item;

    bool operator==(const SpotifyPlaybackState &) const = default;
};

namespace MusicSnapshot {

//! Whether `uri` names one Spotify track: "spotify", "track" and an id of letters and numbers, split at colons
//! with empty pieces dropped.
bool isSpotifyTrackURI(const QString &uri);

//! The position now: the snapshot's progress plus, while playing, the whole milliseconds since it was observed
//! (an unknown observation time counts as now), never below 0 and never past the item's duration.
qint64 estimatedProgressMS(const SpotifyPlaybackState &playback, std::optional<Instant> observedAt, Instant now);

//! The snapshot as the room's record, stamped `now`, or none without an item. With `requireTrackURI` (Spotify)
//! an item or a queue entry that is not a Spotify track is not shared.
std::optional<MusicPlaybackDTO> sharedPlayback(const std::optional<SpotifyPlaybackState> &playback,
                                               const QList<SpotifyTrack> &queue,
                                               std::optional<Instant> observedAt,
                                               Instant now,
                                               bool requireTrackURI);

//! "<uri>|playing or paused|<queue joined by commas>|<whole seconds of the position>" of a record.
QString fingerprint(const MusicPlaybackDTO &record);

} // namespace MusicSnapshot

} // namespace hv
