#pragma once

#include "Media/CameraBackend.h"
#include "Media/CaptureSource.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace hv {

class CameraPreferences;

//! Where a call gets its camera. The synthetic camera stands in when the environment asks for it
//! ("HOVELLA_FAKE_CAMERA" set to a label: tests and two-instance demos on one machine), when the user chose it,
//! and when the machine has no camera, so that a call still shows video.
class CaptureSourceFactory
{
public:
    static constexpr const char *kFakeCameraVariable = "HOVELLA_FAKE_CAMERA";

    using BackendMaker = std::function<std::shared_ptr<CameraBackend>()>;

    CaptureSourceFactory(std::shared_ptr<CameraBackend> backend, std::shared_ptr<CameraPreferences> preferences);
    //! The backend is made on the first call that looks for a real camera: watching the machine's devices costs a
    //! device monitor and its probing, which a call on the synthetic camera never needs.
    CaptureSourceFactory(BackendMaker makeBackend, std::shared_ptr<CameraPreferences> preferences);

    //! A new camera source. `label` names the synthetic camera's picture when that one is chosen (the
    //! environment's label wins); a real camera does not use it.
    std::shared_ptr<CaptureSource> makeCamera(const std::optional<QString> &label = std::nullopt) const;

private:
    std::shared_ptr<CameraBackend> backend() const;

    mutable BackendMaker m_makeBackend;
    mutable std::mutex m_backendLock;
    mutable std::shared_ptr<CameraBackend> m_backend;
    std::shared_ptr<CameraPreferences> m_preferences;
};

} // namespace hv
