#pragma once

#include "Media/CameraBackend.h"

#include <map>
#include <mutex>

typedef struct _GstDeviceMonitor GstDeviceMonitor;

namespace hv {

//! The machine's V4L2 cameras through GStreamer: a device monitor for discovery and plugging, the device node for
//! permission and region-of-interest controls, and a v4l2src pipeline per session that delivers 1280 × 720 NV12
//! pictures (from MJPEG or raw, whichever the camera offers) to an appsink that keeps only the newest.
class GstCameraBackend final : public CameraBackend
{
public:
    GstCameraBackend();
    ~GstCameraBackend() override;

    std::vector<CameraDescriptor> devices() override;
    //! Linux names no default camera: none, so the first listed camera is the front one.
    std::optional<QString> defaultDeviceID() override;
    std::shared_ptr<CameraDeviceHandle> open(const CameraDescriptor &device) override;
    std::unique_ptr<CameraSession> makeSession(CameraSession::FrameHandler onFrame,
                                               std::function<void()> onLost) override;
    int addObserver(std::function<void()> handler) override;
    void removeObserver(int id) override;

    //! Opens a device node as a camera (exposed for tests of the error mapping).
    static std::shared_ptr<CameraDeviceHandle> openNode(const CameraDescriptor &device);

private:
    void notifyObservers();

    GstDeviceMonitor *m_monitor = nullptr;
    std::mutex m_mutex;
    std::map<int, std::function<void()>> m_observers;
    int m_nextObserver = 0;
};

} // namespace hv
