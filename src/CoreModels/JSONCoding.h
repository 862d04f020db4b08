#pragma once

// The JSON coding layer of every wire record: one generic engine over nlohmann-json, strict about types,
// with errors that say what went wrong and where.
//
// A record is a plain struct (default-constructible, `operator== = default`) that lists its JSON keys once,
// in the order it reads and writes them, in a static `jsonFields()`:
//
//     struct ParticipantDTO
//     {
//         UserID userID;
//         QString displayName;
//         Instant joinedAt;
//         bool muted = false;
//         bool operator==(const ParticipantDTO &) const = default;      // declaration order
//
//         static auto jsonFields()                                       // key order
//         {
//             using namespace hv::json;
//             return fields(field("user_id", &ParticipantDTO::userID),    // plain member: required
//                           field("display_name", &ParticipantDTO::displayName),
//                           field("joined_at", &ParticipantDTO::joinedAt),
//                           field("muted", &ParticipantDTO::muted, defaultsTo(false)));  // missing/null -> default
//         }
//     };
//     // A std::optional<T> member is optional: missing or null decodes as absent, absent is not written.
//     // Add `static constexpr bool jsonRefusesUnknownKeys = true;` to refuse keys outside the table.
//
// Decoding and encoding:
//
//     hv::Expected<PartyDTO, hv::json::DecodingError> party = hv::json::decode<PartyDTO>(bytes);
//     if (!party) { qCWarning(lc) << party.error().what(); }  // kind, path "live_session.participants[0].joined_at"
//     auto list = hv::json::decode<QList<PartyDTO>>(bytes);     // arrays, optionals and nesting compose
//     QByteArray out = hv::json::encode(*party);                 // compact; OrderedJson via encodeValue()
//
// Value types with a coding: QString, std::string, bool, every integer type (exact over its whole range; a
// whole-valued float such as -5.0 or 5e0 is read as an integer, a fraction or an out-of-range number is
// data-corrupted), double, QUuid and Identifier<M> (strict 8-4-4-4-12, written upper case), Instant (RFC 3339,
// written "YYYY-MM-DDTHH:MM:SSZ"), QUrl (strict), std::optional<T>, QList<T>, std::vector<T>, records, and
// enums with string raw values declared through EnumStrings:
//
//     enum class Phase { Ready, Playing };
//     template<> struct hv::json::EnumStrings<Phase> {
//         static constexpr std::string_view typeName = "Phase";
//         static constexpr std::array values{std::pair{Phase::Ready, std::string_view("ready")},
//                                            std::pair{Phase::Playing, std::string_view("playing")}};
//     };
//
// A record whose JSON does not fit a field table specialises Coding<T> by hand with ObjectReader and
// ObjectWriter (statements in key order: argument evaluation order is unspecified in C++):
//
//     template<> struct hv::json::Coding<MyDTO> {
//         static constexpr std::string_view typeName = "MyDTO";
//         static MyDTO decode(const Json &value) {
//             ObjectReader reader(value, typeName);
//             MyDTO out;
//             out.a = reader.required<qint64>("a");
//             out.b = reader.optional<QString>("b");
//             return out;
//         }
//         static OrderedJson encode(const MyDTO &v) {
//             ObjectWriter writer;
//             writer.write("a", v.a);
//             writer.writeOptional("b", v.b);
//             return std::move(writer).take();
//         }
//     };
//
// Inside a Coding, failures are thrown as DecodingError (throwDataCorrupted() and friends); the public
// decode functions catch them and return hv::Expected. Each nesting level adds its key or array index to the
// error's path on the way out, so a successful decode pays nothing for paths.

#include "CoreModels/Expected.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/Instant.h"
#include "CoreModels/StrictUrl.h"
#include "CoreModels/Uuid.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace hv::json {

using Json = nlohmann::json; //!< what decoding reads
using OrderedJson = nlohmann::ordered_json; //!< what encoding writes: keys stay in the record's key order

//! One step of a coding path: an object key or an array position.
struct CodingKey
{
    std::string name;
    std::optional<std::size_t> index;

    bool operator==(const CodingKey &) const = default;
};

//! Why a value could not be decoded, and where.
class DecodingError : public std::exception
{
public:
    enum class Kind { KeyNotFound, ValueNotFound, TypeMismatch, DataCorrupted };

    DecodingError(Kind kind, std::string description);

    Kind kind() const { return m_kind; }
    //! From the top value down to the failing value; for a missing key, the key is the last element.
    const std::vector<CodingKey> &codingPath() const { return m_path; }
    const std::string &description() const { return m_description; }
    //! "live_session.participants[0].joined_at"; empty for the top value.
    std::string pathString() const;
    //! "<kind> at <path>: <description>", for logs and decoding failures shown to developers.
    const char *what() const noexcept override;

    // Used while the error travels up through the nesting levels.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);

private:
    void refreshWhat();

    Kind m_kind;
    std::vector<CodingKey> m_path;
    std::string m_description;
    std::string m_what;
};

std::string_view kindName(DecodingError::Kind kind);

[[noreturn]] void throwKeyNotFound(std::string_view key);
[[noreturn]] void throwValueNotFound(std::string_view expectedType);
[[noreturn]] void throwTypeMismatch(std::string_view expectedType, const Json &found);
[[noreturn]] void throwDataCorrupted(std::string description);

//! How one C++ type is read from and written to JSON. Specialise for value types that need their own rule.
template <typename T> struct Coding;

//! String raw values of an enumeration, matched exactly and case-sensitively; specialise per enum.
template <typename E> struct EnumStrings;

template <typename E>
concept StringEnum = std::is_enum_v<E> && requires
{
    EnumStrings<E>::typeName;
    EnumStrings<E>::values;
};

template <StringEnum E> constexpr std::optional<E> enumFromRaw(std::string_view raw)
{
    for (const auto &[value, text] : EnumStrings<E>::values) {
        if (text == raw) {
            return value;
        }
    }
    return std::nullopt;
}

template <StringEnum E> constexpr std::string_view enumRaw(E value)
{
    for (const auto &[candidate, text] : EnumStrings<E>::values) {
        if (candidate == value) {
            return text;
        }
    }
    return {};
}

// ---- field tables -------------------------------------------------------------------------------------------

template <typename T> struct IsOptional : std::false_type
{ };
template <typename T> struct IsOptional<std::optional<T>> : std::true_type
{ };

template <typename V> struct Default
{
    V value;
};

//! The value a defaulted field takes when its key is missing or null; the field is always written.
template <typename V> constexpr Default<V> defaultsTo(V value)
{
    return Default<V>{std::move(value)};
}

enum class Presence { Required, Optional, Defaulted };

template <typename R, typename M> struct Field
{
    std::string_view key;
    M R::*member;
    Presence presence;
    std::optional<M> fallback;
};

//! A field whose presence follows its type: std::optional<T> is optional, anything else required.
template <typename R, typename M> Field<R, M> field(std::string_view key, M R::*member)
{
    return Field<R, M>{key, member, IsOptional<M>::value ? Presence::Optional : Presence::Required, std::nullopt};
}

template <typename R, typename M, typename V> Field<R, M> field(std::string_view key, M R::*member, Default<V> fallback)
{
    return Field<R, M>{key, member, Presence::Defaulted, M(std::move(fallback.value))};
}

template <typename... F> std::tuple<F...> fields(F... f)
{
    return std::tuple<F...>(std::move(f)...);
}

template <typename R>
concept Record = requires
{
    R::jsonFields();
};

// ---- reading ------------------------------------------------------------------------------------------------

template <typename T> constexpr std::string_view typeNameOf()
{
    if constexpr (requires { Coding<T>::typeName; }) {
        return Coding<T>::typeName;
    } else {
        return "Value";
    }
}

//! Decodes a value that must not be null (an array element, a required field's value).
template <typename T> T decodeNonNull(const Json &value)
{
    if constexpr (IsOptional<T>::value) {
        return Coding<T>::decode(value);
    } else {
        if (value.is_null()) {
            throwValueNotFound(typeNameOf<T>());
        }
        return Coding<T>::decode(value);
    }
}

//! Reads the keys of one JSON object; every failure carries the key in its path.
class ObjectReader
{
public:
    //! Fails with value-not-found for null and type-mismatch for anything but an object.
    ObjectReader(const Json &value, std::string_view typeName);

    const Json &object() const { return m_object; }
    //! Whether the key is present, even with null.
    bool contains(std::string_view key) const;

    template <typename T> T required(std::string_view key) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end()) {
            throwKeyNotFound(key);
        }
        return decodeAt<T>(key, *it);
    }

    template <typename T> std::optional<T> optional(std::string_view key) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) {
            return std::nullopt;
        }
        return decodeAt<T>(key, *it);
    }

    template <typename T> T defaulted(std::string_view key, T fallback) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) {
            return fallback;
        }
        return decodeAt<T>(key, *it);
    }

    //! Fails with data-corrupted at the first key outside `known`, telling how many there are.
    void refuseUnknownKeys(const std::vector<std::string_view> &known) const;

private:
    template <typename T> static T decodeAt(std::string_view key, const Json &value)
    {
        try {
            return decodeNonNull<T>(value);
        } catch (DecodingError &error) {
            error.prependKey(key);
            throw;
        }
    }

    const Json &m_object;
};

//! Builds one JSON object key by key.
class ObjectWriter
{
public:
    ObjectWriter()
        : m_object(OrderedJson::object())
    { }
    //! Room for `keyCount` keys up front.
    explicit ObjectWriter(std::size_t keyCount)
        : m_object(OrderedJson::object())
    {
        m_object.get_ref<OrderedJson::object_t &>().reserve(keyCount);
    }

    template <typename T> void write(std::string_view key, const T &value)
    {
        m_object.emplace(std::string(key), Coding<T>::encode(value));
    }

    //! Leaves the key out when the value is absent; never writes null.
    template <typename T> void writeOptional(std::string_view key, const std::optional<T> &value)
    {
        if (value) {
            write(key, *value);
        }
    }

    void writeJson(std::string_view key, OrderedJson value) { m_object.emplace(std::string(key), std::move(value)); }

    OrderedJson take() && { return std::move(m_object); }

private:
    OrderedJson m_object;
};

// ---- codings of value types ---------------------------------------------------------------------------------

template <> struct Coding<bool>
{
    static constexpr std::string_view typeName = "Bool";
    static bool decode(const Json &value)
    {
        if (!value.is_boolean()) {
            throwTypeMismatch(typeName, value);
        }
        return value.get<bool>();
    }
    static OrderedJson encode(bool value) { return value; }
};

namespace detail {
[[noreturn]] void throwNumberDoesNotFit(const Json &value, std::string_view typeName);
std::int64_t decodeInt64(const Json &value, std::string_view typeName);
std::uint64_t decodeUInt64(const Json &value, std::string_view typeName);

template <typename T> constexpr std::string_view integerTypeName()
{
    constexpr bool isSigned = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1:
        return isSigned ? "Int8" : "UInt8";
    case 2:
        return isSigned ? "Int16" : "UInt16";
    case 4:
        return isSigned ? "Int32" : "UInt32";
    default:
        return isSigned ? "Int64" : "UInt64";
    }
}
} // namespace detail

template <std::integral T>
requires(!std::same_as<T, bool>) struct Coding<T>
{
    static constexpr std::string_view typeName = detail::integerTypeName<T>();
    static T decode(const Json &value)
    {
        if constexpr (std::is_signed_v<T>) {
            const std::int64_t wide = detail::decodeInt64(value, typeName);
            if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) {
                detail::throwNumberDoesNotFit(value, typeName);
            }
            return static_cast<T>(wide);
        } else {
            const std::uint64_t wide = detail::decodeUInt64(value, typeName);
            if (wide > std::numeric_limits<T>::max()) {
                detail::throwNumberDoesNotFit(value, typeName);
            }
            return static_cast<T>(wide);
        }
    }
    static OrderedJson encode(T value)
    {
        if constexpr (std::is_signed_v<T>) {
            return static_cast<std::int64_t>(value);
        } else {
            return static_cast<std::uint64_t>(value);
        }
    }
};

template <> struct Coding<double>
{
    static constexpr std::string_view typeName = "Double";
    static double decode(const Json &value);
    //! Non-finite numbers have no JSON form; they are written as null.
    static OrderedJson encode(double value);
};

template <> struct Coding<std::string>
{
    static constexpr std::string_view typeName = "String";
    static std::string decode(const Json &value)
    {
        if (!value.is_string()) {
            throwTypeMismatch(typeName, value);
        }
        return value.get_ref<const std::string &>();
    }
    static OrderedJson encode(const std::string &value) { return value; }
};

template <> struct Coding<QString>
{
    static constexpr std::string_view typeName = "String";
    static QString decode(const Json &value);
    static OrderedJson encode(const QString &value);
};

template <> struct Coding<QUuid>
{
    static constexpr std::string_view typeName = "UUID";
    static QUuid decode(const Json &value);
    static OrderedJson encode(const QUuid &value) { return uuidUpperText(value); }
};

template <typename Marker> struct Coding<Identifier<Marker>>
{
    static constexpr std::string_view typeName = "UUID";
    static Identifier<Marker> decode(const Json &value) { return Identifier<Marker>(Coding<QUuid>::decode(value)); }
    static OrderedJson encode(const Identifier<Marker> &value) { return uuidUpperText(value.rawValue()); }
};

template <> struct Coding<Instant>
{
    static constexpr std::string_view typeName = "Date";
    //! Fails with "unparseable RFC3339 date: <text>" when the text is no RFC 3339 date-time.
    static Instant decode(const Json &value);
    static OrderedJson encode(Instant value) { return formatRFC3339(value); }
};

template <> struct Coding<QUrl>
{
    static constexpr std::string_view typeName = "URL";
    static QUrl decode(const Json &value);
    static OrderedJson encode(const QUrl &value);
};

template <StringEnum E> struct Coding<E>
{
    static constexpr std::string_view typeName = EnumStrings<E>::typeName;
    static E decode(const Json &value)
    {
        if (!value.is_string()) {
            throwTypeMismatch("String", value);
        }
        const auto &raw = value.get_ref<const std::string &>();
        if (auto parsed = enumFromRaw<E>(raw)) {
            return *parsed;
        }
        throwDataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + raw);
    }
    static OrderedJson encode(E value) { return std::string(enumRaw(value)); }
};

template <typename T> struct Coding<std::optional<T>>
{
    static constexpr std::string_view typeName = typeNameOf<T>();
    static std::optional<T> decode(const Json &value)
    {
        if (value.is_null()) {
            return std::nullopt;
        }
        return Coding<T>::decode(value);
    }
    static OrderedJson encode(const std::optional<T> &value)
    {
        return value ? Coding<T>::encode(*value) : OrderedJson(nullptr);
    }
};

namespace detail {
template <typename Container> Container decodeArray(const Json &value)
{
    using Element = typename Container::value_type;
    if (!value.is_array()) {
        throwTypeMismatch("Array", value);
    }
    Container out;
    out.reserve(static_cast<decltype(out.size())>(value.size()));
    std::size_t index = 0;
    for (const auto &element : value) {
        try {
            out.push_back(decodeNonNull<Element>(element));
        } catch (DecodingError &error) {
            error.prependIndex(index);
            throw;
        }
        ++index;
    }
    return out;
}

template <typename Container> OrderedJson encodeArray(const Container &values)
{
    using Element = typename Container::value_type;
    OrderedJson out = OrderedJson::array();
    auto &array = out.get_ref<OrderedJson::array_t &>();
    array.reserve(static_cast<std::size_t>(values.size()));
    for (const auto &element : values) {
        array.push_back(Coding<Element>::encode(element));
    }
    return out;
}
} // namespace detail

template <typename T> struct Coding<QList<T>>
{
    static constexpr std::string_view typeName = "Array";
    static QList<T> decode(const Json &value) { return detail::decodeArray<QList<T>>(value); }
    static OrderedJson encode(const QList<T> &values) { return detail::encodeArray(values); }
};

template <typename T> struct Coding<std::vector<T>>
{
    static constexpr std::string_view typeName = "Array";
    static std::vector<T> decode(const Json &value) { return detail::decodeArray<std::vector<T>>(value); }
    static OrderedJson encode(const std::vector<T> &values) { return detail::encodeArray(values); }
};

// ---- the record engine --------------------------------------------------------------------------------------

namespace detail {
template <typename R, typename M> void readField(const ObjectReader &reader, R &record, const Field<R, M> &f)
{
    switch (f.presence) {
    case Presence::Required:
        record.*(f.member) = reader.required<M>(f.key);
        break;
    case Presence::Optional:
        if constexpr (IsOptional<M>::value) {
            record.*(f.member) = reader.optional<typename M::value_type>(f.key);
        }
        break;
    case Presence::Defaulted:
        record.*(f.member) = reader.defaulted<M>(f.key, *f.fallback);
        break;
    }
}

template <typename R, typename M> void writeField(ObjectWriter &writer, const R &record, const Field<R, M> &f)
{
    if constexpr (IsOptional<M>::value) {
        writer.writeOptional(f.key, record.*(f.member));
    } else {
        writer.write(f.key, record.*(f.member));
    }
}

template <typename R> std::vector<std::string_view> fieldKeys()
{
    std::vector<std::string_view> keys;
    std::apply(
        [&](const auto &...f) {
            (keys.push_back(f.key), ...);
        },
        R::jsonFields());
    return keys;
}
} // namespace detail

// A record's coding lives in two function templates that are not inline, so that a library that owns records can
// compile their coding once (HV_JSON_INSTANTIATE_RECORD in one of its units) and the records' header can declare
// it compiled there (HV_JSON_EXTERN_RECORD): the many units that decode or encode a record then call that one copy
// instead of expanding the field table again each time. A record without the two lines is compiled where it is
// used.
namespace detail {
template <typename R> R decodeRecord(const Json &value);
template <typename R> OrderedJson encodeRecord(const R &record);
} // namespace detail

template <Record R>
requires(!StringEnum<R>) struct Coding<R>
{
    static constexpr std::string_view typeName = "Dictionary";
    static R decode(const Json &value) { return detail::decodeRecord<R>(value); }
    static OrderedJson encode(const R &record) { return detail::encodeRecord<R>(record); }
};

template <typename R> R detail::decodeRecord(const Json &value)
{
    ObjectReader reader(value, Coding<R>::typeName);
    R record{};
    // A fold over the comma operator runs left to right: fields are read in key order, first failure wins.
    std::apply(
        [&](const auto &...f) {
            (readField(reader, record, f), ...);
        },
        R::jsonFields());
    if constexpr (requires { R::jsonRefusesUnknownKeys; }) {
        if (R::jsonRefusesUnknownKeys) {
            reader.refuseUnknownKeys(fieldKeys<R>());
        }
    }
    return record;
}

template <typename R> OrderedJson detail::encodeRecord(const R &record)
{
    const auto table = R::jsonFields();
    ObjectWriter writer(std::tuple_size_v<std::remove_const_t<decltype(table)>>);
    std::apply(
        [&](const auto &...f) {
            (writeField(writer, record, f), ...);
        },
        table);
    return std::move(writer).take();
}

// ---- entry points -------------------------------------------------------------------------------------------

//! Parses bytes as JSON; invalid JSON (bad syntax, invalid UTF-8, a number beyond double) is data-corrupted.
Expected<Json, DecodingError> parse(std::string_view bytes);

namespace detail {
DecodingError fromLibraryError(const std::exception &error);
}

//! Decodes an already-parsed value (a signaling payload, for example).
template <typename T> Expected<T, DecodingError> decodeValue(const Json &value)
{
    try {
        return decodeNonNull<T>(value);
    } catch (DecodingError &error) {
        return Unexpected<DecodingError>(std::move(error));
    } catch (const nlohmann::json::exception &error) {
        return Unexpected<DecodingError>(detail::fromLibraryError(error));
    }
}

template <typename T> Expected<T, DecodingError> decode(std::string_view bytes)
{
    auto parsed = parse(bytes);
    if (!parsed) {
        return Unexpected<DecodingError>(std::move(parsed).error());
    }
    return decodeValue<T>(*parsed);
}

//! Text literals (otherwise ambiguous between the two overloads above and below).
template <typename T> Expected<T, DecodingError> decode(const char *bytes)
{
    return decode<T>(std::string_view(bytes));
}

template <typename T> Expected<T, DecodingError> decode(const QByteArray &bytes)
{
    return decode<T>(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

template <typename T> OrderedJson encodeValue(const T &value)
{
    return Coding<T>::encode(value);
}

//! Compact JSON text (no whitespace). Text that is not valid UTF-8 is replaced, never thrown on.
QByteArray dump(const OrderedJson &value);

template <typename T> QByteArray encode(const T &value)
{
    return dump(encodeValue(value));
}

} // namespace hv::json

//! After a header's records (at global scope, the record's name qualified): its coding is compiled in the one unit
//! of its library that says HV_JSON_INSTANTIATE_RECORD for it.
#define HV_JSON_EXTERN_RECORD(R)                                                                                       \
    extern template R hv::json::detail::decodeRecord<R>(const hv::json::Json &);                                       \
    extern template hv::json::OrderedJson hv::json::detail::encodeRecord<R>(const R &)
#define HV_JSON_INSTANTIATE_RECORD(R)                                                                                  \
    template R hv::json::detail::decodeRecord<R>(const hv::json::Json &);                                              \
    template hv::json::OrderedJson hv::json::detail::encodeRecord<R>(const R &)
