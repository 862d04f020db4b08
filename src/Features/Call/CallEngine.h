#pragma once

#include "Async/Clock.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "CoreModels/Identifier.h"
#include "Features/Call/CallRetryPolicy.h"
#include "Media/CaptureRecords.h"
#include "Performance/ThermalGovernor.h"
#include "Transport/CallTransporting.h"
#include "Transport/TransportEvent.h"
#include "Transport/VideoStreamHandle.h"

#include <QCoroTask>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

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
class TransportEventState;
class TransportRunGate;

//! The self tile's pinch gesture: the camera asked for, the camera the transport applied, and the revision.
struct SelfCameraPinchContext
{
    CameraPosition desiredPosition = CameraPosition::Front;
    std::optional<CameraPosition> appliedPosition;
    std::uint64_t cameraRevision = 0;

    bool operator==(const SelfCameraPinchContext &) const = default;
};

//! Carries the media of one live session of one party: runs one transport per attempt, follows its events,
//! tears a finished attempt down and retries failed ones with a growing wait, and publishes the call for the
//! views (streams, transport state, mute, camera, zoom, screen share, failure reason, retry count). The
//! user's controls write the party's control intent and are applied to the current transport by revision;
//! results of an overtaken revision or of an earlier attempt are dropped.
//!
//! A start error with a reason of its own (no microphone, no sound server, a camera that cannot start) is
//! published as that reason, and the engine then waits for something to change (a control, or `retry()`)
//! before it tries again: retrying it on a timer cannot succeed and would only show a connection failure.
//!
//! Main thread only. Published fields notify only on a real change.
class CallEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::VideoStreamHandle localVideo READ localVideoHandle NOTIFY localVideoChanged)
    Q_PROPERTY(hv::VideoStreamHandle localScreen READ localScreenHandle NOTIFY localScreenChanged)
    Q_PROPERTY(QString transportState READ transportStateName NOTIFY transportStateChanged)
    Q_PROPERTY(bool muted READ isMuted NOTIFY mutedChanged)
    Q_PROPERTY(bool cameraEnabled READ isCameraEnabled NOTIFY cameraEnabledChanged)
    Q_PROPERTY(bool screenSharing READ isScreenSharing NOTIFY screenSharingChanged)
    Q_PROPERTY(bool selectingScreenShare READ isSelectingScreenShare NOTIFY selectingScreenShareChanged)
    Q_PROPERTY(QString screenShareError READ screenShareErrorText NOTIFY screenShareErrorChanged)
    Q_PROPERTY(bool backCamera READ isBackCamera NOTIFY cameraPositionChanged)
    Q_PROPERTY(QString cameraError READ cameraErrorText NOTIFY cameraErrorChanged)
    Q_PROPERTY(QString failureReason READ failureReasonName NOTIFY failureReasonChanged)
    Q_PROPERTY(int retryAttempt READ retryAttempt NOTIFY retryAttemptChanged)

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

    //! Runs attempts until `token` is stopped, then tears down and publishes `closed`. Never throws. Once.
    QCoro::Task<void> run(std::stop_token token);

    // ---- published call state ----
    const std::optional<VideoStreamHandle> &localVideo() const { return m_localVideo; }
    const std::optional<VideoStreamHandle> &localScreen() const { return m_localScreen; }
    VideoStreamHandle localVideoHandle() const { return m_localVideo.value_or(VideoStreamHandle()); }
    VideoStreamHandle localScreenHandle() const { return m_localScreen.value_or(VideoStreamHandle()); }
    const QHash<UserID, VideoStreamHandle> &remoteVideos() const { return m_remoteVideos; }
    const QHash<UserID, VideoStreamHandle> &remoteScreens() const { return m_remoteScreens; }
    TransportState transportState() const { return m_transportState; }
    QString transportStateName() const { return transportStateText(m_transportState); }
    bool isMuted() const { return m_isMuted; }
    bool isCameraEnabled() const { return m_isCameraEnabled; }
    bool isScreenSharing() const { return m_isScreenSharing; }
    bool isSelectingScreenShare() const { return m_isSelectingScreenShare; }
    const std::optional<QString> &screenShareError() const { return m_screenShareError; }
    QString screenShareErrorText() const { return m_screenShareError.value_or(QString()); }
    const std::optional<ZoomInfo> &zoom() const { return m_zoom; }
    const std::optional<ZoomInfo> &appliedZoom() const { return m_appliedZoom; }
    CameraPosition cameraPosition() const { return m_cameraPosition; }
    bool isBackCamera() const { return m_cameraPosition == CameraPosition::Back; }
    const std::optional<CameraPosition> &appliedCameraPosition() const { return m_appliedCameraPosition; }
    const std::optional<QString> &cameraError() const { return m_cameraError; }
    QString cameraErrorText() const { return m_cameraError.value_or(QString()); }
    const std::optional<CallFailureReason> &failureReason() const { return m_failureReason; }
    QString failureReasonName() const { return m_failureReason ? callFailureReasonText(*m_failureReason) : QString(); }
    int retryAttempt() const { return m_retryAttempt; }
    const QSet<UserID> &speakingUserIDs() const { return m_speakingUserIDs; }
    void setSpeakingUserIDs(QSet<UserID> users);
    SelfCameraPinchContext pinchContext() const;
    //! A member's screen stream when they share, else their camera stream while it delivers frames: a camera
    //! that has sent nothing for two seconds (turned off at the other end) gives none until frames flow again.
    std::optional<VideoStreamHandle> remoteStream(const UserID &user) const;
    //! Members whose camera track is in place but sends no frames.
    const QSet<UserID> &stalledRemoteCameras() const { return m_stalledRemoteCameras; }
    Q_INVOKABLE hv::VideoStreamHandle remoteStreamFor(const QUuid &member) const;

    // ---- working state ----
    const PartyID &party() const { return m_party; }
    const UserID &selfID() const { return m_selfID; }
    bool isTransportReady() const { return m_transportReady; }
    std::uint64_t transportGeneration() const { return m_transportGeneration; }
    CallAudioBalance audioBalance() const { return m_audioBalance; }
    bool isSystemMuteInFlight() const { return m_systemMuteInFlight; }
    std::uint64_t muteMutationGeneration() const { return m_muteMutationGeneration; }
    bool isMuteDrainRunning() const { return m_muteApplyTask != nullptr; }
    //! Whether the engine holds after a start error until something changes.
    bool isHeldAfterStartError() const { return m_heldRetry != nullptr; }

    // ---- controls ----
    Q_INVOKABLE void setMuted(bool muted);
    Q_INVOKABLE void toggleMute();
    //! The system call integration's mute; true only when it reached the transport, the intent and `isMuted`.
    QCoro::Task<bool> applySystemMute(bool muted, std::stop_token token = {});
    Q_INVOKABLE void setCameraEnabled(bool enabled);
    Q_INVOKABLE void flipCamera();
    Q_INVOKABLE void resetCameraPosition();
    Q_INVOKABLE void setZoom(double factor);
    Q_INVOKABLE void toggleScreenShare();
    void setAudioBalance(CallAudioBalance balance);
    //! Tries again at once after a start error that holds the engine (the "Try Again" of the in-call screen).
    Q_INVOKABLE void retry();

Q_SIGNALS:
    // The eighteen published fields.
    void localVideoChanged();
    void localScreenChanged();
    void remoteVideosChanged();
    void remoteScreensChanged();
    void transportStateChanged();
    void mutedChanged();
    void cameraEnabledChanged();
    void screenSharingChanged();
    void selectingScreenShareChanged();
    void screenShareErrorChanged();
    void zoomChanged();
    void appliedZoomChanged();
    void cameraPositionChanged();
    void appliedCameraPositionChanged();
    void cameraErrorChanged();
    void failureReasonChanged();
    void retryAttemptChanged();
    void speakingUserIDsChanged();
    // Working state.
    void audioBalanceChanged();

private:
    struct ZoomIntent
    {
        double factor = 1.0;
        std::uint64_t revision = 0;
        CameraPosition position = CameraPosition::Front;
    };
    struct Attempt;

    // run loop
    QCoro::Task<void> startAttempt(std::shared_ptr<Attempt> attempt);
    QCoro::Task<void> startTransport(std::shared_ptr<Attempt> attempt, int failures, std::stop_token token);
    QCoro::Task<void> tearDown(std::shared_ptr<Attempt> attempt);
    QCoro::Task<void> waitForChange(std::stop_token token);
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
    //! On the state tick: marks camera streams that stopped delivering frames, and clears the mark when they resume.
    void checkRemoteCameraFlow();

    // mute
    void scheduleMuteApply();
    static QCoro::Task<void> muteDrainTask(QPointer<CallEngine> self,
                                           std::shared_ptr<CallTransporting> transport,
                                           std::uint64_t generation,
                                           std::uint64_t serial,
                                           std::stop_token token);
    void drainMuteRevisions(CallTransporting &transport, std::uint64_t generation, const std::stop_token &token);
    QCoro::Task<void> preStartApplyMute(std::shared_ptr<CallTransporting> transport, std::stop_token token);
    void finishSystemMute(std::uint64_t mutation);
    QCoro::Task<void> cancelApplyTasks();

    // camera and zoom
    void scheduleCameraEnabledApply();
    void scheduleCameraApply(std::shared_ptr<TaskHandle> earlier);
    static QCoro::Task<void> cameraEnabledTask(QPointer<CallEngine> self,
                                               std::shared_ptr<CallTransporting> transport,
                                               std::uint64_t generation,
                                               std::uint64_t serial,
                                               std::stop_token token);
    static QCoro::Task<void> cameraPositionTask(QPointer<CallEngine> self,
                                                std::shared_ptr<TaskHandle> earlier,
                                                std::shared_ptr<CallTransporting> transport,
                                                std::uint64_t generation,
                                                std::uint64_t serial,
                                                std::stop_token token);
    QCoro::Task<void>
    applyCameraEnabled(std::shared_ptr<CallTransporting> transport, std::uint64_t generation, std::stop_token token);
    QCoro::Task<void>
    applyCameraPosition(std::shared_ptr<CallTransporting> transport, std::uint64_t generation, std::stop_token token);
    QCoro::Task<std::optional<ZoomInfo>>
    restoreZoom(std::shared_ptr<CallTransporting> transport, CameraPosition position, std::optional<ZoomInfo> info);
    QCoro::Task<std::uint64_t> preStartApplyCameraEnabled(std::shared_ptr<CallTransporting> transport,
                                                          std::stop_token token);
    QCoro::Task<std::uint64_t> preStartApplyCameraPosition(std::shared_ptr<CallTransporting> transport,
                                                           std::stop_token token);
    std::shared_ptr<TaskHandle> dropZoomRequests();
    void clearCameraOutputs();
    static QCoro::Task<void> zoomTask(QPointer<CallEngine> self, std::uint64_t serial, std::stop_token token);
    QCoro::Task<void> applyZoom(ZoomIntent intent, std::stop_token token);
    bool
    isCameraApplyCurrent(const std::stop_token &token, std::uint64_t generation, std::uint64_t cameraRevision) const;

    // screen share
    static QCoro::Task<void> screenShareStartTask(QPointer<CallEngine> self, std::stop_token token);
    static QCoro::Task<void> screenShareStopTask(QPointer<CallEngine> self);
    QCoro::Task<void> startScreenShare(std::stop_token token);
    QCoro::Task<void> stopScreenShare();
    void finishScreenShareSelection(std::uint64_t generation, std::uint64_t operation);

    // thermal and balance
    QCoro::Task<void> restartThermalTask(std::shared_ptr<CallTransporting> transport);
    QCoro::Task<void> stopThermalTask();
    static QCoro::Task<void> thermalFollow(std::shared_ptr<ThermalGovernor> thermal,
                                           std::shared_ptr<CallTransporting> transport,
                                           AsyncChannel<ThermalGovernor::Rung> rungs,
                                           std::stop_token token);
    static QCoro::Task<void> applyBalance(std::shared_ptr<CallTransporting> transport, CallAudioBalance balance);

    // published setters: notify only on change
    void setLocalVideo(std::optional<VideoStreamHandle> handle);
    void setLocalScreen(std::optional<VideoStreamHandle> handle);
    void setTransportState(TransportState state);
    void setIsMuted(bool muted);
    void setIsCameraEnabled(bool enabled);
    void setIsScreenSharing(bool sharing);
    void setIsSelectingScreenShare(bool selecting);
    void setScreenShareError(std::optional<QString> error);
    void setZoomInfo(std::optional<ZoomInfo> zoom);
    void setAppliedZoom(std::optional<ZoomInfo> zoom);
    void setCameraPositionValue(CameraPosition position);
    void setAppliedCameraPosition(std::optional<CameraPosition> position);
    void setCameraError(std::optional<QString> error);
    void setFailureReason(std::optional<CallFailureReason> reason);
    void setRetryAttempt(int attempt);
    void resetStreams();

    const PartyID m_party;
    const UserID m_selfID;
    const std::shared_ptr<CallControlIntent> m_intent;
    const CallRetryPolicy m_retryPolicy;
    std::shared_ptr<CallQoSCenter> m_qos;
    std::shared_ptr<ThermalGovernor> m_thermal;
    TransportFactory m_makeTransport;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PartyRelay> m_relay;

    std::optional<VideoStreamHandle> m_localVideo;
    std::optional<VideoStreamHandle> m_localScreen;
    QHash<UserID, VideoStreamHandle> m_remoteVideos;
    QHash<UserID, VideoStreamHandle> m_remoteScreens;
    struct CameraFlow
    {
        std::uint64_t frames = 0;
        Clock::TimePoint lastAdvance;
    };
    QHash<UserID, CameraFlow> m_remoteCameraFlow;
    QSet<UserID> m_stalledRemoteCameras;
    TransportState m_transportState = TransportState::Idle;
    bool m_isMuted = false;
    bool m_isCameraEnabled = true;
    bool m_isScreenSharing = false;
    bool m_isSelectingScreenShare = false;
    std::optional<QString> m_screenShareError;
    std::optional<ZoomInfo> m_zoom;
    std::optional<ZoomInfo> m_appliedZoom;
    CameraPosition m_cameraPosition = CameraPosition::Front;
    std::optional<CameraPosition> m_appliedCameraPosition;
    std::optional<QString> m_cameraError;
    std::optional<CallFailureReason> m_failureReason;
    int m_retryAttempt = 0;
    QSet<UserID> m_speakingUserIDs;

    std::shared_ptr<CallTransporting> m_transport;
    // The current attempt's watchers: the event task and the 100 ms state tick.
    TaskHandle m_eventTask;
    std::unique_ptr<TimerHandle> m_tick;
    CameraPosition m_confirmedCameraPosition = CameraPosition::Front;
    // Apply tasks: a handle while one runs; the serial tells a finishing task whether the field is still its own.
    std::unique_ptr<TaskHandle> m_muteApplyTask;
    std::shared_ptr<TaskHandle> m_cameraEnabledApplyTask;
    std::shared_ptr<TaskHandle> m_cameraApplyTask;
    std::shared_ptr<TaskHandle> m_screenShareTask;
    std::shared_ptr<TaskHandle> m_zoomApplyTask;
    std::unique_ptr<TaskHandle> m_thermalTask;
    std::uint64_t m_taskSerial = 0;
    std::uint64_t m_muteTaskSerial = 0;
    std::uint64_t m_cameraEnabledTaskSerial = 0;
    std::uint64_t m_cameraTaskSerial = 0;
    std::uint64_t m_zoomTaskSerial = 0;
    std::uint64_t m_screenShareOperationRevision = 0;
    std::optional<ZoomIntent> m_pendingZoomIntent;
    std::uint64_t m_transportGeneration = 0;
    bool m_transportReady = false;
    CallAudioBalance m_audioBalance = CallAudioBalance::Balanced;
    bool m_systemMuteInFlight = false;
    std::uint64_t m_muteMutationGeneration = 0;
    std::shared_ptr<OneShot<void>> m_heldRetry;
    bool m_ran = false;
};

} // namespace hv
