#pragma once

#include "Async/TaskHandle.h"
#include "Networking/Signaling/MusicSignaling.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

class MusicRoomClock;
class MusicService;

//! The room's scheduled controls on the viewer's player: each taken in once, queued by its instant on the server's
//! clock and run there by one worker, a stale one dropped (or, by the leader, run late). Whether the player follows
//! the room at all is the store's to say. Tells its own change of queue; main thread only, like its worker.
class MusicRoomCommands final : public QObject
{
    Q_OBJECT

public:
    //! Commands at most this far away run at once; further ones are waited for.
    static constexpr qint64 kWaitThresholdMS = 2;
    //! A follower drops a command later than this; the leader runs it late.
    static constexpr qint64 kStaleLimitMS = 2000;
    //! A command planned further ahead than this is refused: the room plans controls a moment ahead, and an
    //! instant years away is a broken or hostile server's.
    static constexpr qint64 kFarthestAheadMS = 60'000;
    static constexpr int kRememberedCommands = 256;

    struct Dependencies
    {
        const MusicRoomClock &clock;
        MusicService &music;
        //! Whether the viewer's player follows the room's controls now.
        std::function<bool()> follows;
        //! Whether the viewer leads the session: the leader's player is the room's reference.
        std::function<bool()> leads;
        //! The session's sentence for the user, which a failed control sets and the next one that runs clears.
        std::function<const std::optional<QString> &()> error;
        std::function<void(std::optional<QString>)> setError;
    };

    explicit MusicRoomCommands(Dependencies dependencies, QObject *parent = nullptr);
    ~MusicRoomCommands() override;

    //! The queued commands' ids, in the order they will run.
    QList<QUuid> scheduledIDs() const;
    //! Whether `commandID` is new to the session; it is remembered (the newest `kRememberedCommands`) when it is.
    bool takeIn(const QUuid &commandID);
    //! Queues `command` by its instant and wakes the worker, unless it is planned further ahead than
    //! `kFarthestAheadMS`.
    void schedule(const MusicCommandPayload &command);
    //! Drops every queued command and stops the worker.
    void cancelAll();

Q_SIGNALS:
    void scheduledChanged();

private:
    struct ScheduledCommand
    {
        MusicCommandPayload payload;
        quint64 sequence = 0;
    };

    void startWorker();
    void finishWorker(const QUuid &token);
    static QCoro::Task<void> runScheduled(QPointer<MusicRoomCommands> self, QUuid token, std::stop_token stop);
    //! Runs `head`, which is due, unless the player does not follow the room or it is stale; false when the queue or
    //! the player went away meanwhile.
    static QCoro::Task<bool> runDue(QPointer<MusicRoomCommands> self, MusicCommandPayload head);
    bool musicGone() const { return m_musicAlive.isNull(); }

    const Dependencies m_deps;
    //! Cleared when the music service goes: at quit a store that is still leaving can outlive it.
    QPointer<MusicService> m_musicAlive;
    QSet<QUuid> m_handled;
    QList<QUuid> m_handledOrder;
    QList<ScheduledCommand> m_scheduled;
    std::optional<QUuid> m_workerToken;
    bool m_workerIsWaiting = false;
    quint64 m_sequence = 0;
    //! The sentence the last failed control left, cleared by the next one that runs while it still shows.
    std::optional<QString> m_failure;
    // Last: destroying it stops its run.
    TaskHandle m_worker;
};

} // namespace hv
