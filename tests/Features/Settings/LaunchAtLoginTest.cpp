/*
 * Checks how the open-at-login preference and the desktop's autostart entry are kept in step.
 * applyStoredPreference plays the launch of the app and a LaunchAtLogin model plays the settings
 * switch; both work on a defaults file and a login item. Most tests use LinuxAutostart on
 * temporary folders and look at the file it writes, while the last one drives a counting fake
 * through other states. registerItem returns none for success and a sentence for failure, so
 * ASSERT_FALSE on it means that it worked.
 */
#include "Features/Settings/LaunchAtLogin.h"
#include "Platform/LinuxAutostart.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

const QString kKey = QString::fromLatin1(LaunchAtLogin::kPreferenceKey);

// A missing or unreadable file gives an empty array, so the content checks fail instead of
// crashing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A throwaway configuration home with its own defaults file and system configuration directory.
struct AutostartFixture
{
    // The order matters: the members below take their paths from dir, and autostart takes
    // configHome and systemDir.
    QTemporaryDir dir;
    QString configHome = dir.filePath(u"config"_s);
    QString systemDir = dir.filePath(u"etc-xdg"_s);
    UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"hovella.conf"_s));
    // The space in this path is why the Exec line is expected in quotes; the moved binary further
    // down has no space and gets none.
    LinuxAutostart autostart{u"/opt/My Apps/hovella"_s, configHome, {systemDir}};
};

TEST(LaunchAtLoginTest, FirstLaunchStoresTheDefaultAndWritesTheAutostartEntry)
{
    AutostartFixture f;
    EXPECT_EQ(f.autostart.status(), LoginItemStatus::NotRegistered);
    // No value is stored under the key yet, which the launch takes as on: it stores true and
    // registers.
    LaunchAtLogin::applyStoredPreference(f.defaults, f.autostart);

    EXPECT_EQ(f.defaults.value(kKey), QVariant(true));
    EXPECT_EQ(f.autostart.status(), LoginItemStatus::Enabled);
    const QByteArray entry = readAll(f.configHome + u"/autostart/dev.hovella.app.desktop"_s);
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    // The line breaks on both sides make this match a whole line, not part of a longer one.
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/My Apps/hovella\" --autostart\n")) << entry.constData();

    LaunchAtLogin model(f.defaults, f.autostart);
    EXPECT_TRUE(model.preferenceEnabled());
    EXPECT_EQ(model.statusText(), u"Hovella opens after you log in."_s);
}

TEST(LaunchAtLoginTest, ALaunchFromAMovedBinaryRewritesTheEntryOnlyWhenItChanged)
{
    AutostartFixture f;
    LaunchAtLogin::applyStoredPreference(f.defaults, f.autostart);
    const QString entryPath = f.configHome + u"/autostart/dev.hovella.app.desktop"_s;
    // An atomic rewrite replaces the file, so its inode tells whether it was written again.
    const auto inode = [&] {
        // A failed stat gives 0, so the ASSERT_NE below stops the test if the entry was not
        // written at all.
        struct stat info = {};
        return ::stat(QFile::encodeName(entryPath).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t written = inode();
    ASSERT_NE(written, ino_t(0));

    // The same binary again: the entry is left as it is.
    LaunchAtLogin::applyStoredPreference(f.defaults, f.autostart);
    EXPECT_EQ(inode(), written);

    // The app was moved: the next launch points login at the new place.
    LinuxAutostart moved{u"/home/me/Apps/hovella"_s, f.configHome, {f.systemDir}};
    // Same configuration home, so the same entry file, but another executable: the Exec line no
    // longer matches and the file is rewritten.
    LaunchAtLogin::applyStoredPreference(f.defaults, moved);
    const QByteArray entry = readAll(entryPath);
    EXPECT_TRUE(entry.contains("\nExec=/home/me/Apps/hovella --autostart\n")) << entry.constData();
    EXPECT_EQ(moved.status(), LoginItemStatus::Enabled);
}

TEST(LaunchAtLoginTest, AStoredOffIsLeftAloneAtLaunch)
{
    AutostartFixture f;
    // A stored false is not the same as no value: the first-launch test starts with none and ends
    // up registered.
    f.defaults.setValue(kKey, false);
    LaunchAtLogin::applyStoredPreference(f.defaults, f.autostart);
    EXPECT_EQ(f.autostart.status(), LoginItemStatus::NotRegistered);

    // Nor does a launch unregister an entry the user left behind.
    ASSERT_FALSE(f.autostart.registerItem());
    LaunchAtLogin::applyStoredPreference(f.defaults, f.autostart);
    // The preference still says off and the entry stays: a launch acts on a stored on, not on a
    // stored off.
    EXPECT_EQ(f.autostart.status(), LoginItemStatus::Enabled);
}

TEST(LaunchAtLoginTest, TheSwitchWritesAndRemovesTheEntry)
{
    AutostartFixture f;
    LaunchAtLogin model(f.defaults, f.autostart);
    QSignalSpy textChanged(&model, &LaunchAtLogin::statusTextChanged);

    model.setEnabled(false);
    EXPECT_EQ(f.defaults.value(kKey), QVariant(false));
    EXPECT_FALSE(model.preferenceEnabled());
    EXPECT_EQ(model.statusText(), u"Hovella will not open automatically."_s);

    model.setEnabled(true);
    EXPECT_EQ(model.status(), LoginItemStatus::Enabled);
    EXPECT_TRUE(QFile::exists(f.autostart.entryPath()));

    model.setEnabled(false);
    EXPECT_FALSE(QFile::exists(f.autostart.entryPath()));
    EXPECT_EQ(model.status(), LoginItemStatus::NotRegistered);
    // One change per switch: to off, to on and to off again, each with a different sentence from
    // the one before.
    EXPECT_EQ(textChanged.count(), 3);

    textChanged.clear();
    model.refresh();
    EXPECT_EQ(textChanged.count(), 0);
}

TEST(LaunchAtLoginTest, TurningOffHidesASystemWideEntry)
{
    AutostartFixture f;
    ASSERT_TRUE(QDir().mkpath(f.systemDir + u"/autostart"_s));
    // An empty file is enough here, as its presence under the same name is what counts. Merely
    // removing the user's entry would let this one start the app again, so turning off must leave
    // a user entry with Hidden=true, which overrides it.
    QFile system(f.systemDir + u"/autostart/dev.hovella.app.desktop"_s);
    ASSERT_TRUE(system.open(QIODevice::WriteOnly));
    system.close();
    ASSERT_FALSE(f.autostart.registerItem());

    LaunchAtLogin model(f.defaults, f.autostart);
    model.setEnabled(false);
    EXPECT_TRUE(readAll(f.autostart.entryPath()).contains("\nHidden=true\n"));
    EXPECT_EQ(model.status(), LoginItemStatus::NotRegistered);
}

TEST(LaunchAtLoginTest, AWriteFailureKeepsTheChoiceAndShowsTheReasonUntilTheNextChange)
{
    AutostartFixture f;
    // A plain file where the autostart folder belongs: no entry can be written (chmod would not stop root).
    ASSERT_TRUE(QDir().mkpath(f.configHome));
    QFile blocker(f.configHome + u"/autostart"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LaunchAtLogin::applyStoredPreference(f.defaults, f.autostart); // silent at launch
    LaunchAtLogin model(f.defaults, f.autostart);
    // The launch already failed, but its reason is not passed to this new model, which finds the
    // preference on and no entry and shows the general sentence.
    EXPECT_EQ(model.statusText(), u"Hovella could not register as a login item."_s);

    model.setEnabled(false);
    model.setEnabled(true);
    EXPECT_EQ(f.defaults.value(kKey), QVariant(true));
    ASSERT_TRUE(model.errorMessage());
    // Looks for one word and leaves the rest of the sentence free.
    EXPECT_TRUE(model.statusText().contains(u"autostart"_s)) << model.statusText().toStdString();

    model.setEnabled(false);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_EQ(model.statusText(), u"Hovella will not open automatically."_s);
}

// A choice whose save fails (a full disk, a folder that cannot hold the file) is said, not lost in silence.
TEST(LaunchAtLoginTest, ASaveThatFailsIsSaid)
{
    AutostartFixture f;
    // /proc takes no new files, whoever asks.
    UserDefaults unsaved = UserDefaults::atPath(u"/proc/hovella-test/hovella.conf"_s);
    LaunchAtLogin model(unsaved, f.autostart);
    model.setEnabled(false);
    ASSERT_TRUE(model.errorMessage());
    EXPECT_TRUE(model.statusText().contains(u"could not save this setting"_s)) << model.statusText().toStdString();
    EXPECT_FALSE(QFile::exists(f.configHome + u"/autostart/dev.hovella.app.desktop"_s));
}

// Starts unregistered and succeeds at both calls, so the counters show which one the switch made.
class FakeLoginItem final : public LoginItemService
{
public:
    LoginItemStatus current = LoginItemStatus::NotRegistered;
    int registrations = 0;
    int unregistrations = 0;

    LoginItemStatus status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        ++registrations;
        current = LoginItemStatus::Enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        ++unregistrations;
        current = LoginItemStatus::NotRegistered;
        return std::nullopt;
    }
    void openSettings() override { }
};

TEST(LaunchAtLoginTest, TheSwitchFollowsTheStatusItFinds)
{
    QTemporaryDir dir;
    auto defaults = UserDefaults::atPath(dir.filePath(u"hovella.conf"_s));
    FakeLoginItem item;

    item.current = LoginItemStatus::RequiresApproval;
    LaunchAtLogin model(defaults, item);
    model.setEnabled(true); // waits for approval: nothing is registered again
    EXPECT_EQ(item.registrations, 0);
    EXPECT_EQ(model.statusText(), u"Allow Hovella to run in the background in your system settings."_s);
    model.setEnabled(false); // while waiting for approval: withdrawn
    EXPECT_EQ(item.unregistrations, 1);
    EXPECT_FALSE(model.preferenceEnabled());

    // Changed behind the model's back: setEnabled has to ask for the status again, and under
    // NotFound it must not try to register.
    item.current = LoginItemStatus::NotFound;
    model.setEnabled(true);
    EXPECT_EQ(item.registrations, 0);
    EXPECT_EQ(model.statusText(), u"Login-item registration is unavailable in this build."_s);

    // LinuxAutostart gives the same status when it is built without an executable path.
    LinuxAutostart noExecutable({}, dir.filePath(u"config"_s), {});
    EXPECT_EQ(noExecutable.status(), LoginItemStatus::NotFound);
}

} // namespace
} // namespace hv
