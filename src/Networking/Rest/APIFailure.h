#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace hv {

//! The error of every REST operation. `Transport`: no response arrived, or the request could not be
//! built; `Status`: a response arrived with a status outside 200...299 (0 for a non-HTTP response);
//! `Decoding`: a 2xx body did not decode as the expected record. A transport failure may be a reply cut off at the
//! request's size bound (`isReplyTooLarge`): the server answered, but with more than the request takes.
class APIFailure : public std::exception
{
public:
    enum class Kind { Transport, Status, Decoding };

    static APIFailure transport(const QString &message);
    //! A `Transport` failure: the reply was longer than the most the request accepts.
    static APIFailure replyTooLarge(const QString &message);
    static APIFailure status(int httpStatus, std::optional<QString> code = std::nullopt);
    static APIFailure decoding(const QString &message);

    Kind kind() const { return m_kind; }
    //! The message of `Transport` and `Decoding`; empty for `Status`.
    const QString &message() const { return m_message; }
    //! The HTTP status of `Status`; 0 otherwise.
    int httpStatus() const { return m_status; }
    //! `error.code` of the error envelope, for `Status` only.
    const std::optional<QString> &code() const { return m_code; }
    //! Whether this `Transport` failure is a reply past the request's size bound.
    bool isReplyTooLarge() const { return m_replyTooLarge; }

    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const APIFailure &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_status == other.m_status
               && m_code == other.m_code && m_replyTooLarge == other.m_replyTooLarge;
    }

private:
    APIFailure(Kind kind, QString message, int status, std::optional<QString> code);

    Kind m_kind;
    QString m_message;
    int m_status;
    std::optional<QString> m_code;
    bool m_replyTooLarge = false;
    std::string m_what;
};

} // namespace hv
