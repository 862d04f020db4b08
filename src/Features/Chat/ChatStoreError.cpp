#include "Features/Chat/ChatStoreError.h"

#include "Networking/Rest/APIFailure.h"
#include "Networking/Signaling/SignalingErrors.h"

namespace hv {

using namespace Qt::StringLiterals;

ChatStoreError::ChatStoreError(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
{
    m_what = message().toStdString();
}

ChatStoreError ChatStoreError::status(int httpStatus, std::optional<QString> code)
{
    ChatStoreError error(Kind::Status, {});
    error.m_status = httpStatus;
    error.m_code = std::move(code);
    error.m_what = error.message().toStdString();
    return error;
}

ChatStoreError ChatStoreError::staleSnapshot(quint64 expectedAtLeast, quint64 received)
{
    ChatStoreError error(Kind::StaleSnapshot, {});
    error.m_expectedAtLeast = expectedAtLeast;
    error.m_received = received;
    return error;
}

QString ChatStoreError::message() const
{
    switch (m_kind) {
    case Kind::Transport:
        // The text is the transport's own ("the reply is larger than …"): it goes to the log, not to the user.
        return u"Can't reach the server. Check your connection and try again."_s;
    case Kind::Server:
    case Kind::Validation:
    case Kind::Other:
        return m_text;
    case Kind::Status:
        return u"Server error (%1)"_s.arg(m_status);
    case Kind::StaleSnapshot:
        return u"Chat is catching up\u2026"_s;
    case Kind::AuthenticationRequired:
        return u"Sign in again to load chat"_s;
    case Kind::Reconnecting:
        return u"Reconnecting\u2026"_s;
    case Kind::Timeout:
        return u"Server didn't answer in time"_s;
    case Kind::Decoding:
    case Kind::UnexpectedResponse:
        return u"The server's answer couldn't be read. Try again in a moment."_s;
    case Kind::Cancelled:
        return u"Cancelled"_s;
    }
    return m_text;
}

ChatStoreError ChatStoreError::described(const QString &detail)
{
    ChatStoreError error(Kind::Other, u"Something went wrong. Try again."_s);
    error.m_detail = detail;
    return error;
}

QString ChatStoreError::technicalText() const
{
    if (!m_detail.isEmpty()) {
        return m_detail;
    }
    switch (m_kind) {
    case Kind::Transport:
        return m_text.isEmpty() ? message() : m_text;
    case Kind::Status:
        return m_code ? u"HTTP %1 (%2)"_s.arg(m_status).arg(*m_code) : u"HTTP %1"_s.arg(m_status);
    case Kind::Decoding:
    case Kind::UnexpectedResponse:
        return u"unexpected server response"_s;
    default:
        return message();
    }
}

ChatStoreError ChatStoreError::from(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChatStoreError &chat) {
        return chat;
    } catch (const SignalingFailure &failure) {
        switch (failure.kind()) {
        case SignalingFailure::Kind::Server:
            return server(failure.message());
        case SignalingFailure::Kind::NotConnected:
            return reconnecting();
        case SignalingFailure::Kind::Timeout:
            return timeout();
        case SignalingFailure::Kind::BadReply:
            return unexpectedResponse();
        }
        return described(QString::fromUtf8(failure.what()));
    } catch (const APIFailure &failure) {
        switch (failure.kind()) {
        case APIFailure::Kind::Transport:
            return transport(failure.message());
        case APIFailure::Kind::Status:
            return status(failure.httpStatus(), failure.code());
        case APIFailure::Kind::Decoding:
            return decoding();
        }
        return described(QString::fromUtf8(failure.what()));
    } catch (const SignalingSocketError &socket) {
        return described(socket.description());
    } catch (const std::exception &other) {
        return described(QString::fromUtf8(other.what()));
    } catch (...) {
        return described(u"unknown failure"_s);
    }
}

} // namespace hv
