#include "CoreModels/SettingsFormat.h"
#include "Platform/UserDefaults.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <random>

namespace hv {
namespace {

TEST(UserDefaultsTest, RefusesSuiteNamesThatLeaveTheConfigurationDirectory)
{
    QTemporaryDir dir;
    QSettings::setPath(SettingsFormat::format(), QSettings::UserScope, dir.path());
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

// Damage that QSettings' own parser reads as fewer settings, or none: each is set aside, and a file QSettings wrote
// itself (sections, escapes, text beyond ASCII) is not.
TEST(UserDefaultsTest, EveryKindOfDamageIsSetAsideAndAWrittenFileIsNot)
{
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.conf"));
    {
        auto defaults = UserDefaults::atPath(written);
        defaults.setValue(QStringLiteral("hovella.contacts.folder"), QStringLiteral("/home/ada/Kontakte äöü"));
        defaults.setValue(QStringLiteral("hovella.launch-at-login"), true);
        defaults.setValue(QStringLiteral("hovella.onboarding.first-friends.v1.abc"), QVariant(QByteArray("\0\x01x", 3)));
        defaults.setValue(QStringLiteral("Window/size"), QSize(900, 560));
        ASSERT_TRUE(defaults.sync());
    }
    const QByteArray good = fileBytes(written);
    ASSERT_TRUE(good.endsWith('\n')) << good.toStdString();
    EXPECT_FALSE(UserDefaults::setAsideIfDamaged(written)) << good.toStdString();

    std::mt19937 noise(7);
    QByteArray random(4096, Qt::Uninitialized);
    for (char &byte : random) {
        byte = static_cast<char>(noise());
    }
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"cut short mid-line", good.left(good.size() - 5)},
        {"4 KiB of random bytes", random},
        {"2 KiB of NULs", QByteArray(2048, '\0')},
        {"empty", QByteArray()},
        {"a line that is no setting", good + "hovella.contacts.source\n"},
        {"an unclosed section", QByteArray("[hovella\nkey=value\n")},
    };
    for (const auto &damaged : cases) {
        SCOPED_TRACE(damaged.what);
        const QString path = dir.filePath(QString::fromLatin1(damaged.what) + QStringLiteral(".conf"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(damaged.bytes);
        }
        const std::optional<QString> keptAs = UserDefaults::setAsideIfDamaged(path);
        ASSERT_TRUE(keptAs);
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(fileBytes(*keptAs), damaged.bytes);
    }
}

// On a full disk a save fails and says so, and the file keeps what it held: it is replaced only once the new one is
// whole and on disk. The disk is a small tmpfs of the test's own, which needs the right to mount one; it is filled
// to the last page, and to all but one, where the save's lock file still fits and its text does not. Once there is
// room again, the next save writes what the failed one could not.
TEST(UserDefaultsTest, ASaveOnAFullDiskFailsAndLeavesTheFileWhole)
{
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"),
                           QStringLiteral("tmpfs"),
                           QStringLiteral("-o"),
                           QStringLiteral("size=64k"),
                           QStringLiteral("tmpfs"),
                           disk})
        != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const auto unmount = qScopeGuard([&disk] {
        QProcess::execute(QStringLiteral("umount"), {disk});
    });
    const QString path = disk + QStringLiteral("/hovella.conf");
    constexpr qint64 kPage = 4096;
    for (const qint64 left : {qint64(0), kPage}) {
        SCOPED_TRACE(left == 0 ? "a full disk" : "a page left");
        QFile::remove(path);
        {
            auto defaults = UserDefaults::atPath(path);
            defaults.setValue(QStringLiteral("hovella.launch-at-login"), true);
            defaults.setValue(QStringLiteral("hovella.contacts.source"), QStringLiteral("vcard-folder"));
            ASSERT_TRUE(defaults.sync());
        }
        const QByteArray before = fileBytes(path);
        ASSERT_FALSE(before.isEmpty());
        EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
            << "only its owner reads the settings";

        QFile filler(disk + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) { }
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - left)));

        auto defaults = UserDefaults::atPath(path);
        defaults.setValue(QStringLiteral("hovella.launch-at-login"), false);
        defaults.setValue(QStringLiteral("hovella.contacts.folder"), QString(8192, u'a'));
        EXPECT_FALSE(defaults.sync());
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_FALSE(UserDefaults::setAsideIfDamaged(path));
        EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file is left behind";

        filler.close();
        QFile::remove(filler.fileName());
        EXPECT_TRUE(defaults.sync());
        QSettings::SettingsMap saved;
        EXPECT_TRUE(SettingsFormat::decode(fileBytes(path), saved));
        EXPECT_EQ(saved.value(QStringLiteral("hovella.launch-at-login")).toString(), QStringLiteral("false"));
        EXPECT_EQ(saved.value(QStringLiteral("hovella.contacts.source")).toString(), QStringLiteral("vcard-folder"));
    }
}

} // namespace
} // namespace hv
