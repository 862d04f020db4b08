#include "Hovella/DesktopEntry.h"

#include <gtest/gtest.h>

#include <QFile>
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
    EXPECT_TRUE(odd.contains(u"\nExec=\"/opt/My Apps/ho\\\\\"v\\\\$ella\" %u\n"_qs)) << odd.toStdString();
    EXPECT_TRUE(DesktopEntry::contents(u"/a%b"_qs).contains(u"Exec=\"/a%%b\" %u"_qs));
}

TEST(DesktopEntryTest, WritesWhenMissingOrStaleOnly)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/applications/dev.hovella.app.desktop"_qs;
    EXPECT_EQ(DesktopEntry::ensure(path, u"/usr/bin/hovella"_qs), DesktopEntry::Outcome::Written);
    EXPECT_EQ(DesktopEntry::ensure(path, u"/usr/bin/hovella"_qs), DesktopEntry::Outcome::Current);
    // The app moved: the entry is rewritten to point at it.
    EXPECT_EQ(DesktopEntry::ensure(path, u"/opt/hovella/hovella"_qs), DesktopEntry::Outcome::Written);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=/opt/hovella/hovella %u"));
}

} // namespace
} // namespace hv
