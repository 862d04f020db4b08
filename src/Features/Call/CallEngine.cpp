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
// A member who turns the camera off keeps the track but sends no frames: a camera stream that has delivered no
// frame for this long is shown as off (the tile's placeholder), until frames flow again. Far above the gap of the
// slowest frame rate a hot machine sends (one frame in six).
constexpr auto kRemoteCameraStallLimit = 2s;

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

// Ends a task held in a field: cancels it and waits for its end. The handle may be dropped at once.
QCoro::Task<void> cancelAndJoin(std::shared_ptr<TaskHandle> handle)
{
    if (!handle) {
        co_return;
    }
    handle->cancel();
    auto joining = handle->join();
    handle.reset();
    co_await joining;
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
    m_isMuted = m_intent->isMuted();
    m_isCameraEnabled = m_intent->isCameraEnabled();
    m_cameraPosition = m_intent->cameraPosition();
    m_cameraError = m_intent->cameraError();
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
            setTransportState(TransportState::Failed);
            const auto reason = callFailureReason(startFailure);
            setFailureReason(reason);
            if (const auto capture = captureErrorOf(startFailure)) {
                setCameraError(capture->description());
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
                    setTransportState(TransportState::Failed);
                    setFailureReason(CallFailureReason::Connection);
                }
                if (snapshot.startError && !isCancellation(snapshot.startError)) {
                    const auto reason = callFailureReason(snapshot.startError);
                    setTransportState(TransportState::Failed);
                    setFailureReason(reason);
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
            setRetryAttempt(failures);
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
    auto quiescing = cancelApplyTasks();
    co_await quiescing;
    if (!self) {
        co_return;
    }
    auto stopping = stopThermalTask();
    co_await stopping;
    if (self) {
        setTransportState(TransportState::Closed);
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
    setLocalVideo(std::nullopt);
    setLocalScreen(std::nullopt);
    resetStreams();
    setIsScreenSharing(false);
    setIsSelectingScreenShare(false);
    setScreenShareError(std::nullopt);
    setIsCameraEnabled(m_intent->isCameraEnabled());
    setCameraError(m_intent->cameraError());
    setZoomInfo(std::nullopt);
    setAppliedZoom(std::nullopt);
    setAppliedCameraPosition(std::nullopt);
    setTransportState(TransportState::Idle);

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
    setSpeakingUserIDs({});
    m_transportReady = false;
    std::shared_ptr<TaskHandle> screenShare = std::exchange(m_screenShareTask, nullptr);
    if (screenShare) {
        screenShare->cancel();
    }
    auto quiescing = cancelApplyTasks();
    co_await quiescing;
    if (!self) {
        co_return;
    }
    auto stoppingThermal = stopThermalTask();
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
    setAppliedZoom(std::nullopt);
    setAppliedCameraPosition(std::nullopt);
    m_transport.reset();
    setLocalVideo(std::nullopt);
    setLocalScreen(std::nullopt);
    resetStreams();
    setIsScreenSharing(false);
    setIsSelectingScreenShare(false);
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
        checkRemoteCameraFlow();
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
                if (e.state == m_transportState) {
                    return;
                }
                setTransportState(e.state);
                if (e.state == TransportState::Connected) {
                    qCInfo(lcCall, "run: connected");
                    if (m_qos) {
                        m_qos->mark(CallQoSCenter::Mark::Connected, m_party);
                    }
                    setFailureReason(std::nullopt);
                    setRetryAttempt(0);
                } else if (e.state == TransportState::Failed && !m_failureReason) {
                    setFailureReason(CallFailureReason::Connection);
                }
            } else if constexpr (std::is_same_v<E, transport_event::LocalVideo>) {
                qCInfo(lcCall, "run: local video applied");
                setLocalVideo(e.handle);
                setIsCameraEnabled(true);
                setCameraError(std::nullopt);
            } else if constexpr (std::is_same_v<E, transport_event::LocalCameraUnavailable>) {
                setLocalVideo(std::nullopt);
                setIsCameraEnabled(false);
                setCameraError(e.error.description());
                m_intent->noteCameraFailure(e.error);
            } else if constexpr (std::is_same_v<E, transport_event::LocalScreen>) {
                setLocalScreen(e.handle);
                setIsScreenSharing(true);
            } else if constexpr (std::is_same_v<E, transport_event::RemoteVideo>) {
                const UserID member(e.handle.member());
                auto &streams = e.handle.kind() == VideoTrackKind::Screen ? m_remoteScreens : m_remoteVideos;
                const auto found = streams.constFind(member);
                if (found == streams.constEnd() || !(*found == e.handle)) {
                    streams.insert(member, e.handle);
                    if (&streams == &m_remoteVideos) {
                        // A new track gets the full grace before it counts as off.
                        m_remoteCameraFlow.insert(member, CameraFlow{e.handle.frameCount(), m_clock->now()});
                        m_stalledRemoteCameras.remove(member);
                    }
                    Q_EMIT(&streams == &m_remoteScreens ? remoteScreensChanged() : remoteVideosChanged());
                }
            } else if constexpr (std::is_same_v<E, transport_event::FirstRemoteVideoFrame>) {
                if (m_qos) {
                    m_qos->mark(CallQoSCenter::Mark::FirstRemoteVideo, m_party);
                }
            } else if constexpr (std::is_same_v<E, transport_event::RemoteVideoGone>) {
                const bool screen = e.kind == VideoTrackKind::Screen;
                if (!screen) {
                    m_remoteCameraFlow.remove(UserID(e.member));
                    m_stalledRemoteCameras.remove(UserID(e.member));
                }
                if ((screen ? m_remoteScreens : m_remoteVideos).remove(UserID(e.member)) > 0) {
                    Q_EMIT(screen ? remoteScreensChanged() : remoteVideosChanged());
                }
            } else if constexpr (std::is_same_v<E, transport_event::LocalVideoGone>) {
                setLocalVideo(std::nullopt);
            } else if constexpr (std::is_same_v<E, transport_event::LocalScreenGone>) {
                setLocalScreen(std::nullopt);
                setIsScreenSharing(false);
            }
        },
        event);
}

// ---- mute -----------------------------------------------------------------------------------------------------

void CallEngine::setMuted(bool muted)
{
    ++m_muteMutationGeneration;
    qCInfo(lcMute,
           "engine.setMuted(%s) wasEngine=%s wasIntent=%s mutation=%llu transportReady=%s systemInFlight=%s "
           "drainRunning=%s",
           boolText(muted),
           boolText(m_isMuted),
           boolText(m_intent->isMuted()),
           static_cast<unsigned long long>(m_muteMutationGeneration),
           boolText(m_transportReady),
           boolText(m_systemMuteInFlight),
           boolText(m_muteApplyTask != nullptr));
    m_intent->setMuted(muted);
    setIsMuted(muted);
    scheduleMuteApply();
}

void CallEngine::toggleMute()
{
    setMuted(!m_isMuted);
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
    if (m_muteApplyTask) {
        qCInfo(lcMute, "apply skipped: drain already running (will pick up new revision)");
        return;
    }
    const auto generation = m_transportGeneration;
    qCInfo(lcMute, "apply scheduled: drain starting generation=%llu", static_cast<unsigned long long>(generation));
    const auto serial = m_muteTaskSerial = ++m_taskSerial;
    m_muteApplyTask = std::make_unique<TaskHandle>();
    m_muteApplyTask->start([self = QPointer(this), transport = m_transport, generation, serial](std::stop_token token) {
        return muteDrainTask(self, transport, generation, serial, token);
    });
}

QCoro::Task<void> CallEngine::muteDrainTask(QPointer<CallEngine> self,
                                            std::shared_ptr<CallTransporting> transport,
                                            std::uint64_t generation,
                                            std::uint64_t serial,
                                            std::stop_token token)
{
    // Begins on a later turn, once the handle is stored.
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    self->drainMuteRevisions(*transport, generation, token);
    if (self->m_muteApplyTask && self->m_muteTaskSerial == serial) {
        self->m_muteApplyTask.reset();
    }
}

void CallEngine::drainMuteRevisions(CallTransporting &transport, std::uint64_t generation, const std::stop_token &token)
{
    for (;;) {
        if (token.stop_requested() || !m_transportReady || m_transportGeneration != generation) {
            qCCritical(lcMute,
                       "drain exited without applying: cancelled=%s transportReady=%s generationMatch=%s",
                       boolText(token.stop_requested()),
                       boolText(m_transportReady),
                       boolText(m_transportGeneration == generation));
            return;
        }
        const auto revision = m_intent->muteRevision();
        qCInfo(lcMute,
               "drain applying muted=%s revision=%llu",
               boolText(m_intent->isMuted()),
               static_cast<unsigned long long>(revision));
        transport.setMuted(m_intent->isMuted());
        if (token.stop_requested() || !m_transportReady || m_transportGeneration != generation) {
            qCCritical(lcMute,
                       "drain aborted post-apply: cancelled=%s transportReady=%s generationMatch=%s",
                       boolText(token.stop_requested()),
                       boolText(m_transportReady),
                       boolText(m_transportGeneration == generation));
            return;
        }
        if (m_intent->muteRevision() == revision) {
            qCInfo(lcMute, "drain done: revision %llu settled", static_cast<unsigned long long>(revision));
            return;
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
           "SYSTEM mute arrived: muted=%s engineMuted=%s intent=%s inFlight=%s transportReady=%s",
           boolText(muted),
           boolText(m_isMuted),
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
    const auto mutation = ++m_muteMutationGeneration;
    const auto generation = m_transportGeneration;
    std::shared_ptr<CallTransporting> transport = m_transport;
    if (m_muteApplyTask) {
        std::shared_ptr<TaskHandle> drain(m_muteApplyTask.release());
        auto ending = cancelAndJoin(std::move(drain));
        co_await ending;
        if (!self) {
            co_return false;
        }
    }
    const auto failedCheck = [&]() -> bool {
        return token.stop_requested() || !m_transportReady || m_transportGeneration != generation
               || m_muteMutationGeneration != mutation;
    };
    if (failedCheck()) {
        qCCritical(lcMute,
                   "system mute aborted pre-apply: cancelled=%s transportReady=%s generationMatch=%s mutationMatch=%s",
                   boolText(token.stop_requested()),
                   boolText(m_transportReady),
                   boolText(m_transportGeneration == generation),
                   boolText(m_muteMutationGeneration == mutation));
        finishSystemMute(mutation);
        co_return false;
    }
    transport->setMuted(muted);
    if (failedCheck()) {
        qCCritical(lcMute,
                   "system mute aborted post-apply (transport already mutated!): cancelled=%s transportReady=%s "
                   "generationMatch=%s mutationMatch=%s",
                   boolText(token.stop_requested()),
                   boolText(m_transportReady),
                   boolText(m_transportGeneration == generation),
                   boolText(m_muteMutationGeneration == mutation));
        finishSystemMute(mutation);
        co_return false;
    }
    m_intent->setMuted(muted);
    setIsMuted(muted);
    qCInfo(lcMute, "system mute applied: muted=%s", boolText(muted));
    finishSystemMute(mutation);
    co_return true;
}

void CallEngine::finishSystemMute(std::uint64_t mutation)
{
    m_systemMuteInFlight = false;
    if (m_muteMutationGeneration != mutation) {
        qCInfo(lcMute, "system mute superseded by local tap — rescheduling drain");
        scheduleMuteApply();
    }
}

QCoro::Task<void> CallEngine::cancelApplyTasks()
{
    QPointer self(this);
    std::shared_ptr<TaskHandle> mute(m_muteApplyTask.release());
    std::shared_ptr<TaskHandle> enabled = std::exchange(m_cameraEnabledApplyTask, nullptr);
    std::shared_ptr<TaskHandle> camera = std::exchange(m_cameraApplyTask, nullptr);
    std::shared_ptr<TaskHandle> zoom = std::exchange(m_zoomApplyTask, nullptr);
    m_pendingZoomIntent.reset();
    const std::array<std::shared_ptr<TaskHandle>, 4> tasks{mute, enabled, camera, zoom};
    for (const auto &task : tasks) {
        if (task) {
            task->cancel();
        }
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i]) {
            auto joining = tasks[i]->join();
            co_await joining;
        }
    }
}

// ---- camera ---------------------------------------------------------------------------------------------------

void CallEngine::clearCameraOutputs()
{
    setLocalVideo(std::nullopt);
    setZoomInfo(std::nullopt);
    setAppliedZoom(std::nullopt);
    setAppliedCameraPosition(std::nullopt);
}

void CallEngine::setCameraEnabled(bool enabled)
{
    m_intent->setCameraEnabled(enabled);
    setIsCameraEnabled(enabled);
    if (!enabled) {
        clearCameraOutputs();
    }
    scheduleCameraEnabledApply();
}

void CallEngine::scheduleCameraEnabledApply()
{
    if (!m_transportReady || !m_transport || m_cameraEnabledApplyTask) {
        return;
    }
    const auto serial = m_cameraEnabledTaskSerial = ++m_taskSerial;
    m_cameraEnabledApplyTask = std::make_shared<TaskHandle>();
    m_cameraEnabledApplyTask->start(
        [self = QPointer(this), transport = m_transport, generation = m_transportGeneration, serial](
            std::stop_token token) {
            return cameraEnabledTask(self, transport, generation, serial, token);
        });
}

QCoro::Task<void> CallEngine::cameraEnabledTask(QPointer<CallEngine> self,
                                                std::shared_ptr<CallTransporting> transport,
                                                std::uint64_t generation,
                                                std::uint64_t serial,
                                                std::stop_token token)
{
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    auto applying = self->applyCameraEnabled(transport, generation, token);
    co_await applying;
    if (self && self->m_cameraEnabledTaskSerial == serial) {
        self->m_cameraEnabledApplyTask.reset();
    }
}

QCoro::Task<void> CallEngine::applyCameraEnabled(std::shared_ptr<CallTransporting> transport,
                                                 std::uint64_t generation,
                                                 std::stop_token token)
{
    QPointer self(this);
    for (;;) {
        if (token.stop_requested() || !m_transportReady || m_transportGeneration != generation) {
            co_return;
        }
        const auto revision = m_intent->cameraEnabledRevision();
        const bool enabled = m_intent->isCameraEnabled();
        std::exception_ptr failure;
        try {
            auto applying = transport->setCameraEnabled(enabled);
            co_await applying;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || token.stop_requested() || !m_transportReady || m_transportGeneration != generation) {
            co_return;
        }
        if (!failure) {
            if (m_intent->cameraEnabledRevision() != revision) {
                continue;
            }
            setIsCameraEnabled(enabled);
            if (enabled) {
                setCameraError(std::nullopt);
                scheduleCameraApply(nullptr);
            } else {
                clearCameraOutputs();
            }
            co_return;
        }
        if (m_intent->cameraEnabledRevision() != revision || isCancellation(failure)) {
            co_return;
        }
        const CaptureError error = captureErrorOf(failure).value_or(CaptureError::noCamera());
        setIsCameraEnabled(false);
        setLocalVideo(std::nullopt);
        setCameraError(error.description());
        m_intent->noteCameraFailure(error);
        co_return;
    }
}

std::shared_ptr<TaskHandle> CallEngine::dropZoomRequests()
{
    std::shared_ptr<TaskHandle> zoom = std::exchange(m_zoomApplyTask, nullptr);
    if (zoom) {
        zoom->cancel();
    }
    m_pendingZoomIntent.reset();
    setZoomInfo(std::nullopt);
    setAppliedZoom(std::nullopt);
    return zoom;
}

void CallEngine::flipCamera()
{
    if (!m_isCameraEnabled) {
        return;
    }
    auto zoom = dropZoomRequests();
    setCameraPositionValue(m_intent->toggleCameraPosition());
    scheduleCameraApply(std::move(zoom));
}

void CallEngine::resetCameraPosition()
{
    auto zoom = dropZoomRequests();
    setCameraPositionValue(m_intent->resetCameraPosition());
    if (m_isCameraEnabled) {
        scheduleCameraApply(std::move(zoom));
    } else {
        setAppliedCameraPosition(std::nullopt);
    }
}

void CallEngine::scheduleCameraApply(std::shared_ptr<TaskHandle> earlier)
{
    if (!m_transportReady || !m_transport || m_cameraApplyTask) {
        return;
    }
    const auto serial = m_cameraTaskSerial = ++m_taskSerial;
    m_cameraApplyTask = std::make_shared<TaskHandle>();
    m_cameraApplyTask->start([self = QPointer(this),
                              earlier = std::move(earlier),
                              transport = m_transport,
                              generation = m_transportGeneration,
                              serial](std::stop_token token) {
        return cameraPositionTask(self, earlier, transport, generation, serial, token);
    });
}

QCoro::Task<void> CallEngine::cameraPositionTask(QPointer<CallEngine> self,
                                                 std::shared_ptr<TaskHandle> earlier,
                                                 std::shared_ptr<CallTransporting> transport,
                                                 std::uint64_t generation,
                                                 std::uint64_t serial,
                                                 std::stop_token token)
{
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    // A cancelled zoom task ends before the camera switches, so its late answer never lands on the new camera.
    if (earlier) {
        auto joining = earlier->join();
        co_await joining;
    }
    if (self && !token.stop_requested()) {
        auto applying = self->applyCameraPosition(transport, generation, token);
        co_await applying;
    }
    if (self && self->m_cameraTaskSerial == serial) {
        self->m_cameraApplyTask.reset();
    }
}

QCoro::Task<void> CallEngine::applyCameraPosition(std::shared_ptr<CallTransporting> transport,
                                                  std::uint64_t generation,
                                                  std::stop_token token)
{
    QPointer self(this);
    const auto stale = [&] {
        return !self || token.stop_requested() || !m_transportReady || m_transportGeneration != generation;
    };
    for (;;) {
        if (stale()) {
            co_return;
        }
        const auto revision = m_intent->cameraRevision();
        const auto position = m_intent->cameraPosition();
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
            m_confirmedCameraPosition = position;
            setAppliedCameraPosition(position);
            if (m_intent->cameraRevision() != revision) {
                continue;
            }
            setCameraPositionValue(position);
            setCameraError(std::nullopt);
            m_intent->confirmCameraPosition(position, revision);
            std::optional<ZoomInfo> info;
            try {
                auto reading = transport->zoomInfo();
                info = co_await reading;
            } catch (...) { }
            if (stale()) {
                co_return;
            }
            auto restoring = restoreZoom(transport, position, info);
            const std::optional<ZoomInfo> restored = co_await restoring;
            if (stale()) {
                co_return;
            }
            if (m_intent->cameraRevision() == revision) {
                setZoomInfo(restored);
                setAppliedZoom(restored);
                co_return;
            }
            continue;
        }
        if (isCancellation(failure)) {
            co_return;
        }
        if (m_intent->cameraRevision() != revision) {
            continue;
        }
        const QString description = describe(failure);
        setCameraPositionValue(m_confirmedCameraPosition);
        setCameraError(description);
        if (!m_intent->revertCameraPosition(description, m_confirmedCameraPosition, revision)) {
            continue;
        }
        const auto revertedRevision = m_intent->cameraRevision();
        const auto confirmed = m_confirmedCameraPosition;
        setAppliedCameraPosition(confirmed);
        std::optional<ZoomInfo> info;
        try {
            auto reading = transport->zoomInfo();
            info = co_await reading;
        } catch (...) { }
        if (stale()) {
            co_return;
        }
        auto restoring = restoreZoom(transport, confirmed, info);
        const std::optional<ZoomInfo> restored = co_await restoring;
        if (stale()) {
            co_return;
        }
        if (m_intent->cameraRevision() == revertedRevision) {
            setZoomInfo(restored);
            setAppliedZoom(restored);
            co_return;
        }
    }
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
            setIsCameraEnabled(m_intent->isCameraEnabled());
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
        setAppliedCameraPosition(position);
        if (m_intent->cameraRevision() == revision) {
            setCameraPositionValue(position);
            setCameraError(std::nullopt);
            m_intent->confirmCameraPosition(position, revision);
            co_return revision;
        }
    }
}

// ---- zoom -----------------------------------------------------------------------------------------------------

bool CallEngine::isCameraApplyCurrent(const std::stop_token &token,
                                      std::uint64_t generation,
                                      std::uint64_t cameraRevision) const
{
    return !token.stop_requested() && m_transportReady && m_transportGeneration == generation
           && m_intent->cameraRevision() == cameraRevision;
}

void CallEngine::setZoom(double factor)
{
    if (m_zoom) {
        ZoomInfo shown = *m_zoom;
        shown.current = shown.range.clamp(factor);
        setZoomInfo(shown);
    }
    const auto revision = m_intent->setDesiredZoom(m_cameraPosition, factor);
    m_pendingZoomIntent = ZoomIntent{factor, revision, m_cameraPosition};
    if (m_transportReady && !m_zoomApplyTask) {
        const auto serial = m_zoomTaskSerial = ++m_taskSerial;
        m_zoomApplyTask = std::make_shared<TaskHandle>();
        m_zoomApplyTask->start([self = QPointer(this), serial](std::stop_token token) {
            return zoomTask(self, serial, token);
        });
    }
}

QCoro::Task<void> CallEngine::zoomTask(QPointer<CallEngine> self, std::uint64_t serial, std::stop_token token)
{
    co_await nextTurn();
    while (self && !token.stop_requested() && self->m_transportReady && self->m_pendingZoomIntent) {
        const ZoomIntent intent = *std::exchange(self->m_pendingZoomIntent, std::nullopt);
        auto applying = self->applyZoom(intent, token);
        co_await applying;
    }
    if (self && self->m_zoomTaskSerial == serial) {
        self->m_zoomApplyTask.reset();
    }
}

QCoro::Task<void> CallEngine::applyZoom(ZoomIntent intent, std::stop_token token)
{
    QPointer self(this);
    if (m_zoom) {
        ZoomInfo shown = *m_zoom;
        shown.current = shown.range.clamp(intent.factor);
        setZoomInfo(shown);
    }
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
    if (!isCameraApplyCurrent(token, generation, cameraRevision) || m_cameraPosition != intent.position
        || !m_intent->confirmZoom(intent.position, intent.revision, answer->current)) {
        co_return;
    }
    setZoomInfo(answer);
    setAppliedZoom(answer);
}

// ---- screen share ---------------------------------------------------------------------------------------------

void CallEngine::toggleScreenShare()
{
    if (!m_isScreenSharing && !m_isSelectingScreenShare) {
        m_screenShareTask = std::make_shared<TaskHandle>();
        m_screenShareTask->start([self = QPointer(this)](std::stop_token token) {
            return screenShareStartTask(self, token);
        });
        return;
    }
    // Not owned by the engine: pressing again during the picker cancels the start through this stop.
    detach(screenShareStopTask(QPointer(this)));
}

QCoro::Task<void> CallEngine::screenShareStartTask(QPointer<CallEngine> self, std::stop_token token)
{
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    auto starting = self->startScreenShare(token);
    co_await starting;
}

QCoro::Task<void> CallEngine::screenShareStopTask(QPointer<CallEngine> self)
{
    co_await nextTurn();
    if (!self) {
        co_return; // the attempt's teardown stops the share with the transport
    }
    auto stopping = self->stopScreenShare();
    co_await stopping;
}

QCoro::Task<void> CallEngine::startScreenShare(std::stop_token token)
{
    QPointer self(this);
    if (!m_transportReady || !m_transport || m_isScreenSharing || m_isSelectingScreenShare) {
        co_return;
    }
    const auto operation = ++m_screenShareOperationRevision;
    const auto generation = m_transportGeneration;
    std::shared_ptr<CallTransporting> transport = m_transport;
    setIsSelectingScreenShare(true);
    setScreenShareError(std::nullopt);
    std::exception_ptr failure;
    try {
        auto starting = transport->startScreenShare();
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    const bool current = m_transportGeneration == generation && m_screenShareOperationRevision == operation;
    if (!failure && current) {
        setIsScreenSharing(true);
    } else if (failure && current) {
        setIsScreenSharing(false);
        setLocalScreen(std::nullopt);
        if (!isPickerCancellation(failure)) {
            setScreenShareError(describeScreenShareFailure(failure));
        }
        qCCritical(lcCall, "screen share start failed: %s", qUtf8Printable(describeScreenShareFailure(failure)));
    }
    Q_UNUSED(token);
    finishScreenShareSelection(generation, operation);
}

void CallEngine::finishScreenShareSelection(std::uint64_t generation, std::uint64_t operation)
{
    if (m_transportGeneration == generation && m_screenShareOperationRevision == operation) {
        setIsSelectingScreenShare(false);
        m_screenShareTask.reset();
    }
}

QCoro::Task<void> CallEngine::stopScreenShare()
{
    QPointer self(this);
    const auto operation = ++m_screenShareOperationRevision;
    if (auto start = std::exchange(m_screenShareTask, nullptr)) {
        start->cancel();
    }
    if (std::shared_ptr<CallTransporting> transport = m_transport) {
        const auto generation = m_transportGeneration;
        auto stopping = transport->stopScreenShare();
        co_await stopping;
        if (!self || m_transportGeneration != generation || m_screenShareOperationRevision != operation) {
            co_return;
        }
    }
    setIsScreenSharing(false);
    setIsSelectingScreenShare(false);
    setLocalScreen(std::nullopt);
}

// ---- thermal and balance --------------------------------------------------------------------------------------

QCoro::Task<void> CallEngine::restartThermalTask(std::shared_ptr<CallTransporting> transport)
{
    QPointer self(this);
    auto stopping = stopThermalTask();
    co_await stopping;
    if (!self || !m_thermal) {
        co_return;
    }
    transport->setCaptureStride(ThermalGovernor::captureStride(m_thermal->rung()));
    m_thermalTask = std::make_unique<TaskHandle>();
    m_thermalTask->start([thermal = m_thermal, transport, rungs = m_thermal->rungStream()](std::stop_token token) {
        return thermalFollow(thermal, transport, rungs, token);
    });
}

QCoro::Task<void> CallEngine::thermalFollow(std::shared_ptr<ThermalGovernor> thermal,
                                            std::shared_ptr<CallTransporting> transport,
                                            AsyncChannel<ThermalGovernor::Rung> rungs,
                                            std::stop_token token)
{
    Q_UNUSED(thermal);
    for (;;) {
        auto reading = rungs.next(token);
        const std::optional<ThermalGovernor::Rung> rung = co_await reading;
        if (!rung || token.stop_requested()) {
            co_return;
        }
        transport->setCaptureStride(ThermalGovernor::captureStride(*rung));
    }
}

QCoro::Task<void> CallEngine::stopThermalTask()
{
    std::shared_ptr<TaskHandle> task(m_thermalTask.release());
    auto ending = cancelAndJoin(std::move(task));
    co_await ending;
}

void CallEngine::setAudioBalance(CallAudioBalance balance)
{
    if (std::exchange(m_audioBalance, balance) != balance) {
        Q_EMIT audioBalanceChanged();
    }
    if (m_transport) {
        detach(applyBalance(m_transport, balance));
    }
}

QCoro::Task<void> CallEngine::applyBalance(std::shared_ptr<CallTransporting> transport, CallAudioBalance balance)
{
    auto applying = transport->setAudioBalance(balance);
    co_await applying;
}

// ---- reads ----------------------------------------------------------------------------------------------------

SelfCameraPinchContext CallEngine::pinchContext() const
{
    return SelfCameraPinchContext{m_cameraPosition, m_appliedCameraPosition, m_intent->cameraRevision()};
}

std::optional<VideoStreamHandle> CallEngine::remoteStream(const UserID &user) const
{
    if (const auto found = m_remoteScreens.constFind(user); found != m_remoteScreens.constEnd()) {
        return *found;
    }
    if (const auto found = m_remoteVideos.constFind(user);
        found != m_remoteVideos.constEnd() && !m_stalledRemoteCameras.contains(user)) {
        return *found;
    }
    return std::nullopt;
}

void CallEngine::checkRemoteCameraFlow()
{
    const Clock::TimePoint now = m_clock->now();
    bool changed = false;
    for (auto it = m_remoteVideos.constBegin(); it != m_remoteVideos.constEnd(); ++it) {
        const std::uint64_t frames = it.value().frameCount();
        auto flow = m_remoteCameraFlow.find(it.key());
        if (flow == m_remoteCameraFlow.end()) {
            m_remoteCameraFlow.insert(it.key(), CameraFlow{frames, now});
            continue;
        }
        if (frames != flow->frames) {
            *flow = CameraFlow{frames, now};
            if (m_stalledRemoteCameras.remove(it.key())) {
                qCInfo(lcCall, "run: remote camera %s flowing again", qPrintable(it.key().description()));
                changed = true;
            }
        } else if (now - flow->lastAdvance >= kRemoteCameraStallLimit && !m_stalledRemoteCameras.contains(it.key())) {
            m_stalledRemoteCameras.insert(it.key());
            qCInfo(lcCall, "run: remote camera %s sends no frames; shown as off", qPrintable(it.key().description()));
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT remoteVideosChanged();
    }
}

VideoStreamHandle CallEngine::remoteStreamFor(const QUuid &member) const
{
    return remoteStream(UserID(member)).value_or(VideoStreamHandle());
}

// ---- published setters ----------------------------------------------------------------------------------------

#define HV_SET_PUBLISHED(member, value, signal)                                                                        \
    if (!(member == value)) {                                                                                          \
        member = std::move(value);                                                                                     \
        Q_EMIT signal();                                                                                               \
    }

void CallEngine::setLocalVideo(std::optional<VideoStreamHandle> handle)
{
    HV_SET_PUBLISHED(m_localVideo, handle, localVideoChanged)
}
void CallEngine::setLocalScreen(std::optional<VideoStreamHandle> handle)
{
    HV_SET_PUBLISHED(m_localScreen, handle, localScreenChanged)
}
void CallEngine::setTransportState(TransportState state)
{
    HV_SET_PUBLISHED(m_transportState, state, transportStateChanged)
}
void CallEngine::setIsMuted(bool muted)
{
    HV_SET_PUBLISHED(m_isMuted, muted, mutedChanged)
}
void CallEngine::setIsCameraEnabled(bool enabled)
{
    HV_SET_PUBLISHED(m_isCameraEnabled, enabled, cameraEnabledChanged)
}
void CallEngine::setIsScreenSharing(bool sharing)
{
    HV_SET_PUBLISHED(m_isScreenSharing, sharing, screenSharingChanged)
}
void CallEngine::setIsSelectingScreenShare(bool selecting)
{
    HV_SET_PUBLISHED(m_isSelectingScreenShare, selecting, selectingScreenShareChanged)
}
void CallEngine::setScreenShareError(std::optional<QString> error)
{
    HV_SET_PUBLISHED(m_screenShareError, error, screenShareErrorChanged)
}
void CallEngine::setZoomInfo(std::optional<ZoomInfo> zoom)
{
    HV_SET_PUBLISHED(m_zoom, zoom, zoomChanged)
}
void CallEngine::setAppliedZoom(std::optional<ZoomInfo> zoom)
{
    HV_SET_PUBLISHED(m_appliedZoom, zoom, appliedZoomChanged)
}
void CallEngine::setCameraPositionValue(CameraPosition position)
{
    HV_SET_PUBLISHED(m_cameraPosition, position, cameraPositionChanged)
}
void CallEngine::setAppliedCameraPosition(std::optional<CameraPosition> position)
{
    HV_SET_PUBLISHED(m_appliedCameraPosition, position, appliedCameraPositionChanged)
}
void CallEngine::setCameraError(std::optional<QString> error)
{
    HV_SET_PUBLISHED(m_cameraError, error, cameraErrorChanged)
}
void CallEngine::setFailureReason(std::optional<CallFailureReason> reason)
{
    HV_SET_PUBLISHED(m_failureReason, reason, failureReasonChanged)
}
void CallEngine::setRetryAttempt(int attempt)
{
    HV_SET_PUBLISHED(m_retryAttempt, attempt, retryAttemptChanged)
}
void CallEngine::setSpeakingUserIDs(QSet<UserID> users)
{
    HV_SET_PUBLISHED(m_speakingUserIDs, users, speakingUserIDsChanged)
}

#undef HV_SET_PUBLISHED

void CallEngine::resetStreams()
{
    // Every attempt starts and ends with empty maps, announced even when they were empty.
    m_remoteVideos.clear();
    m_remoteScreens.clear();
    m_remoteCameraFlow.clear();
    m_stalledRemoteCameras.clear();
    Q_EMIT remoteVideosChanged();
    Q_EMIT remoteScreensChanged();
}

} // namespace hv

#include "moc_CallEngine.cpp"
