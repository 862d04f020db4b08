/*
 * Table-driven checks of chat text validation, counting, clamping and failure sentences.
 * Validation trims outer whitespace and then rejects empty text, U+0000 and excess length in that
 * order, while clamping leaves whitespace alone and cuts only between grapheme clusters. The
 * shared string constants have different cluster, scalar and byte counts, so counting in the wrong
 * unit gives a wrong answer. The final check passes clamped text on to validation, because
 * shortened text can still be rejected.
 */
#include "CoreModels/ChatTextValidation.h"

#include <gtest/gtest.h>

#include <optional>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using ChatTextValidation::Failure;

// Built from a QChar so the string holds one real character: it is not empty, and concatenation
// keeps the null inside the text.
const QString kNul(QChar(u'\0'));
const QString kFlag = u"\U0001F1E9\U0001F1EA"_s; // one cluster, two scalars, 8 bytes
const QString kFamily = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one cluster, five scalars, 18 bytes
// One scalar but two UTF-16 units and four UTF-8 bytes, so 1000 copies reach both limits exactly.
const QString kFourByte = u"\U0001F600"_s;

struct ValidateCase
{
    const char *name;
    QString text;
    // No value means the text must be accepted and match normalised; with a failure set,
    // normalised is not looked at.
    std::optional<Failure> failure;
    QString normalised;
};

TEST(ChatTextValidationTest, ValidateRunsItsChecksInOrderOnTheNormalisedText)
{
    // No row expects TooManyUTF8Bytes: a scalar takes at most four bytes, so text within 1,000
    // scalars cannot pass 4,000 bytes. Length is judged after trimming, which is why 1000 x
    // between spaces passes, while 501 decomposed accents make 1002 scalars and fail.
    const ValidateCase cases[] = {
        {"only whitespace", u" \t\n\r\u00A0\u2028\u2029\u0085\u000B\u000C\u3000"_s, Failure::Empty, {}},
        {"empty", QString(), Failure::Empty, {}},
        {"trimmed word", u" hello \n"_s, std::nullopt, u"hello"_s},
        {"inner whitespace kept", u"\ta  b\u3000"_s, std::nullopt, u"a  b"_s},
        {"zero-width space is not whitespace", u"\u200B"_s, std::nullopt, u"\u200B"_s},
        {"null inside", u"a"_s + kNul + u"b"_s, Failure::ContainsNull, {}},
        {"null at the start is not trimmed", kNul + u" ab"_s, Failure::ContainsNull, {}},
        {"null at the end is not trimmed", u"ab "_s + kNul, Failure::ContainsNull, {}},
        {"null is reported before length", u"x"_s.repeated(1200) + kNul, Failure::ContainsNull, {}},
        {"1000 x inside spaces", u"  "_s + u"x"_s.repeated(1000) + u"\n"_s, std::nullopt, u"x"_s.repeated(1000)},
        {"1001 x", u"x"_s.repeated(1001), Failure::TooManyUnicodeScalars, {}},
        {"1000 four-byte scalars are 4000 bytes", kFourByte.repeated(1000), std::nullopt, kFourByte.repeated(1000)},
        {"1001 four-byte scalars", kFourByte.repeated(1001), Failure::TooManyUnicodeScalars, {}},
        {"200 families are 1000 scalars", kFamily.repeated(200), std::nullopt, kFamily.repeated(200)},
        {"decomposed accents count per scalar", u"e\u0301"_s.repeated(501), Failure::TooManyUnicodeScalars, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ChatTextValidation::validate(c.text);
        if (c.failure) {
            // Ends the test on an unexpected success, so error() is only read from a result that
            // failed.
            ASSERT_FALSE(result.hasValue());
            EXPECT_EQ(result.error(), *c.failure);
        } else {
            ASSERT_TRUE(result.hasValue());
            EXPECT_EQ(*result, c.normalised);
        }
    }
}

TEST(ChatTextValidationTest, FailuresCarryTheirSentences)
{
    EXPECT_EQ(ChatTextValidation::message(Failure::Empty), u"Enter a message first"_s);
    EXPECT_EQ(ChatTextValidation::message(Failure::ContainsNull), u"Messages cannot contain U+0000"_s);
    EXPECT_EQ(ChatTextValidation::message(Failure::TooManyUnicodeScalars),
              u"Messages can contain at most 1,000 Unicode characters"_s);
    EXPECT_EQ(ChatTextValidation::message(Failure::TooManyUTF8Bytes), u"Messages can use at most 4,000 UTF-8 bytes"_s);
}

TEST(ChatTextValidationTest, CountsScalarsAndUTF8BytesNotUTF16Units)
{
    struct Case
    {
        QString text;
        std::int64_t scalars;
        std::int64_t bytes;
    };
    const Case cases[] = {
        {u"\u00E9"_s, 1, 2},
        {u"e\u0301"_s, 2, 3},
        {kFlag, 2, 8},
        {kFamily, 5, 18},
        {u"\u20AC"_s, 1, 3},
        {QString(QChar(0xD800)), 1, 3}, // a lone surrogate goes out as U+FFFD
        {QString(), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ChatTextValidation::unicodeScalarCount(c.text), c.scalars);
        EXPECT_EQ(ChatTextValidation::utf8ByteCount(c.text), c.bytes);
        // Cross-checks the count against Qt's own encoder; the empty string and the lone surrogate
        // rest on the table's figures alone.
        if (!c.text.isEmpty() && c.text != QString(QChar(0xD800))) {
            EXPECT_EQ(ChatTextValidation::utf8ByteCount(c.text), c.text.toUtf8().size());
        }
    }
}

TEST(ChatTextValidationTest, ClampedKeepsWholeClustersWithinTheLimits)
{
    struct Case
    {
        const char *name;
        QString text;
        QString expected;
    };
    // Leaves room for exactly one more scalar: a flag or a decomposed accent needs two and is
    // dropped whole, while a precomposed accent fits.
    const QString x999 = u"x"_s.repeated(999);
    // Clamping stops at the first cluster that does not fit instead of skipping it, so the result
    // is a prefix of the input. A family adds five scalars: after 996 x it would make 1001 and
    // goes, after 995 it makes 1000 and stays.
    const Case cases[] = {
        {"within limits unchanged", u"  hi there \n"_s, u"  hi there \n"_s},
        {"empty", QString(), QString()},
        {"1001 x", u"x"_s.repeated(1001), u"x"_s.repeated(1000)},
        {"stops at null", u"ab"_s + kNul + u"cd"_s, u"ab"_s},
        {"null first", kNul + u"ab"_s, QString()},
        {"flag that would make 1001 scalars goes whole, with what follows", x999 + kFlag + u"yz"_s, x999},
        {"flag that fits stays", u"x"_s.repeated(998) + kFlag + u"yz"_s, u"x"_s.repeated(998) + kFlag},
        {"ZWJ family is not split", u"x"_s.repeated(996) + kFamily, u"x"_s.repeated(996)},
        {"ZWJ family that fits stays", u"x"_s.repeated(995) + kFamily + u"y"_s, u"x"_s.repeated(995) + kFamily},
        {"combining mark keeps its base", x999 + u"e\u0301"_s, x999},
        {"precomposed accent fits", x999 + u"\u00E9z"_s, x999 + u"\u00E9"_s},
        {"byte limit", kFourByte.repeated(1000) + u"a"_s, kFourByte.repeated(1000)},
        {"spaces are not trimmed", u" "_s.repeated(1200), u" "_s.repeated(1000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatTextValidation::clamped(c.text), c.expected);
    }
    // Clamping leaves 1000 spaces, which validation then trims to nothing.
    const auto spaces = ChatTextValidation::validate(ChatTextValidation::clamped(u" "_s.repeated(1200)));
    ASSERT_FALSE(spaces.hasValue());
    EXPECT_EQ(spaces.error(), Failure::Empty);
}

} // namespace
} // namespace hv
