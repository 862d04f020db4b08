#pragma once

#include "Media/CameraPreferences.h"
#include "Media/PixelBuffer.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace hv {

//! A camera the system reports.
struct CameraDescriptor
{
    QString id; //!< stable unique ID
    QString name; //!< card name
    QString devicePath; //!< the node to open (/dev/videoN)

    bool operator==(const CameraDescriptor &) const = default;
};

//! The platform's failure to open a camera for capture, with its own text (errno's, or the driver's).
class CameraOpenError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

//! One opened camera: its identity and the point-of-interest controls it offers.
class CameraDeviceHandle
{
public:
    virtual ~CameraDeviceHandle() = default;
    virtual const CameraDescriptor &descriptor() const = 0;
    //! Whether the device can focus on a region of interest.
    virtual bool supportsFocusPoint() const = 0;
    //! Whether the device can meter exposure on a region of interest.
    virtual bool supportsExposurePoint() const = 0;
    //! Points focus and/or exposure at `point` (both coordinates in [0, 1] of the picture) for one pass each.
    //! False when the device refused the change (busy, or the controls vanished).
    virtual bool applyPointOfInterest(QPointF point, bool focus, bool exposure) = 0;
};

//! The capture session: at most one camera input delivering 1280 × 720 NV12 pictures while it runs.
class CameraSession
{
public:
    //! Called for every picture, on a thread of the session's (never with a session lock held).
    using FrameHandler = std::function<void(PixelBuffer buffer, std::int64_t timestampNs)>;

    virtual ~CameraSession() = default;
    virtual CameraDeviceHandle *input() const = 0;
    //! Makes `device` the input, replacing the one there; false when the session cannot take it, and then the
    //! session is left without an input. A running session keeps running with the new input.
    virtual bool setInput(std::shared_ptr<CameraDeviceHandle> device) = 0;
    //! Takes the input out.
    virtual void clearInput() = 0;
    virtual bool isRunning() const = 0;
    //! Starts delivering; false when the input could not start.
    virtual bool startRunning() = 0;
    virtual void stopRunning() = 0;
};

//! The machine's cameras (V4L2 through GStreamer in the application; a fake in tests).
class CameraBackend
{
public:
    virtual ~CameraBackend() = default;
    //! The connected cameras in the order the system reports them.
    virtual std::vector<CameraDescriptor> devices() = 0;
    //! The system's default camera, when it names one.
    virtual std::optional<QString> defaultDeviceID() = 0;
    //! Opens a camera. Throws `CaptureError::permissionDenied` when the user may not open it (EACCES, EPERM), and
    //! `CameraOpenError` for any other failure.
    virtual std::shared_ptr<CameraDeviceHandle> open(const CameraDescriptor &device) = 0;
    //! A new session delivering to `onFrame`; `onLost` runs (on any thread) when the running input fails.
    virtual std::unique_ptr<CameraSession> makeSession(CameraSession::FrameHandler onFrame,
                                                       std::function<void()> onLost) = 0;
    //! Registers `handler` for cameras being connected or disconnected (called on any thread). Returns an id for
    //! `removeObserver`.
    virtual int addObserver(std::function<void()> handler) = 0;
    virtual void removeObserver(int id) = 0;
};

//! The cameras in choice order: the system's default first when it is listed, otherwise as reported.
std::vector<CameraDescriptor> discoverCameras(CameraBackend &backend);

//! The settings list: every discovered camera, then the synthetic camera.
std::vector<CameraDevice> availableCameras(CameraBackend &backend);

} // namespace hv
