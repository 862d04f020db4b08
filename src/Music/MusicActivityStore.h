#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/MusicRecords.h"
#include "Music/JoinedListening.h"
#include "Music/MusicLeaderPlayback.h"
#include "Music/MusicRoomClock.h"
#include "Music/MusicRoomCommands.h"
#include "Networking/Signaling/MusicSignaling.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class MusicService;

//! One party's shared listening session (listening together) for the signed-in user during one live call session
//! of that party. The back end owns the session; the store follows it over the signaling channel, decides whether
//! the viewer leads it, follows it or only watches it, keeps a following player where the leader's is by the
//! server's clock (its part `roomClock`), publishes the leader's playback (`leaderPlayback`), sends room controls
//! and executes the room's scheduled controls at their server-time instant (`commands`). Main thread only, like
//! every task it starts.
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
    //! The sentence for the user after a failed request or control, empty for none.
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    //! The newest revision of the session's state taken in.
    quint64 latestRevision() const { return m_latestRevision; }

    //! The server's clock as the session's states and commands tell it.
    const MusicRoomClock &roomClock() const { return m_roomClock; }
    //! The room's scheduled controls, waiting for their instant.
    const MusicRoomCommands &commands() const { return m_commands; }
    //! The leader's playback published to the room, and the watchdog for a leader with nothing to share.
    MusicLeaderPlayback &leaderPlayback() { return m_leaderPlayback; }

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
    //! Asks the server to schedule a control for the whole room; the local player acts when the room does.
    QCoro::Task<void> command(MusicCommandAction action, std::optional<qint64> positionMS = std::nullopt);
    QCoro::Task<void> join();
    QCoro::Task<void> leave();
    QCoro::Task<void> end();
    //! What leaving the hang does to the session: the leader ends it, a follower leaves it.
    QCoro::Task<void> leaveCall();

Q_SIGNALS:
    void activityChanged();
    void isJoinedChanged();
    void busyChanged();
    void lastErrorChanged();

private:
    QCoro::Task<void> acceptState(MusicStatePayload state);
    void takeInCommand(const MusicCommandPayload &command);
    //! Whether the viewer's player follows the room's controls now: joined (or leading) a session it may take part
    //! in, on the session's provider.
    bool followsCommands() const;
    void setJoined(bool joined, const MusicActivityDTO &activity);
    QString joinedActivityKey(const MusicActivityDTO &activity) const;
    QString storePrefix() const;
    void forgetStoreJoinedActivities();
    bool isSameActivity(const MusicActivityDTO &first, const std::optional<MusicActivityDTO> &second) const;
    void enforceActivityProvider();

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
    const std::shared_ptr<JoinedListening> m_joined;

    std::optional<MusicActivityDTO> m_activity;
    bool m_isJoined = false;
    bool m_busy = false;
    std::optional<QString> m_lastError;
    quint64 m_latestRevision = 0;
    //! Stopped when the store goes, so that requests in flight stop touching it.
    std::stop_source m_lifetime;
    MusicRoomClock m_roomClock;
    // The parts with tasks last, the command worker's after the watchdog's: destroying them stops their runs.
    MusicLeaderPlayback m_leaderPlayback;
    MusicRoomCommands m_commands;
};

} // namespace hv
