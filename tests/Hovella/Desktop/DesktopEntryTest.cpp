/*
 * Runs the desktop entry code against temporary folders: first the text it generates, then the
 * write that happens only when the file is missing or differs, then a whole launch. The launch
 * tests take their folders, executable and icon from LaunchFolders, and read the outcome both from
 * the returned bool, true when something changed, and from the files on disk. Calls within a test
 * build on each other, so their order matters.
 */
#include "Hovella/Desktop/DesktopEntry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace hv {
namespace {

TEST(DesktopEntryTest, HandlesHovellaLinksAndQuotesTheExecutable)
{
    const auto plain = DesktopEntry::contents(u"/usr/bin/hovella"_qs);
    EXPECT_TRUE(plain.contains(u"\nExec=/usr/bin/hovella %u\n"_qs));
    EXPECT_TRUE(plain.contains(u"\nMimeType=x-scheme-handler/hovella;\n"_qs));

    // A path with a space, a quote and a dollar: quoted, escaped, then backslashes doubled.
    const auto odd = DesktopEntry::contents(u"/opt/My Apps/ho\"v$ella"_qs);
    // Escaping for the quotes gives ho\"v\$ella; the string escaping of desktop entries then
    // doubles both backslashes, so the file holds ho\\"v\\$ella.
    EXPECT_TRUE(odd.contains(u"\nExec=\"/opt/My Apps/ho\\\\\"v\\\\$ella\" %u\n"_qs)) << odd.toStdString();
    // A percent sign starts a field code in Exec, so one in the path is doubled; the %u after the
    // closing quote stays single because it is meant as a code.
    EXPECT_TRUE(DesktopEntry::contents(u"/a%b"_qs).contains(u"Exec=\"/a%%b\" %u"_qs));
}

TEST(DesktopEntryTest, WritesWhenMissingOrStaleOnly)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/applications/dev.hovella.app.desktop"_qs;
    // The applications folder does not exist yet, so this call has to create it as well as the
    // file.
    EXPECT_EQ(DesktopEntry::ensure(path, u"/usr/bin/hovella"_qs), DesktopEntry::Outcome::Written);
    EXPECT_EQ(DesktopEntry::ensure(path, u"/usr/bin/hovella"_qs), DesktopEntry::Outcome::Current);
    // The app moved: the entry is rewritten to point at it.
    EXPECT_EQ(DesktopEntry::ensure(path, u"/opt/hovella/hovella"_qs), DesktopEntry::Outcome::Written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=/opt/hovella/hovella %u"));
}

QByteArray readSource(const QString &relative)
{
    QFile file(test::sourcePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A user folder and a system folder of the test's own, and an executable in a place of its own.
struct LaunchFolders
{
    // Must stay the first member: dirs and executable are initialised from it, and members are
    // initialised in the order of their declaration.
    QTemporaryDir root;
    DesktopEntry::DataDirs dirs{root.filePath(u"home"_qs), {root.filePath(u"system"_qs)}};
    QString executable = root.filePath(u"bin/hovella"_qs);
    QByteArray svg = readSource(u"Hovella/icons/dev.hovella.app.svg"_qs);

    LaunchFolders()
    {
        QDir().mkpath(root.filePath(u"bin"_qs));
        QFile program(executable);
        program.open(QIODevice::WriteOnly);
    }
    QString userEntry() const { return dirs.home + u"/applications/dev.hovella.app.desktop"_qs; }
    QString userIcon(const QString &size, const QString &type) const
    {
        return dirs.home + u"/icons/hicolor/"_qs + size + u"/apps/dev.hovella.app."_qs + type;
    }
    // Plays the installed package by writing the text the app would generate for exec into the
    // system folder. A failed ASSERT_TRUE leaves only this helper, so the calling test goes on.
    void package(const QString &exec)
    {
        QDir().mkpath(dirs.system.first() + u"/applications"_qs);
        QFile entry(dirs.system.first() + u"/applications/dev.hovella.app.desktop"_qs);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(DesktopEntry::contents(exec).toUtf8());
    }
};

TEST(DesktopEntryTest, AnAppRunFromItsOwnFolderGetsAUserEntryAndIconsInEverySize)
{
    LaunchFolders f;
    ASSERT_FALSE(f.svg.isEmpty());
    EXPECT_TRUE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg));
    EXPECT_TRUE(QFile::exists(f.userEntry()));
    EXPECT_TRUE(QFile::exists(f.userIcon(u"scalable"_qs, u"svg"_qs)));
    DesktopEntry::refreshIconSizes(f.dirs, f.svg);
    for (const int size : DesktopEntry::kIconSizes) {
        const QImage png(f.userIcon(u"%1x%1"_qs.arg(size), u"png"_qs));
        EXPECT_EQ(png.size(), QSize(size, size)) << size;
    }
    // A size that went missing, or is older than the scalable icon (a new version's), is rendered again.
    const QString small = f.userIcon(u"16x16"_qs, u"png"_qs);
    const QString large = f.userIcon(u"256x256"_qs, u"png"_qs);
    ASSERT_TRUE(QFile::remove(small));
    QFile stale(large);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a picture");
    // Flushed before the time is set, since a write still in the buffer would reach the file later
    // and renew its modification time.
    stale.flush();
    stale.setFileTime(QFileInfo(f.userIcon(u"scalable"_qs, u"svg"_qs)).lastModified().addSecs(-60),
                      QFileDevice::FileModificationTime);
    stale.close();
    DesktopEntry::refreshIconSizes(f.dirs, f.svg);
    EXPECT_EQ(QImage(small).size(), QSize(16, 16));
    // The text written above would load as a null image of size 0x0, so 256x256 shows that the
    // file was rendered again.
    EXPECT_EQ(QImage(large).size(), QSize(256, 256));
    EXPECT_FALSE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg)) << "nothing changed";
    // A package for another copy of the app does not count.
    f.package(u"/usr/bin/hovella-elsewhere"_qs);
    EXPECT_FALSE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg));
    EXPECT_TRUE(QFile::exists(f.userEntry()));
}

TEST(DesktopEntryTest, APackagedAppRemovesTheCopiesItWroteButNotTheUsersOwnEntry)
{
    LaunchFolders f;
    ASSERT_TRUE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg));
    f.package(f.executable);
    EXPECT_TRUE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg));
    EXPECT_FALSE(QFile::exists(f.userEntry())) << "the user's copy would shadow the package's entry";
    EXPECT_FALSE(QFile::exists(f.userIcon(u"48x48"_qs, u"png"_qs)));
    EXPECT_FALSE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg));

    // An entry the user edited is theirs to keep.
    ASSERT_EQ(DesktopEntry::ensure(f.userEntry(), f.executable), DesktopEntry::Outcome::Written);
    QFile edited(f.userEntry());
    ASSERT_TRUE(edited.open(QIODevice::Append));
    // The extra line makes the file differ from the text generated for this executable, which is
    // how it stops counting as the app's own copy, even with the package present.
    edited.write("NoDisplay=true\n");
    edited.close();
    EXPECT_FALSE(DesktopEntry::refreshForLaunch(f.dirs, f.executable, f.svg));
    EXPECT_TRUE(QFile::exists(f.userEntry()));
}

} // namespace
} // namespace hv
