/*
 * Picks the camera source for a call: a synthetic one when the environment variable or the user's
 * preference asks for it, or when no camera is found, otherwise a real one. The checks run in that
 * order, so the backend is built only after both synthetic choices are ruled out. makeCamera() is
 * const yet may fill the cached backend, hence the mutable members and their lock.
 */
#include "Media/CaptureSourceFactory.h"

#include "Media/CameraCaptureSource.h"
#include "Media/CameraPreferences.h"
#include "Media/Logging.h"
#include "Media/SyntheticCaptureSource.h"

namespace hv {

using namespace Qt::StringLiterals;

CaptureSourceFactory::CaptureSourceFactory(std::shared_ptr<CameraBackend> backend,
                                           std::shared_ptr<CameraPreferences> preferences)
    : m_backend(std::move(backend))
    , m_preferences(std::move(preferences))
{ }

CaptureSourceFactory::CaptureSourceFactory(BackendMaker makeBackend, std::shared_ptr<CameraPreferences> preferences)
    : m_makeBackend(std::move(makeBackend))
    , m_preferences(std::move(preferences))
{ }

std::shared_ptr<CameraBackend> CaptureSourceFactory::backend() const
{
    std::lock_guard lock(m_backendLock);
    if (!m_backend && m_makeBackend) {
        // The maker is emptied before it is called, so it runs at most once, even if it returns
        // null; later calls then return null too.
        m_backend = std::exchange(m_makeBackend, nullptr)();
    }
    return m_backend;
}

std::shared_ptr<CaptureSource> CaptureSourceFactory::makeCamera(const std::optional<QString> &label) const
{
    const QString fromEnvironment = qEnvironmentVariable(kFakeCameraVariable);
    const QString syntheticLabel = !fromEnvironment.isEmpty() ? fromEnvironment : label.value_or(u"Hovella"_s);
    if (!fromEnvironment.isEmpty()) {
        return std::make_shared<SyntheticCaptureSource>(syntheticLabel);
    }
    if (m_preferences->prefersSyntheticCamera()) {
        return std::make_shared<SyntheticCaptureSource>(syntheticLabel);
    }
    const std::shared_ptr<CameraBackend> cameras = backend();
    if (!cameras || discoverCameras(*cameras).empty()) {
        qCInfo(lcCamera, "no camera found; the call shows the test picture");
        return std::make_shared<SyntheticCaptureSource>(syntheticLabel);
    }
    return CameraCaptureSource::create(cameras, m_preferences);
}

} // namespace hv
