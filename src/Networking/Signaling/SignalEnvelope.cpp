/*
 * Converts signaling envelopes between JSON text and the struct. Decoding parses the whole text
 * first, then checks "v", "seq", "kind", "re" and "payload" in that order and returns the first
 * failure, so a caller never gets a half-filled envelope. Encoding writes the members directly
 * into one string.
 */
#include "Networking/Signaling/SignalEnvelope.h"

#include <charconv>

namespace hv {

SignalEnvelope SignalEnvelope::make(std::uint64_t seq,
                                    std::string kind,
                                    std::optional<std::uint64_t> re,
                                    std::optional<JSONValue> payload)
{
    return SignalEnvelope{kProtocolVersion, seq, std::move(kind), re, std::move(payload)};
}

json::DecodingError SignalEnvelope::missingPayloadError()
{
    return json::DecodingError(json::DecodingError::Kind::ValueNotFound, "envelope has no payload");
}

namespace {

using Kind = json::DecodingError::Kind;

// Puts the key on the error's path so that the caller can tell which member failed; an empty key
// means the root value itself and adds nothing.
Unexpected<json::DecodingError> failure(Kind kind, std::string_view key, std::string description)
{
    json::DecodingError error(kind, std::move(description));
    if (!key.empty()) {
        error.prependKey(key);
    }
    return Unexpected(std::move(error));
}

} // namespace

Expected<SignalEnvelope, json::DecodingError> SignalEnvelope::decode(std::string_view json)
{
    auto parsed = JSONValue::parse(json);
    if (!parsed) {
        return Unexpected(std::move(parsed).error());
    }
    const JSONValue &root = *parsed;
    if (!root.objectValue()) {
        return failure(Kind::TypeMismatch, "", "Expected to decode an object but found another value.");
    }

    SignalEnvelope envelope;
    const auto *v = root.find("v");
    if (!v) {
        return failure(Kind::KeyNotFound, "v", "No value associated with key \"v\".");
    }
    if (v->isNull()) {
        return failure(Kind::ValueNotFound, "v", "Expected UInt8 value but found null instead.");
    }
    const auto version = v->unsignedIntegerValue();
    // The type is tested as well as the value, so only a number parsed as an unsigned integer
    // counts as a version.
    if (!version || v->type() != JSONValue::Type::UnsignedInteger) {
        return failure(Kind::TypeMismatch, "v", "Expected to decode UInt8 but found another value.");
    }
    // The range check comes before the narrowing cast, which would otherwise turn 259 into 3, the
    // current protocol version.
    if (*version > 0xFF) {
        return failure(Kind::DataCorrupted, "v", "Parsed JSON number does not fit in UInt8.");
    }
    envelope.v = static_cast<std::uint8_t>(*version);

    const auto *seq = root.find("seq");
    if (!seq) {
        return failure(Kind::KeyNotFound, "seq", "No value associated with key \"seq\".");
    }
    // This test also covers null, and it is what allows the value to be dereferenced unchecked
    // below.
    if (seq->type() != JSONValue::Type::UnsignedInteger) {
        return failure(seq->isNull() ? Kind::ValueNotFound : Kind::TypeMismatch,
                       "seq",
                       "Expected to decode UInt64 but found another value.");
    }
    envelope.seq = *seq->unsignedIntegerValue();

    const auto *kind = root.find("kind");
    if (!kind) {
        return failure(Kind::KeyNotFound, "kind", "No value associated with key \"kind\".");
    }
    auto kindText = kind->stringValue();
    if (!kindText) {
        return failure(kind->isNull() ? Kind::ValueNotFound : Kind::TypeMismatch,
                       "kind",
                       "Expected to decode String but found another value.");
    }
    envelope.kind = std::move(*kindText);

    if (const auto *re = root.find("re"); re && !re->isNull()) {
        if (re->type() != JSONValue::Type::UnsignedInteger) {
            return failure(Kind::TypeMismatch, "re", "Expected to decode UInt64 but found another value.");
        }
        envelope.re = *re->unsignedIntegerValue();
    }
    // The payload is copied out of the parsed tree, which ends with this call. Its shape is not
    // examined here; that is left to decodePayload. A payload holding JSON null is written by
    // encode but comes back as none.
    if (const auto *payload = root.find("payload"); payload && !payload->isNull()) {
        envelope.payload = *payload;
    }
    return envelope;
}

std::string SignalEnvelope::encode() const
{
    // Written straight out, keys in sorted order (as an object writes its members); no map of members in between.
    const auto appendUnsigned = [](std::string &out, std::uint64_t value) {
        // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
        // error code needs no check.
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, end);
    };
    std::string out;
    out.reserve(64 + kind.size());
    // "kind" is always written and sorts first, so every later member can begin with its own
    // comma. Kind "ping" with seq 7, v 3 and nothing optional gives {"kind":"ping","seq":7,"v":3}.
    out += R"({"kind":)";
    JSONValue::appendString(out, kind);
    if (payload) {
        out += R"(,"payload":)";
        payload->appendTo(out);
    }
    if (re) {
        out += R"(,"re":)";
        appendUnsigned(out, *re);
    }
    out += R"(,"seq":)";
    appendUnsigned(out, seq);
    out += R"(,"v":)";
    appendUnsigned(out, v);
    out += '}';
    return out;
}

} // namespace hv
