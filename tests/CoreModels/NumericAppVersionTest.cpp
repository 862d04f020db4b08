/*
 * Pins how version text and build numbers become a NumericAppVersion, which input is refused, and
 * how two versions compare. Versions are built either directly from text and a number or from the
 * info values an installed app carries, where both parts must be text. The ordering cases rest on
 * the same construction, so a parsing failure shows up there too.
 */
#include "CoreModels/NumericAppVersion.h"

#include <gtest/gtest.h>

using namespace hv;

namespace {

// Give it valid input only: a failed expectation does not stop the helper, which goes on to
// dereference the result.
NumericAppVersion version(const char *marketing, qint64 build)
{
    auto v = NumericAppVersion::make(QString::fromLatin1(marketing), build);
    EXPECT_TRUE(v.has_value()) << marketing;
    return *v;
}

TEST(NumericAppVersionTest, MakesOnlyThreePlainNumbersAndPositiveBuilds)
{
    const auto v = version("1.2.3", 45);
    EXPECT_EQ(v.components(), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(v.build(), 45);
    EXPECT_EQ(version("0.0.1", 1).components(), (QList<qint64>{0, 0, 1}));
    // The largest qint64 is still accepted; one more, ending in 808, is among the refused texts
    // below.
    EXPECT_EQ(version("1.2.9223372036854775807", 1).components().last(), std::numeric_limits<qint64>::max());

    for (const char *bad : {"1.2",
                            "1.2.3.4",
                            "1..3",
                            ".1.2",
                            "1.2.",
                            "1.02.3",
                            "1.2.3a",
                            "1.2.+3",
                            "1.2. 3",
                            "",
                            "1.2.9223372036854775808",
                            "1.2.-3",
                            "١.2.3"}) {
        // The build is a valid 5, so the text alone can cause the refusal. The last entry opens
        // with a digit outside ASCII, hence fromUtf8 here.
        EXPECT_FALSE(NumericAppVersion::make(QString::fromUtf8(bad), 5)) << bad;
    }
    EXPECT_FALSE(NumericAppVersion::make(u"1.2.3"_qs, 0));
    EXPECT_FALSE(NumericAppVersion::make(u"1.2.3"_qs, -1));
}

TEST(NumericAppVersionTest, ReadsTheInstalledVersionFromTheInfoValues)
{
    // An invalid QVariant leaves its key out. A null QString still makes a valid QVariant, so it
    // stores the key with empty text, which is a different case.
    const auto installed = [](QVariant marketing, QVariant build) {
        InfoDictionary info;
        if (marketing.isValid()) {
            info.insert(u"CFBundleShortVersionString"_qs, marketing);
        }
        if (build.isValid()) {
            info.insert(u"CFBundleVersion"_qs, build);
        }
        return NumericAppVersion::installed(info);
    };
    EXPECT_EQ(installed(u"1.2.3"_qs, u"45"_qs)->build(), 45);
    // A leading plus is accepted in the build, although "1.2.+3" is refused as a marketing
    // version.
    EXPECT_EQ(installed(u"1.2.3"_qs, u"+45"_qs)->build(), 45);
    for (const auto &bad : {u"-1"_qs, u"1.0"_qs, u" 45"_qs, QString(), u"0"_qs, u"+"_qs, u"99999999999999999999"_qs}) {
        EXPECT_FALSE(installed(u"1.2.3"_qs, bad)) << bad.toStdString();
    }
    EXPECT_FALSE(installed(u"1.2.3"_qs, 45)); // a number is not text
    EXPECT_FALSE(installed(QVariant(), u"45"_qs)); // missing marketing version
    EXPECT_FALSE(installed(u"1.2.3"_qs, QVariant()));
    EXPECT_FALSE(NumericAppVersion::installed(std::nullopt));
    // The lowest qint64 has no positive counterpart, so reading the digits first and negating
    // afterwards would overflow.
    EXPECT_EQ(parseDecimalInt64(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
}

TEST(NumericAppVersionTest, OrdersByComponentsThenBuild)
{
    struct Case
    {
        NumericAppVersion lower;
        NumericAppVersion higher;
    };
    // In three of the pairs the higher version has the lower build, so comparing builds first
    // would fail. 1.9.9 against 1.10.0 also catches comparison as text, where "1.10" sorts before
    // "1.9".
    const std::vector<Case> cases{
        {version("1.2.3", 10), version("1.2.4", 1)},
        {version("1.2.3", 10), version("1.2.3", 11)},
        {version("1.9.9", 99), version("1.10.0", 1)},
        {version("0.9.9", 999), version("1.0.0", 1)},
    };
    for (const auto &c : cases) {
        EXPECT_LT(c.lower, c.higher) << c.lower.marketingVersion().toStdString();
        EXPECT_GT(c.higher, c.lower);
        EXPECT_LE(c.lower, c.higher);
        EXPECT_GE(c.higher, c.lower);
        EXPECT_FALSE(c.higher < c.lower);
        EXPECT_NE(c.lower, c.higher);
    }
    EXPECT_EQ(version("1.2.3", 5), version("1.2.3", 5));
    EXPECT_LE(version("1.2.3", 5), version("1.2.3", 5));
    EXPECT_FALSE(version("1.2.3", 5) < version("1.2.3", 5));
}

} // namespace
