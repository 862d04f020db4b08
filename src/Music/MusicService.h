#pragma once

#include "CoreModels/AppConfig.h"
#include "CoreModels/MusicRecords.h"
#include "Music/AppleMusicService.h"
#include "Music/SpotifyService.h"
#include "Platform/UserDefaults.h"

#include <QObject>

#include <memory>
#include <optional>

namespace hv {

class DataVault;

//! The one music facade of the process: owns the Spotify and Apple Music providers, keeps the user's choice of
//! provider across launches, holds the choice on the provider of a running listening session, counts the
//! screens that want live playback and hands polling to the selected provider, and forwards everything else to
//! it. Main thread only.
class MusicService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY stateChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY stateChanged)

public:
    static constexpr const char *kProviderKey = "hovella.listening.provider";

    //! What the providers reach outside the process.
    struct Platform
    {
        SpotifyService::Platform spotify;
        std::shared_ptr<MusicKitBackend> musicKit;
    };

    MusicService(const AppConfig &config,
                 std::shared_ptr<DataVault> vault,
                 Platform platform,
                 QObject *parent = nullptr);
    ~MusicService() override;

    SpotifyService &spotify() const { return *m_spotify; }
    AppleMusicService &appleMusic() const { return *m_appleMusic; }

    std::optional<MusicProviderID> roomProvider() const { return m_roomProvider; }
    void setRoomProvider(std::optional<MusicProviderID> provider);
    MusicProviderID selectedProvider() const { return m_selectedProvider; }
    //! Selects a provider; refused (the room's provider selected again) while a session holds another.
    void setSelectedProvider(MusicProviderID provider);
    void lockRoomProvider(MusicProviderID provider);
    void unlockRoomProvider();
    qint64 pollingConsumers() const { return m_pollingConsumers; }
    void startPolling();
    void stopPolling();

    MusicConnectionState connectionState() const { return selected().connectionState(); }
    const std::optional<SpotifyPlaybackState> &playback() const { return selected().playback(); }
    const QList<SpotifyTrack> &queue() const { return selected().queue(); }
    bool busy() const { return selected().busy(); }
    const std::optional<QString> &lastError() const { return selected().lastError(); }
    QString lastErrorText() const { return selected().lastErrorText(); }
    std::optional<qint64> lastSyncDriftMS() const { return selected().lastSyncDriftMS(); }
    bool isConnected() const { return selected().isConnected(); }
    bool isAuthorized() const;
    std::optional<MusicPlaybackDTO> sharedPlayback() const { return selected().sharedPlayback(); }
    //! The selected provider's raw value, "|" and its fingerprint; none while it has none.
    std::optional<QString> syncFingerprint() const;

    //! Connect and disconnect start the provider's work and return.
    void connect();
    void disconnect();
    QCoro::Task<void> refresh();
    QCoro::Task<void> togglePlayback();
    QCoro::Task<void> skipNext();
    QCoro::Task<void> skipPrevious();
    QCoro::Task<void>
    perform(MusicCommandAction action, std::optional<qint64> positionMS, std::optional<QUuid> commandID);
    QCoro::Task<void> setVolume(int percent);
    //! Aligns the selected provider with the room when the session's provider is the selected one.
    QCoro::Task<void> synchronize(MusicActivityDTO activity, double serverClockOffsetMS);
    //! Always the Spotify provider, whatever is selected: only Spotify's volume is balanced against the call.
    void setAudioBalance(CallAudioBalance balance);
    void endCallAudioBalance();
    //! Always the Apple Music provider.
    void applicationDidBecomeActive();

Q_SIGNALS:
    void roomProviderChanged();
    void selectedProviderChanged();
    void pollingConsumersChanged();
    //! Any forwarded field of either provider may have changed.
    void stateChanged();

private:
    MusicProvider &selected() const;
    MusicProvider &provider(MusicProviderID id) const;
    void writeSelection(MusicProviderID provider);

    UserDefaults m_defaults;
    std::unique_ptr<SpotifyService> m_spotify;
    std::unique_ptr<AppleMusicService> m_appleMusic;
    std::optional<MusicProviderID> m_roomProvider;
    MusicProviderID m_selectedProvider = MusicProviderID::Spotify;
    qint64 m_pollingConsumers = 0;
};

} // namespace hv
