/*
 * Stores the preferred camera's ID and picks a camera's index for a position. Reads and writes of
 * the store share one mutex, while `cameraIndex` depends on its arguments alone; `resolveCamera`
 * feeds it the stored ID.
 */
#include "Media/CameraPreferences.h"

namespace hv {

using namespace Qt::StringLiterals;

CameraPreferences::CameraPreferences(UserDefaults defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
{ }

std::optional<QString> CameraPreferences::preferredCameraID() const
{
    std::lock_guard lock(m_mutex);
    const QVariant value = m_defaults.value(QLatin1StringView(kPreferredCameraKey));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

void CameraPreferences::setPreferredCameraID(const std::optional<QString> &id)
{
    {
        std::lock_guard lock(m_mutex);
        if (id && !id->isEmpty()) {
            m_defaults.setValue(QLatin1StringView(kPreferredCameraKey), *id);
        } else {
            m_defaults.remove(QLatin1StringView(kPreferredCameraKey));
        }
        m_defaults.sync();
    }
    // Emitted after the lock is released: a directly connected slot that reads the preference
    // would otherwise block on the mutex this thread holds.
    Q_EMIT didChange();
}

bool CameraPreferences::prefersSyntheticCamera() const
{
    return preferredCameraID() == QLatin1StringView(kSyntheticCameraID);
}

std::optional<std::size_t> CameraPreferences::cameraIndex(const std::vector<QString> &ids,
                                                          const std::optional<QString> &preferredID,
                                                          CameraPosition position)
{
    if (ids.empty()) {
        return std::nullopt;
    }
    // Stays 0 when the preferred ID is not in the list, so an unplugged favourite falls back to
    // the first camera.
    std::size_t base = 0;
    if (preferredID) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == *preferredID) {
                base = i;
                break;
            }
        }
    }
    if (position == CameraPosition::Front) {
        return base;
    }
    // With three cameras, base 0 gives 1 for back, and base 2 gives 0.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != base) {
            return i;
        }
    }
    return base;
}

} // namespace hv

#include "moc_CameraPreferences.cpp"
