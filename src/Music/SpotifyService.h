#pragma once

#include "CoreModels/AppConfig.h"
#include "CoreModels/CallAudioBalance.h"
#include "Music/MusicProvider.h"
#include "Music/PlayerPositionReadings.h"
#include "Platform/UserDefaults.h"

#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace hv {

class AppStreamVolume;
class DataVault;
class MprisPlayer;
struct MprisStatus;

//! The Spotify desktop application on this computer, driven over MPRIS on the session bus: its playback as a
//! snapshot, polled while someone watches; play, pause, next, previous and seek; following a room's playback;
//! its volume and the call's music-versus-voice balance. No web interface and no sign-in.
//!
//! What the player may lack, and how the service copes: a position that always reads 0 (it then keeps a position
//! of its own from the track changes and its own seeks), volume writes that are ignored (it then sets the volume
//! of Spotify's sound stream on the sound server), an OpenUri that is ignored (it then hands the track to the
//! application by its command line, then to the desktop's handler of spotify: links).
class SpotifyService final : public MusicProvider
{
    Q_OBJECT

public:
    using ConnectionState = MusicConnectionState;

    //! What the service reaches outside the process.
    struct Platform
    {
        std::shared_ptr<MprisPlayer> player;
        //! Spotify's sound streams; none where the player's own volume is trusted.
        std::shared_ptr<AppStreamVolume> streamVolume;
        std::shared_ptr<Clock> clock;
        UserDefaults defaults = UserDefaults::standard();
        //! Starts a program detached; false when it could not be started.
        std::function<bool(const QString &program, const QStringList &arguments)> launch;
    };

    static constexpr auto kTrackSwitchWait = std::chrono::milliseconds(2000);
    static constexpr auto kTrackSwitchStep = std::chrono::milliseconds(50);
    //! Where the balance's remembered volume is kept, so that a crash in the middle of a call cannot leave
    //! Spotify at half its volume.
    static constexpr const char *kRememberedVolumeKey = "hovella.listening.spotify.remembered_volume.v1";

    SpotifyService(const AppConfig &config,
                   std::shared_ptr<DataVault> vault,
                   Platform platform,
                   QObject *parent = nullptr);
    ~SpotifyService() override;

    static bool isTrackURI(const QString &uri) { return MusicSnapshot::isSpotifyTrackURI(uri); }
    //! A track's "spotify:track:<id>" from an MPRIS track id (an object path "/com/spotify/track/<id>" or, from
    //! older clients, the text itself) or else its web address; empty when neither names a track.
    static QString trackURIFrom(const QString &trackId, const QString &url);

    std::optional<MusicPlaybackDTO> sharedPlayback() const override;
    //! Spotify needs no authorization beyond reaching the client.
    bool isAuthorized() const { return isConnected(); }

    QCoro::Task<void> connect() override;
    void disconnect() override;
    QCoro::Task<void> refresh() override;
    //! Reads the player once and rebuilds the state; with `reportErrors`, a player that does not answer leaves
    //! the sentence that says so.
    QCoro::Task<void> refreshSnapshot(bool reportErrors);

    QCoro::Task<void> synchronize(MusicPlaybackDTO room, MusicProviderID source, double serverClockOffsetMS) override;
    QCoro::Task<void> setVolume(int percent) override;

    CallAudioBalance audioBalance() const { return m_audioBalance; }
    std::optional<int> originalVolume() const { return m_originalVolume; }
    //! Stores the balance and, while connected, sets Spotify's volume for it: the volume found first, halved for
    //! more voice. Returns at once; the changes run in order behind it.
    void setAudioBalance(CallAudioBalance balance);
    //! Gives Spotify back the volume it had before the balance changed it. Returns at once.
    void endCallAudioBalance();
    //! Gives back a volume left remembered by a run that ended in the middle of a call; kept for the next try when
    //! Spotify does not answer. Returns at once.
    void restoreRememberedVolume();
    //! Completes once every balance change asked for so far has run (tests, and callers about to quit).
    QCoro::Task<void> balanceSettled();

    //! Whether the player's own position is no longer trusted (it kept reading 0 while playing).
    bool isPositionUnreliable() const { return m_positionUnreliable; }

Q_SIGNALS:
    void audioBalanceChanged();

protected:
    bool mayPoll() const override { return isConnected(); }
    QCoro::Task<void> pollOnce() override;
    std::optional<QString> controlRefusal() const override;
    QCoro::Task<std::optional<QString>> runControl(MusicCommandAction action,
                                                   std::optional<qint64> positionMS) override;
    QCoro::Task<void> refreshAfterControl() override;

private:
    enum class VolumeRoute { Unknown, Player, Stream };
    enum class BalanceStep { Apply, End, Restore };
    struct PositionModel
    {
        QString uri;
        qint64 positionMs = 0;
        Instant at;
        bool playing = false;
        qint64 now(Instant instant) const;
    };

    //! Where a room's player stands, for a seek aimed at it when the seek goes out rather than when it was asked.
    struct RoomAim
    {
        MusicPlaybackDTO room;
        double serverClockOffsetMS = 0;
        qint64 askedMs = 0; //!< the position the seek was asked for; another seek's position is not aimed
    };

    //! A read taken between `sentAt` and `answeredAt`; the state is dated at their middle.
    struct TimedStatus;
    void applyStatus(const MprisStatus &status, Instant sentAt, Instant answeredAt);
    //! Where the player stands now by its agreeing reads; at least two, reading once more when there are fewer.
    QCoro::Task<std::optional<PlayerPositionReadings::Estimate>> settledPosition(QString uri);
    qint64 trustedProgress(const QString &uri, std::optional<qint64> readMs, bool playing, Instant now);
    void modelSeek(qint64 positionMs);
    QCoro::Task<bool> seekTo(qint64 positionMs, std::optional<RoomAim> aim = std::nullopt);
    QCoro::Task<std::optional<TimedStatus>> waitForTrack(QString uri);
    QCoro::Task<bool> switchTrack(MusicPlaybackDTO room, double serverClockOffsetMS);
    QCoro::Task<VolumeRoute> volumeRoute();
    QCoro::Task<std::optional<int>> readVolume();
    QCoro::Task<bool> writeVolume(int percent);
    void enqueueBalance(BalanceStep step);
    QCoro::Task<void> runBalanceSteps();
    QCoro::Task<void> applyBalanceOnce();
    QCoro::Task<void> restoreVolume(bool keepOnFailure);
    void rememberVolume(std::optional<int> volume);

    QString m_clientID;
    QUrl m_redirectURI; // kept for the build's configuration; no operation reads it
    std::shared_ptr<DataVault> m_vault; // kept; shared music stores no secret
    Platform m_platform;
    CallAudioBalance m_audioBalance = CallAudioBalance::Balanced;
    std::optional<int> m_originalVolume;
    VolumeRoute m_volumeRoute = VolumeRoute::Unknown;
    std::optional<int> m_streamVolume;
    std::deque<BalanceStep> m_balanceSteps;
    bool m_balanceRunning = false;
    std::vector<std::shared_ptr<OneShot<void>>> m_balanceWaiters;
    quint64 m_statusGeneration = 0;
    quint64 m_appliedGeneration = 0;
    int m_statusInFlight = 0;
    QString m_trackId;
    bool m_trackIdIsObjectPath = false;
    std::optional<PositionModel> m_position;
    PlayerPositionReadings m_readings;
    std::optional<RoomAim> m_syncSeekAim;
    int m_suspiciousZeroReads = 0;
    bool m_positionUnreliable = false;
};

} // namespace hv
