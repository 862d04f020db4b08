#include "DesignSystem/SymbolCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QRawFont>
#include <QRegularExpression>

#include <atomic>
#include <set>
#include <thread>

#include <fontconfig/fontconfig.h>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

QRawFont iconFont()
{
    QFile file(u":/hv/fonts/MaterialIcons-Regular.ttf"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QRawFont(file.readAll(), 24);
}

// The files on disk from which the app's fonts hold the icon family.
QStringList desktopCopiesOfTheIconFamily()
{
    QStringList copies;
    FcPattern *family = FcNameParse(reinterpret_cast<const FcChar8 *>("Material Icons"));
    FcObjectSet *fileOnly = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet *listed = FcFontList(nullptr, family, fileOnly)) {
        for (int i = 0; i < listed->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(listed->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
                const QString path = QString::fromUtf8(reinterpret_cast<const char *>(file));
                if (QFileInfo(path).isFile()) {
                    copies.append(path);
                }
            }
        }
        FcFontSetDestroy(listed);
    }
    FcObjectSetDestroy(fileOnly);
    FcPatternDestroy(family);
    return copies;
}

// Symbol names written in the QML under src/: the `name` of every Symbol, and every `symbol` or
// `symbolName` property (controls and models that hand a name on to a Symbol).
std::set<QString> symbolNamesInQml()
{
    static const QRegularExpression open(uR"re((\b[A-Z]\w*)\s*\{|\{|\})re"_s);
    static const QRegularExpression symbolProperty(uR"re(\b(?:symbol|symbolName)\s*:\s*(.*))re"_s);
    static const QRegularExpression nameProperty(uR"re(^\s*name\s*:\s*(.*))re"_s);
    static const QRegularExpression literal(uR"re("([a-z0-9]+(?:\.[a-z0-9]+)*)")re"_s);
    std::set<QString> names;
    QDirIterator it(test::sourcePath(QString()), {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        QStringList scopes; // the QML type of each open brace, empty for plain braces
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (const QString &line : lines) {
            QString values;
            if (const auto m = symbolProperty.match(line); m.hasMatch()) {
                values = m.captured(1);
            } else if (const auto n = nameProperty.match(line);
                       n.hasMatch() && !scopes.isEmpty() && scopes.constLast() == "Symbol"_L1) {
                values = n.captured(1);
            }
            for (auto lit = literal.globalMatch(values); lit.hasNext();) {
                names.insert(lit.next().captured(1));
            }
            for (auto b = open.globalMatch(line); b.hasNext();) {
                const auto brace = b.next();
                if (brace.captured(0) == "}"_L1) {
                    if (!scopes.isEmpty()) {
                        scopes.removeLast();
                    }
                } else {
                    scopes.append(brace.captured(1));
                }
            }
        }
    }
    return names;
}

TEST(SymbolCatalogTest, EveryEntryHasAGlyphInTheBundledIconFont)
{
    const QRawFont font = iconFont();
    ASSERT_TRUE(font.isValid());
    EXPECT_EQ(font.familyName(), SymbolCatalog::fontFamily());
    int entries = 0;
    for (const auto *entry = SymbolCatalog::begin(); entry != SymbolCatalog::end(); ++entry, ++entries) {
        EXPECT_TRUE(font.supportsCharacter(entry->codepoint)) << QString::fromUtf16(entry->name).toStdString();
    }
    EXPECT_GT(entries, 90);
}

TEST(SymbolCatalogTest, EverySymbolNameInTheViewsResolves)
{
    const auto names = symbolNamesInQml();
    EXPECT_TRUE(names.contains(u"xmark.octagon.fill"_s)); // the scan does see StatusRow's symbols
    for (const QString &name : names) {
        EXPECT_TRUE(SymbolCatalog::contains(name)) << "unknown symbol " << name.toStdString();
    }
}

// A desktop that has the icon font installed too (in its web forms as well, which are decompressed at each opening)
// does not have its copy drawn in place of the bundled face: the app's fonts hold no copy of the family from a file
// on disk, and the family still draws the symbols.
TEST(SymbolCatalogTest, TheIconFamilyIsTheBundledFaceWhateverTheDesktopHasInstalled)
{
    SymbolCatalog catalog; // registers the bundled faces
    EXPECT_EQ(desktopCopiesOfTheIconFamily(), QStringList()) << "the desktop's copies are in the app's fonts";

    QFont symbols(SymbolCatalog::fontFamily());
    symbols.setPixelSize(24);
    const QRawFont drawn = QRawFont::fromFont(symbols);
    EXPECT_EQ(drawn.familyName(), SymbolCatalog::fontFamily());
    EXPECT_TRUE(drawn.supportsCharacter(catalog.glyph(u"mic.slash.fill"_s).at(0)));
}

// The bundled faces come in while another thread reads the desktop's fonts, as a call's camera thread does when it
// lays out its caption: neither thread crashes (a sanitized run sees the race), and the rule still holds after.
TEST(SymbolCatalogTest, TheBundledFacesComeInWhileAnotherThreadListsTheFonts)
{
    std::atomic<bool> listing{false};
    std::atomic<bool> done{false};
    std::atomic<int> lists{0};
    std::jthread reader([&] {
        FcPattern *any = FcPatternCreate();
        FcObjectSet *families = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
        while (!done.load() || lists.load() < 2) {
            if (FcFontSet *listed = FcFontList(nullptr, any, families)) {
                FcFontSetDestroy(listed);
            }
            lists.fetch_add(1);
            listing.store(true);
        }
        FcObjectSetDestroy(families);
        FcPatternDestroy(any);
    });
    while (!listing.load()) {
        std::this_thread::yield();
    }
    SymbolCatalog catalog; // registers the bundled faces
    done.store(true);
    reader.join();

    QFont symbols(SymbolCatalog::fontFamily());
    symbols.setPixelSize(24);
    EXPECT_EQ(QRawFont::fromFont(symbols).familyName(), SymbolCatalog::fontFamily());
    EXPECT_EQ(desktopCopiesOfTheIconFamily(), QStringList()) << "the desktop's copies are in the app's fonts";
}

TEST(SymbolCatalogTest, UnknownNameDrawsNothingAndIsRemembered)
{
    SymbolCatalog catalog;
    EXPECT_EQ(catalog.glyph(u"mic.slash.fill"_s), QString(QChar(0xE02B)));
    EXPECT_TRUE(catalog.missingNames().isEmpty());
    EXPECT_TRUE(catalog.glyph(u"mic.slash.fil"_s).isEmpty());
    EXPECT_TRUE(catalog.glyph(u"mic.slash.fil"_s).isEmpty());
    EXPECT_EQ(catalog.missingNames(), QStringList{u"mic.slash.fil"_s});
    EXPECT_TRUE(catalog.glyph(QString()).isEmpty());
    EXPECT_EQ(catalog.missingNames().size(), 1);
}

} // namespace
} // namespace hv::design
