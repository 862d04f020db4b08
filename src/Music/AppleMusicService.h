#pragma once

#include "Music/MusicKitBackend.h"
#include "Music/MusicProvider.h"
#include "Platform/UserDefaults.h"

#include <memory>

namespace hv {

//! Apple Music through the system's music service and the application's own player, behind `MusicKitBackend`:
//! connecting (authorization, then the subscription), an explicit disconnect that survives restarts, a snapshot
//! of the player polled while someone watches, controls, and following a room's playback by catalog song id.
//! Every awaited call of the music service is bounded in time, so `busy` always clears.
class AppleMusicService final : public MusicProvider
{
    Q_OBJECT

public:
    static constexpr const char *kExplicitlyDisconnectedKey = "hovella.listening.apple_music.explicitly_disconnected";
    //! How long one call of the music service may take before it counts as failed.
    static constexpr auto kServiceTimeout = std::chrono::seconds(10);

    AppleMusicService(std::shared_ptr<MusicKitBackend> backend,
                      std::shared_ptr<Clock> clock,
                      UserDefaults defaults,
                      QObject *parent = nullptr);

    bool isAuthorized() const;
    bool isExplicitlyDisconnected() const { return m_explicitlyDisconnected; }
    std::optional<MusicPlaybackDTO> sharedPlayback() const override;

    QCoro::Task<void> connect() override;
    void disconnect() override;
    QCoro::Task<void> refresh() override;
    QCoro::Task<void> setVolume(int) override { co_return; }
    QCoro::Task<void> synchronize(MusicPlaybackDTO room, MusicProviderID source, double serverClockOffsetMS) override;
    //! Unless the user disconnected: polls again when someone watches, and reads the player once.
    void applicationDidBecomeActive();

    //! The catalog song with exactly this id; throws `MusicKitFailure` (none found: "No confident catalog match
    //! was found.").
    QCoro::Task<MusicKitSong> catalogSong(QString trackURI);

Q_SIGNALS:
    void explicitlyDisconnectedChanged();

protected:
    bool mayPoll() const override { return !m_explicitlyDisconnected; }
    QCoro::Task<void> pollOnce() override { return refresh(); }
    std::optional<QString> controlRefusal() const override;
    QCoro::Task<std::optional<QString>> runControl(MusicCommandAction action,
                                                   std::optional<qint64> positionMS) override;
    QCoro::Task<void> refreshAfterControl() override { return refresh(); }

private:
    void setExplicitlyDisconnected(bool disconnected);
    void failConnect(const QString &message);
    void clearSnapshot();
    //! Ends an alignment with its failure sentence; false when there was none.
    bool stoppedByFailure(const std::optional<QString> &failure);
    template <typename T> QCoro::Task<T> bounded(QCoro::Task<T> call);

    std::shared_ptr<MusicKitBackend> m_backend;
    UserDefaults m_defaults;
    bool m_explicitlyDisconnected = false;
};

} // namespace hv
