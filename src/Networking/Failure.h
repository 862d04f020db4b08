#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace hv {

//! Any failure a store meets, in the terms its sentence needs: the REST client's and the signaling client's
//! failures, the WebSocket's, a cancellation, a local file, or anything else. Built once from the exception by
//! `from`; `FailureText` tells it to the user, `detail` to the log.
class Failure
{
public:
    enum class Kind {
        Cancelled, //!< the operation was stopped (`CancelledError`): nothing to tell
        Unreachable, //!< REST: no reply arrived, or the request could not be made
        Status, //!< REST: a reply outside 200...299, with `httpStatus` and the error envelope's `code`
        Unreadable, //!< REST: a 2xx body that did not decode as the expected record
        TooLarge, //!< REST: the server answered with more than the request takes
        NotConnected, //!< signaling: the channel is not connected
        TimedOut, //!< signaling: no reply within the request's time
        BadReply, //!< signaling: a reply of the wrong kind
        Refused, //!< signaling: the back end's "error" reply, with its `message`
        SocketFailed, //!< the signaling WebSocket itself failed, with its `message`
        Local, //!< something on this computer the operation needs (a file to upload, the address book)
        Other, //!< anything else, with the exception's description as `message` (empty when it has none)
    };

    //! The failure `error` holds; `Other` for an exception of no known type.
    static Failure from(const std::exception_ptr &error);

    static Failure cancelled() { return Failure(Kind::Cancelled); }
    static Failure unreachable(QString detail = {}) { return Failure(Kind::Unreachable, std::move(detail)); }
    static Failure status(int httpStatus, std::optional<QString> code = std::nullopt);
    static Failure unreadable(QString detail = {}) { return Failure(Kind::Unreadable, std::move(detail)); }
    static Failure tooLarge(QString detail = {}) { return Failure(Kind::TooLarge, std::move(detail)); }
    static Failure notConnected() { return Failure(Kind::NotConnected); }
    static Failure timedOut() { return Failure(Kind::TimedOut); }
    static Failure badReply() { return Failure(Kind::BadReply); }
    static Failure refused(QString message) { return Failure(Kind::Refused, std::move(message)); }
    static Failure local(QString message) { return Failure(Kind::Local, std::move(message)); }
    static Failure other(QString message) { return Failure(Kind::Other, std::move(message)); }

    Kind kind() const { return m_kind; }
    //! The HTTP status of `Status`; 0 otherwise.
    int httpStatus() const { return m_status; }
    //! `error.code` of the error envelope, for `Status` only.
    const std::optional<QString> &code() const { return m_code; }
    //! The back end's words of `Refused`, the description of `SocketFailed`, `Local` and `Other`, the transport's
    //! or decoder's text of `Unreachable`, `TooLarge` and `Unreadable`: for the log, and shown only where a store's
    //! sentence says so.
    const QString &message() const { return m_message; }
    //! What the log gets: the message, the status with its code, else the kind.
    QString detail() const;
    //! Whether the channel is down or slow (not connected, timed out, a lost or timed-out socket) rather than
    //! refusing: worth trying again as it is.
    bool isConnectivity() const { return m_connectivity; }

    bool operator==(const Failure &other) const = default;

private:
    explicit Failure(Kind kind, QString message = {})
        : m_kind(kind)
        , m_message(std::move(message))
        , m_connectivity(kind == Kind::NotConnected || kind == Kind::TimedOut)
    { }

    Kind m_kind;
    QString m_message;
    int m_status = 0;
    std::optional<QString> m_code;
    bool m_connectivity = false;
};

} // namespace hv
