#pragma once

#include "Async/Clock.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "CoreModels/MusicRecords.h"
#include "Music/SpotifyPlayback.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

//! What the two local music providers have in common: the observable state they publish, polling while someone
//! watches, and controls serialised first come, first served, with room commands carried out once by their id.
//! Main thread only. Every field notifies only on a real change.
class MusicProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionStateChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    //! How many room command ids a provider remembers.
    static constexpr int kHandledCommandLimit = 128;
    //! The wait between two looks at `busy` while another operation runs.
    static constexpr auto kBusyStep = std::chrono::milliseconds(25);
    //! The wait after a control before the snapshot shows its effect.
    static constexpr auto kSettle = std::chrono::milliseconds(150);
    //! The period of polling.
    static constexpr auto kPollInterval = std::chrono::milliseconds(250);

    MusicConnectionState connectionState() const { return m_connectionState; }
    bool isConnected() const { return m_connectionState == MusicConnectionState::Connected; }
    const std::optional<SpotifyPlaybackState> &playback() const { return m_playback; }
    const QList<SpotifyTrack> &queue() const { return m_queue; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    std::optional<qint64> lastSyncDriftMS() const { return m_lastSyncDriftMS; }
    qint64 pollingConsumers() const { return m_pollingConsumers; }
    std::optional<Instant> lastPlaybackObservedAt() const { return m_lastPlaybackObservedAt; }
    bool isPolling() const { return m_polling != nullptr; }

    //! The position of `playback` now, from this provider's observation time.
    qint64 estimatedProgressMS(const SpotifyPlaybackState &playback) const;
    //! The current snapshot as the room's record, or none when nothing shareable is loaded.
    virtual std::optional<MusicPlaybackDTO> sharedPlayback() const = 0;
    //! A key of the shareable state that changes when anything worth sending to the room changes.
    std::optional<QString> syncFingerprint() const;

    //! One more polling consumer; the loop starts when the provider allows it.
    void startPolling();
    //! One consumer less (never below 0); at none the loop ends.
    void stopPolling();
    //! Starts the loop when there is a consumer, the provider allows it and none runs.
    void pollingLoop();

    virtual QCoro::Task<void> connect() = 0;
    virtual void disconnect() = 0;
    virtual QCoro::Task<void> refresh() = 0;
    virtual QCoro::Task<void> setVolume(int percent) = 0;
    //! Moves the local player toward the room's playback when the session's provider is this one.
    virtual QCoro::Task<void>
    synchronize(MusicPlaybackDTO room, MusicProviderID source, double serverClockOffsetMS) = 0;

    //! One control under the command-execution lock. With a command id, a command carried out before does nothing.
    QCoro::Task<void>
    perform(MusicCommandAction action, std::optional<qint64> positionMS, std::optional<QUuid> commandID);
    //! Pause when playing, else play; nothing without a snapshot.
    QCoro::Task<void> togglePlayback();
    QCoro::Task<void> skipNext();
    QCoro::Task<void> skipPrevious();

    QCoro::Task<void> acquireCommandExecution();
    void releaseCommandExecution();
    bool isCommandExecutionHeld() const { return m_commandExecutionHeld; }
    void markRoomCommandHandled(std::optional<QUuid> commandID);
    bool hasHandledRoomCommand(const QUuid &commandID) const { return m_handledRoomCommands.contains(commandID); }

Q_SIGNALS:
    void connectionStateChanged();
    void playbackChanged();
    void queueChanged();
    void busyChanged();
    void lastErrorChanged();
    void lastSyncDriftMSChanged();
    void pollingConsumersChanged();
    void pollingChanged();
    void lastPlaybackObservedAtChanged();
    void handledRoomCommandsChanged();

protected:
    MusicProvider(std::shared_ptr<Clock> clock, QObject *parent);
    ~MusicProvider() override;

    Clock &clock() const { return *m_clock; }
    //! Stopped when the provider goes: a control's waits end with it instead of outliving it.
    std::stop_token lifetime() const { return m_lifetime.get_token(); }
    Instant wallNow() const;

    void setConnectionState(MusicConnectionState state);
    void setPlayback(std::optional<SpotifyPlaybackState> playback);
    void setQueue(QList<SpotifyTrack> queue);
    void setBusy(bool busy);
    void setLastError(std::optional<QString> error);
    void setLastSyncDriftMS(std::optional<qint64> drift);
    void setLastPlaybackObservedAt(std::optional<Instant> at);
    //! Ends the polling task (the consumer count stays).
    void cancelPolling();

    //! Whether the polling loop may start now.
    virtual bool mayPoll() const = 0;
    //! One pass of the polling loop.
    virtual QCoro::Task<void> pollOnce() = 0;
    //! The sentence a control gets when the player cannot be controlled now; none when it can.
    virtual std::optional<QString> controlRefusal() const = 0;
    //! Carries out one control; the failure sentence, or none on success.
    virtual QCoro::Task<std::optional<QString>> runControl(MusicCommandAction action,
                                                           std::optional<qint64> positionMS) = 0;
    //! The snapshot read after a control.
    virtual QCoro::Task<void> refreshAfterControl() = 0;

private:
    QCoro::Task<void> pollLoop(std::stop_token token);

    std::shared_ptr<Clock> m_clock;
    std::stop_source m_lifetime;
    MusicConnectionState m_connectionState = MusicConnectionState::Disconnected;
    std::optional<SpotifyPlaybackState> m_playback;
    QList<SpotifyTrack> m_queue;
    bool m_busy = false;
    std::optional<QString> m_lastError;
    std::optional<qint64> m_lastSyncDriftMS;
    qint64 m_pollingConsumers = 0;
    std::optional<Instant> m_lastPlaybackObservedAt;
    std::unique_ptr<TaskHandle> m_polling;
    QSet<QUuid> m_handledRoomCommands;
    std::deque<QUuid> m_handledRoomCommandOrder;
    bool m_commandExecutionHeld = false;
    std::deque<std::shared_ptr<OneShot<void>>> m_commandExecutionWaiters;
};

} // namespace hv
