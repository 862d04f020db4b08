/*
 * Keeps the state, the polling loop and the control queue that concrete providers build on.
 * Polling consumers are counted, and a single loop serves them all. A control passes through
 * perform(), which takes the command lock, waits for busy to clear, lets the subclass refuse or
 * run it, records the room command's id and refreshes the snapshot before releasing the lock. Code
 * that calls acquireCommandExecution() itself must release it too, or later controls wait forever.
 */
#include "Music/MusicProvider.h"

#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"

#include <QPointer>

namespace hv {

MusicProvider::MusicProvider(std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{ }

MusicProvider::~MusicProvider()
{
    // Wakes the waits that use lifetime(); perform() takes the resulting CancelledError as the
    // sign to return without touching the provider again.
    m_lifetime.request_stop();
}

Instant MusicProvider::wallNow() const
{
    // Floor rounds toward the past on both sides of the epoch: 1500.9 ms becomes 1500 and -0.5 ms
    // becomes -1.
    return std::chrono::floor<std::chrono::milliseconds>(
        std::chrono::sys_time<Clock::Duration>(m_clock->wallNow().time_since_epoch()));
}

qint64 MusicProvider::estimatedProgressMS(const SpotifyPlaybackState &playback) const
{
    return MusicSnapshot::estimatedProgressMS(playback, m_lastPlaybackObservedAt, wallNow());
}

std::optional<QString> MusicProvider::syncFingerprint() const
{
    const auto record = sharedPlayback();
    if (!record) {
        return std::nullopt;
    }
    return MusicSnapshot::fingerprint(*record);
}

void MusicProvider::setConnectionState(MusicConnectionState state)
{
    setNotifying(m_connectionState, state, this, &MusicProvider::connectionStateChanged);
}

void MusicProvider::setPlayback(std::optional<SpotifyPlaybackState> playback)
{
    setNotifying(m_playback, std::move(playback), this, &MusicProvider::playbackChanged);
}

void MusicProvider::setQueue(QList<SpotifyTrack> queue)
{
    setNotifying(m_queue, std::move(queue), this, &MusicProvider::queueChanged);
}

void MusicProvider::setBusy(bool busy)
{
    setNotifying(m_busy, busy, this, &MusicProvider::busyChanged);
}

void MusicProvider::setLastError(std::optional<QString> error)
{
    setNotifying(m_lastError, std::move(error), this, &MusicProvider::lastErrorChanged);
}

void MusicProvider::setLastSyncDriftMS(std::optional<qint64> drift)
{
    setNotifying(m_lastSyncDriftMS, drift, this, &MusicProvider::lastSyncDriftMSChanged);
}

void MusicProvider::setLastPlaybackObservedAt(std::optional<Instant> at)
{
    setNotifying(m_lastPlaybackObservedAt, at, this, &MusicProvider::lastPlaybackObservedAtChanged);
}

void MusicProvider::startPolling()
{
    // Counted even when the provider does not allow polling yet, so that a later pollingLoop()
    // call can start the loop for this consumer.
    ++m_pollingConsumers;
    Q_EMIT pollingConsumersChanged();
    pollingLoop();
}

void MusicProvider::stopPolling()
{
    if (m_pollingConsumers > 0) {
        --m_pollingConsumers;
        Q_EMIT pollingConsumersChanged();
    }
    // With two consumers the first stop leaves the loop running and the second ends it. A surplus
    // stop also gets here, where cancelPolling() finds nothing to do.
    if (m_pollingConsumers == 0) {
        cancelPolling();
    }
}

void MusicProvider::cancelPolling()
{
    if (m_polling) {
        m_polling.reset(); // stops the run; it ends at its next suspension
        Q_EMIT pollingChanged();
    }
}

void MusicProvider::pollingLoop()
{
    if (m_pollingConsumers < 1 || m_polling || !mayPoll()) {
        return;
    }
    // Stored before the run starts, since a non-null handle is what keeps a second loop from
    // starting.
    m_polling = std::make_unique<TaskHandle>();
    m_polling->start([this](std::stop_token token) {
        return pollLoop(token);
    });
    Q_EMIT pollingChanged();
}

QCoro::Task<void> MusicProvider::pollLoop(std::stop_token token)
{
    QPointer self(this);
    while (!token.stop_requested()) {
        co_await pollOnce();
        if (!self || token.stop_requested()) {
            co_return;
        }
        // The interval begins when a pass has ended, so passes of this loop don't overlap: one
        // that takes 100 ms repeats every 350 ms.
        auto sleeping = sleepFor(kPollInterval, token, *m_clock);
        co_await sleeping; // a stop ends the loop through CancelledError
    }
}

QCoro::Task<void> MusicProvider::acquireCommandExecution()
{
    if (!m_commandExecutionHeld) {
        m_commandExecutionHeld = true;
        co_return;
    }
    auto waiter = std::make_shared<OneShot<void>>();
    m_commandExecutionWaiters.push_back(waiter);
    // No time-out and no cancellation: the holder always releases, since every platform call it awaits is bounded.
    auto waiting = waiter->wait(std::stop_token());
    // The flag needs no setting after this wait, because the releasing holder left it true on this
    // waiter's behalf.
    co_await waiting;
}

void MusicProvider::releaseCommandExecution()
{
    // While someone waits, the flag stays true through the handover, so a newcomer can't slip in
    // ahead. With A holding and B and C waiting, A's release wakes B, B's wakes C, and only C's
    // clears the flag.
    if (!m_commandExecutionWaiters.empty()) {
        auto next = std::move(m_commandExecutionWaiters.front());
        m_commandExecutionWaiters.pop_front();
        next->resolve(); // the lock passes straight to it; its resumption is posted, never run in here
        return;
    }
    m_commandExecutionHeld = false;
}

void MusicProvider::markRoomCommandHandled(std::optional<QUuid> commandID)
{
    if (!commandID || m_handledRoomCommands.contains(*commandID)) {
        return;
    }
    m_handledRoomCommands.insert(*commandID);
    m_handledRoomCommandOrder.push_back(*commandID);
    // The set answers lookups and the deque keeps the order of arrival. The 129th id pushes out
    // the first, so repeats are recognised among the newest 128 only.
    if (m_handledRoomCommandOrder.size() > std::size_t(kHandledCommandLimit)) {
        m_handledRoomCommands.remove(m_handledRoomCommandOrder.front());
        m_handledRoomCommandOrder.pop_front();
    }
    Q_EMIT handledRoomCommandsChanged();
}

QCoro::Task<void>
MusicProvider::perform(MusicCommandAction action, std::optional<qint64> positionMS, std::optional<QUuid> commandID)
{
    // A known repeat leaves at once, without queuing for the lock.
    if (commandID && m_handledRoomCommands.contains(*commandID)) {
        co_return;
    }
    QPointer self(this);
    auto acquiring = acquireCommandExecution();
    co_await acquiring;
    if (!self) {
        co_return;
    }
    // A connect, a track switch or a room alignment holds `busy`; each of their platform calls is bounded in time,
    // so this wait ends.
    while (m_busy) {
        try {
            auto sleeping = sleepFor(kBusyStep, lifetime(), *m_clock);
            co_await sleeping;
        } catch (const CancelledError &) {
            co_return; // the provider went
        }
        if (!self) {
            co_return;
        }
    }
    // Asked after the waits, as the player may have changed during them. A refused or failed
    // command is not marked as handled, so the same id may be tried again.
    if (const auto refusal = controlRefusal()) {
        setLastError(*refusal);
        releaseCommandExecution();
        co_return;
    }
    // Second look at the id: an earlier holder of the lock may have carried out the same command
    // while this call waited.
    if (commandID && m_handledRoomCommands.contains(*commandID)) {
        releaseCommandExecution();
        co_return;
    }
    setBusy(true);
    setLastError(std::nullopt);
    auto running = runControl(action, positionMS);
    const std::optional<QString> failure = co_await running;
    if (!self) {
        co_return;
    }
    if (failure) {
        setLastError(*failure);
        setBusy(false);
        releaseCommandExecution();
        co_return;
    }
    // Marked before the settling wait, so that a repeat arriving during it is already turned away
    // by the first check.
    markRoomCommandHandled(commandID);
    try {
        auto settling = sleepFor(kSettle, lifetime(), *m_clock);
        co_await settling;
    } catch (const CancelledError &) {
        co_return;
    }
    if (!self) {
        co_return;
    }
    // Still under the lock and busy, so the next control in line runs only after this snapshot has
    // been read.
    auto refreshing = refreshAfterControl();
    co_await refreshing;
    if (!self) {
        co_return;
    }
    setBusy(false);
    releaseCommandExecution();
}

QCoro::Task<void> MusicProvider::togglePlayback()
{
    if (!m_playback) {
        co_return;
    }
    // The action is fixed from the snapshot before perform() waits its turn, so calls queued on
    // the same playing snapshot all ask for Pause.
    auto performing = perform(m_playback->isPlaying ? MusicCommandAction::Pause : MusicCommandAction::Play,
                              std::nullopt,
                              std::nullopt);
    co_await performing;
}

QCoro::Task<void> MusicProvider::skipNext()
{
    auto performing = perform(MusicCommandAction::Next, std::nullopt, std::nullopt);
    co_await performing;
}

QCoro::Task<void> MusicProvider::skipPrevious()
{
    auto performing = perform(MusicCommandAction::Previous, std::nullopt, std::nullopt);
    co_await performing;
}

} // namespace hv

#include "moc_MusicProvider.cpp"
