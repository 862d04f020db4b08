/*
 * Runs a call as a loop of attempts: each gets a fresh transport, is watched until it ends, is
 * torn down and, after a failure, is followed by a wait. The event task and the state tick both
 * feed transport states into one handler that publishes them, while a shared per-attempt record
 * and gate tell the run loop when and how the attempt ended. Work left over from an earlier
 * attempt is recognised by its generation number. Coroutines that use the engine hold a QPointer
 * and check it after an await, because the engine can be destroyed while they are suspended.
 */
#include "Features/Call/CallEngine.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallErrors.h"
#include "Features/Call/Logging.h"
#include "Features/Call/PartyRelay.h"
#include "Features/Call/TransportEventState.h"
#include "Features/Call/TransportRunGate.h"
#include "Performance/CallQoSCenter.h"

#include <type_traits>
#include <utility>

namespace hv {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The state tick polls the transport's state this often, so `transportState` lags it by at most this much.
constexpr auto kStateTickInterval = 100ms;
// A start error is reported by the transport just after it fails; the verdict waits at most this long for it.
constexpr auto kStartErrorGrace = 1s;

} // namespace

// What one attempt shares with its watchers. The members are shared pointers because the event
// task and the detached transport start may still be running when the run loop, or the engine, has
// let the attempt go.
struct CallEngine::Attempt
{
    // Copied from m_current.generation in startAttempt. A watcher whose number no longer equals
    // the engine's belongs to an overtaken attempt and must not publish.
    std::uint64_t generation = 0;
    std::shared_ptr<CallTransporting> transport;
    std::shared_ptr<TransportEventState> events = std::make_shared<TransportEventState>();
    std::shared_ptr<TransportRunGate> gate = std::make_shared<TransportRunGate>();
    // Resolved when transport->start() returns and also when it throws, so "done" means only that
    // no start error can still arrive.
    std::shared_ptr<OneShot<void>> startDone = std::make_shared<OneShot<void>>();
    std::shared_ptr<Clock> clock;
};

// The applier is built from m_intent, m_state, m_current and m_clock, and members are initialised
// in the order the class declares them, so those must stay declared ahead of m_controls.
CallEngine::CallEngine(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_party(dependencies.party)
    , m_selfID(dependencies.selfID)
    , m_intent(dependencies.controlIntent)
    , m_retryPolicy(dependencies.retryPolicy)
    , m_qos(std::move(dependencies.qos))
    , m_thermal(std::move(dependencies.thermal))
    , m_makeTransport(std::move(dependencies.makeTransport))
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : std::make_shared<SystemClock>())
    , m_relay(std::make_shared<PartyRelay>(dependencies.party, dependencies.signaling))
    , m_controls(m_intent, m_state, m_current, m_clock)
    , m_speakers(m_selfID)
{
    // The intent and the factory are used later without a null check. A missing clock is replaced
    // above, and qos and thermal may be null because they are tested before use.
    Q_ASSERT(m_intent);
    Q_ASSERT(m_makeTransport);
    // A held engine tries again as soon as the user changes any control.
    for (auto signal : {&CallControlIntent::muteRevisionChanged,
                        &CallControlIntent::cameraEnabledRevisionChanged,
                        &CallControlIntent::cameraRevisionChanged}) {
        // Outside a hold these signals change nothing here, since retry() then finds nothing to
        // resolve.
        connect(m_intent.get(), signal, this, &CallEngine::retry);
    }
}

CallEngine::~CallEngine() = default;

// ---- run loop -------------------------------------------------------------------------------------------------

//! How an attempt ended: whether it failed (the engine then tries again), whether trying again waits for the user
//! to change a control (a failure that trying again cannot mend), and when its media connected.
struct CallEngine::AttemptOutcome
{
    // The run loop counts and waits only when this is set; an attempt that ended by cancellation
    // leaves it false.
    bool failed = false;
    bool hold = false;
    std::optional<Clock::TimePoint> connectedAt;
};

// Each attempt runs in steps: it is started (a transport made and the engine's outputs reset), its transport is
// started, it is watched until it ends, it is torn down, and after a failure the engine waits before the next.
QCoro::Task<void> CallEngine::run(std::stop_token token)
{
    // One run per engine: a second loop would share m_current, the tick and the event task with
    // the first.
    Q_ASSERT(!m_ran);
    m_ran = true;
    QPointer self(this);
    // The count the retry policy works on. It is local to the loop, so the 0 published on
    // connecting resets what the views see but not this number.
    int failures = 0;
    while (!token.stop_requested()) {
        auto attempt = std::make_shared<Attempt>();
        attempt->clock = m_clock;
        auto running = runAttempt(attempt, failures, token);
        const AttemptOutcome outcome = co_await running;
        if (!self) {
            co_return;
        }
        // Teardown comes before the token is looked at, so a stopped call still stops its
        // transport and joins its watchers.
        auto tearing = tearDown(attempt);
        co_await tearing;
        if (!self || token.stop_requested()) {
            break;
        }
        // An attempt that ended without failure while the call goes on is followed by the next one
        // at once, uncounted.
        if (outcome.failed) {
            const CallRetryPolicy::Step step = countFailure(outcome, failures);
            failures = step.failureCount;
            auto waiting = waitToRetry(outcome.hold, step.delay, token);
            const bool waited = co_await waiting;
            if (!self) {
                co_return;
            }
            if (!waited) {
                break;
            }
        }
    }
    if (!self) {
        co_return;
    }
    auto closing = closeDown();
    co_await closing;
}

// Yields a default outcome, neither failed nor held, when the engine has gone or the start was
// cancelled. Otherwise the verdict comes from failedStart for an error thrown while preparing the
// start, or from watchAttempt once the start has been issued.
QCoro::Task<CallEngine::AttemptOutcome>
CallEngine::runAttempt(std::shared_ptr<Attempt> attempt, int failures, std::stop_token token)
{
    QPointer self(this);
    auto starting = startAttempt(attempt);
    co_await starting;
    if (!self) {
        co_return AttemptOutcome{};
    }
    auto startingTransport = startTransport(attempt, failures, token);
    // The failure is taken as a value rather than thrown here, so the engine's existence can be
    // checked before the error is sorted into cancellation or real failure.
    const auto transportStarted = co_await settled(startingTransport);
    const std::exception_ptr &startFailure = transportStarted.failure();
    if (!self) {
        co_return AttemptOutcome{};
    }
    if (!startFailure) {
        auto watching = watchAttempt(attempt, token);
        co_return co_await watching;
    }
    if (isCancellation(startFailure)) {
        co_return AttemptOutcome{};
    }
    co_return failedStart(startFailure);
}

// Handles what startTransport itself throws. An error from transport->start() does not come this
// way: runTransportStart records it and judgeAttempt turns it into a reason.
CallEngine::AttemptOutcome CallEngine::failedStart(const std::exception_ptr &failure)
{
    m_state.setTransportState(TransportState::Failed);
    const auto reason = callFailureReason(failure);
    m_state.setFailureReason(reason);
    if (const auto capture = captureErrorOf(failure)) {
        // Written to the state for now and to the intent for later, because startAttempt refills
        // the state's camera error from the intent.
        m_state.camera().setCameraError(capture->description());
        m_intent->setCameraError(capture->description());
    }
    qCCritical(lcCall, "run: transport failed: %s", qUtf8Printable(describeCallError(failure)));
    AttemptOutcome outcome;
    outcome.failed = true;
    // A connection failure may pass with time and is retried after a delay; any other reason waits
    // for the user.
    outcome.hold = reason != CallFailureReason::Connection;
    return outcome;
}

QCoro::Task<CallEngine::AttemptOutcome> CallEngine::watchAttempt(std::shared_ptr<Attempt> attempt,
                                                                 std::stop_token token)
{
    QPointer self(this);
    // The gate is opened by whichever comes first: the event task ending, the tick seeing Failed,
    // or the start throwing.
    auto waiting = attempt->gate->wait(token);
    co_await waiting;
    if (!self) {
        co_return AttemptOutcome{};
    }
    auto snapshot = attempt->events->snapshot();
    if (!token.stop_requested() && !attempt->startDone->isDone()) {
        // The transport fails before its start throws; give the start its moment to say why.
        auto granting = graceForStartError(attempt, m_clock, token);
        co_await granting;
        if (!self) {
            co_return AttemptOutcome{};
        }
        // Taken again because the start error may have been recorded during the grace; the first
        // snapshot would miss it.
        snapshot = attempt->events->snapshot();
    }
    co_return judgeAttempt(snapshot, token);
}

// Waits for the start to finish, for the grace to run out or for the call to stop. If the
// transport fails at 5.0 s and its start throws at 5.2 s, the wait ends at 5.2 s; if the start
// stays silent, it ends at 6.0 s. It is static and holds its own clock, so it does not need the
// engine.
QCoro::Task<void>
CallEngine::graceForStartError(std::shared_ptr<Attempt> attempt, std::shared_ptr<Clock> clock, std::stop_token token)
{
    // Joins two reasons to give up, the caller's token and the timer, into one token. It is
    // declared before both because their callbacks refer to it, and locals are destroyed in
    // reverse order.
    std::stop_source bound;
    std::stop_callback linked(token, [&bound] {
        bound.request_stop();
    });
    auto timer = clock->schedule(clock->now() + kStartErrorGrace, [&bound] {
        bound.request_stop();
    });
    // However the wait ends, the caller reads a fresh snapshot, so there is nothing to pass on.
    try {
        auto done = attempt->startDone->wait(bound.get_token());
        co_await done;
    } catch (...) { }
}

CallEngine::AttemptOutcome CallEngine::judgeAttempt(const TransportEventState::Snapshot &snapshot,
                                                    const std::stop_token &token)
{
    AttemptOutcome outcome;
    outcome.connectedAt = snapshot.connectedAt;
    // On a stopped call nothing is published as a failure, and run() leaves its loop before it
    // would count one.
    if (token.stop_requested()) {
        outcome.failed = snapshot.failed;
        return outcome;
    }
    // The transport ended while the call goes on: a failure, whatever it reported.
    outcome.failed = true;
    // No Failed state was recorded, for example because the event stream simply ended, so the
    // failure is published here.
    if (!snapshot.failed) {
        m_state.setTransportState(TransportState::Failed);
        m_state.setFailureReason(CallFailureReason::Connection);
    }
    // The start's own reason replaces the general Connection that may already be published, and it
    // alone can hold the engine. A cancelled start gives no reason.
    if (snapshot.startError && !isCancellation(snapshot.startError)) {
        const auto reason = callFailureReason(snapshot.startError);
        m_state.setTransportState(TransportState::Failed);
        m_state.setFailureReason(reason);
        qCCritical(lcCall, "run: transport failed: %s", qUtf8Printable(describeCallError(snapshot.startError)));
        outcome.hold = reason != CallFailureReason::Connection;
    }
    return outcome;
}

CallRetryPolicy::Step CallEngine::countFailure(const AttemptOutcome &outcome, int failures)
{
    // Stays empty when the attempt never connected, so the policy can tell that from a short
    // connection. Connected at 10 s and counted at 75 s gives 65 s.
    std::optional<Clock::Duration> connectedFor;
    if (outcome.connectedAt) {
        connectedFor = m_clock->now() - *outcome.connectedAt;
    }
    const CallRetryPolicy::Step step = m_retryPolicy.next(failures, connectedFor);
    m_state.setRetryAttempt(step.failureCount);
    return step;
}

QCoro::Task<bool> CallEngine::waitToRetry(bool hold, Clock::Duration delay, std::stop_token token)
{
    // Held by the wait itself, so that the sleep's clock stays should the engine go while it sleeps.
    std::shared_ptr<Clock> clock = m_clock;
    // Both waits end by an exception when they are cut short. It becomes false here, which makes
    // run() leave the loop and close down.
    try {
        if (hold) {
            auto waiting = waitForChange(token);
            co_await waiting;
        } else {
            auto sleeping = sleepFor(delay, token, *clock);
            co_await sleeping;
        }
    } catch (...) {
        co_return false;
    }
    co_return true;
}

// Repeats part of the teardown because a retry wait may have passed since, during which the
// control methods could still be called. If the token was stopped before the first attempt, this
// is the only step that runs.
QCoro::Task<void> CallEngine::closeDown()
{
    QPointer self(this);
    m_current.ready = false;
    auto quiescing = m_controls.stop();
    co_await quiescing;
    if (!self) {
        co_return;
    }
    auto stopping = m_thermalLoop.stop();
    co_await stopping;
    if (self) {
        // Published last, so Closed is seen only after the controls and the thermal loop have
        // stopped.
        m_state.setTransportState(TransportState::Closed);
    }
}

QCoro::Task<void> CallEngine::startAttempt(std::shared_ptr<Attempt> attempt)
{
    QPointer self(this);
    std::shared_ptr<CallTransporting> transport = m_makeTransport();
    // Raised before the first await, so that a leftover of the previous attempt, say generation 1,
    // already finds 2 and drops its result.
    attempt->generation = ++m_current.generation;
    attempt->transport = transport;
    // Set before the balance is applied: a setAudioBalance() call during that await reaches the
    // new transport directly.
    m_current.transport = transport;
    // A balance that cannot be applied is only logged; it is no reason to lose the call.
    try {
        auto balancing = transport->setAudioBalance(m_audioBalance);
        co_await balancing;
    } catch (const std::exception &error) {
        qCWarning(lcCall, "run: audio balance not applied: %s", error.what());
    }
    if (!self) {
        co_return;
    }
    m_current.ready = false;
    clearAttemptOutputs();
    m_state.setScreenShareError(std::nullopt);
    // The camera state starts from the intent, which outlives attempts, so the user's choice and
    // an earlier camera error carry over.
    m_state.camera().setCameraEnabled(m_intent->isCameraEnabled());
    m_state.camera().setCameraError(m_intent->cameraError());
    m_state.camera().setZoom(std::nullopt);
    m_state.setTransportState(TransportState::Idle);

    auto thermal = restartThermalTask(transport);
    co_await thermal;
    if (!self) {
        co_return;
    }
    // Reading starts before startTransport issues the start, so the watcher is in place for the
    // first states. The attempt is captured to keep its transport and records alive for the task.
    m_eventTask.start([self, attempt](std::stop_token token) {
        return eventTask(self, attempt, token);
    });
    // A deadline of now makes the first tick due at once rather than one interval later.
    scheduleTick(attempt, m_clock->now());
}

QCoro::Task<void> CallEngine::startTransport(std::shared_ptr<Attempt> attempt, int failures, std::stop_token token)
{
    QPointer self(this);
    throwIfCancelled(token);
    const auto generation = attempt->generation;
    qCInfo(lcCall, "run: starting transport party=%s attempt=%d", qUtf8Printable(m_party.description()), failures);
    auto applying = m_controls.applyBeforeStart(attempt->transport, token);
    // Says which control revisions the transport was given before its start; transportStarted
    // needs them below.
    const CallControlApplier::StartRevisions revisions = co_await applying;
    if (!self) {
        throw CancelledError();
    }
    if (m_qos) {
        m_qos->mark(CallQoSCenter::Mark::TransportStarted, m_party);
    }
    // Detached, so this method returns while start() may still be running. Its result reaches
    // watchAttempt through the events, gate and startDone passed in.
    detach(runTransportStart(attempt->transport, m_relay, attempt->events, attempt->gate, attempt->startDone));
    qCInfo(lcCall, "run: transport start scheduled");
    if (m_current.generation != generation) {
        throw CancelledError();
    }
    // Raised before the applier is told of the start, because the applier works on this same
    // m_current.
    m_current.ready = true;
    m_controls.transportStarted(revisions);
}

// Takes the shared pieces instead of the engine, so a slow start can finish after the engine has
// gone.
QCoro::Task<void> CallEngine::runTransportStart(std::shared_ptr<CallTransporting> transport,
                                                std::shared_ptr<PartyRelay> relay,
                                                std::shared_ptr<TransportEventState> events,
                                                std::shared_ptr<TransportRunGate> gate,
                                                std::shared_ptr<OneShot<void>> done)
{
    try {
        auto starting = transport->start(relay);
        co_await starting;
    } catch (...) {
        // Handed to the run loop, which publishes the start's own reason; the attempt is over.
        events->recordStartError(std::current_exception());
        // The error is recorded before startDone and the gate wake anyone, since the woken watcher
        // reads the snapshot straight away.
        done->resolve();
        gate->open();
        co_return;
    }
    // The gate stays closed on success: a started transport has not ended, and the event task or
    // the tick will open it later.
    done->resolve();
}

// The order matters: first the sources of published state, then the loops that call into the
// transport, then the transport itself, and last the screen share task that ends with it.
QCoro::Task<void> CallEngine::tearDown(std::shared_ptr<Attempt> attempt)
{
    QPointer self(this);
    // With the event task and the tick ended first, states the transport reports while stopping
    // are not published as a new failure.
    m_eventTask.cancel();
    m_tick.reset();
    m_speakers.reset();
    m_state.setSpeakingUserIDs({});
    // Also makes readSpeakers drop a reading that is still under way, as the generation does not
    // change until the next attempt.
    m_current.ready = false;
    // The share being picked ends with the transport, so it is waited for only once the transport has stopped.
    std::shared_ptr<TaskHandle> screenShare = m_controls.cancelScreenShare();
    auto quiescing = m_controls.stop();
    co_await quiescing;
    if (!self) {
        co_return;
    }
    auto stoppingThermal = m_thermalLoop.stop();
    co_await stoppingThermal;
    if (!self) {
        co_return;
    }
    auto stopping = attempt->transport->stop();
    co_await stopping;
    if (!self) {
        co_return;
    }
    if (screenShare) {
        auto joining = screenShare->join();
        co_await joining;
        if (!self) {
            co_return;
        }
    }
    // From here until the next attempt setAudioBalance() only stores its value.
    m_current.transport.reset();
    clearAttemptOutputs();
}

// Clears what belonged to one transport. The transport state, failure reason and retry count are
// left alone, so the views can show them during the wait for the next attempt.
void CallEngine::clearAttemptOutputs()
{
    m_state.camera().setAppliedZoom(std::nullopt);
    m_state.camera().setAppliedCameraPosition(std::nullopt);
    m_state.setLocalVideo(std::nullopt);
    m_state.setLocalScreen(std::nullopt);
    m_state.remotes().clearRemoteStreams();
    m_state.setScreenSharing(false);
    m_state.setSelectingScreenShare(false);
}

QCoro::Task<void> CallEngine::waitForChange(std::stop_token token)
{
    QPointer self(this);
    auto held = std::make_shared<OneShot<void>>();
    m_heldRetry = held;
    auto waiting = held->wait(token);
    const auto waited = co_await settled(waiting);
    const std::exception_ptr &error = waited.failure();
    // Cleared before the error is rethrown, and only if the member still holds this wait's own
    // object, so a newer wait would not be lost.
    if (self && m_heldRetry == held) {
        m_heldRetry.reset();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// Ends a hold only. During a timed delay m_heldRetry is empty, so a call neither shortens the
// delay nor is remembered.
void CallEngine::retry()
{
    if (m_heldRetry) {
        m_heldRetry->resolve();
    }
}

// Reads the transport's events until the channel ends, the task is cancelled or a Failed state has
// been handled. Static with a QPointer, so the attempt's record is still completed when the engine
// has gone.
QCoro::Task<void>
CallEngine::eventTask(QPointer<CallEngine> self, std::shared_ptr<Attempt> attempt, std::stop_token token)
{
    AsyncChannel<TransportEvent> events = attempt->transport->events();
    try {
        for (;;) {
            auto reading = events.next(token);
            std::optional<TransportEvent> event = co_await reading;
            if (!event) {
                break;
            }
            const auto *state = std::get_if<transport_event::State>(&*event);
            if (state) {
                // Recorded before the generation check, because the verdict on this attempt needs
                // its states even if the engine may no longer publish them.
                attempt->events->record(state->state, attempt->clock->now());
            }
            if (!self || self->m_current.generation != attempt->generation) {
                continue;
            }
            self->handleTransportEvent(*event);
            if (state && state->state == TransportState::Failed) {
                break;
            }
        }
    } catch (const CancelledError &) { }
    // Reached on each way out of the loop, cancellation included. The record is marked before the
    // gate opens, so the woken watcher sees it finished.
    attempt->events->markFinished();
    attempt->gate->open();
}

void CallEngine::scheduleTick(std::shared_ptr<Attempt> attempt, Clock::TimePoint deadline)
{
    // The callback holds a plain this, so the timer's handle must stay owned by the engine and be
    // dropped in tearDown.
    m_tick = m_clock->schedule(deadline, [this, attempt] {
        tick(attempt);
    });
}

void CallEngine::tick(const std::shared_ptr<Attempt> &attempt)
{
    // Taken before the work, so the work does not stretch the interval. It counts from the actual
    // time: a tick due at 1.000 s that fires at 1.030 s sets the next for 1.130 s, and lost time
    // is not made up.
    const auto next = m_clock->now() + kStateTickInterval;
    if (m_current.generation == attempt->generation) {
        const TransportState state = attempt->transport->currentState();
        attempt->events->record(state, m_clock->now());
        // Takes the same path as a reported state; whichever of the tick and the event task comes
        // second is ignored there as a repeat.
        handleTransportEvent(transport_event::State{state});
        if (state == TransportState::Failed) {
            attempt->gate->open();
        }
        m_state.remotes().checkRemoteCameraFlow(m_clock->now());
        if (state == TransportState::Connected && m_speakers.beginReading(m_clock->now())) {
            // Detached so that a slow reading cannot delay the next tick.
            detach(readSpeakers(QPointer(this), attempt));
        }
    }
    // Replacing the handle of the timer that is firing now is allowed.
    scheduleTick(attempt, next);
}

QCoro::Task<void> CallEngine::readSpeakers(QPointer<CallEngine> self, std::shared_ptr<Attempt> attempt)
{
    CallAudioLevels levels;
    try {
        auto reading = attempt->transport->audioLevels();
        levels = co_await reading;
    } catch (...) {
        // No reading this time: the next tick asks again.
    }
    // A reading of an attempt that ended meanwhile is dropped: the next one starts with nobody speaking.
    if (self && self->m_current.generation == attempt->generation && self->m_current.ready) {
        self->m_state.setSpeakingUserIDs(self->m_speakers.finishReading(levels, self->m_clock->now()));
    }
}

void CallEngine::handleTransportEvent(const TransportEvent &event)
{
    std::visit(
        [this](const auto &e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, transport_event::State>) {
                // Both the tick and the event task deliver states. Dropping repeats keeps the log
                // line, the QoS mark and the resets below to one per change.
                if (e.state == m_state.transportState()) {
                    return;
                }
                m_state.setTransportState(e.state);
                if (e.state == TransportState::Connected) {
                    qCInfo(lcCall, "run: connected");
                    if (m_qos) {
                        m_qos->mark(CallQoSCenter::Mark::Connected, m_party);
                    }
                    m_state.setFailureReason(std::nullopt);
                    m_state.setRetryAttempt(0);
                } else if (e.state == TransportState::Failed && !m_state.failureReason()) {
                    // Set only when no reason stands, so a more exact one is not overwritten. A
                    // reason from an earlier attempt stands until Connected clears it.
                    m_state.setFailureReason(CallFailureReason::Connection);
                }
            } else if constexpr (std::is_same_v<E, transport_event::LocalVideo>) {
                qCInfo(lcCall, "run: local video applied");
                m_state.setLocalVideo(e.handle);
                // Video arriving proves that the camera works, so an earlier camera error is
                // withdrawn with it.
                m_state.camera().setCameraEnabled(true);
                m_state.camera().setCameraError(std::nullopt);
            } else if constexpr (std::is_same_v<E, transport_event::LocalCameraUnavailable>) {
                m_state.setLocalVideo(std::nullopt);
                m_state.camera().setCameraEnabled(false);
                m_state.camera().setCameraError(e.error.description());
                // The intent is told too, since the next attempt takes its camera state from
                // there.
                m_intent->noteCameraFailure(e.error);
            } else if constexpr (std::is_same_v<E, transport_event::LocalScreen>) {
                m_state.setLocalScreen(e.handle);
                m_state.setScreenSharing(true);
            } else if constexpr (std::is_same_v<E, transport_event::RemoteVideo>) {
                m_state.remotes().putRemoteStream(e.handle, m_clock->now());
            } else if constexpr (std::is_same_v<E, transport_event::FirstRemoteVideoFrame>) {
                if (m_qos) {
                    m_qos->mark(CallQoSCenter::Mark::FirstRemoteVideo, m_party);
                }
            } else if constexpr (std::is_same_v<E, transport_event::RemoteVideoGone>) {
                m_state.remotes().removeRemoteStream(UserID(e.member), e.kind);
            } else if constexpr (std::is_same_v<E, transport_event::LocalVideoGone>) {
                // Unlike LocalCameraUnavailable this leaves the camera's enabled flag and error as
                // they are: the stream has gone, but no fault was reported.
                m_state.setLocalVideo(std::nullopt);
            } else if constexpr (std::is_same_v<E, transport_event::LocalScreenGone>) {
                m_state.setLocalScreen(std::nullopt);
                m_state.setScreenSharing(false);
                if (!e.interruption.isEmpty()) {
                    // The share ended without the sharer: the window closed or was hidden, or capture failed. Said
                    // for as long as a chat toast shows, then gone unless something newer took its place.
                    m_state.setScreenShareError(e.interruption);
                    // Storing the new timer drops the earlier one. If the same sentence comes at 0
                    // s and again at 4 s, it stays until 10 s instead of vanishing at 6 s.
                    m_shareNoticeExpiry =
                        m_clock->schedule(m_clock->now() + kInterruptionNoticeTime, [this, notice = e.interruption] {
                            if (m_state.screenShareError() == notice) {
                                m_state.setScreenShareError(std::nullopt);
                            }
                        });
                }
            } else if constexpr (std::is_same_v<E, transport_event::LocalAudio>) {
                if (e.devices != m_state.localAudio()) {
                    qCInfo(lcCall,
                           "run: microphone %s, speaker %s",
                           e.devices.microphone ? "open" : "missing",
                           e.devices.speaker ? "open" : "missing");
                }
                m_state.setLocalAudio(e.devices);
            }
        },
        event);
}

// ---- controls -------------------------------------------------------------------------------------------------

bool CallEngine::isMuted() const
{
    return m_intent->isMuted();
}

void CallEngine::setMuted(bool muted)
{
    m_controls.setMuted(muted);
}

void CallEngine::toggleMute()
{
    // Reverses what the intent holds, not what the transport has applied so far, so two quick
    // toggles cancel out.
    m_controls.setMuted(!m_intent->isMuted());
}

QCoro::Task<bool> CallEngine::applySystemMute(bool muted, std::stop_token token)
{
    return m_controls.applySystemMute(muted, std::move(token));
}

void CallEngine::setCameraEnabled(bool enabled)
{
    m_controls.setCameraEnabled(enabled);
}

void CallEngine::flipCamera()
{
    m_controls.flipCamera();
}

void CallEngine::resetCameraPosition()
{
    m_controls.resetCameraPosition();
}

void CallEngine::setZoom(double factor)
{
    m_controls.setZoom(factor);
}

void CallEngine::toggleScreenShare()
{
    m_controls.toggleScreenShare();
}

// ---- thermal and balance --------------------------------------------------------------------------------------

QCoro::Task<void> CallEngine::restartThermalTask(std::shared_ptr<CallTransporting> transport)
{
    QPointer self(this);
    // The old loop follows the previous transport, so it must have ended before one for the new
    // transport starts.
    auto stopping = m_thermalLoop.stop();
    co_await stopping;
    if (!self || !m_thermal) {
        co_return;
    }
    // The present rung is applied directly, so the transport has a stride before it starts; the
    // stream then brings the later rungs.
    transport->setCaptureStride(ThermalGovernor::captureStride(m_thermal->rung()));
    m_thermalLoop.start([transport, rungs = m_thermal->rungStream()](std::stop_token token) {
        return thermalFollow(transport, rungs, token);
    });
}

QCoro::Task<void> CallEngine::thermalFollow(std::shared_ptr<CallTransporting> transport,
                                            AsyncChannel<ThermalGovernor::Rung> rungs,
                                            std::stop_token token)
{
    for (;;) {
        auto reading = rungs.next(token);
        const std::optional<ThermalGovernor::Rung> rung = co_await reading;
        // The token is checked again after the read, so a rung that arrives together with the stop
        // is not applied.
        if (!rung || token.stop_requested()) {
            co_return;
        }
        transport->setCaptureStride(ThermalGovernor::captureStride(*rung));
    }
}

void CallEngine::setAudioBalance(CallAudioBalance balance)
{
    // Stored even without a transport, because startAttempt applies it to each new one; a change
    // made between attempts is therefore kept.
    m_audioBalance = balance;
    if (m_current.transport) {
        detach(applyBalance(m_current.transport, balance));
    }
}

// Holds its own reference to the transport, which stays alive until the balance is applied even if
// the attempt is torn down meanwhile.
QCoro::Task<void> CallEngine::applyBalance(std::shared_ptr<CallTransporting> transport, CallAudioBalance balance)
{
    auto applying = transport->setAudioBalance(balance);
    co_await applying;
}

} // namespace hv

#include "moc_CallEngine.cpp"
