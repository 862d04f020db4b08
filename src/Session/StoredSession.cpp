/*
 * Turns a session into a compact JSON record and back. Writing accepts whatever the fields hold,
 * while reading gives back a session only when each check on the record passes, so a damaged one
 * loads as none and not as a half-filled session.
 */
#include "Session/StoredSession.h"

#include <nlohmann/json.hpp>

namespace hv {

QByteArray StoredSession::toJSON() const
{
    nlohmann::ordered_json object;
    object["token"] = token.toStdString();
    object["userJSON"] = userJSON.toBase64().toStdString();
    // With the default handler `dump` throws on text that is not valid UTF-8; `replace` writes
    // U+FFFD in its place.
    const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<StoredSession> StoredSession::fromJSON(const QByteArray &bytes)
{
    // The last argument turns exceptions off: a syntax error comes back as a discarded value,
    // tested next.
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    const auto token = json.find("token");
    const auto user = json.find("userJSON");
    if (token == json.end() || !token->is_string() || user == json.end() || !user->is_string()) {
        return std::nullopt;
    }
    const auto &encoded = user->get_ref<const std::string &>();
    // Padded Base64 only, as the record is written; anything else is a damaged record.
    if (encoded.size() % 4 != 0) {
        // "YWI" (3 characters) stops here, while "YWI=" (4) goes on to the decoder.
        return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return StoredSession{QString::fromStdString(token->get_ref<const std::string &>()), *decoded};
}

} // namespace hv
