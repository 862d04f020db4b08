/*
 * Stands in for the camera backend with one that tests script and inspect. Tests set the device
 * list, open results and controls by camera ID; open() and makeSession() then hand out handles and
 * sessions that report back into the backend's public records. Handles and sessions keep a plain
 * pointer to the backend, so it must outlive them. One mutex guards the scripted maps, the device
 * list and the observers, and observers are called with it released.
 */
#pragma once

#include "Media/CameraBackend.h"
#include "Media/CaptureError.h"

#include <QSet>

#include <map>
#include <mutex>

namespace hv::test {

//! Cameras for tests: a scripted device list, per-camera open results and controls, and a session that records
//! what it was told and refuses the inputs it is scripted to refuse.
class FakeCameraBackend final : public CameraBackend
{
public:
    enum class OpenResult { Ok, PermissionDenied, Fails };
    struct Controls
    {
        bool focusPoint = false;
        bool exposurePoint = false;
        bool lockFails = false;
    };

    class Handle final : public CameraDeviceHandle
    {
    public:
        Handle(CameraDescriptor descriptor, Controls controls, FakeCameraBackend *backend)
            : m_descriptor(std::move(descriptor))
            , m_controls(controls)
            , m_backend(backend)
        { }
        const CameraDescriptor &descriptor() const override { return m_descriptor; }
        bool supportsFocusPoint() const override { return m_controls.focusPoint; }
        bool supportsExposurePoint() const override { return m_controls.exposurePoint; }
        // Records the request before reporting the result, so a test can see the point that was
        // tried even when lockFails makes the call return false.
        bool applyPointOfInterest(QPointF point, bool focus, bool exposure) override
        {
            std::lock_guard lock(m_backend->m_mutex);
            m_backend->appliedPoints.push_back({point, focus, exposure});
            return !m_controls.lockFails;
        }

    private:
        CameraDescriptor m_descriptor;
        Controls m_controls;
        FakeCameraBackend *m_backend;
    };

    class Session final : public CameraSession
    {
    public:
        Session(FakeCameraBackend *backend, FrameHandler onFrame, std::function<void()> onLost)
            : m_backend(backend)
            , onFrame(std::move(onFrame))
            , onLost(std::move(onLost))
        { }
        CameraDeviceHandle *input() const override { return m_input.get(); }
        // The old input goes first, so a refused device leaves the session with no input rather
        // than with the previous one. Refusal goes by camera ID, as listed in refusedInputs.
        bool setInput(std::shared_ptr<CameraDeviceHandle> device) override
        {
            m_input.reset();
            if (m_backend->refusedInputs.contains(device->descriptor().id)) {
                return false;
            }
            m_input = std::move(device);
            return true;
        }
        void clearInput() override { m_input.reset(); }
        bool isRunning() const override { return m_running; }
        bool startRunning() override
        {
            // Counts attempts, not successes: a start without an input is counted too and returns
            // false.
            ++m_backend->startCount;
            m_running = m_input != nullptr;
            return m_running;
        }
        void stopRunning() override { m_running = false; }

        FakeCameraBackend *m_backend;
        // Public so that a test can play the camera's part through lastSession, by calling onFrame
        // to send a picture or onLost to report the device gone.
        FrameHandler onFrame;
        std::function<void()> onLost;
        std::shared_ptr<CameraDeviceHandle> m_input;
        bool m_running = false;
    };

    std::vector<CameraDescriptor> devices() override
    {
        std::lock_guard lock(m_mutex);
        return m_devices;
    }
    std::optional<QString> defaultDeviceID() override
    {
        std::lock_guard lock(m_mutex);
        return m_defaultID;
    }
    std::shared_ptr<CameraDeviceHandle> open(const CameraDescriptor &device) override
    {
        std::lock_guard lock(m_mutex);
        // A camera with no scripted result opens normally; looking it up with contains() first
        // avoids adding an entry for it.
        switch (m_openResults.contains(device.id) ? m_openResults[device.id] : OpenResult::Ok) {
        case OpenResult::PermissionDenied:
            throw CaptureError::permissionDenied();
        case OpenResult::Fails:
            throw CameraOpenError("device busy");
        case OpenResult::Ok:
            break;
        }
        // The handle takes a copy of the controls as they are now, so a later setControls()
        // affects the next open() and not handles already given out. A camera without scripted
        // controls gets the defaults, all false.
        return std::make_shared<Handle>(device, m_controls[device.id], this);
    }
    std::unique_ptr<CameraSession> makeSession(CameraSession::FrameHandler onFrame,
                                               std::function<void()> onLost) override
    {
        auto session = std::make_unique<Session>(this, std::move(onFrame), std::move(onLost));
        // The caller owns the session; this plain pointer is valid only as long as the caller
        // keeps it, and the next makeSession() replaces it.
        lastSession = session.get();
        return session;
    }
    int addObserver(std::function<void()> handler) override
    {
        std::lock_guard lock(m_mutex);
        // IDs start at 1 and are not reused after a removal, so an old ID cannot remove a newer
        // observer.
        m_observers[++m_nextObserver] = std::move(handler);
        return m_nextObserver;
    }
    void removeObserver(int id) override
    {
        std::lock_guard lock(m_mutex);
        m_observers.erase(id);
    }

    // Test controls.
    static CameraDescriptor camera(const QString &id) { return {id, id + QStringLiteral(" name"), QString()}; }
    void setDevices(std::vector<CameraDescriptor> devices, std::optional<QString> defaultID = std::nullopt)
    {
        {
            std::lock_guard lock(m_mutex);
            m_devices = std::move(devices);
            m_defaultID = std::move(defaultID);
        }
        notify();
    }
    void setOpenResult(const QString &id, OpenResult result)
    {
        std::lock_guard lock(m_mutex);
        m_openResults[id] = result;
    }
    void setControls(const QString &id, Controls controls)
    {
        std::lock_guard lock(m_mutex);
        m_controls[id] = controls;
    }
    // Calls a copy of the observers with the mutex released, so a handler may call devices() or
    // add and remove observers without deadlocking. An observer removed by another handler during
    // the round is still called once from the copy.
    void notify()
    {
        std::map<int, std::function<void()>> observers;
        {
            std::lock_guard lock(m_mutex);
            observers = m_observers;
        }
        for (auto &[id, handler] : observers) {
            handler();
        }
    }
    std::size_t observerCount()
    {
        std::lock_guard lock(m_mutex);
        return m_observers.size();
    }

    struct Applied
    {
        QPointF point;
        bool focus;
        bool exposure;
    };
    // Successful and failed requests from all handles of this backend, in the order they were
    // made.
    std::vector<Applied> appliedPoints;
    QSet<QString> refusedInputs;
    // Shared by all sessions of this backend, so it keeps counting when a session is replaced.
    int startCount = 0;
    Session *lastSession = nullptr;

private:
    std::mutex m_mutex;
    std::vector<CameraDescriptor> m_devices;
    std::optional<QString> m_defaultID;
    std::map<QString, OpenResult> m_openResults;
    std::map<QString, Controls> m_controls;
    std::map<int, std::function<void()>> m_observers;
    int m_nextObserver = 0;
};

} // namespace hv::test
