#pragma once

#include "Media/CaptureRecords.h"
#include "Platform/UserDefaults.h"

#include <QObject>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace hv {

//! A camera as the settings list shows it.
struct CameraDevice
{
    QString id; //!< stable across plugging and reboots (the /dev/v4l/by-id name where there is one)
    QString name; //!< the card name the driver reports

    bool operator==(const CameraDevice &) const = default;
};

//! The user's preferred camera, kept across launches under "hovella.call.camera.uniqueID", and the rule that
//! turns a position into a camera: front is the preferred camera (or the system's first), back the first other.
//! One per application; safe from any thread. `didChange` is emitted on the thread that set the preference,
//! before `setPreferredCameraID` returns, every time it is called.
class CameraPreferences : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kPreferredCameraKey = "hovella.call.camera.uniqueID";
    //! The name under which a preference change is announced (the `didChange` signal carries it in-process).
    static constexpr const char *kDidChangeNotification = "dev.hovella.camera-preference-changed";
    //! The settings list's entry for the synthetic camera, offered so that a machine without a camera can still
    //! show video in a call; choosing it makes the call use the synthetic camera.
    static constexpr const char *kSyntheticCameraID = "hovella.synthetic-camera";

    explicit CameraPreferences(UserDefaults defaults, QObject *parent = nullptr);

    //! The stored ID; none when no camera was chosen (the system's default then).
    std::optional<QString> preferredCameraID() const;
    //! Stores a non-empty ID, or removes the key for none or an empty string; then emits `didChange`.
    void setPreferredCameraID(const std::optional<QString> &id);

    //! Whether the user chose the synthetic camera.
    bool prefersSyntheticCamera() const;

    //! The index of the camera for `position` among `ids`: front is the preferred ID's index (or 0 when it is none
    //! or not connected), back the first other index (the same one when there is only one). None for no cameras.
    static std::optional<std::size_t>
    cameraIndex(const std::vector<QString> &ids, const std::optional<QString> &preferredID, CameraPosition position);
    //! Discovery order: the system's default camera moved to the front when it is listed; otherwise unchanged.
    template <typename Device>
    static std::vector<Device> defaultFirst(std::vector<Device> devices, const std::optional<QString> &defaultID)
    {
        if (defaultID) {
            for (std::size_t i = 0; i < devices.size(); ++i) {
                if (devices[i].id == *defaultID) {
                    Device device = std::move(devices[i]);
                    devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
                    devices.insert(devices.begin(), std::move(device));
                    break;
                }
            }
        }
        return devices;
    }
    //! The device for `position` among `devices` with the stored preference; none for no cameras.
    template <typename Device>
    std::optional<Device> resolveCamera(CameraPosition position, const std::vector<Device> &devices) const
    {
        std::vector<QString> ids;
        for (const auto &device : devices) {
            ids.push_back(device.id);
        }
        const auto index = cameraIndex(ids, preferredCameraID(), position);
        return index ? std::optional<Device>(devices[*index]) : std::nullopt;
    }

Q_SIGNALS:
    void didChange();

private:
    mutable std::mutex m_mutex; // QSettings is not safe to share between threads
    UserDefaults m_defaults;
};

} // namespace hv
