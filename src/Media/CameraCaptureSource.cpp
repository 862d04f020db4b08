/*
 * Runs one camera session and passes its pictures to the subscribers. The public coroutines hand
 * their work to the capture queue and await it, and device, preference and failure callbacks post
 * to the same queue, so changes to the running session happen one after another. Both routes meet
 * in `configure`, which turns a position into a camera and attaches it. Pictures skip the queue:
 * the session's handler delivers them straight to the subscription table. The position is also
 * read from callers' threads, so it has a mutex of its own.
 */
#include "Media/CameraCaptureSource.h"

#include "Media/CameraMapping.h"
#include "Media/CaptureError.h"
#include "Media/Logging.h"

namespace hv {

using namespace Qt::StringLiterals;

std::vector<CameraDescriptor> discoverCameras(CameraBackend &backend)
{
    return CameraPreferences::defaultFirst(backend.devices(), backend.defaultDeviceID());
}

std::vector<CameraDevice> availableCameras(CameraBackend &backend)
{
    std::vector<CameraDevice> list;
    for (const auto &camera : discoverCameras(backend)) {
        list.push_back({camera.id, camera.name});
    }
    // Appended after discovery, so the list has an entry even when no camera is connected.
    list.push_back({QString::fromLatin1(CameraPreferences::kSyntheticCameraID), QObject::tr("Test Camera")});
    return list;
}

std::shared_ptr<CameraCaptureSource> CameraCaptureSource::create(std::shared_ptr<CameraBackend> backend,
                                                                 std::shared_ptr<CameraPreferences> preferences)
{
    std::shared_ptr<CameraCaptureSource> source(new CameraCaptureSource(std::move(backend), std::move(preferences)));
    // A separate step because `weak_from_this` yields an empty pointer inside the constructor:
    // observers registered there could never reach the source.
    source->observeDevices();
    return source;
}

CameraCaptureSource::CameraCaptureSource(std::shared_ptr<CameraBackend> backend,
                                         std::shared_ptr<CameraPreferences> preferences)
    : m_backend(std::move(backend))
    , m_preferences(std::move(preferences))
    , m_queue(std::make_unique<CaptureQueue>("hovella.camera"))
{ }

void CameraCaptureSource::observeDevices()
{
    std::weak_ptr<CameraCaptureSource> weak = weak_from_this();
    auto onChange = [weak](bool preferenceChanged) {
        if (auto self = weak.lock()) {
            // The callback may arrive on any thread, so it only posts. The posted job takes the
            // weak pointer again, so a job waiting in the queue does not keep the source alive.
            self->m_queue->post([weak, preferenceChanged] {
                if (auto source = weak.lock()) {
                    source->handleDeviceChange(preferenceChanged);
                }
            });
        }
    };
    m_backendObserver = m_backend->addObserver([onChange] {
        onChange(false);
    });
    // The direct connection runs the lambda on the thread that set the preference, without needing
    // an event loop there; the lambda itself only posts.
    m_preferenceObserver = QObject::connect(
        m_preferences.get(),
        &CameraPreferences::didChange,
        m_preferences.get(),
        [onChange] {
            onChange(true);
        },
        Qt::DirectConnection);
    // The session exists from the start and keeps its input across stops; a later start reuses it.
    // A running input that fails (the camera was pulled out before the monitor said so) is dropped and the
    // choice made again, as for any device change.
    std::weak_ptr<FrameSubscriptions> subscriptions = m_subscriptions;
    m_session = m_backend->makeSession(
        [subscriptions](PixelBuffer buffer, std::int64_t timestampNs) {
            // The handler holds the table weakly and the source not at all, so a picture arriving
            // after the source is gone is dropped.
            if (auto table = subscriptions.lock()) {
                table->deliver(CapturedFrame{std::move(buffer), timestampNs, CaptureOrientation::LandscapeLeft},
                               FrameSubscriptions::OnTerminatedYield::Remove);
            }
        },
        [weak] {
            if (auto self = weak.lock()) {
                self->m_queue->post([weak] {
                    if (auto source = weak.lock()) {
                        qCInfo(lcCamera, "camera input failed; choosing again");
                        // Both must be cleared before choosing again. If the failed camera is
                        // still listed, `configure` would otherwise find its ID attached and
                        // return early, keeping the dead input.
                        source->m_session->clearInput();
                        source->m_device.reset();
                        source->handleDeviceChange(false);
                    }
                });
            }
        });
}

CameraCaptureSource::~CameraCaptureSource()
{
    // The observers go first so that they stop calling in. Once the queue has joined, this thread
    // is the only one left working on the session and may stop it directly. The streams finish
    // last.
    QObject::disconnect(m_preferenceObserver);
    if (m_backendObserver >= 0) {
        m_backend->removeObserver(m_backendObserver);
    }
    m_queue.reset(); // joins: no session work runs past this point
    if (m_session && m_session->isRunning()) {
        m_session->stopRunning();
    }
    m_subscriptions->finishAll();
}

CaptureCapabilities CameraCaptureSource::capabilities() const
{
    const auto devices = discoverCameras(*m_backend);
    CaptureCapabilities capabilities;
    capabilities.canSwitchCamera = devices.size() > 1;
    if (const auto front = m_preferences->resolveCamera(CameraPosition::Front, devices)) {
        try {
            // Opened only to ask what it supports; the handle is let go at the end of the block.
            // This runs on the caller's thread and describes the front camera, whatever the
            // current position is.
            const auto handle = m_backend->open(*front);
            capabilities.supportsTapToFocus = handle->supportsFocusPoint() || handle->supportsExposurePoint();
        } catch (const std::exception &) {
            capabilities.supportsTapToFocus = false; // a camera we may not open offers nothing
        }
    }
    return capabilities;
}

CameraPosition CameraCaptureSource::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}

FrameStream CameraCaptureSource::frames()
{
    return m_subscriptions->open();
}

QCoro::Task<void> CameraCaptureSource::start()
{
    auto work = m_queue->run([this] {
        startOnQueue();
    });
    co_await work;
}

void CameraCaptureSource::startOnQueue()
{
    // On a running session this only checks the choice again: an unchanged camera makes
    // `configure` return early, and `startRunning` is not called a second time.
    configure(position());
    if (!m_session->isRunning() && !m_session->startRunning()) {
        throw CaptureError::noCamera();
    }
}

QCoro::Task<void> CameraCaptureSource::stop()
{
    try {
        auto work = m_queue->run([this] {
            stopOnQueue();
        });
        co_await work;
    } catch (const CancelledError &) {
        // The queue is going away with the source; nothing is left to stop.
    }
    // Reached after a cancellation too, so the subscribers' streams end either way.
    m_subscriptions->finishAll();
}

void CameraCaptureSource::stopOnQueue()
{
    if (m_session->isRunning()) {
        m_session->stopRunning();
    }
}

QCoro::Task<void> CameraCaptureSource::setPosition(CameraPosition position)
{
    if (this->position() == position) {
        co_return;
    }
    auto work = m_queue->run([this, position] {
        // The position is stored only once `configure` has returned, so a failed switch keeps the
        // old one. The lock is taken afterwards, so `position()` does not wait while a camera
        // opens. With a single camera, back resolves to the same device: nothing is reopened, but
        // the position still changes.
        configure(position);
        std::lock_guard lock(m_mutex);
        m_position = position;
    });
    co_await work;
}

QCoro::Task<std::optional<ZoomInfo>> CameraCaptureSource::zoomInfo()
{
    auto work = m_queue->run([] {
        return std::optional<ZoomInfo>(ZoomInfo::none());
    });
    co_return co_await work;
}

QCoro::Task<std::optional<ZoomInfo>> CameraCaptureSource::setZoom(double)
{
    auto work = m_queue->run([] {
        return std::optional<ZoomInfo>(ZoomInfo::none());
    });
    co_return co_await work;
}

QCoro::Task<std::optional<FocusOutcome>> CameraCaptureSource::focus(FocusRequest request)
{
    auto work = m_queue->run([this, request] {
        return focusExpose(request);
    });
    co_return co_await work;
}

QCoro::Task<std::optional<QString>> CameraCaptureSource::attachedCameraID()
{
    auto work = m_queue->run([this] {
        return m_device ? std::optional<QString>(m_device->descriptor().id) : std::nullopt;
    });
    co_return co_await work;
}

void CameraCaptureSource::configure(CameraPosition position)
{
    const auto devices = discoverCameras(*m_backend);
    const auto chosen = m_preferences->resolveCamera(position, devices);
    if (!chosen) {
        throw CaptureError::noCamera();
    }
    // Leaves the picture undisturbed when an unrelated camera is plugged in. The `input()` check
    // matters after a switch whose restore also failed: `m_device` still names the old camera
    // while the session has none, so it must be opened again.
    if (m_device && m_device->descriptor().id == chosen->id && m_session->input()) {
        return;
    }
    // Opening comes first: a camera the user may not open (or that fails to open) changes nothing.
    std::shared_ptr<CameraDeviceHandle> input = m_backend->open(*chosen);
    std::shared_ptr<CameraDeviceHandle> oldDevice = m_device;
    if (!m_session->setInput(input)) {
        // Back to the camera we had, so a failed switch leaves the picture as it was.
        m_session->clearInput();
        if (oldDevice && !m_session->setInput(oldDevice)) {
            qCWarning(lcCamera, "camera %s could not be restored", qPrintable(oldDevice->descriptor().id));
        }
        throw CaptureError::noCamera();
    }
    qCInfo(lcCamera, "camera attached: %s", qPrintable(chosen->id));
    m_device = std::move(input);
}

void CameraCaptureSource::handleDeviceChange(bool preferenceChanged)
{
    if (!m_session->isRunning()) {
        return; // a stopped source chooses again at its next start
    }
    CameraPosition position;
    {
        std::lock_guard lock(m_mutex);
        // A newly preferred camera is by definition the front one. Someone on the back camera who
        // picks another in the settings would otherwise stay on a back camera and not see the
        // choice take effect.
        if (preferenceChanged) {
            m_position = CameraPosition::Front;
        }
        position = m_position;
    }
    try {
        configure(position);
    } catch (const std::exception &error) {
        qCInfo(lcCamera, "no camera after a device change (%s); capture ends", error.what());
        // Ending the streams tells subscribers that capture is over instead of leaving them
        // waiting for pictures. A later start makes the choice afresh.
        m_session->stopRunning();
        m_subscriptions->finishAll();
    }
}

std::optional<FocusOutcome> CameraCaptureSource::focusExpose(FocusRequest request)
{
    if (!m_device) {
        return std::nullopt;
    }
    // The session delivers pictures unrotated.
    const auto point = CameraFocusMapping::devicePoint(request.location, request.viewportSize, {1280, 720}, 0, false);
    if (!point) {
        return std::nullopt;
    }
    const bool canFocus = m_device->supportsFocusPoint();
    const bool canExpose = m_device->supportsExposurePoint();
    if (!canFocus && !canExpose) {
        return std::nullopt;
    }
    if (!m_device->applyPointOfInterest(*point, canFocus, canExpose)) {
        return std::nullopt;
    }
    return canFocus ? FocusOutcome::FocusAndExposure : FocusOutcome::ExposureOnly;
}

} // namespace hv
