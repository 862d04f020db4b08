#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace hv {

//! Every failure the chat store shows, with its sentence for the user. Thrown by the store's own operations
//! and kept in its error fields; `from` turns the REST and signaling clients' failures into one.
class ChatStoreError : public std::exception
{
public:
    enum class Kind {
        Server,
        Transport,
        TooLarge, //!< the server answered with more than the request takes (a history over its bound)
        Status,
        Validation,
        StaleSnapshot,
        Other,
        AuthenticationRequired,
        Reconnecting,
        Timeout,
        Decoding,
        UnexpectedResponse,
        Cancelled,
    };

    static ChatStoreError server(const QString &text) { return {Kind::Server, text}; }
    static ChatStoreError transport(const QString &text) { return {Kind::Transport, text}; }
    static ChatStoreError tooLarge(const QString &text) { return {Kind::TooLarge, text}; }
    static ChatStoreError status(int httpStatus, std::optional<QString> code = std::nullopt);
    static ChatStoreError validation(const QString &text) { return {Kind::Validation, text}; }
    static ChatStoreError staleSnapshot(quint64 expectedAtLeast, quint64 received);
    static ChatStoreError other(const QString &text) { return {Kind::Other, text}; }
    static ChatStoreError authenticationRequired() { return {Kind::AuthenticationRequired, {}}; }
    static ChatStoreError reconnecting() { return {Kind::Reconnecting, {}}; }
    static ChatStoreError timeout() { return {Kind::Timeout, {}}; }
    static ChatStoreError decoding() { return {Kind::Decoding, {}}; }
    static ChatStoreError unexpectedResponse() { return {Kind::UnexpectedResponse, {}}; }
    static ChatStoreError cancelled() { return {Kind::Cancelled, {}}; }

    //! The store's error for any failure: itself, the matching case of a REST or signaling failure, else `other`
    //! with the failure's description. A cancellation is not told apart here: callers that must, check first.
    static ChatStoreError from(const std::exception_ptr &error);

    Kind kind() const { return m_kind; }
    //! The sentence the views show. A status error names the HTTP status, never the server's code; a transport's
    //! or a library's own description stays out of it (see `technicalText`).
    QString message() const;
    //! What the log gets: the transport's or the library's description, the status with the server's code, else
    //! the sentence.
    QString technicalText() const;

    int httpStatus() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }
    quint64 expectedAtLeast() const { return m_expectedAtLeast; }
    quint64 received() const { return m_received; }

    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const ChatStoreError &other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text && m_status == other.m_status && m_code == other.m_code
               && m_expectedAtLeast == other.m_expectedAtLeast && m_received == other.m_received;
    }

private:
    ChatStoreError(Kind kind, QString text);
    //! A failure of no known case: a sentence for the user, the description for the log.
    static ChatStoreError described(const QString &detail);

    Kind m_kind;
    QString m_text; //!< the payload of the cases that carry a text
    QString m_detail; //!< the description of a failure that `from` found no case for
    int m_status = 0;
    std::optional<QString> m_code;
    quint64 m_expectedAtLeast = 0;
    quint64 m_received = 0;
    std::string m_what;
};

} // namespace hv
