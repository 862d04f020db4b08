#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace hv {

class UserDefaults;

//! Moves the installation ids from the defaults suite of an earlier version to their current keys, once at
//! start-up, before anything reads those keys.
namespace LegacyDefaultsMigrator {

struct Mapping
{
    QString legacyKey;
    QString currentKey;
    bool operator==(const Mapping &) const = default;
};

//! The information-dictionary key that names the legacy suite.
inline constexpr auto kLegacySuiteInfoKey = "HovellaLegacyDefaultsSuite";

//! The moves, applied in this order.
const QList<Mapping> &mappings();
//! The current keys of the moves.
const QStringList &knownKeys();

//! Opens the suite named by the information dictionary and moves `mappings()` from it into `current`.
//! Does nothing without a dictionary, without a usable suite name, or when the suite cannot be opened.
void migrateKnownValues(UserDefaults &current, const std::optional<QVariantMap> &infoDictionary);

//! For each mapping: a value already under the current key wins and the legacy key goes; otherwise the
//! legacy value is copied and the legacy key removed only once the copy reads back equal.
void migrate(UserDefaults &current, UserDefaults &legacy, const QList<Mapping> &mappings);

} // namespace LegacyDefaultsMigrator

} // namespace hv
