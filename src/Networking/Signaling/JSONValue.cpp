/*
 * Holds JSON as a tree of values, reads it from text and writes it back. parse() tries the
 * one-pass QuickReader first and, when that gives up, runs nlohmann's event parser with
 * ValueBuilder. Both sort numbers through the same helpers, so a literal gets the same type
 * whichever one read it. On the way out, write() produces the text itself and throws on what JSON
 * cannot hold, while toJson() and Coding convert to and from the library's own tree.
 */
#include "Networking/Signaling/JSONValue.h"

#include "CoreModels/Uuid.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace hv {

// The factories choose the variant's alternative by position, so no implicit conversion between
// bool, integer and double can pick another one. The indices 0 to 5 must follow the order of the
// alternatives in Storage.
JSONValue JSONValue::boolean(bool value)
{
    return JSONValue(Storage(std::in_place_index<0>, value));
}

JSONValue JSONValue::unsignedInteger(std::uint64_t value)
{
    return JSONValue(Storage(std::in_place_index<1>, value));
}

JSONValue JSONValue::number(double value)
{
    return JSONValue(Storage(std::in_place_index<2>, value));
}

JSONValue JSONValue::string(std::string text)
{
    return JSONValue(Storage(std::in_place_index<3>, std::move(text)));
}

// The elements sit behind a shared pointer to const: values that hold the same pointer share one
// array, and none of them can change it under the others. object() does the same for members.
JSONValue JSONValue::array(Array elements)
{
    return JSONValue(Storage(std::in_place_index<4>, std::make_shared<const Array>(std::move(elements))));
}

JSONValue JSONValue::object(Object members)
{
    return JSONValue(Storage(std::in_place_index<5>, std::make_shared<const Object>(std::move(members))));
}

JSONValue JSONValue::identifier(const QUuid &uuid)
{
    return string(uuidLowerText(uuid).toStdString());
}

// Clamps negative counts to 0. A bare cast would wrap instead, turning -1 into
// 18446744073709551615.
JSONValue JSONValue::count(std::int64_t value)
{
    return unsignedInteger(value < 0 ? 0 : static_cast<std::uint64_t>(value));
}

// Gives null both for a missing key and for a value that is no object. The pointer leads into the
// shared members, so it must not outlive the last JSONValue that holds them.
const JSONValue *JSONValue::find(std::string_view key) const
{
    const auto *members = objectValue();
    if (!members) {
        return nullptr;
    }
    auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
}

// Like find(), but returns a copy that stands on its own. A key that is present with JSON null
// yields a value of type Null, not an empty optional, so callers can tell the two apart.
std::optional<JSONValue> JSONValue::operator[](std::string_view key) const
{
    if (const auto *value = find(key)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const
{
    if (const auto *text = std::get_if<std::string>(&m_value)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const auto *value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// Accepts both number types. An integer above 2^53 may round on the way: 9007199254740993 comes
// back as 9007199254740992. Use unsignedIntegerValue() where each digit counts.
std::optional<double> JSONValue::numberValue() const
{
    if (const auto *value = std::get_if<double>(&m_value)) {
        return *value;
    }
    if (const auto *value = std::get_if<std::uint64_t>(&m_value)) {
        return static_cast<double>(*value);
    }
    return std::nullopt;
}

namespace {

// 2^64 exactly; every double below it and not below 0 converts to uint64 without overflow.
constexpr double kTwoTo64 = 18446744073709551616.0;

} // namespace

// Accepts a double too when it is a whole number in range: 3.0 gives 3, while 2.5 and -1.0 give
// none.
std::optional<std::uint64_t> JSONValue::unsignedIntegerValue() const
{
    if (const auto *value = std::get_if<std::uint64_t>(&m_value)) {
        return *value;
    }
    if (const auto *value = std::get_if<double>(&m_value)) {
        const double d = *value;
        // The range must be checked before the cast, since converting a double that does not fit
        // is undefined behaviour. The upper bound is strict because 2^64 itself is one too large;
        // the check also lets -0.0 through as 0.
        if (std::isfinite(d) && d >= 0 && d < kTwoTo64 && std::trunc(d) == d) {
            return static_cast<std::uint64_t>(d);
        }
    }
    return std::nullopt;
}

// Borrowed, not copied: the pointer stays valid while a value holding this array lives. It is null
// for other types, whereas an empty array gives a pointer to an empty list.
const JSONValue::Array *JSONValue::arrayValue() const
{
    if (const auto *value = std::get_if<std::shared_ptr<const Array>>(&m_value)) {
        return value->get();
    }
    return nullptr;
}

const JSONValue::Object *JSONValue::objectValue() const
{
    if (const auto *value = std::get_if<std::shared_ptr<const Object>>(&m_value)) {
        return value->get();
    }
    return nullptr;
}

// The types must match first, so unsignedInteger(1) and number(1.0) are not equal. That is why the
// readers below turn whole non-negative literals into UnsignedInteger however they were spelled.
bool operator==(const JSONValue &a, const JSONValue &b)
{
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case JSONValue::Type::Bool:
        return std::get<bool>(a.m_value) == std::get<bool>(b.m_value);
    case JSONValue::Type::UnsignedInteger:
        return std::get<std::uint64_t>(a.m_value) == std::get<std::uint64_t>(b.m_value);
    case JSONValue::Type::Number:
        return std::get<double>(a.m_value) == std::get<double>(b.m_value);
    case JSONValue::Type::String:
        return std::get<std::string>(a.m_value) == std::get<std::string>(b.m_value);
    case JSONValue::Type::Array:
        // Compares the contents through the pointers, element by element and recursively; two
        // arrays built apart are equal when their elements are.
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Type::Object:
        return *a.objectValue() == *b.objectValue();
    case JSONValue::Type::Null:
        return true;
    }
    return false;
}

namespace {

// Whether the literal text of a JSON number is a whole number from 0 to 2^64 − 1, and which. The text is read
// exactly, not through a double, so 18446744073709551615.0 stays whole and 9007199254740993e0 keeps its last digit.
std::optional<std::uint64_t> exactUnsigned(std::string_view text)
{
    // Collects the digits without the point and tracks a power of ten beside them. "1.50e1" gives
    // digits "150" with exponent -2 + 1 = -1; dropping the trailing zero leaves "15" with exponent
    // 0, hence 15.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    std::string digits;
    std::int64_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        digits.push_back(text[i++]);
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            digits.push_back(text[i++]);
            // Each digit after the point is joined to the whole ones, which multiplies the number
            // by ten; the exponent takes that back.
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        std::int64_t written = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Saturate: an exponent this large decides the outcome by its sign alone.
            written = std::min<std::int64_t>(written * 10 + (text[i++] - '0'), 1'000'000'000);
        }
        exponent += expNegative ? -written : written;
    }
    // Leftover characters mean that the text was not a plain number literal.
    if (i != text.size()) {
        return std::nullopt;
    }
    const auto firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        return 0; // zero in any spelling, "-0.0e5" included
    }
    // The sign counts only once zero is ruled out, so "-0.0" is 0 but "-5.0" is refused.
    if (negative) {
        return std::nullopt;
    }
    digits.erase(0, firstNonZero);
    // The first digit is not zero at this point, so the loop ends before the string runs empty.
    // Moving trailing zeros into the exponent lets "2.0" pass as a whole number: "20" with -1
    // becomes "2" with 0.
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // A negative exponent left over means a real fraction: "2.5" is "25" with -1. More than 20
    // digits cannot fit, as 2^64 − 1 has 20. This bound also keeps the append below small; without
    // it "1e1000000000" would ask for a billion zeros.
    if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 20) {
        return std::nullopt;
    }
    digits.append(static_cast<std::size_t>(exponent), '0');
    std::uint64_t value = 0;
    // Some numbers of 20 digits are still too large, such as 18446744073709551616; from_chars
    // reports those as out of range.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt; // above 2^64 − 1
    }
    return value;
}

// A number written with a fraction or an exponent, read as `value`.
JSONValue fractionLiteral(double value, std::string_view text)
{
    // The text is asked before the double: "9007199254740993.0" keeps its last digit this way,
    // where the double would have made it 9007199254740992.
    if (auto whole = exactUnsigned(text)) {
        return JSONValue::unsignedInteger(*whole);
    }
    // A fraction too small for a double ("1.00000000000000000001", "-1e-400") reads as a whole double;
    // keep it as the whole number it became, or writing it back would read as a different case.
    const JSONValue number = JSONValue::number(value);
    if (auto whole = number.unsignedIntegerValue()) {
        return JSONValue::unsignedInteger(*whole);
    }
    return number;
}

// Negative whole literals that fit in 64 bits; "-0" is zero.
JSONValue negativeIntegerLiteral(std::int64_t value)
{
    // Zero has to be UnsignedInteger, or "-0" and "0" would compare unequal. Other negatives are
    // kept as doubles, so those beyond 2^53 in size may round.
    if (value == 0) {
        return JSONValue::unsignedInteger(0);
    }
    return JSONValue::number(static_cast<double>(value));
}

// Builds a JSONValue straight from the parser's events, so number literals can be classified by their text.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json>
{
public:
    // Scalar events go to add(), which puts the value into the innermost open container. Returning
    // true tells the parser to continue; false, as fail() returns, stops it.
    bool null() override { return add(JSONValue::null()); }
    bool boolean(bool value) override { return add(JSONValue::boolean(value)); }
    bool number_integer(number_integer_t value) override
    {
        // Only negative integers arrive here (the parser hands non-negative ones to number_unsigned), except "-0".
        return add(negativeIntegerLiteral(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return add(JSONValue::unsignedInteger(value)); }
    bool number_float(number_float_t value, const string_t &text) override { return add(fractionLiteral(value, text)); }
    bool string(string_t &value) override { return add(JSONValue::string(std::move(value))); }
    // JSON text has no binary values; the library's interface demands the method for its binary
    // formats.
    bool binary(binary_t &) override { return fail("unknown JSON"); }
    bool start_object(std::size_t) override
    {
        // The stack holds one frame per open container, so its size is the current depth, and the
        // container that would exceed kMaxDepth is refused before it is pushed. For parsed values
        // this also bounds the recursion of write(), toJson() and the comparison.
        if (m_stack.size() >= static_cast<std::size_t>(JSONValue::kMaxDepth)) {
            return fail("nesting too deep");
        }
        m_stack.push_back(Frame{true, {}, {}, {}});
        return true;
    }
    bool key(string_t &value) override
    {
        // The key waits in its object's frame until the value is complete, which may be many
        // events later when that value is a container itself.
        m_stack.back().key = std::move(value);
        return true;
    }
    bool end_object() override
    {
        // The frame must leave the stack before add() runs, so that the finished object lands in
        // its parent, or becomes the result when no parent is left.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        return add(JSONValue::object(std::move(frame.members)));
    }
    bool start_array(std::size_t) override
    {
        if (m_stack.size() >= static_cast<std::size_t>(JSONValue::kMaxDepth)) {
            return fail("nesting too deep");
        }
        m_stack.push_back(Frame{false, {}, {}, {}});
        return true;
    }
    bool end_array() override
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        return add(JSONValue::array(std::move(frame.elements)));
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override
    {
        return fail(ex.what());
    }

    // Set when a value completes with no container open, which makes it the root. Text after the
    // root can still fail the parse, so a result alone does not prove success.
    std::optional<JSONValue> result;
    std::optional<std::string> error;

private:
    // One open container. isObject decides which part is in use: key and members for an object,
    // elements for an array.
    struct Frame
    {
        bool isObject;
        std::string key;
        JSONValue::Object members;
        JSONValue::Array elements;
    };

    bool add(JSONValue value)
    {
        // With no container open the value is the root. Otherwise it becomes the member for the
        // waiting key, or the next element.
        if (m_stack.empty()) {
            result = std::move(value);
        } else if (m_stack.back().isObject) {
            // A repeated key keeps its last value.
            m_stack.back().members.insert_or_assign(std::move(m_stack.back().key), std::move(value));
        } else {
            m_stack.back().elements.push_back(std::move(value));
        }
        return true;
    }
    bool fail(std::string message)
    {
        // The first message is kept, as it names the cause; a later one cannot replace it.
        if (!error) {
            error = std::move(message);
        }
        return false;
    }

    std::vector<Frame> m_stack;
};

// The quick reader: strict JSON as the messages of the protocol use it, read in one pass straight into values,
// at a small part of the full parser's cost. It gives up (none) on anything it does not read exactly as the full
// parser would: malformed text, a byte order mark, nesting beyond kMaxDepth, a whole number of more than 18 or 19
// digits, a fraction beyond the range of a double. The full parser then reads the text and decides, so every
// result and every error stays its own.
class QuickReader
{
public:
    explicit QuickReader(std::string_view text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    { }

    std::optional<JSONValue> read()
    {
        skipWhitespace();
        auto value = readValue(0);
        skipWhitespace();
        // Bytes left after the root value mean a second value or a literal such as "01", where
        // readNumber() stops after the 0. Whitespace on either side is accepted.
        if (!value || m_p != m_end) {
            return std::nullopt;
        }
        return value;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipWhitespace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
            ++m_p;
        }
    }

    bool take(char c)
    {
        if (m_p != m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // Chooses the reader by the first byte, which the caller has already brought to the front by
    // skipping whitespace. Anything unexpected ends up in readNumber(), which refuses all but a
    // minus sign or a digit.
    std::optional<JSONValue> readValue(int depth)
    {
        if (m_p == m_end) {
            return std::nullopt;
        }
        switch (*m_p) {
        case '{':
            return readObject(depth);
        case '[':
            return readArray(depth);
        case '"': {
            std::string text;
            if (!readString(text)) {
                return std::nullopt;
            }
            return JSONValue::string(std::move(text));
        }
        case 't':
            return readLiteral("true", JSONValue::boolean(true));
        case 'f':
            return readLiteral("false", JSONValue::boolean(false));
        case 'n':
            return readLiteral("null", JSONValue::null());
        default:
            return readNumber();
        }
    }

    std::optional<JSONValue> readLiteral(std::string_view word, JSONValue value)
    {
        // The length is compared first so that the view never reaches past the end of the text.
        // "truex" passes here and fails in the caller, which finds the x where a separator or the
        // end should be.
        if (static_cast<std::size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word) {
            return std::nullopt;
        }
        m_p += word.size();
        return value;
    }

    // `depth` counts the containers already open around this one.
    std::optional<JSONValue> readObject(int depth)
    {
        // The root has depth 0, so kMaxDepth nested containers are accepted and the next one is
        // not, the same limit as in ValueBuilder.
        if (depth >= JSONValue::kMaxDepth) {
            return std::nullopt;
        }
        ++m_p; // '{'
        JSONValue::Object members;
        skipWhitespace();
        if (take('}')) {
            return JSONValue::object(std::move(members));
        }
        while (true) {
            std::string key;
            // Also reached after a comma, so the trailing comma in {"a":1,} is refused here: a
            // quote must follow.
            if (m_p == m_end || *m_p != '"' || !readString(key)) {
                return std::nullopt;
            }
            skipWhitespace();
            if (!take(':')) {
                return std::nullopt;
            }
            skipWhitespace();
            auto value = readValue(depth + 1);
            if (!value) {
                return std::nullopt;
            }
            // A repeated key keeps its last value.
            members.insert_or_assign(std::move(key), std::move(*value));
            skipWhitespace();
            if (take('}')) {
                return JSONValue::object(std::move(members));
            }
            if (!take(',')) {
                return std::nullopt;
            }
            skipWhitespace();
        }
    }

    std::optional<JSONValue> readArray(int depth)
    {
        if (depth >= JSONValue::kMaxDepth) {
            return std::nullopt;
        }
        ++m_p; // '['
        JSONValue::Array elements;
        skipWhitespace();
        if (take(']')) {
            return JSONValue::array(std::move(elements));
        }
        while (true) {
            // After a comma a value is required: for "[1,]" readValue() meets the bracket, passes
            // it to readNumber() and gets none.
            auto value = readValue(depth + 1);
            if (!value) {
                return std::nullopt;
            }
            elements.push_back(std::move(*value));
            skipWhitespace();
            if (take(']')) {
                return JSONValue::array(std::move(elements));
            }
            if (!take(',')) {
                return std::nullopt;
            }
            skipWhitespace();
        }
    }

    // From the opening quote to past the closing one.
    bool readString(std::string &out)
    {
        ++m_p; // '"'
        while (true) {
            // Plain ASCII is gathered as a run and copied in one append. The run ends at a quote,
            // a backslash, a control character or a byte of 0x80 and above, and the code below
            // handles whichever it was.
            const char *run = m_p;
            while (m_p != m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20
                   && static_cast<unsigned char>(*m_p) < 0x80) {
                ++m_p;
            }
            out.append(run, m_p);
            if (m_p == m_end) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20) {
                return false; // a raw control character
            }
            if (c == '\\') {
                // readEscape() starts on the backslash and leaves m_p after the whole escape, so
                // the loop simply goes on with the next run.
                if (!readEscape(out)) {
                    return false;
                }
                continue;
            }
            const std::size_t length = wellFormedUtf8Length();
            if (length == 0) {
                return false;
            }
            out.append(m_p, length);
            m_p += length;
        }
    }

    // The length of the well-formed UTF-8 sequence at m_p (a byte of 0x80 or above): the right number of
    // continuation bytes, no overlong form, no surrogate, nothing above U+10FFFF. Zero when it is not one.
    std::size_t wellFormedUtf8Length() const
    {
        // Reads without a bounds check. Each test below therefore compares `available` first and
        // relies on && to stop there.
        const auto byte = [this](std::size_t i) {
            return static_cast<unsigned char>(m_p[i]);
        };
        const auto available = static_cast<std::size_t>(m_end - m_p);
        const auto within = [](unsigned char b, unsigned char low, unsigned char high) {
            return b >= low && b <= high;
        };
        const unsigned char c = byte(0);
        if (within(c, 0xC2, 0xDF)) {
            return available >= 2 && within(byte(1), 0x80, 0xBF) ? 2 : 0;
        }
        if (within(c, 0xE0, 0xEF)) {
            // The second byte has a narrower range after two lead bytes: below A0 after E0 would
            // be an overlong form of something under U+0800, and above 9F after ED would be a
            // surrogate.
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : 0xBF;
            return available >= 3 && within(byte(1), low, high) && within(byte(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (within(c, 0xF0, 0xF4)) {
            // By the same reasoning, F0 needs at least 90 to reach U+10000, and F4 at most 8F to
            // stay within U+10FFFF.
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
            return available >= 4 && within(byte(1), low, high) && within(byte(2), 0x80, 0xBF)
                           && within(byte(3), 0x80, 0xBF)
                       ? 4
                       : 0;
        }
        // Left here are stray continuation bytes, the leads C0 and C1, which could only begin
        // overlong forms, and F5 to FF, which would exceed Unicode.
        return 0;
    }

    bool readEscape(std::string &out)
    {
        ++m_p; // '\\'
        if (m_p == m_end) {
            return false;
        }
        const char c = *m_p++;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        auto unit = readHex4();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
            return false; // a low surrogate without its high one
        }
        std::uint32_t codePoint = *unit;
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            if (!take('\\') || !take('u')) {
                return false;
            }
            auto low = readHex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return false;
            }
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (codePoint < 0x80) {
            out.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
        return true;
    }

    // Four hex digits in either case, most significant first: "00e9" gives 0xE9. On failure m_p
    // stays wherever it stopped, as throughout this class; that does no harm, because one failure
    // abandons the whole quick reading.
    std::optional<std::uint32_t> readHex4()
    {
        if (m_end - m_p < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    std::optional<JSONValue> readNumber()
    {
        const char *start = m_p;
        // The sign is taken apart from the digits, so that the digit count and the magnitude below
        // leave it out. A minus without a digit after it is no number.
        const bool negative = take('-');
        const char *digits = m_p;
        if (m_p == m_end || !isDigit(*m_p)) {
            return std::nullopt;
        }
        if (*m_p == '0') {
            ++m_p; // no leading zeros: a digit after this one ends the number, and the caller refuses it
        } else {
            while (m_p != m_end && isDigit(*m_p)) {
                ++m_p;
            }
        }
        const auto wholeDigits = static_cast<std::size_t>(m_p - digits);
        bool fraction = false;
        // A point or an exponent sends the literal to fractionLiteral(), even when its value is
        // whole, as in "1e3". Each needs at least one digit after it, so "1." and "1e" are
        // refused.
        if (take('.')) {
            fraction = true;
            if (m_p == m_end || !isDigit(*m_p)) {
                return std::nullopt;
            }
            while (m_p != m_end && isDigit(*m_p)) {
                ++m_p;
            }
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            fraction = true;
            ++m_p;
            // At most one sign is taken; after a plus, a minus fails the digit check that follows.
            if (!take('+')) {
                take('-');
            }
            if (m_p == m_end || !isDigit(*m_p)) {
                return std::nullopt;
            }
            while (m_p != m_end && isDigit(*m_p)) {
                ++m_p;
            }
        }
        const std::string_view text(start, static_cast<std::size_t>(m_p - start));
        if (fraction) {
            double value = 0;
            // from_chars takes the point as decimal mark whatever the locale. By now the text has
            // passed the JSON grammar, so the end check only confirms that all of it was used.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc() || end != text.data() + text.size()) {
                return std::nullopt; // beyond the range of a double: the full parser knows what it becomes
            }
            return fractionLiteral(value, text);
        }
        // Up to 19 digits always fit an unsigned 64-bit integer, up to 18 a negative signed one.
        if (wholeDigits > (negative ? 18u : 19u)) {
            // Not necessarily too large: 18446744073709551615 has 20 digits and fits. The full
            // parser settles such cases.
            return std::nullopt;
        }
        std::uint64_t magnitude = 0;
        for (const char *d = digits; d != m_p; ++d) {
            // Cannot overflow thanks to the digit limit: nineteen nines are still below 2^64, and
            // eighteen nines below 2^63, which makes the signed cast and the negation below valid.
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
        }
        if (negative) {
            return negativeIntegerLiteral(-static_cast<std::int64_t>(magnitude));
        }
        return JSONValue::unsignedInteger(magnitude);
    }

    // The next unread byte and the end of the text. Both point into the caller's buffer, which
    // must outlive the reader.
    const char *m_p;
    const char *m_end;
};

// Appends the text in quotes, escaping only what JSON requires and copying other characters as
// they are. It throws on malformed UTF-8 with part of the string already in `out`, so a caller
// that catches the error must discard what was appended.
void writeString(std::string &out, std::string_view text)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        // Well-formed UTF-8 only: the right number of continuation bytes, no overlong forms, no surrogates.
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        // The lead byte fixes the length and supplies the top bits of the code point; the masks
        // strip its length marker. C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            throw JSONEncodingError(JSONEncodingError::Reason::InvalidText);
        }
        // A sequence cut off by the end of the text is refused before its missing bytes could be
        // read.
        if (i + length > text.size()) {
            throw JSONEncodingError(JSONEncodingError::Reason::InvalidText);
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                throw JSONEncodingError(JSONEncodingError::Reason::InvalidText);
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Only longer forms need the overlong test: two-byte leads start at C2, whose smallest
        // code point, U+0080, already needs two bytes.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))
            || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            throw JSONEncodingError(JSONEncodingError::Reason::InvalidText);
        }
        out.append(text.substr(i, length));
        i += length;
    }
    out.push_back('"');
}

} // namespace

Expected<JSONValue, json::DecodingError> JSONValue::parse(std::string_view text)
{
    // The parser takes a NUL byte for the end of its input and would accept "{}\0anything"; JSON never holds a
    // raw NUL, so such text is refused whole.
    if (text.find('\0') != std::string_view::npos) {
        return Unexpected(json::DecodingError(json::DecodingError::Kind::DataCorrupted,
                                              "The given data was not valid JSON. It holds a NUL byte."));
    }
    // None from the quick reader is no verdict on the text; the full parser then starts again from
    // the first byte and supplies the value or the error.
    if (auto value = detail::readCommonJSON(text)) {
        return std::move(*value);
    }
    return detail::readAnyJSON(text);
}

std::optional<JSONValue> detail::readCommonJSON(std::string_view text)
{
    return QuickReader(text).read();
}

Expected<JSONValue, json::DecodingError> detail::readAnyJSON(std::string_view text)
{
    // The text should hold no NUL byte; parse() checks that before coming here.
    ValueBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    // Both conditions are needed: for "1 2" the builder already has the result 1 when the parser
    // refuses what follows.
    if (!ok || !builder.result) {
        return Unexpected(json::DecodingError(json::DecodingError::Kind::DataCorrupted,
                                              builder.error.value_or("The given data was not valid JSON.")));
    }
    return std::move(*builder.result);
}

// Copies the tree into the library's type, recursively. Unlike write(), it does not check for
// non-finite numbers or malformed text.
json::Json JSONValue::toJson() const
{
    switch (type()) {
    case Type::Bool:
        return std::get<bool>(m_value);
    case Type::UnsignedInteger:
        return std::get<std::uint64_t>(m_value);
    case Type::Number:
        // Written with a fraction or exponent, so the text reads back as a float as well.
        return std::get<double>(m_value);
    case Type::String:
        return std::get<std::string>(m_value);
    case Type::Array: {
        json::Json out = json::Json::array();
        // Works on the underlying vector, so that it can be reserved once and filled directly.
        auto &elements = out.get_ref<json::Json::array_t &>();
        elements.reserve(arrayValue()->size());
        for (const auto &element : *arrayValue()) {
            elements.push_back(element.toJson());
        }
        return out;
    }
    case Type::Object: {
        json::Json out = json::Json::object();
        auto &members = out.get_ref<json::Json::object_t &>();
        for (const auto &[key, value] : *objectValue()) {
            // emplace() would keep an earlier entry, but keys are unique in an Object, so no entry
            // is lost.
            members.emplace(key, value.toJson());
        }
        return out;
    }
    case Type::Null:
        break;
    }
    return nullptr;
}

// Appends compact text without spaces to whatever `out` holds. When it throws, `out` keeps the
// part written so far.
void JSONValue::write(std::string &out) const
{
    switch (type()) {
    case Type::Bool:
        out += std::get<bool>(m_value) ? "true" : "false";
        return;
    case Type::UnsignedInteger: {
        // 64 bits take at most 20 digits, so the conversion cannot run out of room and its error
        // code needs no check.
        char buffer[24];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::get<std::uint64_t>(m_value));
        out.append(buffer, end);
        return;
    }
    case Type::Number: {
        const double d = std::get<double>(m_value);
        // JSON has no spelling for NaN or infinity, so these throw instead of yielding text that
        // no parser would accept.
        if (!std::isfinite(d)) {
            throw JSONEncodingError(JSONEncodingError::Reason::NonFiniteNumber);
        }
        // Enough for the shortest form of any double, which takes at most 24 characters, as in
        // -2.2250738585072014e-308.
        char buffer[32];
        // Shortest text that reads back as the same double.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        std::string_view written(buffer, static_cast<std::size_t>(end - buffer));
        out += written;
        // number(-5) is written as "-5.0", while 1e+30 already has its exponent and stays as it
        // is. A whole non-negative Number, such as 5.0, is parsed back as UnsignedInteger.
        if (written.find_first_of(".e") == std::string_view::npos) {
            out += ".0"; // keeps a whole double recognisable as a fraction-bearing number to human readers
        }
        return;
    }
    case Type::String:
        writeString(out, std::get<std::string>(m_value));
        return;
    case Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto &element : *arrayValue()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            element.write(out);
        }
        out.push_back(']');
        return;
    }
    case Type::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto &[key, value] : *objectValue()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            writeString(out, key);
            out.push_back(':');
            value.write(out);
        }
        out.push_back('}');
        return;
    }
    case Type::Null:
        out += "null";
        return;
    }
}

// Gives callers outside the same quoting and the same UTF-8 check that write() uses, including the
// exception.
void JSONValue::appendString(std::string &out, std::string_view text)
{
    writeString(out, text);
}

// Writes into a local string, so a throwing write() leaves no partial text with the caller.
std::string JSONValue::serialize() const
{
    std::string out;
    write(out);
    return out;
}

JSONObjectBuilder &JSONObjectBuilder::set(std::string key, JSONValue value)
{
    // Setting a key again replaces its value, the same rule as for repeated keys in parsed text.
    m_members.insert_or_assign(std::move(key), std::move(value));
    return *this;
}

} // namespace hv

// Converts the library's tree with the same number rules as the text readers. It sees values
// rather than literals, so digits lost when the library made a double cannot be recovered here.
hv::JSONValue hv::json::Coding<hv::JSONValue>::decode(const Json &value)
{
    using hv::JSONValue;
    switch (value.type()) {
    case Json::value_t::null:
        return JSONValue::null();
    case Json::value_t::boolean:
        return JSONValue::boolean(value.get<bool>());
    case Json::value_t::number_unsigned:
        return JSONValue::unsignedInteger(value.get<std::uint64_t>());
    case Json::value_t::number_integer: {
        const auto integer = value.get<std::int64_t>();
        // Zero joins the unsigned case, as in negativeIntegerLiteral(); the rest become doubles
        // and may round beyond 2^53.
        return integer == 0 ? JSONValue::unsignedInteger(0) : JSONValue::number(static_cast<double>(integer));
    }
    case Json::value_t::number_float: {
        const JSONValue number = JSONValue::number(value.get<double>());
        // Whole non-negative doubles become UnsignedInteger, so that 2.0 decoded here equals 2
        // parsed from text.
        if (auto whole = number.unsignedIntegerValue()) {
            return JSONValue::unsignedInteger(*whole);
        }
        return number;
    }
    case Json::value_t::string:
        return JSONValue::string(value.get<std::string>());
    case Json::value_t::array: {
        JSONValue::Array elements;
        elements.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            try {
                elements.push_back(decode(value[i]));
            } catch (DecodingError &error) {
                // Each level adds its own step while the exception travels outwards, so the path
                // reads from the root: a bad second element under "a" gets index 1 first, then the
                // key "a" in front. Catching by reference and rethrowing with a bare throw keeps
                // those additions.
                error.prependIndex(i);
                throw;
            }
        }
        return JSONValue::array(std::move(elements));
    }
    case Json::value_t::object: {
        JSONValue::Object members;
        for (const auto &[key, member] : value.items()) {
            try {
                members.insert_or_assign(key, decode(member));
            } catch (DecodingError &error) {
                error.prependKey(key);
                throw;
            }
        }
        return JSONValue::object(std::move(members));
    }
    // Binary and discarded values, which have no counterpart in JSONValue.
    default:
        throwDataCorrupted("unknown JSON");
    }
}

hv::json::OrderedJson hv::json::Coding<hv::JSONValue>::encode(const hv::JSONValue &value)
{
    // The value's own writer checks numbers and text; the library then holds an exact copy.
    return OrderedJson::parse(value.serialize());
}
