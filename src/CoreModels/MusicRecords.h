#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace hv {

//! The music player that plays for a member.
enum class MusicProviderID { Spotify, AppleMusic };

//! Room controls of a listening session.
enum class MusicCommandAction { Play, Pause, Next, Previous, Seek };

//! One snapshot of what a player plays. Names ending in MS hold signed milliseconds.
struct MusicPlaybackDTO
{
    QString trackURI;
    QString trackName;
    QString artistName;
    std::optional<QString> albumName;
    std::optional<qint64> durationMS;
    std::optional<QString> isrc;
    std::optional<QUrl> artworkURL;
    QList<QString> queueURIs; //!< may be empty, but the key must be there
    qint64 progressMS = 0; //!< the position at updatedAt
    bool isPlaying = false;
    Instant updatedAt;

    bool operator==(const MusicPlaybackDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("track_uri", &MusicPlaybackDTO::trackURI),
                      field("track_name", &MusicPlaybackDTO::trackName),
                      field("artist_name", &MusicPlaybackDTO::artistName),
                      field("album_name", &MusicPlaybackDTO::albumName),
                      field("duration_ms", &MusicPlaybackDTO::durationMS),
                      field("isrc", &MusicPlaybackDTO::isrc),
                      field("artwork_url", &MusicPlaybackDTO::artworkURL),
                      field("queue_uris", &MusicPlaybackDTO::queueURIs),
                      field("progress_ms", &MusicPlaybackDTO::progressMS),
                      field("is_playing", &MusicPlaybackDTO::isPlaying),
                      field("updated_at", &MusicPlaybackDTO::updatedAt));
    }
};

//! Artwork is only ever fetched from the web: any other scheme (a `file:` or `qrc:` link in a peer's or a player's
//! state) gives none, so the image loader never opens a local file on another's word.
std::optional<QUrl> webArtworkURL(const std::optional<QUrl> &url);

//! The listening session of a party, led by the member who started it.
struct MusicActivityDTO
{
    SessionID sessionID;
    MusicProviderID provider = MusicProviderID::Spotify;
    UserID startedByUserID;
    Instant startedAt;
    MusicPlaybackDTO playback;

    //! "<session>|<provider case name>|<starter>"; new snapshots of the same session keep it.
    QString id() const;

    bool operator==(const MusicActivityDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("session_id", &MusicActivityDTO::sessionID),
                      field("provider", &MusicActivityDTO::provider),
                      field("started_by_user_id", &MusicActivityDTO::startedByUserID),
                      field("started_at", &MusicActivityDTO::startedAt),
                      field("playback", &MusicActivityDTO::playback));
    }
};

//! One room control.
struct MusicCommandDTO
{
    QUuid id;
    PartyID partyID;
    SessionID sessionID;
    MusicCommandAction action = MusicCommandAction::Play;
    std::optional<qint64> positionMS; //!< the target of a seek
    UserID issuedByUserID;

    bool operator==(const MusicCommandDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("command_id", &MusicCommandDTO::id),
                      field("party_id", &MusicCommandDTO::partyID),
                      field("session_id", &MusicCommandDTO::sessionID),
                      field("action", &MusicCommandDTO::action),
                      field("position_ms", &MusicCommandDTO::positionMS),
                      field("issued_by_user_id", &MusicCommandDTO::issuedByUserID));
    }
};

} // namespace hv

namespace hv::json {

template <> struct EnumStrings<MusicProviderID>
{
    static constexpr std::string_view typeName = "MusicProviderID";
    static constexpr std::array values{std::pair{MusicProviderID::Spotify, std::string_view("spotify")},
                                       std::pair{MusicProviderID::AppleMusic, std::string_view("apple_music")}};
};

template <> struct EnumStrings<MusicCommandAction>
{
    using A = MusicCommandAction;
    static constexpr std::string_view typeName = "MusicCommandAction";
    static constexpr std::array values{std::pair{A::Play, std::string_view("play")},
                                       std::pair{A::Pause, std::string_view("pause")},
                                       std::pair{A::Next, std::string_view("next")},
                                       std::pair{A::Previous, std::string_view("previous")},
                                       std::pair{A::Seek, std::string_view("seek")}};
};

} // namespace hv::json

namespace hv {

//! Every provider, in the order the pickers list them.
inline constexpr std::array<MusicProviderID, 2> allMusicProviders{MusicProviderID::Spotify,
                                                                  MusicProviderID::AppleMusic};

//! The name a provider goes by in the interface ("Spotify", "Apple Music").
QString title(MusicProviderID provider);

//! The case name ("spotify", "appleMusic"), which the activity's identity uses instead of the raw value.
QString caseName(MusicProviderID provider);

} // namespace hv

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::MusicPlaybackDTO);
HV_JSON_EXTERN_RECORD(hv::MusicActivityDTO);
HV_JSON_EXTERN_RECORD(hv::MusicCommandDTO);
