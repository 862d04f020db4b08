#include "Music/MusicActivityStore.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "CoreModels/Notifying.h"
#include "Music/Logging.h"
#include "Music/MusicService.h"
#include "Networking/Failure.h"
#include "Networking/FailureText.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

//! How often a join looks again at a provider that is still busy (the providers' own step for the same wait).
constexpr std::chrono::milliseconds kBusyWaitStep{25};

const char *actionName(MusicCommandAction action)
{
    switch (action) {
    case MusicCommandAction::Play:
        return "play";
    case MusicCommandAction::Pause:
        return "pause";
    case MusicCommandAction::Next:
        return "next";
    case MusicCommandAction::Previous:
        return "previous";
    case MusicCommandAction::Seek:
        return "seek";
    }
    return "play";
}

//! Commands without an instant first in order of arrival, then by instant, ties by arrival.
template <class Command> bool runsBefore(const Command &a, const Command &b)
{
    const auto &atA = a.payload.executeAtMS;
    const auto &atB = b.payload.executeAtMS;
    if (!atA || !atB) {
        if (!atA && !atB) {
            return a.sequence < b.sequence;
        }
        return !atA;
    }
    return *atA != *atB ? *atA < *atB : a.sequence < b.sequence;
}

} // namespace

MusicActivityStore::MusicActivityStore(PartyID party,
                                       SessionID session,
                                       UserID viewer,
                                       MusicSignaling &signaling,
                                       MusicService &music,
                                       bool canParticipate,
                                       std::shared_ptr<Clock> clock,
                                       std::shared_ptr<JoinedListening> joined,
                                       QObject *parent)
    : QObject(parent)
    , m_party(std::move(party))
    , m_session(std::move(session))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
    , m_music(music)
    , m_musicAlive(&music)
    , m_canParticipate(canParticipate)
    , m_clock(std::move(clock))
    , m_joined(std::move(joined))
{
    Q_ASSERT(m_clock && m_joined);
}

MusicActivityStore::~MusicActivityStore()
{
    m_lifetime.request_stop();
}

// ---- derived values ------------------------------------------------------------------------------------------

bool MusicActivityStore::isLeader() const
{
    return m_activity && m_activity->startedByUserID == m_viewer;
}

bool MusicActivityStore::canControl() const
{
    return m_activity && m_canParticipate;
}

bool MusicActivityStore::providerMatchesRoom() const
{
    return !m_activity || m_music.selectedProvider() == m_activity->provider;
}

double MusicActivityStore::serverClockOffsetMS() const
{
    return m_calibratedServerClockOffsetMS ? *m_calibratedServerClockOffsetMS
                                           : MusicSyncPolicy::preferredClockOffsetMS(m_serverClockSamplesMS);
}

QList<QUuid> MusicActivityStore::scheduledCommandIDs() const
{
    QList<QUuid> ids;
    for (const auto &command : m_scheduledCommands) {
        ids.append(command.payload.commandID);
    }
    return ids;
}

Instant MusicActivityStore::deviceNow() const
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(m_clock->wallNow());
}

// ---- the feed ------------------------------------------------------------------------------------------------

QCoro::Task<void> MusicActivityStore::run(std::stop_token token)
{
    Q_ASSERT(thread() == QThread::currentThread());
    QPointer<MusicActivityStore> self(this);
    auto feed = m_signaling.musicSignals(m_party);
    try {
        while (auto signal = co_await feed.next(token)) {
            if (!self || token.stop_requested()) {
                break;
            }
            // One signal at a time, awaited steps included, in the order of the feed.
            if (const auto *state = std::get_if<MusicStatePayload>(&signal->value)) {
                co_await acceptState(*state);
            } else {
                takeInCommand(std::get<MusicCommandPayload>(signal->value));
            }
            if (!self) {
                co_return;
            }
        }
    } catch (const CancelledError &) {
        // The screen's task ended; the queue goes below.
    }
    if (self) {
        cancelScheduledCommands();
    }
}

void MusicActivityStore::copyCalibratedOffset()
{
    if (const std::optional<double> offset = m_signaling.musicServerClockOffsetMS()) {
        m_calibratedServerClockOffsetMS = offset;
    }
}

QCoro::Task<void> MusicActivityStore::acceptState(MusicStatePayload state)
{
    if (state.partyId != m_party || state.revision < m_latestRevision) {
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    copyCalibratedOffset();
    recordServerClockSample(state.serverNowMS);
    m_latestRevision = state.revision;

    const std::optional<MusicActivityDTO> previous = m_activity;
    std::optional<MusicActivityDTO> incoming;
    if (state.activity && state.activity->sessionID == m_session) {
        incoming = state.activity;
        incoming->playback.artworkURL = webArtworkURL(incoming->playback.artworkURL);
    }
    if (previous && !isSameActivity(*previous, incoming)) {
        cancelScheduledCommands();
    }
    setActivity(incoming);

    if (!m_activity) {
        leaderPlaybackRecovered();
        if (previous && m_isJoined) {
            co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
            if (!self || musicGone()) {
                co_return;
            }
        }
        forgetStoreJoinedActivities();
        setIsJoined(false);
        m_music.unlockRoomProvider();
    } else if (isLeader()) {
        setJoined(true, *m_activity);
    } else if (m_joined->contains(joinedActivityKey(*m_activity))) {
        setJoined(true, *m_activity);
    } else if (previous && !isSameActivity(*previous, m_activity)) {
        setJoined(false, *previous);
    }
    if (m_activity) {
        m_music.lockRoomProvider(m_activity->provider);
    }
    Q_EMIT internalsChanged();
    co_await applyCurrentState();
}

void MusicActivityStore::takeInCommand(const MusicCommandPayload &command)
{
    if (command.partyID != m_party || command.sessionID != m_session || !markCommandHandled(command.commandID)) {
        return;
    }
    copyCalibratedOffset();
    recordServerClockSample(command.serverNowMS);
    // Only the leader's player skips tracks; the followers then follow the leader's published playback.
    if ((command.action == MusicCommandAction::Next || command.action == MusicCommandAction::Previous)
        && !(m_activity && m_activity->startedByUserID == m_viewer)) {
        return;
    }
    if (!canControl() || !(m_isJoined || isLeader())) {
        return;
    }
    if (m_activity && m_music.selectedProvider() != m_activity->provider) {
        return;
    }
    const qint64 delay = MusicSyncPolicy::commandDelayMS(command.executeAtMS, deviceNow(), serverClockOffsetMS());
    if (delay > kFarthestAheadMS) {
        qCWarning(lcMusic,
                  "refusing command action=%s planned %lld ms ahead",
                  actionName(command.action),
                  static_cast<long long>(delay));
        return;
    }
    enqueueCommand(command);
}

void MusicActivityStore::recordServerClockSample(std::optional<qint64> serverNowMS)
{
    if (!serverNowMS) {
        return;
    }
    m_serverClockSamplesMS.append(MusicSyncPolicy::clockOffsetSampleMS(*serverNowMS, deviceNow()));
    while (m_serverClockSamplesMS.size() > kClockSamples) {
        m_serverClockSamplesMS.removeFirst();
    }
    Q_EMIT internalsChanged();
}

bool MusicActivityStore::markCommandHandled(const QUuid &commandID)
{
    if (m_handledCommands.contains(commandID)) {
        return false;
    }
    m_handledCommands.insert(commandID);
    m_handledCommandOrder.append(commandID);
    while (m_handledCommandOrder.size() > kRememberedCommands) {
        m_handledCommands.remove(m_handledCommandOrder.takeFirst());
    }
    Q_EMIT internalsChanged();
    return true;
}

void MusicActivityStore::enqueueCommand(const MusicCommandPayload &command)
{
    ++m_scheduledCommandSequence;
    m_scheduledCommands.append(ScheduledCommand{command, m_scheduledCommandSequence});
    std::stable_sort(m_scheduledCommands.begin(), m_scheduledCommands.end(), runsBefore<ScheduledCommand>);
    if (m_workerIsWaiting) {
        // The worker sleeps until an earlier-planned instant, and the new command may be due sooner.
        m_worker.cancel();
        m_workerToken.reset();
        m_workerIsWaiting = false;
    }
    Q_EMIT internalsChanged();
    startCommandWorker();
}

void MusicActivityStore::cancelScheduledCommands()
{
    m_scheduledCommands.clear();
    m_workerToken.reset();
    m_workerIsWaiting = false;
    m_worker.cancel();
    Q_EMIT internalsChanged();
}

QString MusicActivityStore::storePrefix() const
{
    return u"%1|%2|%3|"_s.arg(m_party.description(), m_session.description(), m_viewer.description());
}

QString MusicActivityStore::joinedActivityKey(const MusicActivityDTO &activity) const
{
    return u"%1|%2|%3|%4|%5|%6"_s
        .arg(m_party.description(),
             activity.sessionID.description(),
             m_viewer.description(),
             caseName(activity.provider),
             activity.startedByUserID.description())
        .arg(activity.startedAt.time_since_epoch().count());
}

void MusicActivityStore::forgetStoreJoinedActivities()
{
    m_joined->removeStartingWith(storePrefix());
}

bool MusicActivityStore::isSameActivity(const MusicActivityDTO &first,
                                        const std::optional<MusicActivityDTO> &second) const
{
    return second && joinedActivityKey(first) == joinedActivityKey(*second);
}

void MusicActivityStore::setJoined(bool joined, const MusicActivityDTO &activity)
{
    setIsJoined(joined);
    if (joined) {
        m_joined->insert(joinedActivityKey(activity));
    } else {
        m_joined->remove(joinedActivityKey(activity));
    }
}

QCoro::Task<void> MusicActivityStore::applyCurrentState()
{
    if (!m_isJoined || !m_music.isConnected() || !m_activity) {
        co_return;
    }
    // The leader's own player is the reference and is never aligned.
    if (m_activity->startedByUserID == m_viewer || !providerMatchesRoom()) {
        co_return;
    }
    co_await m_music.synchronize(*m_activity, serverClockOffsetMS());
}

QCoro::Task<void> MusicActivityStore::start()
{
    if (!m_canParticipate || m_activity || m_busy) {
        co_return;
    }
    const MusicProviderID provider = m_music.selectedProvider();
    const std::optional<MusicPlaybackDTO> playback = m_music.sharedPlayback();
    if (!playback) {
        setLastError(tr("Start playing something in %1 first.").arg(title(provider)));
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    auto starting = m_signaling.startMusicActivity(m_party, m_session, provider, *playback, m_lifetime.get_token());
    auto reply = co_await settled(starting);
    if (reply.cancelled() || !self) {
        co_return;
    }
    const std::optional<MusicActivityDTO> started = std::move(reply).valueOr(std::nullopt);
    if (!reply) {
        setLastError(FailureText::sentence(reply.failure(), FailureText::Teller::MusicStart));
    } else if (started && started->sessionID == m_session) {
        // The same filter as the feed's: the store only ever holds a session of its own call.
        setActivity(started);
        setJoined(true, *started);
        m_music.lockRoomProvider(started->provider);
    } else if (!started) {
        setActivity(std::nullopt);
    }
    setBusy(false);
}

// ---- leader publishing -----------------------------------------------------------------------------------------

QCoro::Task<void> MusicActivityStore::publish(MusicPlaybackDTO playback)
{
    if (!isLeader() || !providerMatchesRoom()) {
        co_return;
    }
    leaderPlaybackRecovered();
    m_pendingPlayback = std::move(playback);
    if (m_publishing) {
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    m_publishing = true;
    while (m_pendingPlayback) {
        const MusicPlaybackDTO next = *std::exchange(m_pendingPlayback, std::nullopt);
        auto syncing = m_signaling.syncMusicActivity(m_party, m_session, next, m_lifetime.get_token());
        auto synced = co_await settled(syncing);
        if (synced.cancelled()) {
            co_return;
        }
        if (!synced) {
            qCDebug(lcMusic) << "publish failed:" << Failure::from(synced.failure()).detail();
        }
        if (!self) {
            co_return;
        }
        if (!synced) {
            if (!m_activity) {
                // The session ended meanwhile: nothing to tell the user.
                break;
            }
            setLastError(FailureText::sentence(synced.failure(), FailureText::Teller::MusicSync));
        } else if (const std::optional<MusicActivityDTO> &reply = *synced; reply && reply->sessionID == m_session) {
            setActivity(reply);
        }
    }
    m_publishing = false;
}

// ---- room controls -------------------------------------------------------------------------------------------

QCoro::Task<void> MusicActivityStore::command(MusicCommandAction action, std::optional<qint64> positionMS)
{
    if (!canControl() || !providerMatchesRoom() || m_busy) {
        if (m_activity && !providerMatchesRoom()) {
            setLastError(tr("Reconnect %1 to control this session.").arg(title(m_activity->provider)));
        }
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    auto sending = m_signaling.sendMusicCommand(m_party, m_session, action, positionMS, m_lifetime.get_token());
    const auto sent = co_await settled(sending);
    if (sent.cancelled()) {
        co_return;
    }
    if (!sent) {
        qCDebug(lcMusic) << "command failed:" << Failure::from(sent.failure()).detail();
    }
    if (!self) {
        co_return;
    }
    // Nothing happens to the local player here: the server's scheduled command comes back through the feed.
    if (!sent) {
        setLastError(FailureText::sentence(sent.failure(), FailureText::Teller::MusicCommand));
    }
    setBusy(false);
}

void MusicActivityStore::enforceActivityProvider()
{
    if (m_activity) {
        m_music.lockRoomProvider(m_activity->provider);
    }
}

QCoro::Task<void> MusicActivityStore::join()
{
    if (!m_canParticipate || !m_activity) {
        co_return;
    }
    enforceActivityProvider();
    if (!providerMatchesRoom() || !m_music.isConnected()) {
        setLastError(tr("Connect %1 to join this session.").arg(title(m_activity->provider)));
        co_return;
    }
    setJoined(true, *m_activity);
    setLastError(std::nullopt);
    // The sheet offers Join as soon as the provider reports connected, while its connect may still be running, and
    // an alignment asked of a busy provider does nothing: wait for it, or the player would not follow until the
    // leader's next change.
    QPointer<MusicActivityStore> self(this);
    const std::stop_token stop = m_lifetime.get_token();
    while (m_music.busy()) {
        try {
            co_await sleepFor(kBusyWaitStep, stop, *m_clock);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self || !m_isJoined) {
            co_return;
        }
    }
    co_await applyCurrentState();
}

QCoro::Task<void> MusicActivityStore::leave()
{
    if (!m_isJoined || !m_activity || m_activity->startedByUserID == m_viewer) {
        co_return;
    }
    cancelScheduledCommands();
    setJoined(false, *m_activity);
    co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
}

QCoro::Task<void> MusicActivityStore::end()
{
    if (m_busy) {
        co_return;
    }
    QPointer<MusicActivityStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    const bool stopPlayer = m_isJoined || isLeader();
    const std::optional<MusicActivityDTO> ended = m_activity;
    auto ending = m_signaling.endMusicActivity(m_party, m_session, m_lifetime.get_token());
    auto endedReply = co_await settled(ending);
    if (endedReply.cancelled() || !self) {
        co_return;
    }
    if (!endedReply) {
        setLastError(FailureText::sentence(endedReply.failure(), FailureText::Teller::MusicEnd));
        setBusy(false);
        co_return;
    }
    const std::optional<MusicActivityDTO> &reply = *endedReply;
    setActivity(reply && reply->sessionID == m_session ? reply : std::nullopt);
    cancelScheduledCommands();
    if (ended) {
        setJoined(false, *ended);
    } else {
        forgetStoreJoinedActivities();
        setIsJoined(false);
    }
    leaderPlaybackRecovered();
    if (stopPlayer) {
        co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
        if (!self) {
            co_return;
        }
    }
    if (!m_activity && !musicGone()) {
        m_music.unlockRoomProvider();
    }
    setBusy(false);
}

QCoro::Task<void> MusicActivityStore::leaveCall()
{
    QPointer<MusicActivityStore> self(this);
    if (isLeader()) {
        co_await end();
        if (self && !musicGone() && m_activity) {
            co_await m_music.perform(MusicCommandAction::Pause, std::nullopt, std::nullopt);
        }
    } else if (m_isJoined) {
        co_await leave();
        if (self && !musicGone() && !m_activity) {
            m_music.unlockRoomProvider();
        }
    } else if (!m_activity) {
        m_music.unlockRoomProvider();
    }
}

// ---- the missing-leader watchdog ---------------------------------------------------------------------------------

void MusicActivityStore::leaderPlaybackBecameUnavailable(bool allowDisconnected)
{
    if (!isLeader()) {
        return;
    }
    const bool connected = m_music.isConnected();
    if (!connected && !allowDisconnected) {
        return;
    }
    if (m_watchdogToken && m_watchdogConnectionState == connected) {
        return; // already armed for this state: the first deadline holds
    }
    const QUuid token = QUuid::createUuid();
    m_watchdogToken = token;
    m_watchdogConnectionState = connected;
    const auto grace = std::chrono::milliseconds(connected ? MusicSyncPolicy::missingLeaderPlaybackGraceMS
                                                           : MusicSyncPolicy::disconnectedLeaderGraceMS);
    m_watchdog.start([self = QPointer<MusicActivityStore>(this), token, connected, grace](std::stop_token stop) {
        return runWatchdog(self, token, connected, grace, std::move(stop));
    });
    Q_EMIT internalsChanged();
}

void MusicActivityStore::leaderPlaybackRecovered()
{
    const bool wasArmed = m_watchdogToken.has_value();
    m_watchdog.cancel();
    m_watchdogToken.reset();
    m_watchdogConnectionState.reset();
    if (wasArmed) {
        Q_EMIT internalsChanged();
    }
}

QCoro::Task<void> MusicActivityStore::runWatchdog(QPointer<MusicActivityStore> self,
                                                  QUuid token,
                                                  bool connected,
                                                  std::chrono::milliseconds grace,
                                                  std::stop_token stop)
{
    if (!self) {
        co_return;
    }
    try {
        co_await sleepFor(grace, stop, *self->m_clock);
    } catch (const CancelledError &) {
        // An interrupted sleep stops below.
    }
    if (!self || stop.stop_requested() || self->m_watchdogToken != token) {
        co_return;
    }
    self->m_watchdogToken.reset();
    self->m_watchdogConnectionState.reset();
    Q_EMIT self->internalsChanged();
    if (self->m_music.isConnected() != connected) {
        // A provider that went away gets the long grace, one that came back the short one.
        self->leaderPlaybackBecameUnavailable(!self->m_music.isConnected());
        co_return;
    }
    if (!self->isLeader() || self->m_music.sharedPlayback()) {
        co_return;
    }
    qCInfo(lcMusic, "leader has nothing to play; ending the session");
    co_await self->end();
    if (!self || stop.stop_requested()) {
        co_return;
    }
    if (self->m_activity && self->isLeader() && !self->m_music.sharedPlayback()) {
        self->leaderPlaybackBecameUnavailable(!self->m_music.isConnected());
    }
}

// ---- the scheduled-command worker ----------------------------------------------------------------------------

void MusicActivityStore::startCommandWorker()
{
    if (m_workerToken || m_scheduledCommands.isEmpty()) {
        return;
    }
    const QUuid token = QUuid::createUuid();
    m_workerToken = token;
    m_worker.start([self = QPointer<MusicActivityStore>(this), token](std::stop_token stop) {
        return runScheduledCommands(self, token, std::move(stop));
    });
}

void MusicActivityStore::finishCommandWorker(const QUuid &token)
{
    if (m_workerToken != token) {
        return; // a newer run owns the fields
    }
    m_workerToken.reset();
    m_workerIsWaiting = false;
    startCommandWorker();
}

std::optional<qint64> MusicActivityStore::commandLatenessMS(const MusicCommandPayload &command,
                                                            bool *representable) const
{
    *representable = true;
    if (!command.executeAtMS) {
        return std::nullopt;
    }
    const double lateness = static_cast<double>(deviceNow().time_since_epoch().count()) + serverClockOffsetMS()
                            - static_cast<double>(*command.executeAtMS);
    const double rounded = std::round(lateness);
    if (!std::isfinite(rounded) || rounded >= 9.2e18 || rounded <= -9.2e18) {
        *representable = false;
        return std::nullopt;
    }
    return static_cast<qint64>(rounded);
}

QCoro::Task<void>
MusicActivityStore::runScheduledCommands(QPointer<MusicActivityStore> self, QUuid token, std::stop_token stop)
{
    while (self && !stop.stop_requested() && self->m_workerToken == token && !self->m_scheduledCommands.isEmpty()) {
        const MusicCommandPayload head = self->m_scheduledCommands.constFirst().payload;
        // Bounded, so that no instant however far can overflow the sleep; a command still far off after it wakes
        // is waited for again.
        const qint64 delay =
            std::min(MusicSyncPolicy::commandDelayMS(head.executeAtMS, self->deviceNow(), self->serverClockOffsetMS()),
                     kFarthestAheadMS);
        if (delay >= kWaitThresholdMS) {
            self->m_workerIsWaiting = true;
            try {
                co_await sleepFor(std::chrono::milliseconds(delay), stop, *self->m_clock);
            } catch (const CancelledError &) {
                co_return; // replaced or cleared: the fields belong to someone else now
            }
            if (!self || self->m_workerToken != token) {
                co_return;
            }
            self->m_workerIsWaiting = false;
            continue;
        }
        self->m_scheduledCommands.removeFirst();
        Q_EMIT self->internalsChanged();
        const auto &activity = self->m_activity;
        const bool eligible = self->canControl() && (self->m_isJoined || self->isLeader())
                              && self->m_music.selectedProvider() == activity->provider;
        if (eligible) {
            bool representable = true;
            const std::optional<qint64> lateness = self->commandLatenessMS(head, &representable);
            const bool stale = !representable || (lateness && *lateness > kStaleLimitMS);
            // The leader's player is the room's reference: followers align with the playback it publishes, so a
            // control the leader left out would be lost for everyone, and those who ran it on time would be moved
            // back. A leader whose machine was too slow to run it on time runs it late; a follower drops it and
            // follows the leader's playback.
            if (stale && !(representable && self->isLeader())) {
                qCCritical(lcMusic,
                           "dropping stale command action=%s lateness_ms=%lld",
                           actionName(head.action),
                           static_cast<long long>(lateness.value_or(std::numeric_limits<qint64>::max())));
            } else {
                if (stale) {
                    qCWarning(lcMusic,
                              "running late command as the leader action=%s lateness_ms=%lld",
                              actionName(head.action),
                              static_cast<long long>(*lateness));
                } else if (lateness) {
                    qCInfo(lcMusic,
                           "command action=%s lateness_ms=%lld",
                           actionName(head.action),
                           static_cast<long long>(*lateness));
                }
                co_await self->m_music.perform(head.action, head.positionMS, head.commandID);
                if (!self || self->musicGone()) {
                    co_return;
                }
                if (const std::optional<QString> failure = self->m_music.lastError()) {
                    const QString sentence = tr("Couldn't apply the shared music control. ") + *failure;
                    self->m_scheduledCommandError = sentence;
                    self->setLastError(sentence);
                    qCCritical(lcMusic, "command action=%s failed=%s", actionName(head.action), qPrintable(*failure));
                } else if (self->m_lastError == self->m_scheduledCommandError) {
                    self->m_scheduledCommandError.reset();
                    self->setLastError(std::nullopt);
                }
            }
        }
        if (stop.stop_requested()) {
            co_return;
        }
    }
    if (self) {
        self->finishCommandWorker(token);
    }
}

// ---- setters ---------------------------------------------------------------------------------------------------

void MusicActivityStore::setActivity(std::optional<MusicActivityDTO> activity)
{
    hv::setNotifying(m_activity, std::move(activity), this, &MusicActivityStore::activityChanged);
}

void MusicActivityStore::setIsJoined(bool joined)
{
    hv::setNotifying(m_isJoined, joined, this, &MusicActivityStore::isJoinedChanged);
}

void MusicActivityStore::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &MusicActivityStore::busyChanged);
}

void MusicActivityStore::setLastError(std::optional<QString> sentence)
{
    hv::setNotifying(m_lastError, std::move(sentence), this, &MusicActivityStore::lastErrorChanged);
}

} // namespace hv

#include "moc_MusicActivityStore.cpp"
