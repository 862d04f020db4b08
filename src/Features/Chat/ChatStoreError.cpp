/*
 * Represents a chat failure as one value with two readings: a sentence for the user and a
 * technical text for diagnosis. Exceptions are sorted into kinds by from(), and message() chooses
 * the sentence by kind, mostly by handing the data back to the shared failure table. The
 * constructor stores that sentence in m_what, so a factory that later sets fields message() reads
 * has to store it again.
 */
#include "Features/Chat/ChatStoreError.h"

#include "Networking/Failure.h"
#include "Networking/FailureText.h"

#include <QCoreApplication>

namespace hv {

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
    // The constructor filled m_what before the status and code were known, so it is computed again
    // now that message() can see them.
    error.m_what = error.message().toStdString();
    return error;
}

ChatStoreError ChatStoreError::staleSnapshot(quint64 expectedAtLeast, quint64 received)
{
    ChatStoreError error(Kind::StaleSnapshot, {});
    // The sentence for this kind is fixed and does not use the two numbers, so m_what from the
    // constructor remains right.
    error.m_expectedAtLeast = expectedAtLeast;
    error.m_received = received;
    return error;
}

QString ChatStoreError::message() const
{
    // The failures of the channels are told as the failure table's chat rows tell them; the chat's own are here.
    const auto told = [](const Failure &failure) {
        return FailureText::sentence(failure, FailureText::Teller::Chat);
    };
    switch (m_kind) {
    case Kind::Transport:
        // The text is the transport's own ("the reply is larger than …"): it goes to the log, not to the user.
        return told(Failure::unreachable(m_text));
    case Kind::TooLarge:
        return told(Failure::tooLarge(m_text));
    // These kinds carry a finished sentence in m_text, which is shown unchanged; what the
    // constructor is given for them reaches the user.
    case Kind::Server:
    case Kind::Validation:
    case Kind::Other:
        return m_text;
    case Kind::Status:
        return told(Failure::status(m_status, m_code));
    case Kind::StaleSnapshot:
        return QCoreApplication::translate("hv::ChatStoreError", "Chat is catching up…");
    case Kind::AuthenticationRequired:
        return QCoreApplication::translate("hv::ChatStoreError", "Sign in again to load chat");
    case Kind::Reconnecting:
        return told(Failure::notConnected());
    case Kind::Timeout:
        return told(Failure::timedOut());
    case Kind::Decoding:
        return told(Failure::unreadable());
    case Kind::UnexpectedResponse:
        return told(Failure::badReply());
    case Kind::Cancelled:
        return told(Failure::cancelled());
    }
    // Reached only by a value that has no case above.
    return m_text;
}

ChatStoreError ChatStoreError::described(const QString &detail)
{
    // The user gets the general sentence, while the detail is kept apart for technicalText().
    // Since message() does not read the detail, m_what needs no second pass.
    ChatStoreError error(Kind::Other, FailureText::sentence(Failure::other({}), FailureText::Teller::Chat));
    error.m_detail = detail;
    return error;
}

QString ChatStoreError::technicalText() const
{
    // A stored detail takes precedence over whatever the kind would give.
    if (!m_detail.isEmpty()) {
        return m_detail;
    }
    switch (m_kind) {
    case Kind::Transport:
    case Kind::TooLarge:
        // An empty text falls back to the user's sentence, so the result still says something.
        return m_text.isEmpty() ? message() : m_text;
    case Kind::Status:
        return Failure::status(m_status, m_code).detail();
    case Kind::Decoding:
    case Kind::UnexpectedResponse:
        return Failure::unreadable().detail();
    default:
        return message();
    }
}

// The pointer must not be null, because std::rethrow_exception requires a real exception;
// clearChat tests its failure before calling.
ChatStoreError ChatStoreError::from(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ChatStoreError &chat) {
        // An error that is already a ChatStoreError is returned as it is, keeping its kind, status
        // and detail. Anything else is swallowed by the catch-all and classified below from the
        // same pointer.
        return chat;
    } catch (...) { }
    const Failure failure = Failure::from(error);
    switch (failure.kind()) {
    case Failure::Kind::Refused:
        return server(failure.message());
    case Failure::Kind::NotConnected:
        return reconnecting();
    case Failure::Kind::TimedOut:
        return timeout();
    case Failure::Kind::BadReply:
        return unexpectedResponse();
    case Failure::Kind::Unreachable:
        return transport(failure.message());
    case Failure::Kind::TooLarge:
        return tooLarge(failure.message());
    case Failure::Kind::Status:
        // For example, a failure with HTTP status 503 becomes Kind::Status with m_status 503, and
        // message() rebuilds a Failure from the same status and code to get its sentence.
        return status(failure.httpStatus(), failure.code());
    case Failure::Kind::Unreadable:
        return decoding();
    // These four have no chat kind chosen here and end as Kind::Other with their detail kept. That
    // includes a cancellation, which is why clearChat handles that case itself before calling
    // this.
    case Failure::Kind::Cancelled:
    case Failure::Kind::SocketFailed:
    case Failure::Kind::Local:
    case Failure::Kind::Other:
        break;
    }
    return described(failure.detail());
}

} // namespace hv
