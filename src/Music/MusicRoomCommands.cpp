#include "Music/MusicRoomCommands.h"

#include "Async/Cancellation.h"
#include "Async/Sleep.h"
#include "Music/Logging.h"
#include "Music/MusicRoomClock.h"
#include "Music/MusicService.h"

#include <algorithm>
#include <limits>

namespace hv {

namespace {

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

MusicRoomCommands::MusicRoomCommands(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_musicAlive(&m_deps.music)
{
    Q_ASSERT(m_deps.follows && m_deps.leads && m_deps.error && m_deps.setError);
}

MusicRoomCommands::~MusicRoomCommands() = default;

QList<QUuid> MusicRoomCommands::scheduledIDs() const
{
    QList<QUuid> ids;
    for (const auto &command : m_scheduled) {
        ids.append(command.payload.commandID);
    }
    return ids;
}

bool MusicRoomCommands::takeIn(const QUuid &commandID)
{
    if (m_handled.contains(commandID)) {
        return false;
    }
    m_handled.insert(commandID);
    m_handledOrder.append(commandID);
    while (m_handledOrder.size() > kRememberedCommands) {
        m_handled.remove(m_handledOrder.takeFirst());
    }
    return true;
}

void MusicRoomCommands::schedule(const MusicCommandPayload &command)
{
    const qint64 delay = m_deps.clock.delayMS(command.executeAtMS);
    if (delay > kFarthestAheadMS) {
        qCWarning(lcMusic,
                  "refusing command action=%s planned %lld ms ahead",
                  actionName(command.action),
                  static_cast<long long>(delay));
        return;
    }
    ++m_sequence;
    m_scheduled.append(ScheduledCommand{command, m_sequence});
    std::stable_sort(m_scheduled.begin(), m_scheduled.end(), runsBefore<ScheduledCommand>);
    if (m_workerIsWaiting) {
        // The worker sleeps until an earlier-planned instant, and the new command may be due sooner.
        m_worker.cancel();
        m_workerToken.reset();
        m_workerIsWaiting = false;
    }
    Q_EMIT scheduledChanged();
    startWorker();
}

void MusicRoomCommands::cancelAll()
{
    const bool hadAny = !m_scheduled.isEmpty();
    m_scheduled.clear();
    m_workerToken.reset();
    m_workerIsWaiting = false;
    m_worker.cancel();
    if (hadAny) {
        Q_EMIT scheduledChanged();
    }
}

void MusicRoomCommands::startWorker()
{
    if (m_workerToken || m_scheduled.isEmpty()) {
        return;
    }
    const QUuid token = QUuid::createUuid();
    m_workerToken = token;
    m_worker.start([self = QPointer<MusicRoomCommands>(this), token](std::stop_token stop) {
        return runScheduled(self, token, std::move(stop));
    });
}

void MusicRoomCommands::finishWorker(const QUuid &token)
{
    if (m_workerToken != token) {
        return; // a newer run owns the fields
    }
    m_workerToken.reset();
    m_workerIsWaiting = false;
    startWorker();
}

QCoro::Task<void> MusicRoomCommands::runScheduled(QPointer<MusicRoomCommands> self, QUuid token, std::stop_token stop)
{
    while (self && !stop.stop_requested() && self->m_workerToken == token && !self->m_scheduled.isEmpty()) {
        const MusicCommandPayload head = self->m_scheduled.constFirst().payload;
        // Bounded, so that no instant however far can overflow the sleep; a command still far off after it wakes
        // is waited for again.
        const qint64 delay = std::min(self->m_deps.clock.delayMS(head.executeAtMS), kFarthestAheadMS);
        if (delay >= kWaitThresholdMS) {
            self->m_workerIsWaiting = true;
            try {
                co_await sleepFor(std::chrono::milliseconds(delay), stop, self->m_deps.clock.clock());
            } catch (const CancelledError &) {
                co_return; // replaced or cleared: the fields belong to someone else now
            }
            if (!self || self->m_workerToken != token) {
                co_return;
            }
            self->m_workerIsWaiting = false;
            continue;
        }
        self->m_scheduled.removeFirst();
        Q_EMIT self->scheduledChanged();
        if (!co_await runDue(self, head) || stop.stop_requested()) {
            co_return;
        }
    }
    if (self) {
        self->finishWorker(token);
    }
}

QCoro::Task<bool> MusicRoomCommands::runDue(QPointer<MusicRoomCommands> self, MusicCommandPayload head)
{
    if (!self->m_deps.follows()) {
        co_return true;
    }
    bool representable = true;
    const std::optional<qint64> lateness =
        head.executeAtMS ? self->m_deps.clock.latenessMS(*head.executeAtMS, &representable) : std::nullopt;
    const bool stale = !representable || (lateness && *lateness > kStaleLimitMS);
    // The leader's player is the room's reference: followers align with the playback it publishes, so a control the
    // leader left out would be lost for everyone, and those who ran it on time would be moved back. A leader whose
    // machine was too slow to run it on time runs it late; a follower drops it and follows the leader's playback.
    if (stale && !(representable && self->m_deps.leads())) {
        qCCritical(lcMusic,
                   "dropping stale command action=%s lateness_ms=%lld",
                   actionName(head.action),
                   static_cast<long long>(lateness.value_or(std::numeric_limits<qint64>::max())));
        co_return true;
    }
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
    co_await self->m_deps.music.perform(head.action, head.positionMS, head.commandID);
    if (!self || self->musicGone()) {
        co_return false;
    }
    if (const std::optional<QString> failure = self->m_deps.music.lastError()) {
        const QString sentence = tr("Couldn't apply the shared music control. ") + *failure;
        self->m_failure = sentence;
        self->m_deps.setError(sentence);
        qCCritical(lcMusic, "command action=%s failed=%s", actionName(head.action), qPrintable(*failure));
    } else if (self->m_deps.error() == self->m_failure) {
        self->m_failure.reset();
        self->m_deps.setError(std::nullopt);
    }
    co_return true;
}

} // namespace hv

#include "moc_MusicRoomCommands.cpp"
