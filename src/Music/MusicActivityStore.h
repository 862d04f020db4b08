#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/MusicRecords.h"
#include "Music/JoinedListening.h"
#include "Networking/Signaling/MusicSignaling.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class MusicService;

//! One party's shared listening session (listening together) for the signed-in user during one live call session
//! of that party. The back end owns the session; the store follows it over the signaling channel, decides whether
//! the viewer leads it, follows it or only watches it, keeps a following player where the leader's is by the
//! server's clock, publishes the leader's playback, sends room controls and executes the room's scheduled
//! controls at their server-time instant. Main thread only, like every task it starts.
//!
//! Who listens along outlives a store: the in-call screen builds a new store whenever its task starts again, and
//! that store takes the joined state over from the app's record (`JoinedListening`) when it accepts the session's
//! first state.
class MusicActivityStore final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasActivity READ hasActivity NOTIFY activityChanged FINAL)
    Q_PROPERTY(bool isLeader READ isLeader NOTIFY activityChanged FINAL)
    Q_PROPERTY(bool isJoined READ isJoined NOTIFY isJoinedChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged FINAL)

public:
    //! Commands at most this far away run at once; further ones are waited for.
    static constexpr qint64 kWaitThresholdMS = 2;
    //! A follower drops a command later than this; the leader runs it late.
    static constexpr qint64 kStaleLimitMS = 2000;
    //! A command planned further ahead than this is refused: the room plans controls a moment ahead, and an
    //! instant years away is a broken or hostile server's.
    static constexpr qint64 kFarthestAheadMS = 60'000;
    static constexpr int kRememberedCommands = 256;
    static constexpr int kClockSamples = 8;

    MusicActivityStore(PartyID party,
                       SessionID session,
                       UserID viewer,
                       MusicSignaling &signaling,
                       MusicService &music,
                       bool canParticipate,
                       std::shared_ptr<Clock> clock,
                       std::shared_ptr<JoinedListening> joined,
                       QObject *parent = nullptr);
    ~MusicActivityStore() override;

    const PartyID &party() const { return m_party; }
    const SessionID &session() const { return m_session; }
    const UserID &viewer() const { return m_viewer; }
    MusicService &music() const { return m_music; }
    bool canParticipate() const { return m_canParticipate; }

    const std::optional<MusicActivityDTO> &activity() const { return m_activity; }
    bool hasActivity() const { return m_activity.has_value(); }
    bool isJoined() const { return m_isJoined; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    quint64 latestRevision() const { return m_latestRevision; }
    bool isPublishing() const { return m_publishing; }
    const std::optional<MusicPlaybackDTO> &pendingPlayback() const { return m_pendingPlayback; }
    const QList<double> &serverClockSamplesMS() const { return m_serverClockSamplesMS; }
    const std::optional<double> &calibratedServerClockOffsetMS() const { return m_calibratedServerClockOffsetMS; }
    //! The offset the alignment and the worker use: the channel's own, else the largest sample, else 0.
    double serverClockOffsetMS() const;
    //! Whether the missing-leader watchdog is armed, and for which connection state.
    std::optional<bool> watchdogConnectionState() const { return m_watchdogConnectionState; }
    //! The queued room commands' ids, in the order they will run.
    QList<QUuid> scheduledCommandIDs() const;

    //! The viewer started the session.
    bool isLeader() const;
    //! A session runs and the viewer may take part in it.
    bool canControl() const;
    //! No session, or the selected provider is the session's.
    bool providerMatchesRoom() const;

    //! Follows the party's music feed until it ends or `token` stops; one run per store.
    QCoro::Task<void> run(std::stop_token token = {});
    //! Starts a session from the viewer's own playback.
    QCoro::Task<void> start();
    //! Aligns a joined follower's player with the session.
    QCoro::Task<void> applyCurrentState();
    //! Sends the leader's playback to the room; one request in flight, the newest playback next.
    QCoro::Task<void> publish(MusicPlaybackDTO playback);
    //! Asks the server to schedule a control for the whole room; the local player acts when the room does.
    QCoro::Task<void> command(MusicCommandAction action, std::optional<qint64> positionMS = std::nullopt);
    QCoro::Task<void> join();
    QCoro::Task<void> leave();
    QCoro::Task<void> end();
    //! What leaving the hang does to the session: the leader ends it, a follower leaves it.
    QCoro::Task<void> leaveCall();
    //! The leader's player has nothing to share: end the session after a grace unless it recovers.
    void leaderPlaybackBecameUnavailable(bool allowDisconnected);
    void leaderPlaybackRecovered();

Q_SIGNALS:
    void activityChanged();
    void isJoinedChanged();
    void busyChanged();
    void lastErrorChanged();
    //! The command queue, the clock samples, the revision or the watchdog changed.
    void internalsChanged();

private:
    struct ScheduledCommand
    {
        MusicCommandPayload payload;
        quint64 sequence = 0;
    };

    QCoro::Task<void> acceptState(MusicStatePayload state);
    void takeInCommand(const MusicCommandPayload &command);
    void copyCalibratedOffset();
    void recordServerClockSample(std::optional<qint64> serverNowMS);
    bool markCommandHandled(const QUuid &commandID);
    void enqueueCommand(const MusicCommandPayload &command);
    void cancelScheduledCommands();
    void setJoined(bool joined, const MusicActivityDTO &activity);
    QString joinedActivityKey(const MusicActivityDTO &activity) const;
    QString storePrefix() const;
    void forgetStoreJoinedActivities();
    bool isSameActivity(const MusicActivityDTO &first, const std::optional<MusicActivityDTO> &second) const;
    void enforceActivityProvider();
    void startCommandWorker();
    void finishCommandWorker(const QUuid &token);
    static QCoro::Task<void> runScheduledCommands(QPointer<MusicActivityStore> self, QUuid token, std::stop_token stop);
    //! How late a command is now, in milliseconds; none without an instant; none when it cannot be told (treated as
    //! stale by the worker).
    std::optional<qint64> commandLatenessMS(const MusicCommandPayload &command, bool *representable) const;
    static QCoro::Task<void> runWatchdog(QPointer<MusicActivityStore> self,
                                         QUuid token,
                                         bool connected,
                                         std::chrono::milliseconds grace,
                                         std::stop_token stop);
    Instant deviceNow() const;

    void setActivity(std::optional<MusicActivityDTO> activity);
    void setIsJoined(bool joined);
    void setBusy(bool busy);
    void setLastError(std::optional<QString> sentence);
    bool musicGone() const { return m_musicAlive.isNull(); }

    const PartyID m_party;
    const SessionID m_session;
    const UserID m_viewer;
    MusicSignaling &m_signaling;
    MusicService &m_music;
    //! Cleared when the music service goes: at quit a store that is still leaving can outlive it, and its waits
    //! on the player then end without touching it.
    QPointer<MusicService> m_musicAlive;
    const bool m_canParticipate;
    const std::shared_ptr<Clock> m_clock;
    const std::shared_ptr<JoinedListening> m_joined;

    std::optional<MusicActivityDTO> m_activity;
    bool m_isJoined = false;
    bool m_busy = false;
    std::optional<QString> m_lastError;
    quint64 m_latestRevision = 0;
    QSet<QUuid> m_handledCommands;
    QList<QUuid> m_handledCommandOrder;
    bool m_publishing = false;
    std::optional<MusicPlaybackDTO> m_pendingPlayback;
    QList<double> m_serverClockSamplesMS;
    std::optional<double> m_calibratedServerClockOffsetMS;
    std::optional<QUuid> m_watchdogToken;
    std::optional<bool> m_watchdogConnectionState;
    QList<ScheduledCommand> m_scheduledCommands;
    std::optional<QUuid> m_workerToken;
    bool m_workerIsWaiting = false;
    quint64 m_scheduledCommandSequence = 0;
    std::optional<QString> m_scheduledCommandError;
    //! Stopped when the store goes, so that requests in flight stop touching it.
    std::stop_source m_lifetime;
    // Tasks last: destroying them stops their runs.
    TaskHandle m_watchdog;
    TaskHandle m_worker;
};

} // namespace hv
