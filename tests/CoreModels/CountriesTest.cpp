/*
 * Checks how a table of region codes and dial codes becomes a sorted country list, how entries are
 * found in it, and how a default is chosen for a locale. The list tests parse short inline JSON,
 * so their results depend on that text, the locale passed in and the locale data behind the region
 * names. Name parsing, region naming and flags are checked on single values without a list. The
 * last test reads the embedded table on its own and compares it with what the static functions
 * return, so that resource must be linked into the test program.
 */
#include "CoreModels/Countries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QRegularExpression>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

const LocaleId kEnglish{u"en"_s, u"US"_s};
const LocaleId kGerman{u"de"_s, u"DE"_s};

// Reduces a list to its codes in list order, so a wrong order shows up as a short list in the
// failure message.
QStringList isoCodes(const CountryList &list)
{
    QStringList codes;
    for (const Country &country : list.all()) {
        codes.append(country.iso);
    }
    return codes;
}

TEST(CountriesTest, SortsByRegionNameInTheGivenLocaleNotByCode)
{
    // Sorting by code would put DE before DK; by English name Denmark comes before Germany, which
    // tells the two apart. The extra "v" member must not stop the table from loading.
    const QByteArray table = R"({"codes": {"DE": "49", "DK": "45", "US": "1", "AT": "43", "XX": "999"}, "v": 2})";
    const auto english = CountryList::fromJSON(table, kEnglish);
    // Austria, Denmark, Germany, United States; an unknown code sorts by the code itself.
    EXPECT_EQ(isoCodes(english), (QStringList{u"AT"_s, u"DK"_s, u"DE"_s, u"US"_s, u"XX"_s}));
    const auto german = CountryList::fromJSON(table, kGerman);
    // Dänemark, Deutschland, Österreich (Ö collates with O), Vereinigte Staaten.
    EXPECT_EQ(isoCodes(german), (QStringList{u"DK"_s, u"DE"_s, u"AT"_s, u"US"_s, u"XX"_s}));
}

TEST(CountriesTest, CollatorIgnoresLetterCaseButNotAccents)
{
    const LocalizedCollator english(kEnglish);
    EXPECT_EQ(english.compare(u"denmark", u"Denmark"), 0);
    // A plain character comparison would put the capital G before the small d and fail here.
    EXPECT_LT(english.compare(u"denmark", u"Germany"), 0);
    EXPECT_LT(english.compare(u"Austria", u"denmark"), 0);
    // Just the difference is fixed, not which spelling comes first.
    EXPECT_NE(english.compare(u"Cote", u"C\u00F4te"), 0);
    // In Swedish, Ö sorts after Z; in German it sorts with O.
    EXPECT_GT(LocalizedCollator(LocaleId{u"sv"_s, u"SE"_s}).compare(u"\u00D6land", u"zeta"), 0);
    EXPECT_LT(LocalizedCollator(kGerman).compare(u"\u00F6sterreich", u"Zypern"), 0);
}

TEST(CountriesTest, MalformedTablesGiveAnEmptyList)
{
    // The first table has a valid DE entry, yet the numeric US value must empty the whole list,
    // not drop one entry.
    const QByteArray tables[] = {
        R"({"codes": {"DE": "49", "US": 1}})",
        R"({"codes": ["US"]})",
        R"({"dial": {"US": "1"}})",
        R"([])",
        "not json",
        "",
    };
    for (const QByteArray &table : tables) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_TRUE(CountryList::fromJSON(table, kEnglish).all().isEmpty());
    }
    EXPECT_TRUE(CountryList::fromFile(u"/nonexistent/dialcodes.json"_s, kEnglish).all().isEmpty());
}

TEST(CountriesTest, FindsEntriesByCodeInAnyLetterCase)
{
    // The query is upper-cased but the stored code is not: "us" becomes "US" and matches, while
    // "fr" becomes "FR" and misses the stored "fr".
    const auto list = CountryList::fromJSON(R"({"codes": {"US": "1", "DE": "49", "fr": "33"}})", kEnglish);
    for (const QString &code : {u"us"_s, u"Us"_s, u"US"_s}) {
        ASSERT_TRUE(list.country(code));
        EXPECT_EQ(*list.country(code), (Country{u"US"_s, u"1"_s}));
    }
    EXPECT_FALSE(list.country(u"USA"_s));
    EXPECT_FALSE(list.country(u""_s));
    EXPECT_FALSE(list.country(u"fr"_s)); // entries are compared as written: a lower-case code is never found
}

TEST(CountriesTest, DeviceDefaultFallsBackToTheUnitedStates)
{
    const auto list = CountryList::fromJSON(R"({"codes": {"US": "1", "DE": "49"}})", kEnglish);
    EXPECT_EQ(list.deviceDefault(kGerman), (Country{u"DE"_s, u"49"_s}));
    EXPECT_EQ(list.deviceDefault(LocaleId{u"en"_s, {}}), (Country{u"US"_s, u"1"_s}));
    // Region 419 is parsed from the name but has no entry in the table, so the choice falls to US,
    // just as for FR below.
    EXPECT_EQ(list.deviceDefault(LocaleId::fromName(u"es_419"_s)), (Country{u"US"_s, u"1"_s}));
    EXPECT_EQ(list.deviceDefault(LocaleId{u"fr"_s, u"FR"_s}), (Country{u"US"_s, u"1"_s}));

    // No resource at all, or a table without "US": the built-in entry.
    const CountryList empty = CountryList::fromFile(u"/nonexistent/dialcodes.json"_s, kEnglish);
    EXPECT_EQ(empty.deviceDefault(kGerman), (Country{u"US"_s, u"1"_s}));
    const auto noUS = CountryList::fromJSON(R"({"codes": {"DE": "49"}})", kEnglish);
    // DE is the one entry here, yet it is not taken as a substitute default.
    EXPECT_EQ(noUS.deviceDefault(LocaleId{}), (Country{u"US"_s, u"1"_s}));
}

TEST(CountriesTest, ParsesLocaleNames)
{
    EXPECT_EQ(LocaleId::fromName(u"de_DE.UTF-8"_s), (LocaleId{u"de"_s, u"DE"_s}));
    EXPECT_EQ(LocaleId::fromName(u"de-AT"_s), (LocaleId{u"de"_s, u"AT"_s}));
    // The script part in the middle is skipped; the region is TW, not Hant.
    EXPECT_EQ(LocaleId::fromName(u"zh_Hant_TW"_s), (LocaleId{u"zh"_s, u"TW"_s}));
    EXPECT_EQ(LocaleId::fromName(u"es_419"_s), (LocaleId{u"es"_s, u"419"_s}));
    EXPECT_EQ(LocaleId::fromName(u"en"_s), (LocaleId{u"en"_s, {}}));
    // "C" and "POSIX" give the empty LocaleId, not a language called "C".
    EXPECT_EQ(LocaleId::fromName(u"C.UTF-8"_s), LocaleId{});
    EXPECT_EQ(LocaleId::fromName(u"POSIX"_s), LocaleId{});
}

TEST(CountriesTest, NamesRegionsInTheGivenLocale)
{
    EXPECT_EQ((Country{u"DE"_s, u"49"_s}).localizedName(kGerman), u"Deutschland"_s);
    EXPECT_EQ((Country{u"DE"_s, u"49"_s}).localizedName(kEnglish), u"Germany"_s);
    EXPECT_EQ((Country{u"XX"_s, u"0"_s}).localizedName(kGerman), u"XX"_s);
    EXPECT_EQ((Country{QString(), u"0"_s}).localizedName(kGerman), QString());
}

TEST(CountriesTest, FlagShiftsEveryScalarToARegionalIndicator)
{
    // The shift is 0x1F1E6 - 'A' = 0x1F1A5, so U (0x55) gives 0x1F1FA and S (0x53) gives 0x1F1F8.
    EXPECT_EQ((Country{u"US"_s, u"1"_s}).flag(), u"\U0001F1FA\U0001F1F8"_s);
    // No letter check: lower case shifts past the indicators into other symbols.
    EXPECT_EQ((Country{u"us"_s, u"1"_s}).flag(), u"\U0001F21A\U0001F218"_s);
    EXPECT_EQ((Country{QString(), u"1"_s}).flag(), QString());
    // A scalar that would shift beyond U+10FFFF is skipped.
    EXPECT_EQ((Country{u"A\U0010FFF0"_s, u"1"_s}).flag(), u"\U0001F1E6"_s);
}

TEST(CountriesTest, ShipsTheFullTableAsAResource)
{
    QFile file(Countries::resourcePath.toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Parsed here without CountryList, so the checks below see the raw entries.
    const auto table = nlohmann::json::parse(file.readAll().toStdString());
    const auto &codes = table.at("codes");
    EXPECT_GT(codes.size(), 240u);
    const QRegularExpression isoForm(u"^[A-Z]{2}$"_s);
    const QRegularExpression dialForm(u"^[0-9]{1,4}$"_s);
    for (auto it = codes.begin(); it != codes.end(); ++it) {
        EXPECT_TRUE(isoForm.match(QString::fromStdString(it.key())).hasMatch()) << it.key();
        EXPECT_TRUE(dialForm.match(QString::fromStdString(it.value().get<std::string>())).hasMatch()) << it.key();
    }

    // One bad value would empty the list, so equal sizes show that the parser accepted the whole
    // table.
    EXPECT_EQ(Countries::all().size(), qsizetype(codes.size()));
    EXPECT_EQ(Countries::country(u"us"_s), (Country{u"US"_s, u"1"_s}));
    EXPECT_EQ(Countries::country(u"DE"_s), (Country{u"DE"_s, u"49"_s}));
    EXPECT_EQ(Countries::country(u"GB"_s), (Country{u"GB"_s, u"44"_s}));
    EXPECT_EQ(Countries::deviceDefault(LocaleId::fromName(u"de_DE"_s)), (Country{u"DE"_s, u"49"_s}));
    // Equal addresses mean that both calls return a reference to one stored list, not a rebuilt
    // one.
    EXPECT_EQ(&Countries::all(), &Countries::all());
}

} // namespace
} // namespace hv
