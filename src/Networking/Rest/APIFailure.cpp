/*
 * Builds the error values of the REST client. The factories all go through the private
 * constructor, passing 0, empty text or no code for whatever their kind does not use, and the
 * constructor composes the text for what() from the rest.
 */
#include "Networking/Rest/APIFailure.h"

namespace hv {

APIFailure::APIFailure(Kind kind, QString message, int status, std::optional<QString> code)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_status(status)
    , m_code(std::move(code))
{
    // Composed once and stored, because what() is noexcept and returns a pointer into m_what. A
    // status of 404 with code "gone" gives "status 404 code=gone", and without a code "status
    // 404".
    switch (m_kind) {
    case Kind::Transport:
        m_what = "transport: " + m_message.toStdString();
        break;
    case Kind::Status:
        m_what = "status " + std::to_string(m_status) + (m_code ? " code=" + m_code->toStdString() : std::string());
        break;
    case Kind::Decoding:
        m_what = "decoding: " + m_message.toStdString();
        break;
    }
}

APIFailure APIFailure::transport(const QString &message)
{
    return APIFailure(Kind::Transport, message, 0, std::nullopt);
}

APIFailure APIFailure::replyTooLarge(const QString &message)
{
    APIFailure failure = transport(message);
    // The kind stays Transport; only this flag tells the two apart, as what() reads the same.
    failure.m_replyTooLarge = true;
    return failure;
}

APIFailure APIFailure::status(int httpStatus, std::optional<QString> code)
{
    return APIFailure(Kind::Status, QString(), httpStatus, std::move(code));
}

APIFailure APIFailure::decoding(const QString &message)
{
    return APIFailure(Kind::Decoding, message, 0, std::nullopt);
}

} // namespace hv
