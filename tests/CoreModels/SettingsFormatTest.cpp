// The settings files' format against Qt's own INI format, which wrote every settings file before it and must still
// read what it writes: the same text for the same settings, and the same settings out of any text.

#include "CoreModels/SettingsFormat.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

//! A key both formats keep from a file but QSettings cannot be asked for: it tidies the slashes of a key it is
//! given (an empty key, a slash at either end, two in a row).
bool unaskable(const QString &key)
{
    return key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/') || key.contains(u"//"_s);
}

class SettingsFormatTest : public ::testing::Test
{
protected:
    //! A new file each time: QSettings keeps what it read of a file for the whole process.
    QString newPath() { return dir.filePath(u"settings-%1.conf"_s.arg(++files)); }
    QString written(const QByteArray &bytes)
    {
        const QString path = newPath();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    //! What Qt's INI format reads of `bytes`, and whether it read them without a format error.
    std::pair<QSettings::SettingsMap, bool> readByQt(const QByteArray &bytes)
    {
        QSettings settings(written(bytes), QSettings::IniFormat);
        QSettings::SettingsMap map;
        for (const QString &key : settings.allKeys()) {
            if (!unaskable(key)) {
                map.insert(key, settings.value(key));
            }
        }
        return {map, settings.status() == QSettings::NoError};
    }

    QTemporaryDir dir;
    int files = 0;
};

// Settings of every kind the app or Qt keeps: each is written as Qt writes it, byte for byte, and reads back as Qt
// reads it.
TEST_F(SettingsFormatTest, WritesWhatQtWritesAndReadsWhatQtReads)
{
    QByteArray binary;
    for (int byte = 0; byte < 256; ++byte) {
        binary += char(byte);
    }
    binary += QByteArray("\0"
                         "1f",
                         3);
    const QSettings::SettingsMap settings{
        {u"hovella.contacts.folder"_s, u"/home/ada/Kontakte äöü 連絡先 😀"_s},
        {u"hovella.launch-at-login"_s, true},
        {u"hovella.volume"_s, 0.75},
        {u"hovella.count"_s, qint64(-9'000'000'000)},
        {u"hovella.empty"_s, QString()},
        {u"hovella.spaces"_s, u"  both ends  "_s},
        {u"hovella.specials"_s, u"a;b,c=d \"quoted\" back\\slash"_s},
        {u"hovella.controls"_s, QString::fromUtf8("line\nbreak\ttab\r\a\b\f\v\x01\x1f\x7f end")},
        {u"hovella.nul"_s, QString::fromLatin1("a\0b", 3)},
        {u"hovella.at"_s, u"@not a type"_s},
        {u"hovella.policy.appStore"_s, binary},
        {u"hovella.list"_s, QStringList{u"one"_s, u"two, three"_s, u" four "_s, u"@five"_s}},
        {u"hovella.list.empty"_s, QStringList{}},
        {u"hovella.list.single"_s, QStringList{u"only"_s}},
        {u"hovella.variants"_s, QVariantList{1, u"x"_s, QSize(3, 4)}},
        {u"hovella.variants.single"_s, QVariantList{u"x"_s}},
        {u"hovella.invalid"_s, QVariant()},
        {u"hovella.when"_s, QDateTime(QDate(2026, 5, 1), QTime(10, 20, 30), Qt::UTC)},
        {u"Window/size"_s, QSize(900, 560)},
        {u"Window/rect"_s, QRect(1, -2, 30, 40)},
        {u"Window/at"_s, QPoint(-5, 6)},
        {u"General/named"_s, u"a section named General"_s},
        {u"a/b/c"_s, u"nested"_s},
        {u"Key With Spaces %/ünï €"_s, u"v"_s},
    };

    const QString path = newPath();
    {
        QSettings qt(path, QSettings::IniFormat);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            qt.setValue(it.key(), it.value());
        }
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    const QByteArray qtText = bytesOf(path);
    EXPECT_EQ(SettingsFormat::encode(settings), qtText);

    const auto [qtRead, qtOk] = readByQt(qtText);
    ASSERT_TRUE(qtOk);
    QSettings::SettingsMap ours;
    EXPECT_TRUE(SettingsFormat::decode(qtText, ours));
    EXPECT_EQ(ours, qtRead);
    EXPECT_EQ(ours.value(u"hovella.policy.appStore"_s).toByteArray(), binary);
    EXPECT_EQ(ours.value(u"hovella.contacts.folder"_s), settings.value(u"hovella.contacts.folder"_s));
}

// Text that no settings file of ours holds but another program or a hand could have left: comments, continued and
// quoted lines, escapes, a byte order mark, Windows line ends, a section twice, and lines that are no setting.
TEST_F(SettingsFormatTest, ReadsAnyTextAsQtReadsIt)
{
    const QByteArray texts[] = {
        "\xef\xbb\xbf[General]\r\na=1\r\nb = two words  \r\n", // Qt 6.4 reads the mark as text
        "; a comment\n[s]\nk=v ; trailing comment\n; another\nq=\"quoted ; not a comment\"\n",
        "[s]\nlong=first \\\n  second\nquote=\"over\nlines\"\n",
        "esc=\\x41\\x4a\\101\\0\\q\\\"\\?\\'\\\\end\nhex=\\x\nlone=\\\n",
        "[dup]\na=1\n[other]\nb=2\n[dup]\na=3\nc=4\n",
        "[%General]\nx=1\n[general]\ny=2\n[GENERAL]\nz=3\n",
        "[sec%20name%U00e9]\nk%2Fey\\sub=1\n",
        "[unclosed\nk=v\n",
        "novalue\nk=v\n",
        "list=a, \"b, c\" , d\\ ,e\nquoted=\"  keep  \"\nempty=\nspaces=   \n",
        "typed=@Size(1 2)\nbad=@Size(1)\nat=@@x\nlist=@Point(1 2), @@y\nplain=@foo\nstr=@String(a\\0b)\n",
        "=no key\n  [  spaced  ]  \nk=v\n",
        QByteArray::fromBase64("W1x4MDFceGZmKQpuYW1lPSJxAAAAAGVuZXJhbF0KaGxhb2Vsdi50ZWQgbGF1blwiIHZhbGM="),
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const auto [qtRead, qtOk] = readByQt(text);
        QSettings::SettingsMap ours;
        EXPECT_EQ(SettingsFormat::decode(text, ours), qtOk);
        ours.removeIf([](QSettings::SettingsMap::iterator entry) {
            return unaskable(entry.key());
        });
        EXPECT_EQ(ours, qtRead);
    }
}

// A file the format writes reads back through Qt's own INI format, and the other way round, through QSettings.
TEST_F(SettingsFormatTest, QSettingsReadsAndWritesItsFilesInBothFormats)
{
    const QString path = newPath();
    {
        QSettings ours(path, SettingsFormat::format());
        ours.setValue(u"hovella.contacts.source"_s, u"vcard-folder"_s);
        ours.setValue(u"Window/size"_s, QSize(900, 560));
        ours.sync();
        ASSERT_EQ(ours.status(), QSettings::NoError);
    }
    const auto [qtRead, qtOk] = readByQt(bytesOf(path));
    ASSERT_TRUE(qtOk);
    EXPECT_EQ(qtRead.value(u"hovella.contacts.source"_s), u"vcard-folder"_s);
    EXPECT_EQ(qtRead.value(u"Window/size"_s), QSize(900, 560));
    EXPECT_EQ(QFile::permissions(path),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "settings are the owner's alone";

    const QString older = newPath();
    {
        QSettings qt(older, QSettings::IniFormat);
        qt.setValue(u"hovella.launch-at-login"_s, false);
    }
    QSettings reread(older, SettingsFormat::format());
    EXPECT_EQ(reread.value(u"hovella.launch-at-login"_s).toBool(), false);
    EXPECT_EQ(reread.status(), QSettings::NoError);
}

} // namespace
} // namespace hv
