#include "Features/Call/CallEngine.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/NextTurn.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/Logging.h"
#include "Features/Call/PartyRelay.h"
#include "Features/Call/TransportEventState.h"
#include "Features/Call/TransportRunGate.h"
#include "Media/CaptureError.h"
#include "Media/ScreenCaptureSource.h"
#include "Performance/CallQoSCenter.h"

#include <array>
#include <cmath>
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
// A system mute waits for one already in flight in steps of this length.
constexpr auto kSystemMuteWaitStep = 1ms;
// Zooms closer than this are the same zoom; the camera is not asked again.
constexpr double kZoomTolerance = 0.0001;

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) { }
    return u"unknown error"_s;
}

std::optional<CaptureError> captureErrorOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &failure) {
        return failure;
    } catch (...) { }
    return std::nullopt;
}

// The user closed the picker, or the start was cancelled: no error to show.
bool isPickerCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const ScreenCaptureSource::Failure &failure) {
        return failure.kind() == ScreenCaptureSource::Failure::Kind::Cancelled;
    } catch (...) { }
    return false;
}

// A capture failure carries its own sentence; a publish the server would not take gets the general one.
QString describeScreenShareFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenCaptureSource::Failure &failure) {
        return failure.description();
    } catch (...) { }
    return ScreenCaptureSource::Failure(ScreenCaptureSource::Failure::Kind::StartFailed).description();
}

} // namespace

struct CallEngine::Attempt
{
    std::uint64_t generation = 0;
    std::shared_ptr<CallTransporting> transport;
    std::shared_ptr<TransportEventState> events = std::make_shared<TransportEventState>();
    std::shared_ptr<TransportRunGate> gate = std::make_shared<TransportRunGate>();
    std::shared_ptr<OneShot<void>> startDone = std::make_shared<OneShot<void>>();
    std::shared_ptr<Clock> clock;
};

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
{
    Q_ASSERT(m_intent);
    Q_ASSERT(m_makeTransport);
    m_state.setCameraEnabled(m_intent->isCameraEnabled());
    m_state.setCameraPosition(m_intent->cameraPosition());
    m_state.setCameraError(m_intent->cameraError());
    m_confirmedCameraPosition = m_intent->cameraPosition();
    // A held engine tries again as soon as the user changes any control.
    for (auto signal : {&CallControlIntent::muteRevisionChanged,
                        &CallControlIntent::cameraEnabledRevisionChanged,
                        &CallControlIntent::cameraRevisionChanged}) {
        connect(m_intent.get(), signal, this, &CallEngine::retry);
    }
}

CallEngine::~CallEngine() = default;

// ---- run loop -------------------------------------------------------------------------------------------------

QCoro::Task<void> CallEngine::run(std::stop_token token)
{
    Q_ASSERT(!m_ran);
    m_ran = true;
    QPointer self(this);
    std::shared_ptr<Clock> clock = m_clock;
    int failures = 0;
    while (!token.stop_requested()) {
        auto attempt = std::make_shared<Attempt>();
        attempt->clock = clock;
        auto starting = startAttempt(attempt);
        co_await starting;
        if (!self) {
            co_return;
        }

        std::exception_ptr startFailure;
        try {
            auto startingTransport = startTransport(attempt, failures, token);
            co_await startingTransport;
        } catch (...) {
            startFailure = std::current_exception();
        }
        if (!self) {
            co_return;
        }

        bool failed = false;
        bool hold = false;
        std::optional<Clock::TimePoint> connectedAt;
        if (startFailure && !isCancellation(startFailure)) {
            failed = true;
            m_state.setTransportState(TransportState::Failed);
            const auto reason = callFailureReason(startFailure);
            m_state.setFailureReason(reason);
            if (const auto capture = captureErrorOf(startFailure)) {
                m_state.setCameraError(capture->description());
                m_intent->setCameraError(capture->description());
            }
            qCCritical(lcCall, "run: transport failed: %s", qUtf8Printable(describe(startFailure)));
            hold = reason != CallFailureReason::Connection;
        } else if (!startFailure) {
            auto waiting = attempt->gate->wait(token);
            co_await waiting;
            if (!self) {
                co_return;
            }
            auto snapshot = attempt->events->snapshot();
            if (!token.stop_requested() && !attempt->startDone->isDone()) {
                // The transport fails before its start throws; give the start its moment to say why.
                std::stop_source bound;
                std::stop_callback linked(token, [&bound] {
                    bound.request_stop();
                });
                auto timer = clock->schedule(clock->now() + kStartErrorGrace, [&bound] {
                    bound.request_stop();
                });
                try {
                    auto done = attempt->startDone->wait(bound.get_token());
                    co_await done;
                } catch (...) { }
                if (!self) {
                    co_return;
                }
                snapshot = attempt->events->snapshot();
            }
            connectedAt = snapshot.connectedAt;
            if (token.stop_requested()) {
                failed = snapshot.failed;
            } else {
                failed = true;
                if (!snapshot.failed) {
                    m_state.setTransportState(TransportState::Failed);
                    m_state.setFailureReason(CallFailureReason::Connection);
                }
                if (snapshot.startError && !isCancellation(snapshot.startError)) {
                    const auto reason = callFailureReason(snapshot.startError);
                    m_state.setTransportState(TransportState::Failed);
                    m_state.setFailureReason(reason);
                    qCCritical(lcCall, "run: transport failed: %s", qUtf8Printable(describe(snapshot.startError)));
                    hold = reason != CallFailureReason::Connection;
                }
            }
        }

        auto tearing = tearDown(attempt);
        co_await tearing;
        if (!self || token.stop_requested()) {
            break;
        }
        if (failed) {
            std::optional<Clock::Duration> connectedFor;
            if (connectedAt) {
                connectedFor = clock->now() - *connectedAt;
            }
            const auto step = m_retryPolicy.next(failures, connectedFor);
            failures = step.failureCount;
            m_state.setRetryAttempt(failures);
            try {
                if (hold) {
                    auto waiting = waitForChange(token);
                    co_await waiting;
                } else {
                    auto sleeping = sleepFor(step.delay, token, *clock);
                    co_await sleeping;
                }
            } catch (...) {
                break;
            }
            if (!self) {
                co_return;
            }
        }
    }
    if (!self) {
        co_return;
    }
    m_transportReady = false;
    auto quiescing = stopLoops();
    co_await quiescing;
    if (!self) {
        co_return;
    }
    auto stopping = m_thermalLoop.stop();
    co_await stopping;
    if (self) {
        m_state.setTransportState(TransportState::Closed);
    }
}

QCoro::Task<void> CallEngine::startAttempt(std::shared_ptr<Attempt> attempt)
{
    QPointer self(this);
    std::shared_ptr<CallTransporting> transport = m_makeTransport();
    attempt->generation = ++m_transportGeneration;
    attempt->transport = transport;
    m_transport = transport;
    try {
        auto balancing = transport->setAudioBalance(m_audioBalance);
        co_await balancing;
    } catch (const std::exception &error) {
        qCWarning(lcCall, "run: audio balance not applied: %s", error.what());
    }
    if (!self) {
        co_return;
    }
    m_transportReady = false;
    clearAttemptOutputs();
    m_state.setScreenShareError(std::nullopt);
    m_state.setCameraEnabled(m_intent->isCameraEnabled());
    m_state.setCameraError(m_intent->cameraError());
    m_state.setZoom(std::nullopt);
    m_state.setTransportState(TransportState::Idle);

    auto thermal = restartThermalTask(transport);
    co_await thermal;
    if (!self) {
        co_return;
    }
    m_eventTask.start([self, attempt](std::stop_token token) {
        return eventTask(self, attempt, token);
    });
    scheduleTick(attempt, m_clock->now());
}

QCoro::Task<void> CallEngine::startTransport(std::shared_ptr<Attempt> attempt, int failures, std::stop_token token)
{
    QPointer self(this);
    throwIfCancelled(token);
    const auto generation = attempt->generation;
    qCInfo(lcCall, "run: starting transport party=%s attempt=%d", qUtf8Printable(m_party.description()), failures);
    auto muting = preStartApplyMute(attempt->transport, token);
    co_await muting;
    if (!self) {
        throw CancelledError();
    }
    auto enabling = preStartApplyCameraEnabled(attempt->transport, token);
    const std::uint64_t enabledRevision = co_await enabling;
    if (!self) {
        throw CancelledError();
    }
    auto positioning = preStartApplyCameraPosition(attempt->transport, token);
    const std::uint64_t cameraRevision = co_await positioning;
    if (!self) {
        throw CancelledError();
    }
    if (m_qos) {
        m_qos->mark(CallQoSCenter::Mark::TransportStarted, m_party);
    }
    detach(runTransportStart(attempt->transport, m_relay, attempt->events, attempt->gate, attempt->startDone));
    qCInfo(lcCall, "run: transport start scheduled");
    if (m_transportGeneration != generation) {
        throw CancelledError();
    }
    m_transportReady = true;
    if (m_intent->cameraRevision() != cameraRevision) {
        scheduleCameraApply(nullptr);
    }
    if (m_intent->cameraEnabledRevision() != enabledRevision) {
        scheduleCameraEnabledApply();
    }
}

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
        done->resolve();
        gate->open();
        co_return;
    }
    done->resolve();
}

QCoro::Task<void> CallEngine::tearDown(std::shared_ptr<Attempt> attempt)
{
    QPointer self(this);
    m_eventTask.cancel();
    m_tick.reset();
    m_state.setSpeakingUserIDs({});
    m_transportReady = false;
    // The share being picked ends with the transport, so it is waited for only once the transport has stopped.
    std::shared_ptr<TaskHandle> screenShare = m_screenShareLoop.cancel();
    auto quiescing = stopLoops();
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
    m_transport.reset();
    clearAttemptOutputs();
}

void CallEngine::clearAttemptOutputs()
{
    m_state.setAppliedZoom(std::nullopt);
    m_state.setAppliedCameraPosition(std::nullopt);
    m_state.setLocalVideo(std::nullopt);
    m_state.setLocalScreen(std::nullopt);
    m_state.clearRemoteStreams();
    m_state.setScreenSharing(false);
    m_state.setSelectingScreenShare(false);
}

QCoro::Task<void> CallEngine::waitForChange(std::stop_token token)
{
    QPointer self(this);
    auto held = std::make_shared<OneShot<void>>();
    m_heldRetry = held;
    std::exception_ptr error;
    try {
        auto waiting = held->wait(token);
        co_await waiting;
    } catch (...) {
        error = std::current_exception();
    }
    if (self && m_heldRetry == held) {
        m_heldRetry.reset();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void CallEngine::retry()
{
    if (m_heldRetry) {
        m_heldRetry->resolve();
    }
}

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
                attempt->events->record(state->state, attempt->clock->now());
            }
            if (!self || self->m_transportGeneration != attempt->generation) {
                continue;
            }
            self->handleTransportEvent(*event);
            if (state && state->state == TransportState::Failed) {
                break;
            }
        }
    } catch (const CancelledError &) { }
    attempt->events->markFinished();
    attempt->gate->open();
}

void CallEngine::scheduleTick(std::shared_ptr<Attempt> attempt, Clock::TimePoint deadline)
{
    m_tick = m_clock->schedule(deadline, [this, attempt] {
        tick(attempt);
    });
}

void CallEngine::tick(const std::shared_ptr<Attempt> &attempt)
{
    const auto next = m_clock->now() + kStateTickInterval;
    if (m_transportGeneration == attempt->generation) {
        const TransportState state = attempt->transport->currentState();
        attempt->events->record(state, m_clock->now());
        handleTransportEvent(transport_event::State{state});
        if (state == TransportState::Failed) {
            attempt->gate->open();
        }
        m_state.checkRemoteCameraFlow(m_clock->now());
    }
    // Replacing the handle of the timer that is firing now is allowed.
    scheduleTick(attempt, next);
}

void CallEngine::handleTransportEvent(const TransportEvent &event)
{
    std::visit(
        [this](const auto &e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, transport_event::State>) {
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
                    m_state.setFailureReason(CallFailureReason::Connection);
                }
            } else if constexpr (std::is_same_v<E, transport_event::LocalVideo>) {
                qCInfo(lcCall, "run: local video applied");
                m_state.setLocalVideo(e.handle);
                m_state.setCameraEnabled(true);
                m_state.setCameraError(std::nullopt);
            } else if constexpr (std::is_same_v<E, transport_event::LocalCameraUnavailable>) {
                m_state.setLocalVideo(std::nullopt);
                m_state.setCameraEnabled(false);
                m_state.setCameraError(e.error.description());
                m_intent->noteCameraFailure(e.error);
            } else if constexpr (std::is_same_v<E, transport_event::LocalScreen>) {
                m_state.setLocalScreen(e.handle);
                m_state.setScreenSharing(true);
            } else if constexpr (std::is_same_v<E, transport_event::RemoteVideo>) {
                m_state.putRemoteStream(e.handle, m_clock->now());
            } else if constexpr (std::is_same_v<E, transport_event::FirstRemoteVideoFrame>) {
                if (m_qos) {
                    m_qos->mark(CallQoSCenter::Mark::FirstRemoteVideo, m_party);
                }
            } else if constexpr (std::is_same_v<E, transport_event::RemoteVideoGone>) {
                m_state.removeRemoteStream(UserID(e.member), e.kind);
            } else if constexpr (std::is_same_v<E, transport_event::LocalVideoGone>) {
                m_state.setLocalVideo(std::nullopt);
            } else if constexpr (std::is_same_v<E, transport_event::LocalScreenGone>) {
                m_state.setLocalScreen(std::nullopt);
                m_state.setScreenSharing(false);
            }
        },
        event);
}

// ---- apply loops ----------------------------------------------------------------------------------------------

bool CallEngine::isCurrent(const std::stop_token &token, std::uint64_t generation) const
{
    return !token.stop_requested() && m_transportReady && m_transportGeneration == generation;
}

void CallEngine::startLoop(
    ApplyLoop &loop,
    std::function<
        QCoro::Task<void>(QPointer<CallEngine>, std::shared_ptr<CallTransporting>, std::uint64_t, std::stop_token)>
        body)
{
    if (!m_transportReady || !m_transport || loop.isRunning()) {
        return;
    }
    loop.start([self = QPointer(this), transport = m_transport, generation = m_transportGeneration, body](
                   std::stop_token token) {
        return body(self, transport, generation, token);
    });
}

QCoro::Task<void> CallEngine::stopLoops()
{
    m_pendingZoomIntent.reset();
    const std::array<std::shared_ptr<TaskHandle>, 4> runs{m_muteLoop.cancel(),
                                                          m_cameraEnabledLoop.cancel(),
                                                          m_cameraLoop.cancel(),
                                                          m_zoomLoop.cancel()};
    for (const auto &run : runs) {
        auto ending = joinStopped(run);
        co_await ending;
    }
}

// ---- mute -----------------------------------------------------------------------------------------------------

bool CallEngine::isMuted() const
{
    return m_intent->isMuted();
}

void CallEngine::setMuted(bool muted)
{
    ++m_muteMutation;
    qCInfo(lcMute,
           "engine.setMuted(%s) was=%s mutation=%llu transportReady=%s systemInFlight=%s drainRunning=%s",
           boolText(muted),
           boolText(m_intent->isMuted()),
           static_cast<unsigned long long>(m_muteMutation),
           boolText(m_transportReady),
           boolText(m_systemMuteInFlight),
           boolText(m_muteLoop.isRunning()));
    m_intent->setMuted(muted);
    scheduleMuteApply();
}

void CallEngine::toggleMute()
{
    setMuted(!m_intent->isMuted());
}

void CallEngine::scheduleMuteApply()
{
    if (m_systemMuteInFlight) {
        qCCritical(lcMute, "apply skipped: system mute in flight (defer will reschedule)");
        return;
    }
    if (!m_transportReady) {
        qCInfo(lcMute, "apply deferred: transport not ready (applies at next start)");
        return;
    }
    if (!m_transport) {
        qCCritical(lcMute, "apply skipped: no transport despite transportReady");
        return;
    }
    if (m_muteLoop.isRunning()) {
        qCInfo(lcMute, "apply skipped: drain already running (will pick up new revision)");
        return;
    }
    qCInfo(lcMute,
           "apply scheduled: drain starting generation=%llu",
           static_cast<unsigned long long>(m_transportGeneration));
    startLoop(m_muteLoop, &CallEngine::drainMute);
}

QCoro::Task<void> CallEngine::drainMute(QPointer<CallEngine> self,
                                        std::shared_ptr<CallTransporting> transport,
                                        std::uint64_t generation,
                                        std::stop_token token)
{
    if (!self) {
        co_return;
    }
    const auto stale = [&](const char *what) {
        if (self->isCurrent(token, generation)) {
            return false;
        }
        qCCritical(lcMute,
                   "drain %s: cancelled=%s transportReady=%s generationMatch=%s",
                   what,
                   boolText(token.stop_requested()),
                   boolText(self->m_transportReady),
                   boolText(self->m_transportGeneration == generation));
        return true;
    };
    // Setting the mute is synchronous, so the loop runs in one turn and the intent cannot move while it waits.
    for (;;) {
        if (stale("exited without applying")) {
            co_return;
        }
        const auto revision = self->m_intent->muteRevision();
        qCInfo(lcMute,
               "drain applying muted=%s revision=%llu",
               boolText(self->m_intent->isMuted()),
               static_cast<unsigned long long>(revision));
        transport->setMuted(self->m_intent->isMuted());
        if (stale("aborted post-apply")) {
            co_return;
        }
        if (self->m_intent->muteRevision() == revision) {
            qCInfo(lcMute, "drain done: revision %llu settled", static_cast<unsigned long long>(revision));
            co_return;
        }
    }
}

QCoro::Task<void> CallEngine::preStartApplyMute(std::shared_ptr<CallTransporting> transport, std::stop_token token)
{
    for (;;) {
        throwIfCancelled(token);
        const auto revision = m_intent->muteRevision();
        qCInfo(lcMute,
               "pre-start apply: muted=%s revision=%llu",
               boolText(m_intent->isMuted()),
               static_cast<unsigned long long>(revision));
        transport->setMuted(m_intent->isMuted());
        throwIfCancelled(token);
        if (m_intent->muteRevision() == revision) {
            co_return;
        }
    }
}

QCoro::Task<bool> CallEngine::applySystemMute(bool muted, std::stop_token token)
{
    QPointer self(this);
    std::shared_ptr<Clock> clock = m_clock;
    qCInfo(lcMute,
           "SYSTEM mute arrived: muted=%s intent=%s inFlight=%s transportReady=%s",
           boolText(muted),
           boolText(m_intent->isMuted()),
           boolText(m_systemMuteInFlight),
           boolText(m_transportReady));
    while (m_systemMuteInFlight) {
        if (token.stop_requested()) {
            qCCritical(lcMute, "system mute cancelled while waiting for prior one");
            co_return false;
        }
        try {
            auto sleeping = sleepFor(kSystemMuteWaitStep, token, *clock);
            co_await sleeping;
        } catch (...) { }
        if (!self) {
            co_return false;
        }
    }
    if (token.stop_requested() || !m_transportReady || !m_transport) {
        qCCritical(lcMute,
                   "system mute REJECTED: cancelled=%s transportReady=%s hasTransport=%s",
                   boolText(token.stop_requested()),
                   boolText(m_transportReady),
                   boolText(m_transport != nullptr));
        co_return false;
    }
    m_systemMuteInFlight = true;
    const auto mutation = ++m_muteMutation;
    const auto generation = m_transportGeneration;
    std::shared_ptr<CallTransporting> transport = m_transport;
    auto draining = m_muteLoop.stop();
    co_await draining;
    if (!self) {
        co_return false;
    }
    const auto abandoned = [&](const char *when) {
        if (!token.stop_requested() && m_transportReady && m_transportGeneration == generation
            && m_muteMutation == mutation) {
            return false;
        }
        qCCritical(lcMute,
                   "system mute aborted %s: cancelled=%s transportReady=%s generationMatch=%s mutationMatch=%s",
                   when,
                   boolText(token.stop_requested()),
                   boolText(m_transportReady),
                   boolText(m_transportGeneration == generation),
                   boolText(m_muteMutation == mutation));
        finishSystemMute(mutation);
        return true;
    };
    if (abandoned("pre-apply")) {
        co_return false;
    }
    transport->setMuted(muted);
    if (abandoned("post-apply (transport already mutated!)")) {
        co_return false;
    }
    m_intent->setMuted(muted);
    qCInfo(lcMute, "system mute applied: muted=%s", boolText(muted));
    finishSystemMute(mutation);
    co_return true;
}

void CallEngine::finishSystemMute(std::uint64_t mutation)
{
    m_systemMuteInFlight = false;
    if (m_muteMutation != mutation) {
        qCInfo(lcMute, "system mute superseded by local tap — rescheduling drain");
        scheduleMuteApply();
    }
}

// ---- camera ---------------------------------------------------------------------------------------------------

void CallEngine::clearCameraOutputs()
{
    m_state.setLocalVideo(std::nullopt);
    m_state.setZoom(std::nullopt);
    m_state.setAppliedZoom(std::nullopt);
    m_state.setAppliedCameraPosition(std::nullopt);
}

void CallEngine::setCameraEnabled(bool enabled)
{
    m_intent->setCameraEnabled(enabled);
    m_state.setCameraEnabled(enabled);
    if (!enabled) {
        clearCameraOutputs();
    }
    scheduleCameraEnabledApply();
}

void CallEngine::scheduleCameraEnabledApply()
{
    startLoop(m_cameraEnabledLoop, &CallEngine::applyCameraEnabled);
}

QCoro::Task<void> CallEngine::applyCameraEnabled(QPointer<CallEngine> self,
                                                 std::shared_ptr<CallTransporting> transport,
                                                 std::uint64_t generation,
                                                 std::stop_token token)
{
    for (;;) {
        if (!self || !self->isCurrent(token, generation)) {
            co_return;
        }
        const auto revision = self->m_intent->cameraEnabledRevision();
        const bool enabled = self->m_intent->isCameraEnabled();
        std::exception_ptr failure;
        try {
            auto applying = transport->setCameraEnabled(enabled);
            co_await applying;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || !self->isCurrent(token, generation)) {
            co_return;
        }
        if (!failure) {
            if (self->m_intent->cameraEnabledRevision() != revision) {
                continue;
            }
            self->m_state.setCameraEnabled(enabled);
            if (enabled) {
                self->m_state.setCameraError(std::nullopt);
                self->scheduleCameraApply(nullptr);
            } else {
                self->clearCameraOutputs();
            }
            co_return;
        }
        if (self->m_intent->cameraEnabledRevision() != revision || isCancellation(failure)) {
            co_return;
        }
        const CaptureError error = captureErrorOf(failure).value_or(CaptureError::noCamera());
        self->m_state.setCameraEnabled(false);
        self->m_state.setLocalVideo(std::nullopt);
        self->m_state.setCameraError(error.description());
        self->m_intent->noteCameraFailure(error);
        co_return;
    }
}

std::shared_ptr<TaskHandle> CallEngine::dropZoomRequests()
{
    std::shared_ptr<TaskHandle> zoom = m_zoomLoop.cancel();
    m_pendingZoomIntent.reset();
    m_state.setZoom(std::nullopt);
    m_state.setAppliedZoom(std::nullopt);
    return zoom;
}

void CallEngine::flipCamera()
{
    if (!m_state.isCameraEnabled()) {
        return;
    }
    auto zoom = dropZoomRequests();
    m_state.setCameraPosition(m_intent->toggleCameraPosition());
    scheduleCameraApply(std::move(zoom));
}

void CallEngine::resetCameraPosition()
{
    auto zoom = dropZoomRequests();
    m_state.setCameraPosition(m_intent->resetCameraPosition());
    if (m_state.isCameraEnabled()) {
        scheduleCameraApply(std::move(zoom));
    } else {
        m_state.setAppliedCameraPosition(std::nullopt);
    }
}

void CallEngine::scheduleCameraApply(std::shared_ptr<TaskHandle> earlier)
{
    startLoop(m_cameraLoop,
              [earlier = std::move(earlier)](QPointer<CallEngine> self,
                                             std::shared_ptr<CallTransporting> transport,
                                             std::uint64_t generation,
                                             std::stop_token token) {
                  return applyCameraPosition(self, earlier, transport, generation, token);
              });
}

QCoro::Task<void> CallEngine::applyCameraPosition(QPointer<CallEngine> self,
                                                  std::shared_ptr<TaskHandle> earlier,
                                                  std::shared_ptr<CallTransporting> transport,
                                                  std::uint64_t generation,
                                                  std::stop_token token)
{
    // A cancelled zoom task ends before the camera switches, so its late answer never lands on the new camera.
    if (earlier) {
        auto joining = earlier->join();
        co_await joining;
    }
    const auto stale = [&] {
        return !self || !self->isCurrent(token, generation);
    };
    for (;;) {
        if (stale()) {
            co_return;
        }
        const auto revision = self->m_intent->cameraRevision();
        const auto position = self->m_intent->cameraPosition();
        std::exception_ptr failure;
        try {
            auto switching = transport->setCameraPosition(position);
            co_await switching;
        } catch (...) {
            failure = std::current_exception();
        }
        if (stale()) {
            co_return;
        }
        if (!failure) {
            self->m_confirmedCameraPosition = position;
            self->m_state.setAppliedCameraPosition(position);
            if (self->m_intent->cameraRevision() != revision) {
                continue;
            }
            self->m_state.setCameraPosition(position);
            self->m_state.setCameraError(std::nullopt);
            self->m_intent->confirmCameraPosition(position, revision);
            auto settling = settleZoomAfterSwitch(self, transport, generation, token, position, revision);
            const std::optional<bool> settled = co_await settling;
            if (!settled || *settled) {
                co_return;
            }
            continue;
        }
        if (isCancellation(failure)) {
            co_return;
        }
        if (self->m_intent->cameraRevision() != revision) {
            continue;
        }
        const QString description = describe(failure);
        const auto confirmed = self->m_confirmedCameraPosition;
        self->m_state.setCameraPosition(confirmed);
        self->m_state.setCameraError(description);
        if (!self->m_intent->revertCameraPosition(description, confirmed, revision)) {
            continue;
        }
        self->m_state.setAppliedCameraPosition(confirmed);
        auto settling =
            settleZoomAfterSwitch(self, transport, generation, token, confirmed, self->m_intent->cameraRevision());
        const std::optional<bool> settled = co_await settling;
        if (!settled || *settled) {
            co_return;
        }
    }
}

QCoro::Task<std::optional<bool>> CallEngine::settleZoomAfterSwitch(QPointer<CallEngine> self,
                                                                   std::shared_ptr<CallTransporting> transport,
                                                                   std::uint64_t generation,
                                                                   std::stop_token token,
                                                                   CameraPosition position,
                                                                   std::uint64_t revision)
{
    std::optional<ZoomInfo> info;
    try {
        auto reading = transport->zoomInfo();
        info = co_await reading;
    } catch (...) { }
    if (!self || !self->isCurrent(token, generation)) {
        co_return std::nullopt;
    }
    auto restoring = self->restoreZoom(transport, position, info);
    const std::optional<ZoomInfo> restored = co_await restoring;
    if (!self || !self->isCurrent(token, generation)) {
        co_return std::nullopt;
    }
    if (self->m_intent->cameraRevision() != revision) {
        co_return false;
    }
    self->m_state.setZoom(restored);
    self->m_state.setAppliedZoom(restored);
    co_return true;
}

QCoro::Task<std::optional<ZoomInfo>> CallEngine::restoreZoom(std::shared_ptr<CallTransporting> transport,
                                                             CameraPosition position,
                                                             std::optional<ZoomInfo> info)
{
    QPointer self(this);
    const auto zoomRevision = m_intent->zoomRevision();
    // Without zoom information there is nothing to restore or confirm.
    if (!info) {
        co_return std::nullopt;
    }
    if (const auto desired = m_intent->desiredZoom(position)) {
        const double clamped = info->range.clamp(*desired);
        if (std::abs(clamped - info->current) >= kZoomTolerance) {
            try {
                auto zooming = transport->setZoom(clamped);
                info = co_await zooming;
            } catch (...) { }
            if (!self || !info) {
                co_return info;
            }
        }
    }
    m_intent->confirmZoom(position, zoomRevision, info->current);
    co_return info;
}

QCoro::Task<std::uint64_t> CallEngine::preStartApplyCameraEnabled(std::shared_ptr<CallTransporting> transport,
                                                                  std::stop_token token)
{
    QPointer self(this);
    for (;;) {
        throwIfCancelled(token);
        const auto revision = m_intent->cameraEnabledRevision();
        auto applying = transport->setCameraEnabled(m_intent->isCameraEnabled());
        co_await applying;
        if (!self) {
            throw CancelledError();
        }
        throwIfCancelled(token);
        if (m_intent->cameraEnabledRevision() == revision) {
            m_state.setCameraEnabled(m_intent->isCameraEnabled());
            co_return revision;
        }
    }
}

QCoro::Task<std::uint64_t> CallEngine::preStartApplyCameraPosition(std::shared_ptr<CallTransporting> transport,
                                                                   std::stop_token token)
{
    QPointer self(this);
    for (;;) {
        throwIfCancelled(token);
        const auto revision = m_intent->cameraRevision();
        const auto position = m_intent->cameraPosition();
        if (position != m_confirmedCameraPosition) {
            auto switching = transport->setCameraPosition(position);
            co_await switching;
            if (!self) {
                throw CancelledError();
            }
        }
        throwIfCancelled(token);
        m_confirmedCameraPosition = position;
        m_state.setAppliedCameraPosition(position);
        if (m_intent->cameraRevision() == revision) {
            m_state.setCameraPosition(position);
            m_state.setCameraError(std::nullopt);
            m_intent->confirmCameraPosition(position, revision);
            co_return revision;
        }
    }
}

// ---- zoom -----------------------------------------------------------------------------------------------------

void CallEngine::showZoom(double factor)
{
    if (const auto &zoom = m_state.zoom()) {
        ZoomInfo shown = *zoom;
        shown.current = shown.range.clamp(factor);
        m_state.setZoom(shown);
    }
}

void CallEngine::setZoom(double factor)
{
    showZoom(factor);
    const auto revision = m_intent->setDesiredZoom(m_state.cameraPosition(), factor);
    m_pendingZoomIntent = ZoomIntent{factor, revision, m_state.cameraPosition()};
    startLoop(m_zoomLoop,
              [](QPointer<CallEngine> self, std::shared_ptr<CallTransporting>, std::uint64_t, std::stop_token token) {
                  return applyZooms(self, token);
              });
}

QCoro::Task<void> CallEngine::applyZooms(QPointer<CallEngine> self, std::stop_token token)
{
    // Pinch steps that come while one zoom is in flight replace each other: only the newest is sent next.
    while (self && !token.stop_requested() && self->m_transportReady && self->m_pendingZoomIntent) {
        const ZoomIntent intent = *std::exchange(self->m_pendingZoomIntent, std::nullopt);
        auto applying = self->applyZoom(intent, token);
        co_await applying;
    }
}

QCoro::Task<void> CallEngine::applyZoom(ZoomIntent intent, std::stop_token token)
{
    QPointer self(this);
    showZoom(intent.factor);
    if (!m_transportReady || !m_transport) {
        co_return;
    }
    const auto generation = m_transportGeneration;
    const auto cameraRevision = m_intent->cameraRevision();
    std::shared_ptr<CallTransporting> transport = m_transport;
    std::optional<ZoomInfo> answer;
    try {
        auto zooming = transport->setZoom(intent.factor);
        answer = co_await zooming;
    } catch (...) {
        co_return;
    }
    if (!self || !answer) {
        co_return;
    }
    if (!isCurrent(token, generation) || m_intent->cameraRevision() != cameraRevision
        || m_state.cameraPosition() != intent.position
        || !m_intent->confirmZoom(intent.position, intent.revision, answer->current)) {
        co_return;
    }
    m_state.setZoom(answer);
    m_state.setAppliedZoom(answer);
}

// ---- screen share ---------------------------------------------------------------------------------------------

void CallEngine::toggleScreenShare()
{
    if (!m_state.isScreenSharing() && !m_state.isSelectingScreenShare()) {
        startLoop(
            m_screenShareLoop,
            [](QPointer<CallEngine> self, std::shared_ptr<CallTransporting>, std::uint64_t, std::stop_token token) {
                return startScreenShare(self, token);
            });
        return;
    }
    // Not owned by the engine: pressing again during the picker cancels the start through this stop.
    detach(stopScreenShare(QPointer(this)));
}

QCoro::Task<void> CallEngine::startScreenShare(QPointer<CallEngine> self, std::stop_token token)
{
    Q_UNUSED(token);
    if (!self || !self->m_transportReady || !self->m_transport || self->m_state.isScreenSharing()
        || self->m_state.isSelectingScreenShare()) {
        co_return;
    }
    const auto operation = ++self->m_screenShareOperation;
    const auto generation = self->m_transportGeneration;
    std::shared_ptr<CallTransporting> transport = self->m_transport;
    self->m_state.setSelectingScreenShare(true);
    self->m_state.setScreenShareError(std::nullopt);
    std::exception_ptr failure;
    try {
        auto starting = transport->startScreenShare();
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    // A stop pressed meanwhile, or a new attempt, owns the outcome now.
    if (!self || self->m_transportGeneration != generation || self->m_screenShareOperation != operation) {
        co_return;
    }
    if (!failure) {
        self->m_state.setScreenSharing(true);
    } else {
        self->m_state.setScreenSharing(false);
        self->m_state.setLocalScreen(std::nullopt);
        if (!isPickerCancellation(failure)) {
            self->m_state.setScreenShareError(describeScreenShareFailure(failure));
        }
        qCCritical(lcCall, "screen share start failed: %s", qUtf8Printable(describeScreenShareFailure(failure)));
    }
    self->m_state.setSelectingScreenShare(false);
}

QCoro::Task<void> CallEngine::stopScreenShare(QPointer<CallEngine> self)
{
    co_await nextTurn();
    if (!self) {
        co_return; // the attempt's teardown stops the share with the transport
    }
    const auto operation = ++self->m_screenShareOperation;
    self->m_screenShareLoop.cancel();
    if (std::shared_ptr<CallTransporting> transport = self->m_transport) {
        const auto generation = self->m_transportGeneration;
        auto stopping = transport->stopScreenShare();
        co_await stopping;
        if (!self || self->m_transportGeneration != generation || self->m_screenShareOperation != operation) {
            co_return;
        }
    }
    self->m_state.setScreenSharing(false);
    self->m_state.setSelectingScreenShare(false);
    self->m_state.setLocalScreen(std::nullopt);
}

// ---- thermal and balance --------------------------------------------------------------------------------------

QCoro::Task<void> CallEngine::restartThermalTask(std::shared_ptr<CallTransporting> transport)
{
    QPointer self(this);
    auto stopping = m_thermalLoop.stop();
    co_await stopping;
    if (!self || !m_thermal) {
        co_return;
    }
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
        if (!rung || token.stop_requested()) {
            co_return;
        }
        transport->setCaptureStride(ThermalGovernor::captureStride(*rung));
    }
}

void CallEngine::setAudioBalance(CallAudioBalance balance)
{
    m_audioBalance = balance;
    if (m_transport) {
        detach(applyBalance(m_transport, balance));
    }
}

QCoro::Task<void> CallEngine::applyBalance(std::shared_ptr<CallTransporting> transport, CallAudioBalance balance)
{
    auto applying = transport->setAudioBalance(balance);
    co_await applying;
}

} // namespace hv

#include "moc_CallEngine.cpp"
