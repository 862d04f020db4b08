/*
 * Connects to Apple Music through a MusicKitBackend, mirrors its player in a playback snapshot,
 * and steers it by command or to match a room. A successful connect starts polling and calls
 * refresh, which translates the backend's current song into the Spotify-shaped state; synchronize
 * compares that state with the room's and corrects the player. The busy flag keeps connect and
 * synchronize from overlapping, and m_explicitlyDisconnected, which is stored, keeps refresh from
 * connecting again. The service may be destroyed while a coroutine waits, so connect and
 * synchronize check a QPointer before touching members again.
 */
#include "Music/AppleMusicService.h"

#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/WithTimeout.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "CoreModels/Notifying.h"
#include "Music/Logging.h"

#include <QPointer>

#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

const QString kAllowAccess = u"Allow Apple Music access to listen together."_s;
const QString kUnavailablePrefix = u"Apple Music is unavailable right now: "_s;
const QString kSubscriptionRequired = u"An Apple Music subscription is required for catalog playback."_s;
const QString kConnectFirst = u"Connect Apple Music to control it."_s;
const QString kSongUnavailablePrefix = u"This song isn't available in Apple Music: "_s;
const QString kNoCatalogMatch = u"No confident catalog match was found."_s;
const QString kTimedOut = u"The request timed out."_s;

// Drops the fraction: 12.3456 seconds give 12345. Not-a-number, infinity and values near the limit
// of qint64 give 0, because converting a double that does not fit is undefined.
qint64 wholeMilliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms) || std::abs(ms) >= 9.2e18) {
        return 0;
    }
    return qint64(ms);
}

} // namespace

AppleMusicService::AppleMusicService(std::shared_ptr<MusicKitBackend> backend,
                                     std::shared_ptr<Clock> clock,
                                     UserDefaults defaults,
                                     QObject *parent)
    : MusicProvider(std::move(clock), parent)
    , m_backend(std::move(backend))
    , m_defaults(std::move(defaults))
{
    // Read back at start, so a disconnect chosen earlier survives a restart.
    m_explicitlyDisconnected = m_defaults.value(QString::fromLatin1(kExplicitlyDisconnectedKey)).toBool();
}

// Puts the service's time limit on a backend call and turns running out of time into a
// MusicKitFailure, so callers handle a refusal and a timeout alike. After the wait it touches no
// member, so it can finish even if the service is gone.
template <typename T> QCoro::Task<T> AppleMusicService::bounded(QCoro::Task<T> call)
{
    try {
        auto racing = withTimeout(std::move(call), kServiceTimeout, clock());
        if constexpr (std::is_void_v<T>) {
            co_await racing;
        } else {
            T value = co_await racing;
            co_return value;
        }
    } catch (const TimeoutError &) {
        throw MusicKitFailure(kTimedOut);
    }
}

bool AppleMusicService::isAuthorized() const
{
    return m_backend->currentAuthorizationStatus() == MusicAuthorizationStatus::Authorized;
}

void AppleMusicService::setExplicitlyDisconnected(bool disconnected)
{
    setNotifying(m_explicitlyDisconnected, disconnected, this, &AppleMusicService::explicitlyDisconnectedChanged);
    m_defaults.setValue(QString::fromLatin1(kExplicitlyDisconnectedKey), disconnected);
    m_defaults.sync();
}

std::optional<MusicPlaybackDTO> AppleMusicService::sharedPlayback() const
{
    return MusicSnapshot::sharedPlayback(playback(), queue(), lastPlaybackObservedAt(), wallNow(), false);
}

// Sets the disconnected mark again, which connect had cleared, so that refresh and
// applicationDidBecomeActive leave a failed connection alone.
void AppleMusicService::failConnect(const QString &message)
{
    setBusy(false);
    setConnectionState(MusicConnectionState::Disconnected);
    setExplicitlyDisconnected(true);
    setLastError(message);
}

// Asks for permission first, then whether the catalog can be played; failing either ends in
// failConnect. The disconnected mark is cleared at the start because the closing refresh would
// otherwise drop the connection at once.
QCoro::Task<void> AppleMusicService::connect()
{
    if (busy()) {
        co_return;
    }
    QPointer self(this);
    setBusy(true);
    setLastError(std::nullopt);
    setExplicitlyDisconnected(false);
    auto asking = bounded(m_backend->requestAuthorization());
    auto asked = co_await settled(asking);
    // A refusal or a timeout counts as denied. Only locals are used until self has been checked.
    const MusicAuthorizationStatus status =
        asked.failureAs<MusicKitFailure>() ? MusicAuthorizationStatus::Denied : std::move(asked).get();
    if (!self) {
        co_return;
    }
    if (status != MusicAuthorizationStatus::Authorized) {
        // Where there is no music service at all, asking the user to allow access would send them looking for a
        // permission that does not exist.
        failConnect(status == MusicAuthorizationStatus::Unsupported ? UnavailableMusicKitBackend::unavailableSentence()
                                                                    : kAllowAccess);
        co_return;
    }
    auto checking = bounded(m_backend->canPlayCatalogContent());
    auto checked = co_await settled(checking);
    const std::optional<MusicKitFailure> failure = checked.failureAs<MusicKitFailure>();
    const bool canPlay = failure ? false : std::move(checked).get();
    if (!self) {
        co_return;
    }
    // Tested before canPlay, which is false here too; otherwise an outage would be reported as a
    // missing subscription.
    if (failure) {
        failConnect(kUnavailablePrefix + failure->localizedDescription());
        co_return;
    }
    if (!canPlay) {
        failConnect(kSubscriptionRequired);
        co_return;
    }
    setConnectionState(MusicConnectionState::Connected);
    setBusy(false);
    pollingLoop();
    auto reading = refresh();
    co_await reading;
}

// Works on this side only: the backend is not told to stop, so music that is playing goes on. With
// the mark set, a later refresh clears the snapshot instead of filling it.
void AppleMusicService::disconnect()
{
    cancelPolling();
    setExplicitlyDisconnected(true);
    setConnectionState(MusicConnectionState::Disconnected);
    clearSnapshot();
    setBusy(false);
    setLastSyncDriftMS(std::nullopt);
    setLastError(std::nullopt);
}

void AppleMusicService::clearSnapshot()
{
    setPlayback(std::nullopt);
    setQueue({});
    setLastPlaybackObservedAt(std::nullopt);
}

// Reads the backend without waiting anywhere, so the snapshot is replaced in one go. Having no
// current song still counts as connected; only the mark or a missing permission disconnects.
QCoro::Task<void> AppleMusicService::refresh()
{
    if (m_explicitlyDisconnected || !isAuthorized()) {
        setConnectionState(MusicConnectionState::Disconnected);
        clearSnapshot();
        co_return;
    }
    const std::optional<MusicKitSong> song = m_backend->currentSong();
    if (!song) {
        clearSnapshot();
        setConnectionState(MusicConnectionState::Connected);
        co_return;
    }
    SpotifyTrack track;
    track.id = song->id;
    // The catalog id also serves as the URI, which is what synchronize compares with the room's
    // track.
    track.uri = song->id;
    track.name = song->title;
    if (song->durationSeconds) {
        track.durationMs = wholeMilliseconds(*song->durationSeconds);
    }
    track.artists = QList<SpotifyArtist>{SpotifyArtist{song->artistName}};
    if (song->albumTitle) {
        track.album = SpotifyAlbum{*song->albumTitle};
    }
    track.isrc = song->isrc;
    track.artworkURL = song->artworkURL;
    SpotifyPlaybackState state;
    state.device = SpotifyDevice{std::nullopt, u"Apple Music"_s, u"application"_s, std::nullopt, false};
    state.progressMs = wholeMilliseconds(m_backend->playbackTime());
    state.isPlaying = m_backend->playbackStatus() == MusicKitPlaybackStatus::Playing;
    state.item = track;
    setPlayback(state);
    // The position ages from the moment it was read, so the time is recorded with it for
    // sharedPlayback.
    setLastPlaybackObservedAt(wallNow());
    setQueue({});
    setConnectionState(MusicConnectionState::Connected);
    setLastError(std::nullopt);
}

void AppleMusicService::applicationDidBecomeActive()
{
    if (m_explicitlyDisconnected) {
        return;
    }
    pollingLoop();
    detach(refresh());
}

std::optional<QString> AppleMusicService::controlRefusal() const
{
    if (!isConnected() || m_explicitlyDisconnected) {
        return kConnectFirst;
    }
    return std::nullopt;
}

// Returns nothing on success and a sentence for the user when the backend refuses or times out;
// other exceptions pass through to the caller.
QCoro::Task<std::optional<QString>> AppleMusicService::runControl(MusicCommandAction action,
                                                                  std::optional<qint64> positionMS)
{
    try {
        switch (action) {
        case MusicCommandAction::Play: {
            auto calling = bounded(m_backend->play());
            co_await calling;
            break;
        }
        case MusicCommandAction::Pause:
            m_backend->pause();
            break;
        case MusicCommandAction::Next: {
            auto calling = bounded(m_backend->skipToNextEntry());
            co_await calling;
            break;
        }
        case MusicCommandAction::Previous: {
            auto calling = bounded(m_backend->skipToPreviousEntry());
            co_await calling;
            break;
        }
        case MusicCommandAction::Seek:
            // The backend counts in seconds: a playable position of 90500 ms is sent as 90.5. A
            // seek without a position goes to the start.
            m_backend->setPlaybackTime(double(MusicSyncPolicy::playablePositionMS(positionMS.value_or(0), std::nullopt))
                                       / 1000.0);
            break;
        }
    } catch (const MusicKitFailure &error) {
        co_return kUnavailablePrefix + error.localizedDescription();
    }
    co_return std::nullopt;
}

// True tells the caller to return at once. Skipping the refresh also keeps the message, which
// refresh would clear.
bool AppleMusicService::stoppedByFailure(const std::optional<QString> &failure)
{
    if (!failure) {
        return false;
    }
    // An alignment that failed takes no new snapshot: the last one still shows what the player holds.
    setBusy(false);
    setLastError(*failure);
    return true;
}

QCoro::Task<MusicKitSong> AppleMusicService::catalogSong(QString trackURI)
{
    auto looking = bounded(m_backend->catalogSong(trackURI));
    const std::optional<MusicKitSong> song = co_await looking;
    if (!song) {
        // A song that is not found takes the same path in synchronize as a refusal by the backend.
        throw MusicKitFailure(kNoCatalogMatch);
    }
    co_return *song;
}

// If the room's song is already loaded, only the position and the play state are corrected;
// otherwise the song is looked up and queued first. Calls for another provider, or while busy, are
// ignored.
QCoro::Task<void>
AppleMusicService::synchronize(MusicPlaybackDTO room, MusicProviderID source, double serverClockOffsetMS)
{
    if (source != MusicProviderID::AppleMusic || busy()) {
        co_return;
    }
    QPointer self(this);
    const qint64 expected = MusicSyncPolicy::projectedProgressMS(room, wallNow(), serverClockOffsetMS);
    const std::optional<SpotifyPlaybackState> snapshot = playback();
    if (snapshot && snapshot->item && snapshot->item->uri == room.trackURI) {
        // Positive when this player is ahead: 65000 here against 63500 expected gives 1500.
        const qint64 drift = estimatedProgressMS(*snapshot) - expected;
        const bool correct = std::abs(drift) > MusicSyncPolicy::correctionThresholdMS;
        setLastSyncDriftMS(drift);
        qCInfo(lcMusic,
               "sync provider=apple_music drift_ms=%lld correction=%d",
               static_cast<long long>(drift),
               correct);
        // Within the threshold and in the same play state, the player is left untouched, which
        // avoids audible jumps.
        if (!correct && snapshot->isPlaying == room.isPlaying) {
            co_return;
        }
        setBusy(true);
        setLastError(std::nullopt);
        if (correct) {
            m_backend->setPlaybackTime(double(expected) / 1000.0);
        }
        if (snapshot->isPlaying != room.isPlaying) {
            if (room.isPlaying) {
                auto playing = bounded(m_backend->play());
                const auto played = co_await settled(playing);
                const std::optional<MusicKitFailure> refused = played.failureAs<MusicKitFailure>();
                if (!refused) {
                    played.rethrow(); // anything but the service's refusal goes on up
                }
                const std::optional<QString> failure =
                    refused ? std::optional<QString>(kUnavailablePrefix + refused->localizedDescription())
                            : std::nullopt;
                // The order matters: stoppedByFailure uses members, so self has to be tested
                // first.
                if (!self || stoppedByFailure(failure)) {
                    co_return;
                }
            } else {
                m_backend->pause();
            }
        }
        setBusy(false);
        auto reading = refresh();
        co_await reading;
        co_return;
    }
    setBusy(true);
    setLastError(std::nullopt);
    std::optional<QString> failure;
    try {
        auto looking = catalogSong(room.trackURI);
        MusicKitSong song = co_await looking;
        if (!self) {
            co_return;
        }
        m_backend->setQueue(song);
        m_backend->setPlaybackTime(double(expected) / 1000.0);
        if (room.isPlaying) {
            auto playing = bounded(m_backend->play());
            co_await playing;
        } else {
            // For a paused room the song is prepared and then paused, so it is loaded without
            // being left playing.
            auto preparing = bounded(m_backend->prepareToPlay());
            co_await preparing;
            if (self) {
                m_backend->pause();
            }
        }
    } catch (const MusicKitFailure &error) {
        // Only a local is written here, since the service may be gone by now.
        failure = kSongUnavailablePrefix + error.localizedDescription();
    }
    if (!self || stoppedByFailure(failure)) {
        co_return;
    }
    setBusy(false);
    // The old drift belonged to another song; the next synchronize measures a new one.
    setLastSyncDriftMS(std::nullopt);
    auto reading = refresh();
    co_await reading;
}

} // namespace hv

#include "moc_AppleMusicService.cpp"
