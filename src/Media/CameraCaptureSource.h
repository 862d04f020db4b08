#pragma once

#include "Media/CameraBackend.h"
#include "Media/CaptureQueue.h"
#include "Media/CaptureSource.h"

#include <QMetaObject>

#include <memory>
#include <mutex>

namespace hv {

class CameraPreferences;

//! The camera as a capture source: one session with one camera input, 1280 × 720 NV12 pictures to any number of
//! subscribers. Front is the preferred camera, back the first other one. Follows cameras being plugged in and
//! out and the preferred camera changing while it captures, and points focus or exposure where the device
//! offers region-of-interest controls. It has no zoom.
//!
//! Session work runs on the source's capture queue; callers suspend while it runs. Create it with
//! `std::make_shared` (device observers hold it weakly).
class CameraCaptureSource final : public CaptureSource, public std::enable_shared_from_this<CameraCaptureSource>
{
public:
    static std::shared_ptr<CameraCaptureSource> create(std::shared_ptr<CameraBackend> backend,
                                                       std::shared_ptr<CameraPreferences> preferences);
    ~CameraCaptureSource() override;

    CaptureCapabilities capabilities() const override;
    CameraPosition position() const override;
    FrameStream frames() override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> setPosition(CameraPosition position) override;
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override;
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) override;
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest request) override;

    //! The ID of the attached camera, if any (read on the capture queue; for tests and diagnostics).
    QCoro::Task<std::optional<QString>> attachedCameraID();

private:
    CameraCaptureSource(std::shared_ptr<CameraBackend> backend, std::shared_ptr<CameraPreferences> preferences);
    void observeDevices();

    // Capture-queue side.
    void configure(CameraPosition position);
    void startOnQueue();
    void stopOnQueue();
    void handleDeviceChange(bool preferenceChanged);
    std::optional<FocusOutcome> focusExpose(FocusRequest request);

    const std::shared_ptr<CameraBackend> m_backend;
    const std::shared_ptr<CameraPreferences> m_preferences;
    const std::shared_ptr<FrameSubscriptions> m_subscriptions = FrameSubscriptions::create();

    mutable std::mutex m_mutex; // guards m_position
    CameraPosition m_position = CameraPosition::Front;

    // Touched only on the capture queue.
    std::unique_ptr<CameraSession> m_session;
    std::shared_ptr<CameraDeviceHandle> m_device;

    int m_backendObserver = -1;
    QMetaObject::Connection m_preferenceObserver;
    // Declared last: destroyed first, so queued work never outlives the members it uses.
    std::unique_ptr<CaptureQueue> m_queue;
};

} // namespace hv
