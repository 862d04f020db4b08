#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "Features/Call/ApplyLoop.h"
#include "Media/CaptureRecords.h"
#include "Transport/CallTransporting.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class CallControlIntent;
class CallMediaState;

//! The transport of a call engine's current attempt, as its controls see it. The engine owns and writes it.
struct CurrentTransport
{
    std::shared_ptr<CallTransporting> transport;
    //! Raised for every attempt: a loop begun on an earlier one stops.
    std::uint64_t generation = 0;
    //! Whether controls may reach the transport now (it has started and is not being torn down).
    bool ready = false;
};

//! Applies the party's control intent to the current transport, one apply loop per control: the mute (also the
//! desktop's), the camera on or off, which camera, the zoom and the screen share. Each control writes the intent
//! and shows its effect in the published state at once; its loop applies the newest revision and publishes what
//! the transport confirmed, dropping answers of an overtaken revision or of an earlier attempt. Before an
//! attempt starts its transport the intent is applied to it directly. Main thread only; part of a call engine.
class CallControlApplier : public QObject
{
    Q_OBJECT

public:
    //! The revisions the transport had before it started; controls that moved since are applied once it runs.
    struct StartRevisions
    {
        std::uint64_t cameraEnabled = 0;
        std::uint64_t camera = 0;
    };

    //! `intent`, `state` and `current` outlive the applier.
    CallControlApplier(std::shared_ptr<CallControlIntent> intent,
                       CallMediaState &state,
                       const CurrentTransport &current,
                       std::shared_ptr<Clock> clock,
                       QObject *parent = nullptr);
    ~CallControlApplier() override;

    void setMuted(bool muted);
    QCoro::Task<bool> applySystemMute(bool muted, std::stop_token token);
    void setCameraEnabled(bool enabled);
    void flipCamera();
    void resetCameraPosition();
    void setZoom(double factor);
    void toggleScreenShare();

    //! Applies the intent to a transport that has not started; throws `CancelledError` once `token` stops.
    QCoro::Task<StartRevisions> applyBeforeStart(std::shared_ptr<CallTransporting> transport, std::stop_token token);
    //! The transport runs: controls that moved while it started are applied now.
    void transportStarted(StartRevisions revisions);
    //! Stops every loop but the screen share's and completes once they have ended.
    QCoro::Task<void> stop();
    //! Stops the screen share being picked; answers its run, which ends with the transport.
    std::shared_ptr<TaskHandle> cancelScreenShare();

private:
    friend class CallEngineTestPeer;

    struct ZoomIntent
    {
        double factor = 1.0;
        std::uint64_t revision = 0;
        CameraPosition position = CameraPosition::Front;
    };

    //! Whether a loop begun on transport `generation` may still apply: not stopped, and the transport is ready
    //! and still that one.
    bool isCurrent(const std::stop_token &token, std::uint64_t generation) const;
    //! Starts `loop` with `body` when a transport is ready and the loop is idle.
    void startLoop(ApplyLoop &loop,
                   std::function<QCoro::Task<void>(QPointer<CallControlApplier>,
                                                   std::shared_ptr<CallTransporting>,
                                                   std::uint64_t,
                                                   std::stop_token)> body);

    // mute
    void scheduleMuteApply();
    static QCoro::Task<void> drainMute(QPointer<CallControlApplier> self,
                                       std::shared_ptr<CallTransporting> transport,
                                       std::uint64_t generation,
                                       std::stop_token token);
    QCoro::Task<void> preStartApplyMute(std::shared_ptr<CallTransporting> transport, std::stop_token token);
    void finishSystemMute(std::uint64_t mutation);

    // camera and zoom
    void scheduleCameraEnabledApply();
    void scheduleCameraApply(std::shared_ptr<TaskHandle> earlier);
    static QCoro::Task<void> applyCameraEnabled(QPointer<CallControlApplier> self,
                                                std::shared_ptr<CallTransporting> transport,
                                                std::uint64_t generation,
                                                std::stop_token token);
    static QCoro::Task<void> applyCameraPosition(QPointer<CallControlApplier> self,
                                                 std::shared_ptr<TaskHandle> earlier,
                                                 std::shared_ptr<CallTransporting> transport,
                                                 std::uint64_t generation,
                                                 std::stop_token token);
    //! After a switch to `position`: reads the camera's zoom, restores the zoom asked for there, and publishes it
    //! while the camera request of `revision` is the newest. Answers whether it was; none when the run is over.
    static QCoro::Task<std::optional<bool>> settleZoomAfterSwitch(QPointer<CallControlApplier> self,
                                                                  std::shared_ptr<CallTransporting> transport,
                                                                  std::uint64_t generation,
                                                                  std::stop_token token,
                                                                  CameraPosition position,
                                                                  std::uint64_t revision);
    QCoro::Task<std::optional<ZoomInfo>>
    restoreZoom(std::shared_ptr<CallTransporting> transport, CameraPosition position, std::optional<ZoomInfo> info);
    QCoro::Task<std::uint64_t> preStartApplyCameraEnabled(std::shared_ptr<CallTransporting> transport,
                                                          std::stop_token token);
    QCoro::Task<std::uint64_t> preStartApplyCameraPosition(std::shared_ptr<CallTransporting> transport,
                                                           std::stop_token token);
    std::shared_ptr<TaskHandle> dropZoomRequests();
    void clearCameraOutputs();
    static QCoro::Task<void> applyZooms(QPointer<CallControlApplier> self, std::stop_token token);
    QCoro::Task<void> applyZoom(ZoomIntent intent, std::stop_token token);
    void showZoom(double factor);

    // screen share
    static QCoro::Task<void> startScreenShare(QPointer<CallControlApplier> self, std::stop_token token);
    static QCoro::Task<void> stopScreenShare(QPointer<CallControlApplier> self);

    const std::shared_ptr<CallControlIntent> m_intent;
    CallMediaState &m_state;
    const CurrentTransport &m_current;
    std::shared_ptr<Clock> m_clock;

    ApplyLoop m_muteLoop;
    ApplyLoop m_cameraEnabledLoop;
    ApplyLoop m_cameraLoop;
    ApplyLoop m_zoomLoop;
    ApplyLoop m_screenShareLoop;
    CameraPosition m_confirmedCameraPosition = CameraPosition::Front;
    std::optional<ZoomIntent> m_pendingZoomIntent;
    std::uint64_t m_screenShareOperation = 0;
    bool m_systemMuteInFlight = false;
    std::uint64_t m_muteMutation = 0;
};

} // namespace hv
