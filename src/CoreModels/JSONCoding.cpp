/*
 * Decodes JSON values into basic types, encodes such types back, and reports failures as a
 * DecodingError that carries a path to the faulty value. parse() turns bytes into a JSON value and
 * returns its error, whereas the decoders check the type of the value they get and throw. Keys and
 * indexes are put at the front of an error's path, so the path can be built from the failing value
 * outward. dump() turns an encoded value into bytes.
 */
#include "CoreModels/JSONCoding.h"

#include <charconv>

namespace hv::json {

namespace {

// The words follow "but found" in a message, hence their articles. The three number types share
// one word, because JSON itself has a single kind of number.
std::string_view jsonTypeWord(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "a dictionary";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    default:
        return "an unknown value";
    }
}

std::string numberText(const Json &value)
{
    // dump() of a number cannot fail; keep the message short for huge inputs.
    std::string text = value.dump();
    // The text of a number is plain ASCII, so a cut at 64 bytes splits no character.
    if (text.size() > 64) {
        text.resize(64);
        text += "...";
    }
    return text;
}

} // namespace

// The message is built here and after each change of the path, so what() only hands out a stored
// string and can be noexcept.
DecodingError::DecodingError(Kind kind, std::string description)
    : m_kind(kind)
    , m_description(std::move(description))
{
    refreshWhat();
}

// Joins names with dots and writes indexes in brackets: the keys "players", 2 and "has_voted" give
// players[2].has_voted. The first name gets no dot.
std::string DecodingError::pathString() const
{
    std::string out;
    for (const auto &key : m_path) {
        if (key.index) {
            out += '[';
            out += std::to_string(*key.index);
            out += ']';
        } else {
            if (!out.empty()) {
                out += '.';
            }
            out += key.name;
        }
    }
    return out;
}

const char *DecodingError::what() const noexcept
{
    return m_what.c_str();
}

// Call this for the innermost key first: "id" and then "user" gives user.id. The rebuilt message
// ends the life of a pointer that what() returned earlier.
void DecodingError::prependKey(std::string_view key)
{
    m_path.insert(m_path.begin(), CodingKey{std::string(key), std::nullopt});
    refreshWhat();
}

void DecodingError::prependIndex(std::size_t index)
{
    // The index decides how pathString() prints this entry, as [n]; the "Index n" name is not used
    // there.
    m_path.insert(m_path.begin(), CodingKey{"Index " + std::to_string(index), index});
    refreshWhat();
}

// Gives, for example, "typeMismatch at user.id: " and then the description; an error with an empty
// path leaves out the "at" part.
void DecodingError::refreshWhat()
{
    m_what = std::string(kindName(m_kind));
    const std::string path = pathString();
    if (!path.empty()) {
        m_what += " at ";
        m_what += path;
    }
    m_what += ": ";
    m_what += m_description;
}

std::string_view kindName(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::KeyNotFound:
        return "keyNotFound";
    case DecodingError::Kind::ValueNotFound:
        return "valueNotFound";
    case DecodingError::Kind::TypeMismatch:
        return "typeMismatch";
    case DecodingError::Kind::DataCorrupted:
        return "dataCorrupted";
    }
    // Reached only by a value outside the enum. Without a default case, the compiler can warn when
    // a new kind is not handled.
    return "unknown";
}

void throwKeyNotFound(std::string_view key)
{
    DecodingError error(DecodingError::Kind::KeyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    // The path names the absent key itself, not just the object that lacks it.
    error.prependKey(key);
    throw error;
}

void throwValueNotFound(std::string_view expectedType)
{
    throw DecodingError(DecodingError::Kind::ValueNotFound,
                        "Expected " + std::string(expectedType) + " value but found null instead.");
}

void throwTypeMismatch(std::string_view expectedType, const Json &found)
{
    // A null counts as a missing value rather than a wrong type. The call throws, so the code
    // below sees only other types.
    if (found.is_null()) {
        throwValueNotFound(expectedType);
    }
    throw DecodingError(DecodingError::Kind::TypeMismatch,
                        "Expected to decode " + std::string(expectedType) + " but found "
                            + std::string(jsonTypeWord(found)) + " instead.");
}

void throwDataCorrupted(std::string description)
{
    throw DecodingError(DecodingError::Kind::DataCorrupted, std::move(description));
}

ObjectReader::ObjectReader(const Json &value, std::string_view typeName)
    : m_object(value)
{
    if (!value.is_object()) {
        throwTypeMismatch(typeName, value);
    }
}

bool ObjectReader::contains(std::string_view key) const
{
    return m_object.find(key) != m_object.end();
}

// Counts all unknown keys but puts only the first one on the path. Each key is compared with the
// known names in turn, which suits the short lists of a record.
void ObjectReader::refuseUnknownKeys(const std::vector<std::string_view> &known) const
{
    std::size_t unknownCount = 0;
    std::string_view first;
    for (const auto &[key, value] : m_object.items()) {
        bool isKnown = false;
        for (const auto candidate : known) {
            if (candidate == key) {
                isKnown = true;
                break;
            }
        }
        if (!isKnown) {
            if (unknownCount == 0) {
                first = key;
            }
            ++unknownCount;
        }
    }
    if (unknownCount > 0) {
        DecodingError error(DecodingError::Kind::DataCorrupted,
                            "Unexpected additional properties: found " + std::to_string(unknownCount)
                                + " unrecognized key(s).");
        error.prependKey(first);
        throw error;
    }
}

namespace detail {

void throwNumberDoesNotFit(const Json &value, std::string_view typeName)
{
    throwDataCorrupted("Parsed JSON number <" + numberText(value) + "> does not fit in " + std::string(typeName) + ".");
}

std::int64_t decodeInt64(const Json &value, std::string_view typeName)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    // The parser stores integers without a minus sign as unsigned, so ordinary positive numbers
    // come this way. Values above 2^63 - 1 would not survive the cast.
    case Json::value_t::number_unsigned: {
        const auto wide = value.get<std::uint64_t>();
        if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throwNumberDoesNotFit(value, typeName);
        }
        return static_cast<std::int64_t>(wide);
    }
    case Json::value_t::number_float: {
        // A whole value written as a float (-5.0, 5e0) is still an integer: payloads that went through a
        // generic JSON value and back arrive that way.
        const double d = value.get<double>();
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        // The tests must come before the cast, which is undefined for a value out of range. The
        // upper limit is excluded because 2^63 is one more than the largest result, while -2^63
        // fits exactly. 5.5 fails the trunc comparison.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d >= kLimit) {
            throwNumberDoesNotFit(value, typeName);
        }
        return static_cast<std::int64_t>(d);
    }
    default:
        throwTypeMismatch(typeName, value);
    }
}

std::uint64_t decodeUInt64(const Json &value, std::string_view typeName)
{
    switch (value.type()) {
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    // A signed number need not be negative, for instance when the JSON value was built in code
    // from an int. Without a minus sign it fits the wider unsigned range.
    case Json::value_t::number_integer: {
        const auto wide = value.get<std::int64_t>();
        if (wide < 0) {
            throwNumberDoesNotFit(value, typeName);
        }
        return static_cast<std::uint64_t>(wide);
    }
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        constexpr double kLimit = 18446744073709551616.0; // 2^64
        // Negative zero passes, as it is not less than 0, and becomes 0.
        if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= kLimit) {
            throwNumberDoesNotFit(value, typeName);
        }
        return static_cast<std::uint64_t>(d);
    }
    default:
        throwTypeMismatch(typeName, value);
    }
}

DecodingError fromLibraryError(const std::exception &error)
{
    return DecodingError(DecodingError::Kind::DataCorrupted,
                         std::string("The given data was not valid JSON. ") + error.what());
}

} // namespace detail

// Integers are accepted too, but those beyond 2^53 may be rounded to the nearest double.
double Coding<double>::decode(const Json &value)
{
    if (!value.is_number()) {
        throwTypeMismatch(typeName, value);
    }
    return value.get<double>();
}

OrderedJson Coding<double>::encode(double value)
{
    // JSON has no NaN or infinity, so they are written as null. They do not read back: decode()
    // reports a null as valueNotFound.
    if (!std::isfinite(value)) {
        return nullptr;
    }
    return value;
}

QString Coding<QString>::decode(const Json &value)
{
    if (!value.is_string()) {
        throwTypeMismatch(typeName, value);
    }
    const auto &text = value.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

OrderedJson Coding<QString>::encode(const QString &value)
{
    // Most wire text is ASCII: copy it straight, and convert only what needs UTF-8 encoding.
    const auto *units = value.utf16();
    const auto size = static_cast<std::size_t>(value.size());
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // One unit outside ASCII drops the copy made so far and converts the whole text: "abé"
        // copies two characters, then starts again.
        if (units[i] >= 0x80) {
            return value.toStdString();
        }
        out[i] = static_cast<char>(units[i]);
    }
    return out;
}

QUuid Coding<QUuid>::decode(const Json &value)
{
    if (!value.is_string()) {
        throwTypeMismatch(typeName, value);
    }
    if (auto uuid = parseUuid(std::string_view(value.get_ref<const std::string &>()))) {
        return *uuid;
    }
    // This call throws and never returns, so no return statement has to follow it.
    throwDataCorrupted("Attempted to decode UUID from invalid UUID string.");
}

Instant Coding<Instant>::decode(const Json &value)
{
    if (!value.is_string()) {
        throwTypeMismatch(typeName, value);
    }
    const auto &text = value.get_ref<const std::string &>();
    if (auto instant = parseRFC3339(text)) {
        return *instant;
    }
    // The refused text becomes part of the message, unlike for a UUID or a URL.
    throwDataCorrupted("unparseable RFC3339 date: " + text);
}

QUrl Coding<QUrl>::decode(const Json &value)
{
    if (!value.is_string()) {
        throwTypeMismatch(typeName, value);
    }
    const auto &text = value.get_ref<const std::string &>();
    if (auto url = parseUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())))) {
        return *url;
    }
    throwDataCorrupted("Invalid URL string.");
}

OrderedJson Coding<QUrl>::encode(const QUrl &value)
{
    // Writes the percent-encoded form, so a space in a path goes out as %20.
    return value.toEncoded().toStdString();
}

Expected<Json, DecodingError> parse(std::string_view bytes)
{
    // The parser takes a NUL byte for the end of its input and would accept "{}\0anything". JSON never holds
    // a raw NUL (inside strings it must be escaped), so text with one is refused whole.
    if (const auto at = bytes.find('\0'); at != std::string_view::npos) {
        return Unexpected<DecodingError>(
            DecodingError(DecodingError::Kind::DataCorrupted,
                          "The given data was not valid JSON. A NUL byte at offset " + std::to_string(at) + "."));
    }
    try {
        // The whole input must be one JSON value: text left over after it is an error as well. The
        // library throws on bad input, and the catch turns that into a returned error.
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception &error) {
        return Unexpected<DecodingError>(detail::fromLibraryError(error));
    }
}

QByteArray dump(const OrderedJson &value)
{
    const std::string text = value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace hv::json
