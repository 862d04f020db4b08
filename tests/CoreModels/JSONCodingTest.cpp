/*
 * Exercises the JSON coding layer through small record types declared here: text goes through
 * decode, comes back either as a value or as a DecodingError, and values go out again through
 * encode. Each record lists its keys in jsonFields(), and that list sets both the order in which
 * errors are found and the order of the output. The record tests derive broken inputs from one
 * well-formed probe text, then check the kind and path of the error. Further tests decode bare
 * integers, dates, UUIDs and enum strings, where the limits of each format are pinned with tables
 * of inputs and expected results.
 */
#include "CoreModels/JSONCoding.h"

#include <gtest/gtest.h>

#include <QSet>

#include <string>
#include <tuple>

using namespace hv;
using namespace hv::json;
using Kind = DecodingError::Kind;

namespace {

// The nested record. "at" is required, while "flag" may be absent because it carries a default, so
// {"flag":true} fails on "at" but {"at":...} alone decodes.
struct Leaf
{
    Instant at;
    bool flag = false;
    bool operator==(const Leaf &) const = default;
    static auto jsonFields() { return fields(field("at", &Leaf::at), field("flag", &Leaf::flag, defaultsTo(false))); }
};

// Combines required scalars, optionals, a list of records and an optional record, so that one type
// can produce nested paths such as "leaves[1].at" and "extra.at". The defaulted equality lets
// whole decoded records be compared at once.
struct Probe
{
    UserID id;
    QString name;
    std::optional<QString> nick;
    qint64 count = 0;
    quint64 big = 0;
    QList<Leaf> leaves;
    std::optional<Leaf> extra;
    bool operator==(const Probe &) const = default;
    static auto jsonFields()
    {
        // Key order differs from declaration order on purpose.
        return fields(field("id", &Probe::id),
                      field("count", &Probe::count),
                      field("name", &Probe::name),
                      field("nick", &Probe::nick),
                      field("big", &Probe::big),
                      field("leaves", &Probe::leaves),
                      field("extra", &Probe::extra));
    }
};

struct Strict
{
    qint64 a = 0;
    std::optional<QString> b;
    bool operator==(const Strict &) const = default;
    // Opts this record in to refusing keys that jsonFields() does not list. Probe lacks this
    // member, and its "unknown" key is skipped instead.
    static constexpr bool jsonRefusesUnknownKeys = true;
    static auto jsonFields() { return fields(field("a", &Strict::a), field("b", &Strict::b)); }
};

enum class Color { Red, DarkBlue };

} // namespace

// A specialization has to be declared in a namespace enclosing its template, so the unnamed
// namespace is closed before it and reopened after it. It also has to come before the first decode
// or encode of Color.
template <> struct hv::json::EnumStrings<Color>
{
    // This text ends up in the error message for an unmatched string, as in "Cannot initialize
    // Color from invalid String value Red".
    static constexpr std::string_view typeName = "Color";
    static constexpr std::array values{std::pair{Color::Red, std::string_view("red")},
                                       std::pair{Color::DarkBlue, std::string_view("dark_blue")}};
};

namespace {

// Leaves out "nick", "extra" and the leaf's "flag", and adds an "unknown" object, so decoding it
// covers absent optionals, a default and a skipped key together. The other cases depend on it
// decoding without error.
const std::string kGoodProbe = R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","count":3,"name":"n",)"
                               R"("big":1,"leaves":[{"at":"2024-05-01T10:20:30Z"}],"unknown":{"x":[1,2]}})";

// Returns the good probe with one top-level key changed. An empty valueJson removes the key;
// anything else is parsed as JSON first, so a string value must bring its own quotes: 1.5 inserts
// a number, "3" with quotes inserts a string.
std::string withReplaced(const std::string &key, const std::string &valueJson)
{
    auto value = Json::parse(kGoodProbe);
    if (valueJson.empty()) {
        value.erase(key);
    } else {
        value[key] = Json::parse(valueJson);
    }
    return value.dump();
}

TEST(JSONCodingTest, DecodesRecordIgnoringUnknownKeysAndFillingDefaults)
{
    auto probe = decode<Probe>(kGoodProbe);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(probe) << probe.error().what();
    EXPECT_EQ(probe->id.description(), u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(probe->count, 3);
    EXPECT_FALSE(probe->nick.has_value());
    ASSERT_EQ(probe->leaves.size(), 1);
    EXPECT_FALSE(probe->leaves[0].flag);
    EXPECT_FALSE(probe->extra.has_value());
}

// Each of the single-change rows breaks one thing, so the kind and path identify it. An absent
// required key is KeyNotFound and a null one ValueNotFound; another JSON type is TypeMismatch; the
// right type with an unusable value, such as 1.5 or -1 for an integer field, is DataCorrupted.
// Paths join keys with dots and put list positions in brackets, counted from zero. An error at the
// root has an empty path.
TEST(JSONCodingTest, ReportsKindAndPathOfTheFirstBadFieldInKeyOrder)
{
    struct Case
    {
        std::string json;
        Kind kind;
        std::string path;
    };
    const std::vector<Case> cases{
        {withReplaced("id", ""), Kind::KeyNotFound, "id"},
        {withReplaced("id", "null"), Kind::ValueNotFound, "id"},
        {withReplaced("id", "42"), Kind::TypeMismatch, "id"},
        {withReplaced("id", R"("6ba7b8109dad11d180b400c04fd430c8")"), Kind::DataCorrupted, "id"},
        {withReplaced("count", "1.5"), Kind::DataCorrupted, "count"},
        {withReplaced("count", R"("3")"), Kind::TypeMismatch, "count"},
        {withReplaced("nick", "7"), Kind::TypeMismatch, "nick"},
        {withReplaced("big", "-1"), Kind::DataCorrupted, "big"},
        {withReplaced("leaves", R"([{"at":"2024-05-01T10:20:30Z"},{"flag":true}])"), Kind::KeyNotFound, "leaves[1].at"},
        {withReplaced("leaves", R"([{"at":"2024-05-01T10:20:30Z","flag":1}])"), Kind::TypeMismatch, "leaves[0].flag"},
        {withReplaced("leaves", R"([null])"), Kind::ValueNotFound, "leaves[0]"},
        {withReplaced("leaves", R"({})"), Kind::TypeMismatch, "leaves"},
        {withReplaced("extra", R"({"at":5})"), Kind::TypeMismatch, "extra.at"},
        // "count" comes before "name" in key order, although "name" is declared first: count's error wins.
        {R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","count":"x","name":1,"big":1,"leaves":[]})",
         Kind::TypeMismatch,
         "count"},
        {"[]", Kind::TypeMismatch, ""},
        {"null", Kind::ValueNotFound, ""},
    };
    for (const auto &c : cases) {
        auto result = decode<Probe>(c.json);
        ASSERT_FALSE(result) << c.json;
        EXPECT_EQ(result.error().kind(), c.kind) << c.json << " -> " << result.error().what();
        EXPECT_EQ(result.error().pathString(), c.path) << c.json;
    }
}

// An optional has one empty state, whether its key was null or absent, and encoding drops the key
// altogether. A null in the input is therefore not reproduced in the output.
TEST(JSONCodingTest, OptionalNullAndMissingDecodeAlikeAndAreNotWritten)
{
    auto missing = decode<Probe>(kGoodProbe);
    auto null = decode<Probe>(withReplaced("nick", "null"));
    ASSERT_TRUE(missing && null);
    EXPECT_EQ(*missing, *null);
    const auto encoded = Json::parse(encode(*missing).toStdString());
    EXPECT_FALSE(encoded.contains("nick"));
    EXPECT_FALSE(encoded.contains("extra"));
    EXPECT_EQ(encoded["leaves"][0]["flag"], false); // a defaulted field is always written
}

// Compares the whole output text, so key order, spacing and letter case all count. The id is
// parsed from lower case and written in upper case, the 789 milliseconds are dropped, "é" stays as
// plain UTF-8, and the unset nick and extra do not appear.
TEST(JSONCodingTest, EncodesInKeyOrderCompactlyWithUpperCaseUuidsAndWholeSecondDates)
{
    Probe probe;
    probe.id = UserID(*parseUuid(std::string_view("6ba7b810-9dad-11d1-80b4-00c04fd430c8")));
    probe.name = u"n\u00e9"_qs;
    probe.count = -5;
    // The largest unsigned 64-bit value; it would not survive a detour through a signed integer or
    // a double.
    probe.big = 18446744073709551615ULL;
    probe.leaves = {Leaf{instantFromUnixSeconds(1714558830) + std::chrono::milliseconds(789), true}};
    EXPECT_EQ(encode(probe).toStdString(),
              R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","count":-5,"name":"né","big":18446744073709551615,)"
              R"("leaves":[{"at":"2024-05-01T10:20:30Z","flag":true}]})");
}

// Each text is decoded as both signed and unsigned, and an empty expectation means that type must
// refuse it. Spelling does not matter, only the value: 5e0 is 5 and -5.0 is -5, but 2.5 is
// refused. 1e19 lies above the signed maximum of 9223372036854775807 and below the unsigned one of
// 18446744073709551615, so just the unsigned decode succeeds.
TEST(JSONCodingTest, IntegersAreExactOverTheirWholeRange)
{
    struct Case
    {
        std::string text;
        std::optional<qint64> asInt64;
        std::optional<quint64> asUInt64;
    };
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; going through
    // one would yield 9007199254740992. The next rows sit on the signed and unsigned limits and
    // one step beyond them.
    const std::vector<Case> cases{
        {"9007199254740993", 9007199254740993LL, 9007199254740993ULL},
        {"9223372036854775807", std::numeric_limits<qint64>::max(), 9223372036854775807ULL},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(), std::nullopt},
        {"9223372036854775808", std::nullopt, 9223372036854775808ULL},
        {"18446744073709551615", std::nullopt, std::numeric_limits<quint64>::max()},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-5.0", -5, std::nullopt},
        {"5e0", 5, 5},
        {"-0.0", 0, 0},
        {"2.5", std::nullopt, std::nullopt},
        {"1e19", std::nullopt, 10000000000000000000ULL},
        {"9.3e18", std::nullopt, 9300000000000000000ULL},
        {"1e300", std::nullopt, std::nullopt},
        {"-1", -1, std::nullopt},
    };
    for (const auto &c : cases) {
        auto signedResult = decode<qint64>(c.text);
        auto unsignedResult = decode<quint64>(c.text);
        EXPECT_EQ(signedResult.hasValue(), c.asInt64.has_value()) << c.text;
        EXPECT_EQ(unsignedResult.hasValue(), c.asUInt64.has_value()) << c.text;
        // Both sides are checked before dereferencing, because the hasValue expectations above
        // report a mismatch without ending the test. The accepted value is also encoded and
        // decoded again to show that writing loses no digits.
        if (c.asInt64 && signedResult) {
            EXPECT_EQ(*signedResult, *c.asInt64) << c.text;
            EXPECT_EQ(*decode<qint64>(encode(*signedResult).toStdString()), *c.asInt64);
        } else if (!signedResult) {
            EXPECT_EQ(signedResult.error().kind(), Kind::DataCorrupted) << c.text;
        }
        if (c.asUInt64 && unsignedResult) {
            EXPECT_EQ(*unsignedResult, *c.asUInt64) << c.text;
            EXPECT_EQ(*decode<quint64>(encode(*unsignedResult).toStdString()), *c.asUInt64);
        } else if (!unsignedResult) {
            EXPECT_EQ(unsignedResult.error().kind(), Kind::DataCorrupted) << c.text;
        }
    }
    EXPECT_EQ(decode<qint64>(std::string("true")).error().kind(), Kind::TypeMismatch);
    // 3000000000 is a valid integer but exceeds the 32-bit int maximum of 2147483647, so the range
    // check follows the target type.
    EXPECT_EQ(decode<int>(std::string("3000000000")).error().kind(), Kind::DataCorrupted);
    EXPECT_EQ(*decode<qint64>("-7"), -7); // a literal picks the text overload
}

// Dates are tried with whole seconds, with a fraction, and finally with the fraction removed.
// Digits past the millisecond are cut, so .123456789 gives 123 ms, while an unreadable fraction
// such as .12ab falls back to the whole second. An offset is subtracted to reach UTC:
// 12:20:30+02:00 is 10:20:30Z. A missing zone, a trailing space or an impossible day such as 30
// February is refused.
TEST(JSONCodingTest, DatesFollowTheThreeFormsAndFailWithTheExactMessage)
{
    using std::chrono::milliseconds;
    const Instant base = instantFromUnixSeconds(1714558830); // 2024-05-01T10:20:30Z
    struct Case
    {
        std::string text;
        std::optional<Instant> expected;
    };
    const std::vector<Case> cases{
        {"2024-05-01T10:20:30Z", base},
        {"2024-05-01T10:20:30.123Z", base + milliseconds(123)},
        {"2024-05-01T10:20:30.123456789Z", base + milliseconds(123)},
        {"2024-05-01T10:20:30.5Z", base + milliseconds(500)},
        {"2024-05-01T12:20:30+02:00", base},
        {"2024-05-01T12:20:30+0200", base},
        {"2024-05-01T08:20:30.250-02:00", base + milliseconds(250)},
        {"2024-05-01t10:20:30z", base},
        {"2024-05-01T10:20:30.Z", base}, // fraction removal
        {"2024-05-01T10:20:30.12abZ", base}, // fraction removal keeps the zone designator
        // Records take these through fraction removal; ring pushes, which allow two forms only, refuse them.
        {"2024-05-01T10:20:30.xyzZ", base},
        {"2024-05-01T10:20:30.1.2Z", base},
        {"2024-05-01T12:20:30. +02:00", base},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T10:20:30", std::nullopt},
        {"2024-05-01T10:20:30.123", std::nullopt},
        {"2024-05-01T10:20Z", std::nullopt},
        {"2024-05-01 10:20:30Z", std::nullopt},
        {"2024-02-30T10:20:30Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:20:30Z ", std::nullopt},
        {"0000-01-01T00:00:00+01:00", std::nullopt}, // before year 0000 in UTC
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        // Dumping the text as a JSON string adds the quotes and any escapes, so even the empty row
        // reaches the date decoder as a string rather than failing in the parser.
        auto result = decode<Instant>(Json(c.text).dump());
        if (c.expected) {
            ASSERT_TRUE(result) << c.text << ": " << result.error().what();
            EXPECT_EQ(*result, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error().kind(), Kind::DataCorrupted);
            EXPECT_EQ(result.error().description(), "unparseable RFC3339 date: " + c.text);
        }
    }
    auto number = decode<Instant>(std::string("1714558830"));
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().kind(), Kind::TypeMismatch);

    EXPECT_EQ(formatRFC3339(base + milliseconds(999)), "2024-05-01T10:20:30Z");
    // One millisecond before the epoch must round down to the previous second; cutting towards
    // zero would print 1970-01-01T00:00:00Z. The next check shows that an instant beyond year 9999
    // is held at the last second with a four-digit year.
    EXPECT_EQ(formatRFC3339(instantFromUnixSeconds(0) - milliseconds(1)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(formatRFC3339(Instant::max()), "9999-12-31T23:59:59Z");
}

TEST(JSONCodingTest, UuidsAreStrictAndCaseInsensitive)
{
    const auto upper = decode<UserID>(std::string(R"("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")"));
    const auto lower = decode<UserID>(std::string(R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")"));
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    // QSet finds elements by hash before comparing them, so equal ids need equal hashes; otherwise
    // the set built below could hold the same id twice.
    EXPECT_EQ(qHash(*upper), qHash(*lower));
    EXPECT_EQ(encode(*lower), R"("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")");
    EXPECT_EQ(lower->description(), u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");

    // Each row breaks the 8-4-4-4-12 hexadecimal layout in one way: empty, no hyphens, braces, one
    // character too many, a non-hex digit, a misplaced hyphen, one character too few. They are
    // still JSON strings, hence DataCorrupted and not TypeMismatch.
    for (const char *bad : {R"("")",
                            R"("6ba7b8109dad11d180b400c04fd430c8")",
                            R"("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}")",
                            R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8x")",
                            R"("6ba7b810-9dad-11d1-80b4-00c04fd430cg")",
                            R"("6ba7b810-9dad-11d180-b4-00c04fd430c8")",
                            R"("6ba7b810-9dad-11d1-80b4-00c04fd430c")"}) {
        auto result = decode<UserID>(std::string(bad));
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().kind(), Kind::DataCorrupted) << bad;
    }
    EXPECT_EQ(decode<UserID>(std::string("{}")).error().kind(), Kind::TypeMismatch);

    QSet<UserID> set{*upper, *lower};
    EXPECT_EQ(set.size(), 1);
}

TEST(JSONCodingTest, EnumsMatchRawStringsExactly)
{
    EXPECT_EQ(*decode<Color>(std::string(R"("dark_blue")")), Color::DarkBlue);
    EXPECT_EQ(encode(Color::DarkBlue), R"("dark_blue")");
    auto wrongCase = decode<Color>(std::string(R"("Red")"));
    ASSERT_FALSE(wrongCase);
    EXPECT_EQ(wrongCase.error().kind(), Kind::DataCorrupted);
    EXPECT_EQ(wrongCase.error().description(), "Cannot initialize Color from invalid String value Red");
}

// A null for the known key "b" is accepted, since the check concerns key names and not values. Two
// unknown keys still give a single error, whose path has one component.
TEST(JSONCodingTest, RefusesUnknownKeysWhenTheRecordAsksForIt)
{
    EXPECT_TRUE(decode<Strict>(std::string(R"({"a":1,"b":null})")));
    auto result = decode<Strict>(std::string(R"({"a":1,"zz":2,"yy":3})"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::DataCorrupted);
    EXPECT_EQ(result.error().codingPath().size(), 1u);
    EXPECT_NE(result.error().description().find('2'), std::string::npos);
}

TEST(JSONCodingTest, HostileInputEndsInADecodingError)
{
    // The last entry passes its length of 10 because a plain literal would end at the NUL and
    // leave just "{}". A decoder that stopped there too would report KeyNotFound for "id", which
    // the check below does not accept.
    const std::vector<std::string> inputs{
        std::string(200000, '[') + std::string(200000, ']'),
        std::string(100000, '['),
        "{\"id\":\"\xff\xfe\"}",
        "1e400",
        "{\"a\":1,",
        "",
        std::string("{}\0{\"x\":1}", 10), // text after a NUL byte is not ignored
    };
    for (const auto &input : inputs) {
        auto result = decode<Probe>(input);
        ASSERT_FALSE(result);
        // Either kind is accepted, since these inputs may fail while being parsed or, as with
        // deeply nested arrays, because the root is not an object.
        EXPECT_TRUE(result.error().kind() == Kind::DataCorrupted || result.error().kind() == Kind::TypeMismatch);
    }
    // Invalid UTF-8 in a string never reaches the records: parsing refuses it.
    EXPECT_EQ(decode<QString>(std::string("\"a\xc3\"")).error().kind(), Kind::DataCorrupted);
}

} // namespace
