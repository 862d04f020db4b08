#pragma once

#include "CoreModels/Expected.h"
#include "CoreModels/JSONCoding.h"

#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hv {

//! A JSON value that cannot be written (a NaN or infinite number, or text that is not UTF-8).
class JSONEncodingError : public std::runtime_error
{
public:
    enum class Reason { NonFiniteNumber, InvalidText };
    explicit JSONEncodingError(Reason reason)
        : std::runtime_error(reason == Reason::NonFiniteNumber ? "a number is not finite" : "text is not valid UTF-8")
        , m_reason(reason)
    { }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

//! One JSON value, kept generic so that an envelope can be read and routed before anybody knows which record its
//! payload is. Whole numbers from 0 to 2^64 − 1 are `unsignedInteger` however they are written (5, 5.0, 5e0),
//! every other number is a double. Immutable; copies share the storage of arrays and objects.
class JSONValue
{
public:
    enum class Type { Bool, UnsignedInteger, Number, String, Array, Object, Null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    //! Nesting deeper than this is refused when reading, so hostile input cannot exhaust the stack of the
    //! recursive writer or destructor. No payload of the protocol comes near it.
    static constexpr int kMaxDepth = 256;

    JSONValue()
        : m_value(nullptr)
    { }
    static JSONValue null() { return JSONValue(); }
    static JSONValue boolean(bool value);
    static JSONValue unsignedInteger(std::uint64_t value);
    static JSONValue number(double value);
    static JSONValue string(std::string text);
    static JSONValue array(Array elements);
    static JSONValue object(Object members);

    // Payload building rules of the outbound requests.
    //! An identifier goes out as its 36-character lower-case text.
    static JSONValue identifier(const QUuid &uuid);
    //! Counts, indexes, generations and milliseconds go out unsigned; a negative signed value becomes 0.
    static JSONValue count(std::int64_t value);

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    //! The member under `key` when this is an object holding it; otherwise none.
    std::optional<JSONValue> operator[](std::string_view key) const;
    //! Like operator[], without a copy; null when absent.
    const JSONValue *find(std::string_view key) const;

    std::optional<std::string> stringValue() const;
    std::optional<bool> boolValue() const;
    //! A double as it is; an unsigned integer converted to the nearest double.
    std::optional<double> numberValue() const;
    //! An unsigned integer as it is; a double only when it is whole, not below 0 and below 2^64.
    std::optional<std::uint64_t> unsignedIntegerValue() const;
    const Array *arrayValue() const;
    const Object *objectValue() const;

    //! Same case and equal contents; doubles compare by IEEE rules, an unsigned integer never equals a double.
    friend bool operator==(const JSONValue &a, const JSONValue &b);

    //! Reads one JSON text (UTF-8) as a value; trailing garbage, bad UTF-8 and nesting beyond kMaxDepth fail.
    static Expected<JSONValue, json::DecodingError> parse(std::string_view text);
    //! Compact JSON text. Throws JSONEncodingError for a NaN or infinite number or text that is not UTF-8.
    std::string serialize() const;
    //! serialize() appended to `out`, for a writer that puts several values in one text.
    void appendTo(std::string &out) const { write(out); }
    //! `text` as a JSON string appended to `out`. Throws JSONEncodingError when it is not UTF-8.
    static void appendString(std::string &out, std::string_view text);
    //! The same value as the record coding reads it, built directly (no text in between): the value that
    //! parsing serialize() would give.
    json::Json toJson() const;

private:
    using Storage = std::variant<bool,
                                 std::uint64_t,
                                 double,
                                 std::string,
                                 std::shared_ptr<const Array>,
                                 std::shared_ptr<const Object>,
                                 std::nullptr_t>;
    explicit JSONValue(Storage value)
        : m_value(std::move(value))
    { }
    void write(std::string &out) const;

    Storage m_value;

    friend class JSONValueBuilder;
};

namespace detail {

//! The two readers behind JSONValue::parse (which refuses NUL bytes before either runs), apart for tests that hold
//! one against the other. The quick one reads the common text in one pass and gives up (none) on anything unusual,
//! errors included; the full one reads any text and words the errors.
std::optional<JSONValue> readCommonJSON(std::string_view text);
Expected<JSONValue, json::DecodingError> readAnyJSON(std::string_view text);

} // namespace detail

//! Assembles an outbound payload object one key at a time; an absent optional leaves its key out, never null.
class JSONObjectBuilder
{
public:
    JSONObjectBuilder &set(std::string key, JSONValue value);
    template <typename T, typename F>
    JSONObjectBuilder &setIfPresent(std::string key, const std::optional<T> &value, F &&convert)
    {
        if (value) {
            set(std::move(key), convert(*value));
        }
        return *this;
    }
    JSONValue build() const { return JSONValue::object(m_members); }

private:
    JSONValue::Object m_members;
};

} // namespace hv

//! Lets a record hold a generic JSON member. A whole, non-negative number below 2^64 reads as an unsigned integer.
template <> struct hv::json::Coding<hv::JSONValue>
{
    static constexpr std::string_view typeName = "JSONValue";
    static hv::JSONValue decode(const Json &value);
    static OrderedJson encode(const hv::JSONValue &value);
};
