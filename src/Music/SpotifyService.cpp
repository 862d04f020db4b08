#include "Music/SpotifyService.h"

#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "CoreModels/Notifying.h"
#include "Music/Logging.h"
#include "Platform/AppStreamVolume.h"
#include "Platform/MprisPlayer.h"
#include "Session/DataVault.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

const QString kNotConfigured = u"Spotify is not configured in this build."_s;
// There is no permission to grant on the desktop: any program on the session bus may control a player.
const QString kNotReachable = u"Open Spotify and try again."_s;
const QString kReconnect = u"Open Spotify and reconnect it to Hovella."_s;
const QString kControlFailed = u"Hovella couldn't control Spotify."_s;
const QString kSyncFailed = u"Hovella couldn't synchronize Spotify."_s;

// A read of 0 while playing further than this into the track is not believed.
constexpr qint64 kSuspiciousZeroAfterMs = 1000;
constexpr int kZeroReadsBeforeDistrust = 2;
// A probe's read-back within this of what was written counts as honoured (players round to their own steps).
constexpr double kVolumeTolerance = 0.004;

QString lastPiece(const QString &text, QChar separator)
{
    const QStringList pieces = text.split(separator, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.constLast();
}

} // namespace

qint64 SpotifyService::PositionModel::now(Instant instant) const
{
    return positionMs + (playing ? std::max<qint64>(0, (instant - at).count()) : 0);
}

SpotifyService::SpotifyService(const AppConfig &config,
                               std::shared_ptr<DataVault> vault,
                               Platform platform,
                               QObject *parent)
    : MusicProvider(platform.clock, parent)
    , m_clientID(config.spotifyClientID())
    , m_redirectURI(config.spotifyRedirectURI())
    , m_vault(std::move(vault))
    , m_platform(std::move(platform))
{
    const QVariant remembered = m_platform.defaults.value(QString::fromLatin1(kRememberedVolumeKey));
    bool ok = false;
    const int volume = remembered.toInt(&ok);
    if (remembered.isValid() && ok && volume >= 0 && volume <= 100) {
        m_originalVolume = volume;
    }
}

SpotifyService::~SpotifyService() = default;

QString SpotifyService::trackURIFrom(const QString &trackId, const QString &url)
{
    if (trackId.startsWith(u"spotify:"_s)) {
        return trackId;
    }
    if (trackId.startsWith(u"/com/spotify/"_s)) {
        const QStringList pieces = trackId.split(u'/', Qt::SkipEmptyParts);
        if (pieces.size() == 4) {
            return u"spotify:%1:%2"_s.arg(pieces[2], pieces[3]);
        }
    }
    const QUrl web(url, QUrl::StrictMode);
    if (web.isValid() && web.host() == u"open.spotify.com"_s) {
        const QStringList pieces = web.path().split(u'/', Qt::SkipEmptyParts);
        if (pieces.size() == 2) {
            return u"spotify:%1:%2"_s.arg(pieces[0], pieces[1]);
        }
    }
    return QString();
}

std::optional<MusicPlaybackDTO> SpotifyService::sharedPlayback() const
{
    const Instant now = wallNow();
    std::optional<MusicPlaybackDTO> shared =
        MusicSnapshot::sharedPlayback(playback(), queue(), lastPlaybackObservedAt(), now, true);
    // The room hears where the player stands by all its agreeing reads, not by the newest one alone.
    if (shared && !m_positionUnreliable) {
        if (const auto estimate = m_readings.estimate(shared->trackURI, now)) {
            shared->progressMS = std::min(estimate->middleMs(), shared->durationMS.value_or(estimate->middleMs()));
        }
    }
    return shared;
}

QCoro::Task<void> SpotifyService::connect()
{
    qCInfo(lcMusic, "connect requested");
    if (m_clientID.isEmpty()) {
        qCWarning(lcMusic, "connect rejected: missing client id");
        setLastError(kNotConfigured);
        co_return;
    }
    if (busy()) {
        co_return;
    }
    QPointer self(this);
    setBusy(true);
    setLastError(std::nullopt);
    setConnectionState(ConnectionState::Connecting);
    auto reading = refreshSnapshot(true);
    co_await reading;
    if (!self) {
        co_return;
    }
    if (isConnected()) {
        enqueueBalance(BalanceStep::Apply);
        pollingLoop();
    }
    setBusy(false);
}

void SpotifyService::disconnect()
{
    cancelPolling();
    endCallAudioBalance();
    setPlayback(std::nullopt);
    setQueue({});
    setLastPlaybackObservedAt(std::nullopt);
    setLastSyncDriftMS(std::nullopt);
    setConnectionState(ConnectionState::Disconnected);
    setBusy(false);
    setLastError(std::nullopt);
    m_position.reset();
    m_readings.clear();
    m_suspiciousZeroReads = 0;
    m_positionUnreliable = false;
    m_volumeRoute = VolumeRoute::Unknown; // the next client may be another version
}

QCoro::Task<void> SpotifyService::refresh()
{
    if (isConnected()) {
        auto reading = refreshSnapshot(false);
        co_await reading;
    }
}

QCoro::Task<void> SpotifyService::pollOnce()
{
    // One status read in flight at a time: a pass that finds one still out skips.
    if (isConnected() && m_statusInFlight == 0) {
        auto reading = refreshSnapshot(false);
        co_await reading;
    }
}

QCoro::Task<void> SpotifyService::refreshSnapshot(bool reportErrors)
{
    QPointer self(this);
    const quint64 generation = ++m_statusGeneration;
    ++m_statusInFlight;
    // The read is true somewhere between the call and the moment its answer is handled here.
    const Instant sentAt = wallNow();
    auto reading = m_platform.player->status();
    const std::optional<MprisStatus> status = co_await reading;
    if (!self) {
        co_return;
    }
    const Instant answeredAt = wallNow();
    --m_statusInFlight;
    // A read overtaken by a later one that has already been applied is stale.
    if (generation < m_appliedGeneration) {
        co_return;
    }
    m_appliedGeneration = generation;
    if (!status) {
        setConnectionState(ConnectionState::Disconnected);
        setPlayback(std::nullopt);
        setQueue({});
        setLastPlaybackObservedAt(std::nullopt);
        if (reportErrors) {
            setLastError(kNotReachable);
        }
        co_return;
    }
    setConnectionState(ConnectionState::Connected);
    setLastError(std::nullopt);
    applyStatus(*status, sentAt, answeredAt);
}

void SpotifyService::applyStatus(const MprisStatus &status, Instant sentAt, Instant answeredAt)
{
    const Instant now = sentAt + (std::max(answeredAt, sentAt) - sentAt) / 2;
    const QString state = status.playbackStatus.isEmpty() ? u"stopped"_s : status.playbackStatus.toLower();
    m_trackId = status.trackId;
    m_trackIdIsObjectPath = status.trackIdIsObjectPath;
    SpotifyDevice device;
    device.id = u"local"_s;
    device.name = u"Spotify on this computer"_s;
    device.type = u"computer"_s;
    if (m_volumeRoute == VolumeRoute::Stream) {
        device.volumePercent = m_streamVolume;
    } else {
        device.volumePercent = status.volume ? int(std::lround(std::clamp(*status.volume, 0.0, 1.0) * 100)) : 0;
    }
    device.supportsVolume = true;

    const QString uri = trackURIFrom(status.trackId, status.url);
    if (state == u"stopped"_s || status.title.isEmpty() || status.artists.isEmpty() || !isTrackURI(uri)) {
        // Stopped, an episode or an advertisement: nothing to share.
        setPlayback(SpotifyPlaybackState{device, std::nullopt, false, std::nullopt});
        setLastPlaybackObservedAt(now);
        m_position.reset();
        m_readings.clear();
        return;
    }
    const bool playing = state == u"playing"_s;
    std::optional<qint64> readMs;
    if (status.positionUs) {
        readMs = *status.positionUs / 1000;
    }
    SpotifyTrack track;
    track.id = lastPiece(uri, u':');
    track.uri = uri;
    track.name = status.title;
    track.durationMs = status.lengthUs ? *status.lengthUs / 1000 : 0;
    QList<SpotifyArtist> artists;
    for (const QString &artist : status.artists) {
        artists.append(SpotifyArtist{artist});
    }
    track.artists = artists;
    track.album = SpotifyAlbum{status.album.value_or(QString())};
    if (!status.artUrl.isEmpty()) {
        track.artworkURL = webArtworkURL(QUrl(status.artUrl, QUrl::StrictMode));
    }
    SpotifyPlaybackState snapshot;
    snapshot.device = device;
    snapshot.progressMs = trustedProgress(uri, readMs, playing, now);
    snapshot.isPlaying = playing;
    m_readings.add({uri, playing, *snapshot.progressMs, sentAt, answeredAt});
    snapshot.item = track;
    setPlayback(snapshot);
    setLastPlaybackObservedAt(now);
    setQueue({});
}

qint64 SpotifyService::trustedProgress(const QString &uri, std::optional<qint64> readMs, bool playing, Instant now)
{
    if (!m_position || m_position->uri != uri) {
        // A new track starts where the player says, or at 0 once the player's position is not believed.
        const qint64 start = m_positionUnreliable ? 0 : std::max<qint64>(0, readMs.value_or(0));
        m_position = PositionModel{uri, start, now, playing};
        m_suspiciousZeroReads = 0;
        return start;
    }
    const qint64 expected = m_position->now(now);
    const bool suspicious = playing && readMs && *readMs == 0 && expected > kSuspiciousZeroAfterMs;
    qint64 progress = 0;
    if (suspicious && !m_positionUnreliable && ++m_suspiciousZeroReads >= kZeroReadsBeforeDistrust) {
        m_positionUnreliable = true;
        qCWarning(lcMusic, "player position keeps reading 0 while playing; keeping a position of our own");
    }
    if (m_positionUnreliable || suspicious || !readMs) {
        progress = expected;
    } else {
        m_suspiciousZeroReads = 0;
        progress = std::max<qint64>(0, *readMs);
    }
    *m_position = PositionModel{uri, progress, now, playing};
    return progress;
}

void SpotifyService::modelSeek(qint64 positionMs)
{
    m_readings.clear(); // what was read before the seek no longer says where the player is
    if (m_position) {
        m_position->positionMs = positionMs;
        m_position->at = wallNow();
    }
}

std::optional<QString> SpotifyService::controlRefusal() const
{
    if (!isConnected()) {
        return kReconnect;
    }
    return std::nullopt;
}

QCoro::Task<bool> SpotifyService::seekTo(qint64 positionMs, std::optional<RoomAim> aim)
{
    QPointer self(this);
    // A seek names the current track, and a player ignores it for any other: read which track that is now.
    const Instant sentAt = wallNow();
    auto reading = m_platform.player->status();
    const std::optional<MprisStatus> status = co_await reading;
    if (!self || !status) {
        co_return false;
    }
    if (aim && aim->askedMs == positionMs) {
        // The read took time, and so will the seek on its way: aim at where the room's player will stand when the
        // seek reaches ours. Its way is judged by the quickest of this read and the ones before: on a starved machine
        // this read's answer can wait here for hundreds of milliseconds that the seek, once sent, does not spend.
        const Instant now = wallNow();
        positionMs = MusicSyncPolicy::projectedProgressMS(aim->room, now, aim->serverClockOffsetMS);
        if (aim->room.isPlaying) {
            const qint64 thisWay = std::max<qint64>(0, (now - sentAt).count() / 2);
            positionMs += std::min(thisWay, m_readings.oneWayMs().value_or(thisWay));
            if (aim->room.durationMS) {
                positionMs = std::min(positionMs, *aim->room.durationMS);
            }
        }
    }
    // A position the back end named may lie before the track or far past any end (microseconds overflow there).
    std::optional<qint64> lengthMs;
    if (status->lengthUs) {
        lengthMs = *status->lengthUs / 1000;
    } else if (aim) {
        lengthMs = aim->room.durationMS;
    }
    positionMs = MusicSyncPolicy::playablePositionMS(positionMs, lengthMs);
    bool done = false;
    if (status->trackIdIsObjectPath) {
        auto setting = m_platform.player->setPosition(status->trackId, positionMs * 1000);
        done = co_await setting;
    } else {
        // Older clients give a text track id, which SetPosition cannot carry: seek by the difference.
        const qint64 current = m_position ? m_position->now(wallNow()) : status->positionUs.value_or(0) / 1000;
        auto seeking = m_platform.player->seekBy((positionMs - current) * 1000);
        done = co_await seeking;
    }
    if (self && done) {
        modelSeek(positionMs);
    }
    co_return done;
}

QCoro::Task<std::optional<QString>> SpotifyService::runControl(MusicCommandAction action,
                                                               std::optional<qint64> positionMS)
{
    bool done = false;
    switch (action) {
    case MusicCommandAction::Play: {
        auto calling = m_platform.player->play();
        done = co_await calling;
        break;
    }
    case MusicCommandAction::Pause: {
        auto calling = m_platform.player->pause();
        done = co_await calling;
        break;
    }
    case MusicCommandAction::Next: {
        auto calling = m_platform.player->next();
        done = co_await calling;
        break;
    }
    case MusicCommandAction::Previous: {
        auto calling = m_platform.player->previous();
        done = co_await calling;
        break;
    }
    case MusicCommandAction::Seek: {
        auto calling = seekTo(positionMS.value_or(0), std::exchange(m_syncSeekAim, std::nullopt));
        done = co_await calling;
        break;
    }
    }
    if (!done) {
        co_return kControlFailed;
    }
    co_return std::nullopt;
}

QCoro::Task<void> SpotifyService::refreshAfterControl()
{
    auto reading = refreshSnapshot(false);
    co_await reading;
}

QCoro::Task<void> SpotifyService::synchronize(MusicPlaybackDTO room, MusicProviderID source, double serverClockOffsetMS)
{
    if (busy() || source != MusicProviderID::Spotify || !isTrackURI(room.trackURI)) {
        co_return;
    }
    QPointer self(this);
    const auto playOrPause = room.isPlaying ? MusicCommandAction::Play : MusicCommandAction::Pause;
    if (const std::optional<SpotifyPlaybackState> known = playback();
        known && known->item && known->item->uri == room.trackURI) {
        auto settling = settledPosition(room.trackURI);
        const std::optional<PlayerPositionReadings::Estimate> estimate = co_await settling;
        const std::optional<SpotifyPlaybackState> snapshot = playback();
        if (!self || !snapshot || !snapshot->item || snapshot->item->uri != room.trackURI) {
            co_return; // the player went or changed track while it was read; the next snapshot decides
        }
        // The player's range and the room's position at one instant: a seek only when the player stands beyond the
        // threshold wherever it is in its range, judged on more than one read.
        const qint64 expected = MusicSyncPolicy::projectedProgressMS(room, wallNow(), serverClockOffsetMS);
        const qint64 position = estimate ? estimate->middleMs() : estimatedProgressMS(*snapshot);
        const qint64 drift = position - expected;
        const bool correct =
            m_readings.standsBeyond(room.trackURI, wallNow(), expected, MusicSyncPolicy::correctionThresholdMS);
        setLastSyncDriftMS(drift);
        qCInfo(lcMusic,
               "sync provider=spotify drift_ms=%lld range_ms=%lld reads=%d correction=%d",
               static_cast<long long>(drift),
               static_cast<long long>(estimate ? estimate->highMs - estimate->lowMs : -1),
               estimate ? estimate->readings : 0,
               correct);
        if (correct) {
            m_syncSeekAim = RoomAim{room, serverClockOffsetMS, expected};
            auto seeking = perform(MusicCommandAction::Seek, expected, std::nullopt);
            co_await seeking;
            if (!self) {
                co_return;
            }
            m_syncSeekAim.reset();
        }
        if (snapshot->isPlaying != room.isPlaying) {
            auto matching = perform(playOrPause, std::nullopt, std::nullopt);
            co_await matching;
        }
        co_return;
    }
    setBusy(true);
    setLastError(std::nullopt);
    setLastSyncDriftMS(std::nullopt);
    auto switching = switchTrack(room, serverClockOffsetMS);
    const bool switched = co_await switching;
    if (!self) {
        co_return;
    }
    if (!switched) {
        setLastError(kSyncFailed);
    }
    setBusy(false);
    try {
        auto settling = sleepFor(kSettle, lifetime(), clock());
        co_await settling;
    } catch (const CancelledError &) {
        co_return; // the service went
    }
    if (!self) {
        co_return;
    }
    auto reading = refreshSnapshot(false);
    co_await reading;
    if (self && !switched) {
        // A player that answers clears the last error at every read; this failure must stay for the user to see.
        setLastError(kSyncFailed);
    }
}

QCoro::Task<std::optional<PlayerPositionReadings::Estimate>> SpotifyService::settledPosition(QString uri)
{
    QPointer self(this);
    auto estimate = m_readings.estimate(uri, wallNow());
    // One read in flight at a time; a poll that is out gives its read to the next judgement instead.
    if ((!estimate || estimate->readings < 2) && m_statusInFlight == 0) {
        auto reading = refreshSnapshot(false);
        co_await reading;
        if (!self) {
            co_return std::nullopt;
        }
        estimate = m_readings.estimate(uri, wallNow());
    }
    co_return estimate;
}

struct SpotifyService::TimedStatus
{
    MprisStatus status;
    Instant sentAt;
    Instant answeredAt;
};

QCoro::Task<std::optional<SpotifyService::TimedStatus>> SpotifyService::waitForTrack(QString uri)
{
    QPointer self(this);
    const Clock::TimePoint deadline = clock().now() + kTrackSwitchWait;
    while (self) {
        const Instant sentAt = wallNow();
        auto reading = m_platform.player->status();
        std::optional<MprisStatus> status = co_await reading;
        if (!self) {
            break;
        }
        if (status && trackURIFrom(status->trackId, status->url) == uri) {
            co_return TimedStatus{*std::move(status), sentAt, wallNow()};
        }
        if (clock().now() >= deadline) {
            break;
        }
        try {
            auto sleeping = sleepFor(kTrackSwitchStep, lifetime(), clock());
            co_await sleeping;
        } catch (const CancelledError &) {
            break; // the service went
        }
    }
    co_return std::nullopt;
}

QCoro::Task<bool> SpotifyService::switchTrack(MusicPlaybackDTO room, double serverClockOffsetMS)
{
    QPointer self(this);
    // Opening a track always starts it: for a paused room the stream stays muted until it is paused again.
    bool muted = false;
    if (!room.isPlaying && m_platform.streamVolume) {
        auto muting = m_platform.streamVolume->setMuted(true);
        muted = co_await muting;
        if (!self) {
            co_return false;
        }
    }
    std::optional<TimedStatus> loaded;
    auto opening = m_platform.player->openUri(room.trackURI);
    const bool opened = co_await opening;
    if (self && opened) {
        auto waiting = waitForTrack(room.trackURI);
        loaded = co_await waiting;
    }
    // Clients that ignore OpenUri still take a track from their command line (a running one is handed it), and
    // the desktop's handler of spotify: links is the last resort.
    const std::array<std::pair<QString, QStringList>, 2> fallbacks{
        std::pair{u"spotify"_s, QStringList{u"--uri=%1"_s.arg(room.trackURI)}},
        std::pair{u"xdg-open"_s, QStringList{room.trackURI}}};
    for (const auto &[program, arguments] : fallbacks) {
        if (!self || loaded) {
            break;
        }
        if (m_platform.launch && m_platform.launch(program, arguments)) {
            qCInfo(lcMusic, "track handed to %s", qPrintable(program));
            auto waiting = waitForTrack(room.trackURI);
            loaded = co_await waiting;
        }
    }
    if (!self) {
        co_return false;
    }
    bool done = false;
    if (loaded) {
        applyStatus(loaded->status, loaded->sentAt, loaded->answeredAt);
        bool paused = true;
        if (!room.isPlaying) {
            // Paused before the seek, so that the track stands exactly where the room's does.
            auto pausing = m_platform.player->pause();
            paused = co_await pausing;
        }
        if (self) {
            // The wait took time: aim at where the room is when the seek goes out.
            const qint64 expected = MusicSyncPolicy::projectedProgressMS(room, wallNow(), serverClockOffsetMS);
            auto seeking = seekTo(expected, RoomAim{room, serverClockOffsetMS, expected});
            done = co_await seeking;
            done = done && paused;
        }
    }
    if (self && muted) {
        auto unmuting = m_platform.streamVolume->setMuted(false);
        co_await unmuting;
    }
    co_return done;
}

QCoro::Task<void> SpotifyService::setVolume(int percent)
{
    if (!isConnected()) {
        co_return;
    }
    QPointer self(this);
    auto writing = writeVolume(std::clamp(percent, 0, 100));
    co_await writing;
    if (!self) {
        co_return;
    }
    auto reading = refreshSnapshot(false);
    co_await reading;
}

QCoro::Task<SpotifyService::VolumeRoute> SpotifyService::volumeRoute()
{
    if (m_volumeRoute != VolumeRoute::Unknown || !m_platform.streamVolume) {
        co_return m_platform.streamVolume ? m_volumeRoute : VolumeRoute::Player;
    }
    QPointer self(this);
    // Some clients report a constant volume and ignore writes: write a step off, read it back, put it back.
    auto reading = m_platform.player->volume();
    const std::optional<double> before = co_await reading;
    VolumeRoute route = VolumeRoute::Stream;
    if (self && before) {
        const double probe = *before >= 0.5 ? *before - 0.01 : *before + 0.01;
        auto writing = m_platform.player->setVolume(probe);
        const bool written = co_await writing;
        std::optional<double> after;
        if (self && written) {
            auto rereading = m_platform.player->volume();
            after = co_await rereading;
        }
        if (self && after && std::abs(*after - probe) < kVolumeTolerance) {
            route = VolumeRoute::Player;
            auto restoring = m_platform.player->setVolume(*before);
            co_await restoring;
        }
    }
    if (!self) {
        co_return VolumeRoute::Player;
    }
    if (!before) {
        // No answer says nothing about the player: ask again next time, and meanwhile try the stream.
        co_return VolumeRoute::Stream;
    }
    if (route == VolumeRoute::Stream) {
        qCInfo(lcMusic, "player ignores volume requests; using its sound stream");
    }
    m_volumeRoute = route;
    co_return route;
}

QCoro::Task<std::optional<int>> SpotifyService::readVolume()
{
    QPointer self(this);
    auto routing = volumeRoute();
    const VolumeRoute route = co_await routing;
    if (!self) {
        co_return std::nullopt;
    }
    if (route == VolumeRoute::Stream) {
        auto reading = m_platform.streamVolume->volumePercent();
        const std::optional<int> volume = co_await reading;
        if (self && volume) {
            m_streamVolume = volume;
        }
        co_return volume;
    }
    auto reading = m_platform.player->volume();
    const std::optional<double> volume = co_await reading;
    if (!volume) {
        co_return std::nullopt;
    }
    co_return int(std::lround(std::clamp(*volume, 0.0, 1.0) * 100));
}

QCoro::Task<bool> SpotifyService::writeVolume(int percent)
{
    QPointer self(this);
    auto routing = volumeRoute();
    const VolumeRoute route = co_await routing;
    if (!self) {
        co_return false;
    }
    if (route == VolumeRoute::Stream) {
        auto writing = m_platform.streamVolume->setVolumePercent(percent);
        const bool written = co_await writing;
        if (self && written) {
            m_streamVolume = percent;
        }
        co_return written;
    }
    auto writing = m_platform.player->setVolume(percent / 100.0);
    const bool written = co_await writing;
    co_return written;
}

void SpotifyService::setAudioBalance(CallAudioBalance balance)
{
    setNotifying(m_audioBalance, balance, this, &SpotifyService::audioBalanceChanged);
    if (isConnected()) {
        enqueueBalance(BalanceStep::Apply);
    }
}

void SpotifyService::endCallAudioBalance()
{
    if (m_originalVolume || !m_balanceSteps.empty()) {
        enqueueBalance(BalanceStep::End);
    }
}

void SpotifyService::restoreRememberedVolume()
{
    if (m_originalVolume) {
        enqueueBalance(BalanceStep::Restore);
    }
}

void SpotifyService::enqueueBalance(BalanceStep step)
{
    // Balance changes touch one volume: they run one at a time, in the order they were asked for.
    m_balanceSteps.push_back(step);
    if (!m_balanceRunning) {
        detach(runBalanceSteps());
    }
}

QCoro::Task<void> SpotifyService::runBalanceSteps()
{
    QPointer self(this);
    m_balanceRunning = true;
    while (self && !m_balanceSteps.empty()) {
        const BalanceStep step = m_balanceSteps.front();
        m_balanceSteps.pop_front();
        switch (step) {
        case BalanceStep::Apply: {
            auto applying = applyBalanceOnce();
            co_await applying;
            break;
        }
        case BalanceStep::End: {
            auto restoring = restoreVolume(false);
            co_await restoring;
            break;
        }
        case BalanceStep::Restore: {
            auto restoring = restoreVolume(true);
            co_await restoring;
            break;
        }
        }
    }
    if (!self) {
        co_return;
    }
    m_balanceRunning = false;
    for (const auto &waiter : std::exchange(m_balanceWaiters, {})) {
        waiter->resolve();
    }
}

QCoro::Task<void> SpotifyService::balanceSettled()
{
    if (!m_balanceRunning) {
        co_return;
    }
    auto waiter = std::make_shared<OneShot<void>>();
    m_balanceWaiters.push_back(waiter);
    auto waiting = waiter->wait(std::stop_token());
    co_await waiting;
}

QCoro::Task<void> SpotifyService::applyBalanceOnce()
{
    if (!isConnected()) {
        co_return;
    }
    QPointer self(this);
    if (!m_originalVolume) {
        std::optional<int> found;
        if (m_volumeRoute == VolumeRoute::Player && playback()) {
            found = playback()->device.volumePercent;
        }
        if (!found) {
            auto reading = readVolume();
            found = co_await reading;
            if (!self) {
                co_return;
            }
        }
        rememberVolume(found);
    }
    if (!m_originalVolume) {
        co_return;
    }
    const int target = m_audioBalance == CallAudioBalance::MoreVoice ? *m_originalVolume / 2 : *m_originalVolume;
    auto writing = writeVolume(target);
    co_await writing;
    if (!self) {
        co_return;
    }
    auto reading = refreshSnapshot(false);
    co_await reading;
}

QCoro::Task<void> SpotifyService::restoreVolume(bool keepOnFailure)
{
    if (!m_originalVolume) {
        co_return;
    }
    QPointer self(this);
    const int volume = *m_originalVolume;
    if (!keepOnFailure) {
        m_originalVolume.reset(); // a new balance measures afresh, as after any call
    }
    auto writing = writeVolume(volume);
    const bool restored = co_await writing;
    if (!self) {
        co_return;
    }
    if (restored) {
        rememberVolume(std::nullopt);
    } else {
        qCInfo(lcMusic, "volume %d not given back yet; kept for the next start", volume);
    }
}

void SpotifyService::rememberVolume(std::optional<int> volume)
{
    m_originalVolume = volume;
    const QString key = QString::fromLatin1(kRememberedVolumeKey);
    if (volume) {
        m_platform.defaults.setValue(key, *volume);
    } else {
        m_platform.defaults.remove(key);
    }
    m_platform.defaults.sync();
}

} // namespace hv

#include "moc_SpotifyService.cpp"
