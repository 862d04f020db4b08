#pragma once

#include <QString>
#include <QUuid>

#include <optional>

class QSettings;

namespace hv {

//! Defaults key of the installation id sent in request headers and span metadata.
inline constexpr auto kObservabilityInstallationIDKey = "hovella.observability.installation-id";

enum class UuidTextCase { Lower, Upper };

//! Reads the UUID stored under `key`; a stored id in either letter case is kept as written. When the key
//! holds nothing or text that is not a canonical UUID, a new random id is stored in `storeCase` and returned.
QUuid loadOrCreateInstallationID(QSettings &defaults, const QString &key, UuidTextCase storeCase);
//! The canonical UUID stored under `key`, in either letter case; none when the key holds nothing else.
std::optional<QUuid> readInstallationID(const QSettings &defaults, const QString &key);
//! Stores `id` under `key` in `storeCase` and writes the file.
void storeInstallationID(QSettings &defaults, const QString &key, const QUuid &id, UuidTextCase storeCase);

//! The application's standard user defaults file (the same file every component of the app shares).
QString standardDefaultsPath();

} // namespace hv
