/*
 * Checks that installation IDs move from the old shared suite into the current defaults, using
 * real settings files in a temporary directory. Each test takes both stores from the fixture,
 * seeds them, runs the migrator and then looks at the result. The rule under test is that a legacy
 * value goes once the current store holds a value of its own, and stays when no usable suite is
 * named or the copy cannot be written.
 */
#include "CoreModels/SettingsFormat.h"
#include "Platform/UserDefaults.h"
#include "Session/LegacyDefaultsMigrator.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace hv {
namespace {

const QString kPushLegacy = QStringLiteral("pellam.push.installation-id");
const QString kPushCurrent = QStringLiteral("hovella.push.installation-id");
const QString kMetricLegacy = QStringLiteral("pellam.metric-kit.installation-id");
const QString kMetricCurrent = QStringLiteral("hovella.metric-kit.installation-id");
const QString kSuite = QStringLiteral("group.dev.pellam.shared");

class LegacyDefaultsMigratorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Suites open under the user configuration directory: point it at this test's directory.
        QSettings::setPath(SettingsFormat::format(), QSettings::UserScope, dir.path());
        // Opened after setPath, because a suite opened earlier would sit in the real user's
        // configuration directory.
        legacy = UserDefaults::suite(kSuite);
        ASSERT_TRUE(legacy);
    }

    QVariantMap info() const { return {{QString::fromLatin1(LegacyDefaultsMigrator::kLegacySuiteInfoKey), kSuite}}; }

    // Declared first: the path of the current defaults is built from it, and it is destroyed last,
    // after both stores.
    QTemporaryDir dir;
    UserDefaults current = UserDefaults::atPath(dir.filePath(QStringLiteral("hovella/hovella.conf")));
    std::optional<UserDefaults> legacy;
};

TEST_F(LegacyDefaultsMigratorTest, MovesBothInstallationIDs)
{
    legacy->setValue(kPushLegacy, QStringLiteral("PUSH-ID"));
    legacy->setValue(kMetricLegacy, QStringLiteral("metric-id"));
    // The migrator gets the suite's name, not this object, so the values are flushed before it
    // opens the suite.
    ASSERT_TRUE(legacy->sync());

    LegacyDefaultsMigrator::migrateKnownValues(current, info());

    EXPECT_EQ(current.value(kPushCurrent), QVariant(QStringLiteral("PUSH-ID")));
    EXPECT_EQ(current.value(kMetricCurrent), QVariant(QStringLiteral("metric-id")));
    const auto reopened = UserDefaults::suite(kSuite);
    EXPECT_FALSE(reopened->contains(kPushLegacy));
    EXPECT_FALSE(reopened->contains(kMetricLegacy));
    EXPECT_EQ(UserDefaults::atPath(current.fileName()).value(kPushCurrent).toString(), QStringLiteral("PUSH-ID"))
        << "the copy is on disk";
}

TEST_F(LegacyDefaultsMigratorTest, CurrentValueWinsAndTheLegacyOneGoes)
{
    current.setValue(kPushCurrent, QStringLiteral("KEEP"));
    legacy->setValue(kPushLegacy, QStringLiteral("OLD"));
    LegacyDefaultsMigrator::migrateKnownValues(current, info());
    EXPECT_EQ(current.value(kPushCurrent).toString(), QStringLiteral("KEEP"));
    EXPECT_FALSE(legacy->contains(kPushLegacy));
}

TEST_F(LegacyDefaultsMigratorTest, WithoutAUsableSuiteNameNothingChanges)
{
    legacy->setValue(kPushLegacy, QStringLiteral("OLD"));
    ASSERT_TRUE(legacy->sync());
    const QString key = QString::fromLatin1(LegacyDefaultsMigrator::kLegacySuiteInfoKey);
    // The one-string list is the subtle case: QVariant::toString turns it into the bare suite
    // name, so a lookup that converts without checking the type would migrate and fail here. The
    // "../" name would step out of the suite folder.
    const std::vector<std::optional<QVariantMap>> dictionaries = {
        std::nullopt,
        QVariantMap{},
        QVariantMap{{QStringLiteral("Other"), kSuite}},
        QVariantMap{{key, QString()}},
        QVariantMap{{key, 42}},
        QVariantMap{{key, QStringList{kSuite}}},
        QVariantMap{{key, QString(QStringLiteral("../") + kSuite)}},
    };
    for (const auto &dictionary : dictionaries) {
        LegacyDefaultsMigrator::migrateKnownValues(current, dictionary);
        EXPECT_FALSE(current.contains(kPushCurrent));
        EXPECT_TRUE(legacy->contains(kPushLegacy));
    }
}

TEST_F(LegacyDefaultsMigratorTest, ACopyThatCannotBeStoredLeavesTheLegacyValue)
{
    // The current defaults' folder is a plain file, so nothing can be written there.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults unwritable = UserDefaults::atPath(dir.filePath(QStringLiteral("blocked/hovella.conf")));
    legacy->setValue(kPushLegacy, QStringLiteral("OLD"));
    // Called directly, because the target store has to be chosen here. The legacy key may go after
    // the copy is stored, not before.
    LegacyDefaultsMigrator::migrate(unwritable, *legacy, LegacyDefaultsMigrator::mappings());
    EXPECT_TRUE(legacy->contains(kPushLegacy)) << "the next start tries again";
}

} // namespace
} // namespace hv
