#pragma once

#include "CoreModels/Expected.h"
#include "Networking/Signaling/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

//! One message of the signaling channel in either direction.
struct SignalEnvelope
{
    static constexpr std::uint8_t kProtocolVersion = 3;

    std::uint8_t v = kProtocolVersion;
    std::uint64_t seq = 0;
    std::string kind;
    std::optional<std::uint64_t> re; // on a server reply: the seq of the request it answers
    std::optional<JSONValue> payload;

    //! A client envelope: always the current protocol version.
    static SignalEnvelope make(std::uint64_t seq,
                               std::string kind,
                               std::optional<std::uint64_t> re = std::nullopt,
                               std::optional<JSONValue> payload = std::nullopt);

    bool operator==(const SignalEnvelope &) const = default;

    //! Reads one envelope from JSON bytes (text or binary message alike). A missing or null "re" or "payload"
    //! gives none; unknown keys are ignored. The version is not checked here: the reader refuses it separately.
    static Expected<SignalEnvelope, json::DecodingError> decode(std::string_view json);

    //! The one route from a payload to a feature record: the parsed payload is read with the shared record
    //! coding, as if its text were. No payload fails with value-not-found, "envelope has no payload".
    template <typename T> Expected<T, json::DecodingError> decodePayload() const
    {
        if (!payload) {
            return Unexpected(missingPayloadError());
        }
        return json::decodeValue<T>(payload->toJson());
    }
    static json::DecodingError missingPayloadError();

    //! Compact JSON with "re" and "payload" left out when absent. Throws JSONEncodingError.
    std::string encode() const;
};

} // namespace hv
