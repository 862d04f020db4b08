#include "Platform/UserDefaults.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QFile>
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

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UserDefaultsTest, ADamagedFileIsSetAsideAndLoggedInsteadOfOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hovella.conf"));
    const QByteArray damaged("[hovella\nhovella.contacts.source=/home/ada/cards\n\xff\xfe[");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    test::MessageCapture log;
    // Read once already, as the process's first reader of the settings does: the check must still see the damage.
    EXPECT_FALSE(UserDefaults::atPath(path).contains(QStringLiteral("hovella.contacts.source")));
    const std::optional<QString> keptAs = UserDefaults::setAsideIfDamaged(path);
    ASSERT_TRUE(keptAs);
    EXPECT_TRUE(keptAs->startsWith(path + QStringLiteral(".damaged-"))) << keptAs->toStdString();
    EXPECT_EQ(fileBytes(*keptAs), damaged);
    EXPECT_TRUE(log.contains(
        QStringLiteral("settings file %1 does not parse; kept as %2, settings start afresh").arg(path, *keptAs)))
        << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(UserDefaults::damagedFileNotice(*keptAs).contains(*keptAs));

    // The settings start empty and a change writes a new file, leaving the damaged one as it was.
    auto fresh = UserDefaults::atPath(path);
    EXPECT_FALSE(fresh.contains(QStringLiteral("hovella.contacts.source")));
    fresh.setValue(QStringLiteral("hovella.push.installation-id"), QStringLiteral("ABC"));
    EXPECT_TRUE(fresh.sync());
    EXPECT_EQ(fileBytes(*keptAs), damaged);

    // A file that parses, and one that is not there, are left alone.
    EXPECT_FALSE(UserDefaults::setAsideIfDamaged(path));
    EXPECT_EQ(UserDefaults::atPath(path).value(QStringLiteral("hovella.push.installation-id")), QStringLiteral("ABC"));
    EXPECT_FALSE(UserDefaults::setAsideIfDamaged(dir.filePath(QStringLiteral("missing.conf"))));
}

} // namespace
} // namespace hv
