#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

namespace hv {
namespace {

TEST(UserDefaultsTest, RefusesSuiteNamesThatLeaveTheConfigurationDirectory)
{
    QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    for (const char *name : {"", ".", "..", ".hidden", "a/b", "../escape", "a\\b"}) {
        EXPECT_FALSE(UserDefaults::suite(QString::fromLatin1(name))) << name;
    }
    const auto suite = UserDefaults::suite(QStringLiteral("group.dev.pellam"));
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->fileName(), dir.filePath(QStringLiteral("group.dev.pellam.conf")));
}

TEST(UserDefaultsTest, KeepsDottedKeysAcrossInstances)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.conf"));
    {
        auto defaults = UserDefaults::atPath(path);
        EXPECT_FALSE(defaults.value(QStringLiteral("hovella.push.installation-id")).isValid());
        defaults.setValue(QStringLiteral("hovella.push.installation-id"), QStringLiteral("ABC"));
        EXPECT_TRUE(defaults.sync());
    }
    auto reopened = UserDefaults::atPath(path);
    EXPECT_TRUE(reopened.contains(QStringLiteral("hovella.push.installation-id")));
    EXPECT_EQ(reopened.value(QStringLiteral("hovella.push.installation-id")).toString(), QStringLiteral("ABC"));
    reopened.remove(QStringLiteral("hovella.push.installation-id"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("hovella.push.installation-id")));
}

} // namespace
} // namespace hv
