#include "Observability/InstallationID.h"

#include "CoreModels/Uuid.h"

#include <QSettings>

namespace hv {

using namespace Qt::StringLiterals;

QUuid loadOrCreateInstallationID(QSettings &defaults, const QString &key, UuidTextCase storeCase)
{
    const QVariant stored = defaults.value(key);
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray) {
        if (const auto parsed = parseUuid(QStringView(stored.toString()))) {
            return *parsed;
        }
    }
    const QUuid created = QUuid::createUuid();
    const QString text =
        storeCase == UuidTextCase::Lower ? uuidLowerText(created) : QString::fromStdString(uuidUpperText(created));
    defaults.setValue(key, text);
    defaults.sync();
    return created;
}

QString standardDefaultsPath()
{
    // Same location as the platform's user defaults: <config dir>/hovella/hovella.conf.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, u"hovella"_s, u"hovella"_s).fileName();
}

} // namespace hv
