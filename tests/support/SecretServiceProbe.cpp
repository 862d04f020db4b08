/*
 * Finds out whether the keyring works by one round trip through SecretServiceCredentialStore:
 * write an item, read it back, remove it. The static result is worked out on the first call and
 * kept for the process.
 */
#include "support/SecretServiceProbe.h"

#include "Platform/SecretServiceCredentialStore.h"

#include <QUuid>

namespace hv::test {

std::optional<QString> secretServiceUnavailableReason()
{
    static const std::optional<QString> reason = []() -> std::optional<QString> {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            return QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set");
        }
        SecretServiceCredentialStore store;
        const QString service = QStringLiteral("dev.hovella.test.probe");
        // A fresh account for each probe, so test executables running side by side do not touch
        // each other's item.
        const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!store.write("probe", service, account, std::nullopt)) {
            return QStringLiteral("writing a probe item failed");
        }
        const bool readBack = store.read(service, account, std::nullopt) == QByteArray("probe");
        store.remove(service, account, std::nullopt);
        if (!readBack) {
            return QStringLiteral("the probe item did not read back");
        }
        return std::nullopt;
    }();
    return reason;
}

} // namespace hv::test
