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
    case Kind::Server:
    case Kind::Transport:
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
        return u"Unexpected server response"_s;
    case Kind::Cancelled:
        return u"Cancelled"_s;
    }
    return m_text;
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
        return other(QString::fromUtf8(failure.what()));
    } catch (const APIFailure &failure) {
        switch (failure.kind()) {
        case APIFailure::Kind::Transport:
            return transport(failure.message());
        case APIFailure::Kind::Status:
            return status(failure.httpStatus(), failure.code());
        case APIFailure::Kind::Decoding:
            return decoding();
        }
        return other(QString::fromUtf8(failure.what()));
    } catch (const SignalingSocketError &socket) {
        return other(socket.description());
    } catch (const std::exception &other) {
        return ChatStoreError::other(QString::fromUtf8(other.what()));
    } catch (...) {
        return other(u"Something went wrong"_s);
    }
}

} // namespace hv
