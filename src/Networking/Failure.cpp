/*
 * Turns a caught exception into a `Failure` and words that failure for the log. `from` rethrows
 * the exception to learn its type; REST and signaling errors go on to two helpers that translate
 * their own kinds. `detail` works from the stored kind, status, code and message alone, so the
 * exception need not outlive the conversion.
 */
#include "Networking/Failure.h"

#include "Async/Cancellation.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/FileError.h"
#include "Networking/Signaling/SignalingErrors.h"

namespace hv {

using namespace Qt::StringLiterals;

namespace {

Failure fromSignaling(const SignalingFailure &failure)
{
    switch (failure.kind()) {
    case SignalingFailure::Kind::Server:
        return Failure::refused(failure.message());
    case SignalingFailure::Kind::NotConnected:
        return Failure::notConnected();
    case SignalingFailure::Kind::Timeout:
        return Failure::timedOut();
    case SignalingFailure::Kind::BadReply:
        return Failure::badReply();
    }
    // The switch has no default, so a compiler that checks enum switches can point out a kind
    // added later; such a value falls through to here.
    return Failure::other(QString::fromUtf8(failure.what()));
}

Failure fromRest(const APIFailure &failure)
{
    switch (failure.kind()) {
    case APIFailure::Kind::Transport:
        // An oversized reply also arrives as `Transport`; the flag keeps it from being told as a
        // server out of reach.
        return failure.isReplyTooLarge() ? Failure::tooLarge(failure.message())
                                         : Failure::unreachable(failure.message());
    case APIFailure::Kind::Status:
        return Failure::status(failure.httpStatus(), failure.code());
    case APIFailure::Kind::Decoding:
        return Failure::unreadable(failure.message());
    }
    return Failure::other(QString::fromUtf8(failure.what()));
}

} // namespace

Failure Failure::status(int httpStatus, std::optional<QString> code)
{
    Failure failure(Kind::Status);
    failure.m_status = httpStatus;
    failure.m_code = std::move(code);
    return failure;
}

Failure Failure::from(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered first, as `Other` with
    // no message.
    if (!error) {
        return other({});
    }
    try {
        // Handlers are tried in order: `std::exception` placed higher would swallow the types
        // derived from it and lose their kind.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return cancelled();
    } catch (const APIFailure &failure) {
        return fromRest(failure);
    } catch (const SignalingFailure &failure) {
        return fromSignaling(failure);
    } catch (const SignalingSocketError &socket) {
        Failure failure(Kind::SocketFailed, socket.description());
        switch (socket.code()) {
        case SignalingSocketError::Code::NotConnectedToInternet:
        case SignalingSocketError::Code::NetworkConnectionLost:
        case SignalingSocketError::Code::TimedOut:
            // The constructor sets this only for `NotConnected` and `TimedOut`, so a lost or
            // timed-out socket has to set it here.
            failure.m_connectivity = true;
            break;
        default:
            break;
        }
        return failure;
    } catch (const FileError &file) {
        return local(file.description());
    } catch (const std::exception &other) {
        // Qualified because the caught `other` hides the factory of that name.
        return Failure::other(QString::fromUtf8(other.what()));
    } catch (...) {
        return other({});
    }
}

QString Failure::detail() const
{
    switch (m_kind) {
    case Kind::Cancelled:
        return u"cancelled"_s;
    case Kind::Status:
        // Status 404 with code "not_found" reads "HTTP 404 (not_found)", without a code "HTTP
        // 404".
        return m_code ? u"HTTP %1 (%2)"_s.arg(m_status).arg(*m_code) : u"HTTP %1"_s.arg(m_status);
    case Kind::NotConnected:
        return u"not connected"_s;
    case Kind::TimedOut:
        return u"timed out"_s;
    case Kind::BadReply:
        return u"unexpected reply"_s;
    case Kind::Unreachable:
    case Kind::Unreadable:
    case Kind::TooLarge:
    case Kind::Refused:
    case Kind::SocketFailed:
    case Kind::Local:
    case Kind::Other:
        break;
    }
    if (!m_message.isEmpty()) {
        return m_message;
    }
    // Reached only with an empty message; a `Refused` without words, for one, becomes "unknown
    // failure".
    switch (m_kind) {
    case Kind::Unreachable:
        return u"unreachable"_s;
    case Kind::Unreadable:
        return u"unexpected server response"_s;
    case Kind::TooLarge:
        return u"reply too large"_s;
    default:
        return u"unknown failure"_s;
    }
}

} // namespace hv
