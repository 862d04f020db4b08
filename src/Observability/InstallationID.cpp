/*
 * Keeps a UUID as text in a QSettings store. Loading tries a read first and, when that gives no
 * id, creates a random one, stores it and returns it, so a later load finds the same id.
 */
#include "Observability/InstallationID.h"

#include "CoreModels/SettingsFormat.h"
#include "CoreModels/Uuid.h"

#include <QSettings>

namespace hv {

using namespace Qt::StringLiterals;

QUuid loadOrCreateInstallationID(QSettings &defaults, const QString &key, UuidTextCase storeCase)
{
    if (const auto stored = readInstallationID(defaults, key)) {
        return *stored;
    }
    const QUuid created = QUuid::createUuid();
    storeInstallationID(defaults, key, created, storeCase);
    return created;
}

std::optional<QUuid> readInstallationID(const QSettings &defaults, const QString &key)
{
    const QVariant stored = defaults.value(key);
    // An absent key gives an invalid variant, which ends up as no id, just like a stored number or
    // list.
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray) {
        return parseUuid(QStringView(stored.toString()));
    }
    return std::nullopt;
}

void storeInstallationID(QSettings &defaults, const QString &key, const QUuid &id, UuidTextCase storeCase)
{
    const QString text =
        storeCase == UuidTextCase::Lower ? uuidLowerText(id) : QString::fromStdString(uuidUpperText(id));
    defaults.setValue(key, text);
    // setValue() alone leaves the change in memory until QSettings syncs by itself; this writes it
    // out now.
    defaults.sync();
}

QString standardDefaultsPath()
{
    // Same location as the platform's user defaults: <config dir>/hovella/hovella.conf.
    return QSettings(SettingsFormat::format(), QSettings::UserScope, u"hovella"_s, u"hovella"_s).fileName();
}

} // namespace hv
