/*
 * Registers and unregisters this installation for push messages. Both requests take their id from
 * pushInstallationID(), and pushInstallationIDStoredIn builds a source for such an id backed by a
 * settings file.
 */
#include "CoreModels/SettingsFormat.h"
#include "CoreModels/Uuid.h"
#include "Networking/Rest/APIClient.h"
#include "Observability/InstallationID.h"

#include <QSettings>

#include <mutex>

namespace hv {

using namespace Qt::StringLiterals;

namespace {
constexpr auto kPushInstallationIDKey = "hovella.push.installation-id";
// The platform string the back end knows this client family by.
constexpr auto kDevicePlatform = "macos";
} // namespace

APIClient::InstallationIDSource APIClient::pushInstallationIDStoredIn(QString defaultsPath)
{
    // Two registrations started together on a first run must not each create an id.
    auto lock = std::make_shared<std::mutex>();
    // The mutex is held by shared_ptr, so copies of the returned function lock the same one. Two
    // separate calls of this factory get two unrelated locks, even for the same path.
    return [lock, defaultsPath = std::move(defaultsPath)] {
        std::lock_guard guard(*lock);
        // Declared after the guard and so destroyed before it: QSettings writes pending changes
        // while the lock is still held.
        QSettings defaults(defaultsPath, SettingsFormat::format());
        return loadOrCreateInstallationID(defaults, QString::fromLatin1(kPushInstallationIDKey), UuidTextCase::Upper);
    };
}

QCoro::Task<void>
APIClient::registerDevice(QString deviceToken, DeviceTokenKind kind, QString bearer, std::stop_token stop) const
{
    RegisterDeviceBody body{std::move(deviceToken), kind, QString::fromLatin1(kDevicePlatform), pushInstallationID()};
    auto call = send<OkDTO>(u"/v1/devices"_s, {}, "POST", std::optional(std::move(body)), bearer, stop);
    co_await std::move(call);
}

QCoro::Task<void> APIClient::unregisterDevice(QString bearer, std::stop_token stop) const
{
    // The installation id alone names the registration to remove, so no device token is needed.
    const QString path = u"/v1/devices/"_s + QString::fromStdString(uuidUpperText(pushInstallationID()));
    auto call = send<OkDTO>(path, {}, "DELETE", std::optional<NoBody>(), bearer, stop);
    co_await std::move(call);
}

} // namespace hv
