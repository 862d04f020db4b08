/*
 * Pins down how JSON text becomes values, how values are written back, and how signaling envelopes
 * and their typed payloads are read from them. Text goes through a quick reader or the full parser
 * into a JSONValue; an envelope is decoded from such text, and its payload is then decoded into a
 * record. Many tests are tables of texts run through one loop, with the text attached to a failure
 * so that the row can be found. Exactness matters throughout: whole numbers, absent keys and error
 * texts must come out the same by whichever path they are read.
 */
#include "Networking/Rest/WireRecords.h"
#include "Networking/Signaling/JSONValue.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalKind.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cmath>
#include <limits>
#include <set>

using namespace hv;

namespace {

// A failed parse is recorded as a test failure, but a default value is returned instead of
// dereferencing an empty result, so the remaining rows of a table still run.
JSONValue parsed(std::string_view text)
{
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value.hasValue()) << text;
    return value ? *value : JSONValue();
}

struct NumberCase
{
    const char *text;
    JSONValue expected;
};

} // namespace

TEST(JSONValueTest, ClassifiesNumbersByExactValue)
{
    // A non-negative whole value up to 2^64 - 1 becomes an unsigned integer however it is spelled:
    // "50E-1" is 5. Other numbers become doubles, as 2^64 does, being one past the limit. The row
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold; reading it through a double
    // would give 9007199254740992.
    const NumberCase cases[] = {
        {"5", JSONValue::unsignedInteger(5)},
        {"5.0", JSONValue::unsignedInteger(5)},
        {"5e0", JSONValue::unsignedInteger(5)},
        {"50E-1", JSONValue::unsignedInteger(5)},
        {"0", JSONValue::unsignedInteger(0)},
        {"-0", JSONValue::unsignedInteger(0)},
        {"-0.0", JSONValue::unsignedInteger(0)},
        {"-5", JSONValue::number(-5.0)},
        {"0.25", JSONValue::number(0.25)},
        {"18446744073709551615", JSONValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"18446744073709551615.0", JSONValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"1.8446744073709551615e19", JSONValue::unsignedInteger(std::numeric_limits<std::uint64_t>::max())},
        {"9007199254740993.0", JSONValue::unsignedInteger(9007199254740993ULL)},
        // Fractions below a double's resolution: the number read is whole, and stays so when written back.
        {"111111000000.00000155599", JSONValue::unsignedInteger(111111000000ULL)},
        {"1.00000000000000000001", JSONValue::unsignedInteger(1)},
        {"-1e-400", JSONValue::unsignedInteger(0)},
        {"-1.00000000000000000001", JSONValue::number(-1.0)},
        {"18446744073709551616", JSONValue::number(18446744073709551616.0)},
        {"1e30", JSONValue::number(1e30)},
        {"-9223372036854775809", JSONValue::number(-9223372036854775809.0)},
        {"true", JSONValue::boolean(true)},
        {"1", JSONValue::unsignedInteger(1)},
        {"\"5\"", JSONValue::string("5")},
        {"null", JSONValue::null()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parsed(c.text), c.expected) << c.text;
    }
    // Booleans and integers stay apart, so true never compares equal to 1.
    EXPECT_NE(parsed("true"), JSONValue::unsignedInteger(1));
    EXPECT_NE(parsed("1"), JSONValue::boolean(true));
}

TEST(JSONValueTest, EqualityFollowsCasesAndIEEE)
{
    // Equality compares the case as well as the amount. Parsing "5.0" still equals
    // unsignedInteger(5), because the parser picks the integer case before any comparison.
    EXPECT_NE(JSONValue::unsignedInteger(5), JSONValue::number(5.0));
    EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
    EXPECT_NE(JSONValue::number(std::nan("")), JSONValue::number(std::nan("")));
    // Member order does not count in objects, while order and length both count in arrays.
    EXPECT_EQ(parsed(R"({"a":1,"b":[true,null]})"), parsed(R"({"b":[true,null],"a":1})"));
    EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
    EXPECT_NE(parsed("[1]"), parsed("[1,1]"));
    EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":2})"));
    EXPECT_EQ(JSONValue::null(), parsed("null"));
}

TEST(JSONValueTest, AccessorsConvertOnlyWhereExact)
{
    // Conversion to an unsigned integer refuses a fraction, a negative value and 2^64, the first
    // double above the range, instead of truncating or wrapping.
    EXPECT_EQ(JSONValue::number(3.0).unsignedIntegerValue(), 3u);
    EXPECT_EQ(JSONValue::number(3.5).unsignedIntegerValue(), std::nullopt);
    EXPECT_EQ(JSONValue::number(-1.0).unsignedIntegerValue(), std::nullopt);
    EXPECT_EQ(JSONValue::number(18446744073709551616.0).unsignedIntegerValue(), std::nullopt);
    EXPECT_EQ(JSONValue::unsignedInteger(7).numberValue(), 7.0);
    // This direction accepts rounding: 2^53 + 1 has no double of its own and comes out as 2^53.
    // Code that needs a large integer exactly has to use unsignedIntegerValue.
    EXPECT_EQ(JSONValue::unsignedInteger(9007199254740993ULL).numberValue(), 9007199254740992.0);
    EXPECT_EQ(JSONValue::string("x").numberValue(), std::nullopt);
    EXPECT_EQ(JSONValue::unsignedInteger(1).boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue::unsignedInteger(1).stringValue(), std::nullopt);
    // An absent key and a key lookup on an array both give no value, whereas a key that is present
    // with null gives a JSON null. Callers can therefore tell the two apart.
    EXPECT_EQ(parsed("{}")["a"], std::nullopt);
    EXPECT_EQ(parsed(R"(["a"])")["a"], std::nullopt);
    EXPECT_EQ(parsed(R"({"a":null})")["a"], JSONValue::null());
}

TEST(JSONValueTest, WritesWhatReadsBack)
{
    const char *texts[] = {R"({"a":[1,0.5,-2.0,true,false,null,"q\"\\\n\u0001é"],"b":{}})",
                           "18446744073709551615",
                           "1e-300",
                           "111111000000.00000155599",
                           "-1e-400",
                           "-1.7976931348623157e308"};
    for (const char *text : texts) {
        const JSONValue value = parsed(text);
        // Values are compared, not texts, because the spelling may change on the way: "-1e-400" is
        // read as 0.
        EXPECT_EQ(parsed(value.serialize()), value) << value.serialize();
    }
    EXPECT_EQ(JSONValue::number(0.1).serialize(), "0.1");
    // JSON has no spelling for NaN or infinity, and its strings must be valid Unicode, so
    // serializing throws instead of writing text that no parser would take back. "\xC3" opens a
    // two-byte UTF-8 sequence that never ends.
    EXPECT_THROW(JSONValue::number(std::nan("")).serialize(), JSONEncodingError);
    EXPECT_THROW(JSONValue::number(INFINITY).serialize(), JSONEncodingError);
    EXPECT_THROW(JSONValue::string("\xC3").serialize(), JSONEncodingError);
    EXPECT_THROW(JSONValue::string("\xED\xA0\x80").serialize(), JSONEncodingError); // a lone surrogate
}

TEST(JSONValueTest, RefusesMalformedAndTooDeepInput)
{
    // "1e400" is well formed but beyond the range of a double; it is refused rather than read as
    // infinity.
    for (const char *text : {"", "{", "[1,]", "01", "1 2", "\"\xFF\"", "nul", "{\"a\" 1}", "1e400"}) {
        EXPECT_FALSE(JSONValue::parse(text).hasValue()) << text;
    }
    // The length is given explicitly because a plain C string would end at the NUL and leave just
    // "{}", which is valid. Ten bytes are the two braces, the NUL and seven letters.
    EXPECT_FALSE(JSONValue::parse(std::string_view("{}\0garbage", 10)).hasValue()) << "text after a NUL byte";
    // Both sides of the limit are checked: one level more than kMaxDepth is refused, exactly
    // kMaxDepth is accepted.
    std::string deep(JSONValue::kMaxDepth + 1, '[');
    deep.append(JSONValue::kMaxDepth + 1, ']');
    EXPECT_FALSE(JSONValue::parse(deep).hasValue());
    std::string allowed(JSONValue::kMaxDepth, '[');
    allowed.append(JSONValue::kMaxDepth, ']');
    EXPECT_TRUE(JSONValue::parse(allowed).hasValue());
}

TEST(JSONValueTest, TheQuickReaderReadsAsTheFullOneOrLeavesItToIt)
{
    // Every text the quick reader takes must read as the full parser reads it; whatever it leaves (errors above
    // all) the full parser decides. `quick` marks the texts it is meant to take: the messages of the protocol.
    struct Case
    {
        std::string text;
        bool quick;
    };
    std::string deepest(JSONValue::kMaxDepth, '[');
    deepest.append(JSONValue::kMaxDepth, ']');
    std::string tooDeep(JSONValue::kMaxDepth + 1, '{');
    // A false flag does not mean that the text is invalid. 18446744073709551615 parses in the
    // number test above, yet its row is left to the full parser. The repeated key and the deepest
    // allowed nesting, on the other hand, must be handled by the quick reader itself.
    const std::vector<Case> cases{
        {R"({"v":3,"seq":491,"kind":"pong","re":12,"payload":{"server_received_at_ms":1704067200540,"t":1.5}})", true},
        {" {\n\t\"a\" : [ 1 , { } , [ ] , true , false , null ] \r} ", true},
        {R"({"a":1,"a":2})", true},
        {R"(["q\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "\u0000", "é€😀", "\u003c&\u003e"])", true},
        {"[0,-0,7,-7,1.5,-1.5,5.0,-0.0,1e5,1E+5,2.5e-3,9999999999999999999,-999999999999999999]", true},
        {"[9007199254740993e0,1.00000000000000000001,0.1,111111000000.00000155599,1e-300]", true},
        {deepest, true},
        {"[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]", false},
        {"[1e400,-1e400,1e-400,-1e-400]", false},
        {tooDeep, false},
        {"\xEF\xBB\xBF{}", false},
        {"", false},
        {"{", false},
        {"[1,]", false},
        {"{,}", false},
        {"01", false},
        {"-", false},
        {"1.", false},
        {".5", false},
        {"+1", false},
        {"1e", false},
        {"1 2", false},
        {"nul", false},
        {"truex", false},
        {R"({"a" 1})", false},
        {R"({1:2})", false},
        {"\"\x01\"", false},
        {R"("\x")", false},
        {R"("\u12")", false},
        {R"("\ud800")", false},
        {R"("\ud800\u0041")", false},
        {R"("\udc00")", false},
        {"\"\xFF\"", false},
        {"\"\xC0\x80\"", false},
        {"\"\xE0\x80\x80\"", false},
        {"\"\xED\xA0\x80\"", false},
        {"\"\xF4\x90\x80\x80\"", false},
        {"\"\xE2\x82\"", false},
        {"\"\x80\"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto quick = detail::readCommonJSON(c.text);
        const auto full = detail::readAnyJSON(c.text);
        // Compared in both directions: taking a text it should leave is a failure, and so is
        // leaving one it should take, which would otherwise only show as lost speed.
        EXPECT_EQ(quick.has_value(), c.quick);
        if (quick) {
            ASSERT_TRUE(full.hasValue());
            EXPECT_EQ(*quick, *full);
            // Serialized forms are compared as well because equality treats 0.0 and -0.0 as the
            // same value and would let such a difference pass.
            EXPECT_EQ(quick->serialize(), full->serialize());
        }
        // The public entry point has to agree with the full parser on failures too, down to the
        // message, so a text left by the quick reader must not surface with an error of its own.
        const auto parsedText = JSONValue::parse(c.text);
        ASSERT_EQ(parsedText.hasValue(), full.hasValue());
        if (!full.hasValue()) {
            EXPECT_STREQ(parsedText.error().what(), full.error().what());
        }
    }
}

TEST(JSONValueTest, OutboundPayloadRules)
{
    // Three rules meet in the expected text: an identifier loses its braces and becomes lower
    // case, a negative count is written as 0, and an optional without a value leaves no key at
    // all, not a null.
    const QUuid id = QUuid::fromString(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    const std::optional<std::int64_t> absent;
    const JSONValue payload = JSONObjectBuilder()
                                  .set("party_id", JSONValue::identifier(id))
                                  .set("turn", JSONValue::count(-4))
                                  .setIfPresent("choice", absent, JSONValue::count)
                                  .build();
    EXPECT_EQ(payload.serialize(), R"({"party_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","turn":0})");
}

TEST(SignalEnvelopeTest, MissingAndNullOptionalsReadAlike)
{
    auto bare = SignalEnvelope::decode(R"({"v":3,"seq":7,"kind":"ring"})");
    // An explicit null for "re" or "payload" must equal leaving the key out, and the unknown key
    // "trace" is ignored, so a peer may add keys without breaking the decoder.
    auto nulls = SignalEnvelope::decode(R"({"v":3,"seq":7,"kind":"ring","re":null,"payload":null,"trace":"x"})");
    ASSERT_TRUE(bare.hasValue());
    ASSERT_TRUE(nulls.hasValue());
    EXPECT_EQ(*bare, *nulls);
    EXPECT_EQ(*bare, SignalEnvelope::make(7, "ring"));
    // JSONValue could itself represent null, but a null payload counts as none, so even this most
    // permissive target gets an error. The coding path is empty because the failure concerns the
    // envelope, not a field inside the payload.
    auto missing = nulls->decodePayload<JSONValue>();
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().kind(), json::DecodingError::Kind::ValueNotFound);
    EXPECT_EQ(missing.error().description(), "envelope has no payload");
    EXPECT_TRUE(missing.error().codingPath().empty());
}

TEST(SignalEnvelopeTest, RefusesMalformedEnvelopes)
{
    // Each object row breaks a single rule: the range or type of "v", a required key left out, a
    // negative "seq", or a wrong type for "kind" or "re". The last two rows are an array and text
    // that is not JSON.
    const char *bad[] = {
        R"({"v":256,"seq":1,"kind":"hello"})",
        R"({"v":-1,"seq":1,"kind":"hello"})",
        R"({"v":3.5,"seq":1,"kind":"hello"})",
        R"({"v":"3","seq":1,"kind":"hello"})",
        R"({"seq":1,"kind":"hello"})",
        R"({"v":3,"kind":"hello"})",
        R"({"v":3,"seq":1})",
        R"({"v":3,"seq":-1,"kind":"hello"})",
        R"({"v":3,"seq":1,"kind":5})",
        R"({"v":3,"seq":1,"kind":"hello","re":"1"})",
        R"([1,2,3])",
        "not json",
    };
    for (const char *text : bad) {
        EXPECT_FALSE(SignalEnvelope::decode(text).hasValue()) << text;
    }
    auto old = SignalEnvelope::decode(R"({"v":2,"seq":1,"kind":"hello"})");
    ASSERT_TRUE(old.hasValue()); // decodes; the reader refuses the version
    EXPECT_EQ(old->v, 2);
}

TEST(SignalEnvelopeTest, WritesOnlyPresentKeys)
{
    // Without a reply number or payload, neither key is written. The expected text is compared
    // literally, so it also fixes the key order, which is alphabetical.
    EXPECT_EQ(SignalEnvelope::make(1, "ping").encode(), R"({"kind":"ping","seq":1,"v":3})");
    // The null sits inside the payload object here, so it must survive the round trip, unlike a
    // null in place of the whole payload. The two inequalities then drop "re" and the payload in
    // turn, to show that equality looks at both.
    auto full = SignalEnvelope::make(2, "join", 9, JSONObjectBuilder().set("a", JSONValue::null()).build());
    auto back = SignalEnvelope::decode(full.encode());
    ASSERT_TRUE(back.hasValue());
    EXPECT_EQ(*back, full);
    EXPECT_NE(full, SignalEnvelope::make(2, "join", std::nullopt, full.payload));
    EXPECT_NE(full, SignalEnvelope::make(2, "join", 9));
}

TEST(SignalEnvelopeTest, DecodesPayloadIntoRecords)
{
    // Names each JSON key next to its member. The count is required: the second envelope below
    // leaves it out and fails. In the first, 4.0 is accepted for the integer member because the
    // value is whole.
    struct Probe
    {
        std::uint64_t count = 0;
        std::optional<QString> name;
        bool operator==(const Probe &) const = default;
        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("count", &Probe::count), field("name", &Probe::name));
        }
    };
    auto envelope = SignalEnvelope::decode(R"({"v":3,"seq":1,"kind":"x","payload":{"count":4.0,"name":"n"}})");
    ASSERT_TRUE(envelope.hasValue());
    auto probe = envelope->decodePayload<Probe>();
    ASSERT_TRUE(probe.hasValue());
    EXPECT_EQ(probe->count, 4u);
    EXPECT_EQ(probe->name, u"n"_qs);
    auto wrong = SignalEnvelope::decode(R"({"v":3,"seq":1,"kind":"x","payload":{"name":"n"}})")->decodePayload<Probe>();
    // A required key that is absent gives KeyNotFound, distinct from the ValueNotFound of an
    // envelope without any payload.
    ASSERT_FALSE(wrong.hasValue());
    EXPECT_EQ(wrong.error().kind(), json::DecodingError::Kind::KeyNotFound);
}

TEST(SignalEnvelopeTest, PayloadsDecodeFromTheParsedValueAsFromTheirText)
{
    // Reading the parsed value must give what writing it out and reading the text back gives: the same record,
    // or the same error (kind, path and description), whatever the numbers look like on the wire.
    constexpr const char *kRing = R"({"party_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                                  R"("session_id":"6f9619ff-8b86-d011-b42d-00c04fc964fe",)"
                                  R"("attempt_id":"6f9619ff-8b86-d011-b42d-00c04fc964fd",)"
                                  R"("caller_user_id":"6f9619ff-8b86-d011-b42d-00c04fc964fc",)"
                                  R"("expires_at":"2030-01-01T12:00:00.250Z",)";
    // Each tail completes the object that kRing leaves open, so it has to end with the closing
    // brace. The rows vary spelling (7.0, 3e1), sign, fraction, size and type, and one leaves out
    // a key.
    const std::vector<std::string> tails{
        R"("generation":7,"expires_in_secs":30})",
        R"("generation":7.0,"expires_in_secs":3e1,"party_name":"Fri","caller_display_name":null})",
        R"("generation":-1,"expires_in_secs":30})",
        R"("generation":7.5,"expires_in_secs":30})",
        R"("generation":18446744073709551615,"expires_in_secs":30})",
        R"("generation":1e300,"expires_in_secs":-30})",
        R"("generation":"7","expires_in_secs":30})",
        R"("generation":7})",
        R"("generation":7,"expires_in_secs":30,"party_name":["x"]})",
    };
    for (const auto &tail : tails) {
        SCOPED_TRACE(tail);
        const std::string text = R"({"v":3,"seq":1,"kind":"ring","payload":)" + std::string(kRing) + tail + "}";
        auto envelope = SignalEnvelope::decode(text);
        ASSERT_TRUE(envelope.hasValue());
        const auto direct = envelope->decodePayload<RingEventDTO>();
        // Dereferencing the payload relies on each text above carrying one. The ring object is
        // written out and read again to give the reference result.
        const auto viaText = json::decode<RingEventDTO>(envelope->payload->serialize());
        ASSERT_EQ(direct.hasValue(), viaText.hasValue());
        if (direct.hasValue()) {
            EXPECT_EQ(*direct, *viaText);
        } else {
            EXPECT_STREQ(direct.error().what(), viaText.error().what());
            EXPECT_EQ(direct.error().kind(), viaText.error().kind());
        }
    }
}

TEST(SignalKindTest, TablesAreCompleteAndDistinct)
{
    // Adding or removing a kind means changing its count here twice. The size of the array shows
    // whether the table is complete, and the set, which collapses duplicates, reaches the same
    // size only when all names differ.
    EXPECT_EQ(SignalKind::Client::kAll.size(), 31u);
    EXPECT_EQ(SignalKind::Server::kAll.size(), 22u);
    EXPECT_EQ(std::set<std::string_view>(SignalKind::Client::kAll.begin(), SignalKind::Client::kAll.end()).size(), 31u);
    EXPECT_EQ(std::set<std::string_view>(SignalKind::Server::kAll.begin(), SignalKind::Server::kAll.end()).size(), 22u);
}
