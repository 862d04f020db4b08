/*
 * Moves a fixed table of values from a legacy settings suite, named in the information dictionary,
 * into the current settings. Each mapping is handled on its own, so a copy that fails does not
 * hold up the others, and running it again is harmless.
 */
#include "Session/LegacyDefaultsMigrator.h"

#include "Platform/UserDefaults.h"

namespace hv::LegacyDefaultsMigrator {

const QList<Mapping> &mappings()
{
    static const QList<Mapping> table = {
        {QStringLiteral("pellam.push.installation-id"), QStringLiteral("hovella.push.installation-id")},
        {QStringLiteral("pellam.metric-kit.installation-id"), QStringLiteral("hovella.metric-kit.installation-id")},
    };
    return table;
}

const QStringList &knownKeys()
{
    static const QStringList keys = [] {
        QStringList result;
        for (const Mapping &m : mappings()) {
            result.append(m.currentKey);
        }
        return result;
    }();
    return keys;
}

void migrateKnownValues(UserDefaults &current, const std::optional<QVariantMap> &infoDictionary)
{
    if (!infoDictionary || infoDictionary->isEmpty()) {
        return;
    }
    const QVariant name = infoDictionary->value(QString::fromLatin1(kLegacySuiteInfoKey));
    // The type is checked first because toString() would turn a number such as 5 into the suite
    // name "5". A missing key gives an invalid variant and stops here too.
    if (name.metaType().id() != QMetaType::QString || name.toString().isEmpty()) {
        return;
    }
    auto legacy = UserDefaults::suite(name.toString());
    if (!legacy) {
        return;
    }
    migrate(current, *legacy, mappings());
}

void migrate(UserDefaults &current, UserDefaults &legacy, const QList<Mapping> &mappingList)
{
    for (const Mapping &m : mappingList) {
        if (current.contains(m.currentKey)) {
            legacy.remove(m.legacyKey);
            continue;
        }
        const QVariant legacyValue = legacy.value(m.legacyKey);
        if (!legacyValue.isValid()) {
            continue;
        }
        current.setValue(m.currentKey, legacyValue);
        // Only a copy that reached the disk counts: otherwise the legacy value stays for the next start.
        const bool stored = current.sync();
        if (stored && current.value(m.currentKey) == legacyValue) {
            legacy.remove(m.legacyKey);
        }
    }
    // If these removals do not reach the disk, the next run finds the current keys present and
    // removes the legacy ones again.
    legacy.sync();
}

} // namespace hv::LegacyDefaultsMigrator
