#pragma once

#include "Async/Clock.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Call/ApplyLoop.h"
#include "Features/Call/CallControlApplier.h"
#include "Features/Call/CallMediaState.h"
#include "Features/Call/CallRetryPolicy.h"
#include "Features/Call/CallSpeakers.h"
#include "Features/Call/TransportEventState.h"
#include "Media/CaptureRecords.h"
#include "Performance/ThermalGovernor.h"
#include "Transport/CallTransporting.h"
#include "Transport/TransportEvent.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class CallControlIntent;
class CallQoSCenter;
class PartyRelay;
class RtcSignaling;
class TransportRunGate;

//! Carries the media of one live session of one party: runs one transport per attempt, follows its events,
//! tears a finished attempt down and retries failed ones with a growing wait, and publishes the call for the
//! views in its `state()` (streams, transport state, camera, zoom, screen share, failure reason, retry count).
//! The user's controls write the party's control intent, which also holds the mute, and are applied to the
//! current transport by revision, each by one apply loop; results of an overtaken revision or of an earlier
//! attempt are dropped.
//!
//! A start error with a reason of its own (no microphone, no sound server, a camera that cannot start) is
//! published as that reason, and the engine then waits for something to change (a control, or `retry()`)
//! before it tries again: retrying it on a timer cannot succeed and would only show a connection failure.
//!
//! Main thread only.
class CallEngine : public QObject
{
    Q_OBJECT

public:
    using TransportFactory = std::function<std::shared_ptr<CallTransporting>()>;

    struct Dependencies
    {
        PartyID party;
        UserID selfID;
        //! Must outlive the engine.
        RtcSignaling *signaling = nullptr;
        //! The party's intent; shared with the views and later engines, and kept alive while the engine runs.
        std::shared_ptr<CallControlIntent> controlIntent;
        CallRetryPolicy retryPolicy = CallRetryPolicy::standard();
        std::shared_ptr<CallQoSCenter> qos;
        std::shared_ptr<ThermalGovernor> thermal;
        //! Makes the transport of each attempt.
        TransportFactory makeTransport;
        //! Backoff waits, the 100 ms state tick and connection times; the system clock when absent.
        std::shared_ptr<Clock> clock;
    };

    explicit CallEngine(Dependencies dependencies, QObject *parent = nullptr);
    ~CallEngine() override;

    //! How long the sentence of a share that ended without the sharer stays (a closed or hidden window).
    static constexpr auto kInterruptionNoticeTime = std::chrono::seconds(6);

    //! Runs attempts until `token` is stopped, then tears down and publishes `closed`. Never throws. Once.
    QCoro::Task<void> run(std::stop_token token);

    const PartyID &party() const { return m_party; }
    //! The call as published for the views.
    const CallMediaState &state() const { return m_state; }
    //! The party's control intent: what the user asked for, the mute included.
    CallControlIntent &controls() const { return *m_intent; }
    //! The mute as the intent holds it: the engine keeps no copy of its own.
    bool isMuted() const;

    // ---- controls ----
    void setMuted(bool muted);
    void toggleMute();
    //! The system call integration's mute; true only when it reached the transport and the intent.
    QCoro::Task<bool> applySystemMute(bool muted, std::stop_token token = {});
    void setCameraEnabled(bool enabled);
    void flipCamera();
    void resetCameraPosition();
    void setZoom(double factor);
    void toggleScreenShare();
    void setAudioBalance(CallAudioBalance balance);
    //! Tries again at once after a start error that holds the engine (the "Try Again" of the in-call screen).
    void retry();

private:
    friend class CallEngineTestPeer;

    struct Attempt;
    struct AttemptOutcome;

    // run loop: an attempt's steps, in the order they run
    QCoro::Task<AttemptOutcome> runAttempt(std::shared_ptr<Attempt> attempt, int failures, std::stop_token token);
    QCoro::Task<void> startAttempt(std::shared_ptr<Attempt> attempt);
    QCoro::Task<void> startTransport(std::shared_ptr<Attempt> attempt, int failures, std::stop_token token);
    //! A transport whose start failed: the failure told, and whether a retry waits for the user.
    AttemptOutcome failedStart(const std::exception_ptr &failure);
    //! Waits until the started transport ends (or `token` stops the call) and tells how.
    QCoro::Task<AttemptOutcome> watchAttempt(std::shared_ptr<Attempt> attempt, std::stop_token token);
    static QCoro::Task<void>
    graceForStartError(std::shared_ptr<Attempt> attempt, std::shared_ptr<Clock> clock, std::stop_token token);
    AttemptOutcome judgeAttempt(const TransportEventState::Snapshot &snapshot, const std::stop_token &token);
    QCoro::Task<void> tearDown(std::shared_ptr<Attempt> attempt);
    //! The retry policy's next step after a failed attempt, told as the retry count.
    CallRetryPolicy::Step countFailure(const AttemptOutcome &outcome, int failures);
    //! Until the user changes a control (`hold`) or for `delay`; false when the call stopped meanwhile.
    QCoro::Task<bool> waitToRetry(bool hold, Clock::Duration delay, std::stop_token token);
    QCoro::Task<void> waitForChange(std::stop_token token);
    //! After the last attempt: the controls and the thermal rung quiesced, the call closed.
    QCoro::Task<void> closeDown();

    // an attempt's watchers
    static QCoro::Task<void> runTransportStart(std::shared_ptr<CallTransporting> transport,
                                               std::shared_ptr<PartyRelay> relay,
                                               std::shared_ptr<TransportEventState> events,
                                               std::shared_ptr<TransportRunGate> gate,
                                               std::shared_ptr<OneShot<void>> done);
    static QCoro::Task<void>
    eventTask(QPointer<CallEngine> self, std::shared_ptr<Attempt> attempt, std::stop_token token);
    void tick(const std::shared_ptr<Attempt> &attempt);
    void scheduleTick(std::shared_ptr<Attempt> attempt, Clock::TimePoint deadline);
    void handleTransportEvent(const TransportEvent &event);
    static QCoro::Task<void> readSpeakers(QPointer<CallEngine> self, std::shared_ptr<Attempt> attempt);

    // thermal and balance
    QCoro::Task<void> restartThermalTask(std::shared_ptr<CallTransporting> transport);
    static QCoro::Task<void> thermalFollow(std::shared_ptr<CallTransporting> transport,
                                           AsyncChannel<ThermalGovernor::Rung> rungs,
                                           std::stop_token token);
    static QCoro::Task<void> applyBalance(std::shared_ptr<CallTransporting> transport, CallAudioBalance balance);

    void clearAttemptOutputs();

    const PartyID m_party;
    const UserID m_selfID;
    const std::shared_ptr<CallControlIntent> m_intent;
    const CallRetryPolicy m_retryPolicy;
    std::shared_ptr<CallQoSCenter> m_qos;
    std::shared_ptr<ThermalGovernor> m_thermal;
    TransportFactory m_makeTransport;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PartyRelay> m_relay;
    CallMediaState m_state;
    // The current attempt's transport, whether controls may reach it, and its generation.
    CurrentTransport m_current;
    CallControlApplier m_controls;
    // The current attempt's watchers: the event task, the 100 ms state tick and the thermal rung.
    TaskHandle m_eventTask;
    std::unique_ptr<TimerHandle> m_tick;
    // Ends the notice of a share the desktop stopped.
    std::unique_ptr<TimerHandle> m_shareNoticeExpiry;
    ApplyLoop m_thermalLoop;
    CallSpeakers m_speakers;

    CallAudioBalance m_audioBalance = CallAudioBalance::Balanced;
    std::shared_ptr<OneShot<void>> m_heldRetry;
    bool m_ran = false;
};

} // namespace hv
