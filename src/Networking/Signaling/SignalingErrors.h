#pragma once

#include <QString>

#include <exception>
#include <string>

namespace hv {

//! The signaling client's own failures; every request fails with one of them (or a cancellation or socket error).
class SignalingFailure : public std::exception
{
public:
    enum class Kind { Server, NotConnected, Timeout, BadReply };

    //! The back end answered with an "error" envelope carrying `message`.
    static SignalingFailure server(const QString &message);
    static SignalingFailure notConnected() { return SignalingFailure(Kind::NotConnected, {}); }
    //! No reply within the request timeout (or no "hello" within the hello timeout).
    static SignalingFailure timeout() { return SignalingFailure(Kind::Timeout, {}); }
    static SignalingFailure badReply() { return SignalingFailure(Kind::BadReply, {}); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    //! The case name, with the message for `server`: "notConnected", "server(stale ring)".
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const SignalingFailure &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    SignalingFailure(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};

//! A failure of the WebSocket itself, in the vocabulary of URL loading errors, so callers can tell a connection
//! that was lost or timed out (worth retrying) from one that was refused.
class SignalingSocketError : public std::exception
{
public:
    enum class Code { Cancelled, NetworkConnectionLost, TimedOut, NotConnectedToInternet, BadServerResponse, Other };

    SignalingSocketError(Code code, QString description);

    Code code() const { return m_code; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Code m_code;
    QString m_description;
    std::string m_what;
};

} // namespace hv
