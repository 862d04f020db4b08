#pragma once

// The operations of the release-policy contract and a typed client over them: reading a channel's policy
// (GET /v1/app-version) and replacing it (PATCH /v1/release/app-version). The HTTP exchange sits behind
// ClientTransport, so tests run the client against a fake and the application over QNetworkAccessManager.

#include "Generated/ReleasePolicySchemas.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QNetworkAccessManager;

namespace hv::api {

using HttpFields = QList<QPair<QByteArray, QByteArray>>;

//! A request as the operation builds it: a path without scheme or authority, resolved by the transport.
struct HttpRequest
{
    QByteArray method;
    QString path;
    QString query; //!< already encoded, without "?"; empty for none
    HttpFields headerFields;

    std::optional<QByteArray> headerValue(QByteArrayView name) const;
    bool operator==(const HttpRequest &) const = default;
};

struct HttpResponse
{
    int status = 0;
    HttpFields headerFields;

    std::optional<QByteArray> headerValue(QByteArrayView name) const;
    bool operator==(const HttpResponse &) const = default;
};

struct TransportReply
{
    HttpResponse response;
    std::optional<QByteArray> body;
};

//! Performs one HTTP exchange. Throws on failures below HTTP (no connection, timeout); every HTTP status
//! is a reply.
class ClientTransport
{
public:
    virtual ~ClientTransport() = default;
    virtual QCoro::Task<TransportReply>
    send(HttpRequest request, std::optional<QByteArray> body, QUrl serverURL, QString operationID) = 0;
};

//! Sees every request on its way to the transport and may change it or the reply (credentials, logging).
class ClientMiddleware
{
public:
    using Next = std::function<QCoro::Task<TransportReply>(HttpRequest, std::optional<QByteArray>, QUrl)>;
    virtual ~ClientMiddleware() = default;
    virtual QCoro::Task<TransportReply>
    intercept(HttpRequest request, std::optional<QByteArray> body, QUrl serverURL, QString operationID, Next next) = 0;
};

//! The transport of the application: QNetworkAccessManager. The operation path is appended to the server
//! URL's own path (a server at https://h/api serves /v1/app-version at https://h/api/v1/app-version).
class NetworkTransport : public ClientTransport
{
public:
    explicit NetworkTransport(QNetworkAccessManager *manager,
                              std::chrono::milliseconds timeout = std::chrono::seconds(15));

    QCoro::Task<TransportReply>
    send(HttpRequest request, std::optional<QByteArray> body, QUrl serverURL, QString operationID) override;

    static QUrl resolve(const QUrl &serverURL, const HttpRequest &request);

private:
    QPointer<QNetworkAccessManager> m_manager;
    std::chrono::milliseconds m_timeout;
};

//! A content type that an operation accepts: JSON, or any other type kept as given. Compared by its text.
class AcceptableContentType
{
public:
    static AcceptableContentType json() { return AcceptableContentType(QStringLiteral("application/json")); }
    static AcceptableContentType other(QString contentType) { return AcceptableContentType(std::move(contentType)); }
    //! "application/json" in any letter case is json; anything else is other(), unchanged.
    static AcceptableContentType fromString(const QString &contentType);
    static QList<AcceptableContentType> allCases() { return {json()}; }

    const QString &rawValue() const { return m_text; }
    bool isJson() const { return m_text == u"application/json"; }
    bool operator==(const AcceptableContentType &) const = default;

private:
    explicit AcceptableContentType(QString text)
        : m_text(std::move(text))
    { }
    QString m_text;
};

//! One entry of an Accept header: a content type with a quality in thousandths (1000 = 1.0).
struct AcceptHeaderEntry
{
    AcceptableContentType contentType = AcceptableContentType::json();
    quint16 quality = 1000;

    //! The type, then "; q=0.8" when the quality is below 1000 (at most three decimals, no trailing zeros).
    QString toString() const;
    bool operator==(const AcceptHeaderEntry &other) const { return toString() == other.toString(); }
};

//! The entries' forms joined by ", " (empty for an empty list).
QByteArray acceptHeaderValue(const QList<AcceptHeaderEntry> &entries);

//! A reply that the contract does not describe: its status, header fields and unread body.
struct UndocumentedPayload
{
    qint64 statusCode = 0;
    HttpFields headerFields;
    std::optional<QByteArray> body;
    bool operator==(const UndocumentedPayload &) const = default;
};

//! A status accessor applied to another case of an output.
class UnexpectedStatusError : public std::exception
{
public:
    UnexpectedStatusError(QString expectedStatus, QString actualStatus);
    const QString &expectedStatus() const { return m_expected; }
    const QString &actualStatus() const { return m_actual; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_expected;
    QString m_actual;
    std::string m_what;
};

struct GetAppVersion
{
    static QString operationID() { return QStringLiteral("getAppVersion"); }

    struct Input
    {
        struct Query
        {
            Channel channel = Channel::AppStore;
            bool operator==(const Query &) const = default;
        };
        struct Headers
        {
            QList<AcceptHeaderEntry> accept{AcceptHeaderEntry{}};
            bool operator==(const Headers &) const = default;
        };
        Query query;
        Headers headers;
        bool operator==(const Input &) const = default;
    };

    struct Output
    {
        struct Ok
        {
            struct Body
            {
                AppVersionResponse json;
                bool operator==(const Body &) const = default;
            };
            Body body;
            bool operator==(const Ok &) const = default;
        };
        struct BadRequest
        {
            bool operator==(const BadRequest &) const = default;
        };

        std::variant<Ok, BadRequest, UndocumentedPayload> value;

        //! Throw UnexpectedStatusError naming the expected status when the output is another case.
        const Ok &ok() const;
        const BadRequest &badRequest() const;
        const UndocumentedPayload *undocumented() const { return std::get_if<UndocumentedPayload>(&value); }
        bool operator==(const Output &) const = default;
    };
};

struct UpdateAppVersion
{
    static QString operationID() { return QStringLiteral("updateAppVersion"); }

    struct Input
    {
        struct Headers
        {
            QList<AcceptHeaderEntry> accept{AcceptHeaderEntry{}};
            bool operator==(const Headers &) const = default;
        };
        struct Body
        {
            UpdateRequest json;
            bool operator==(const Body &) const = default;
        };
        Headers headers;
        Body body;
        bool operator==(const Input &) const = default;
    };

    struct Output
    {
        struct Ok
        {
            struct Body
            {
                AppVersionResponse json;
                bool operator==(const Body &) const = default;
            };
            Body body;
            bool operator==(const Ok &) const = default;
        };
        struct BadRequest
        {
            bool operator==(const BadRequest &) const = default;
        };
        struct Unauthorized
        {
            bool operator==(const Unauthorized &) const = default;
        };
        struct Conflict
        {
            bool operator==(const Conflict &) const = default;
        };

        std::variant<Ok, BadRequest, Unauthorized, Conflict, UndocumentedPayload> value;

        const Ok &ok() const;
        const BadRequest &badRequest() const;
        const Unauthorized &unauthorized() const;
        const Conflict &conflict() const;
        const UndocumentedPayload *undocumented() const { return std::get_if<UndocumentedPayload>(&value); }
        bool operator==(const Output &) const = default;
    };
};

//! Any failure of a call: building the request, a middleware, the transport, or reading the reply
//! (a missing body, a content type other than JSON, a body that is no valid policy).
class ClientError : public std::exception
{
public:
    enum class Cause { Transport, MissingBody, ContentType, Decoding };

    ClientError(Cause cause, QString operationID, HttpRequest request, QUrl serverURL, QString description);

    Cause cause() const { return m_cause; }
    const QString &operationID() const { return m_operationID; }
    const HttpRequest &request() const { return m_request; }
    const QUrl &serverURL() const { return m_serverURL; }
    const std::optional<HttpResponse> &response() const { return m_response; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

    void setResponse(HttpResponse response) { m_response = std::move(response); }

private:
    Cause m_cause;
    QString m_operationID;
    HttpRequest m_request;
    QUrl m_serverURL;
    std::optional<HttpResponse> m_response;
    QString m_description;
    std::string m_what;
};

//! The two operations of the contract.
class APIProtocol
{
public:
    virtual ~APIProtocol() = default;
    virtual QCoro::Task<GetAppVersion::Output> getAppVersion(GetAppVersion::Input input) = 0;
    virtual QCoro::Task<UpdateAppVersion::Output> updateAppVersion(UpdateAppVersion::Input input) = 0;

    QCoro::Task<GetAppVersion::Output> getAppVersion(GetAppVersion::Input::Query query,
                                                     GetAppVersion::Input::Headers headers = {});
    QCoro::Task<UpdateAppVersion::Output> updateAppVersion(UpdateAppVersion::Input::Headers headers,
                                                           UpdateAppVersion::Input::Body body);
};

//! The typed client. Holds no state between calls; calls are independent.
class Client : public APIProtocol
{
public:
    Client(QUrl serverURL,
           std::shared_ptr<ClientTransport> transport,
           QList<std::shared_ptr<ClientMiddleware>> middlewares = {});

    using APIProtocol::getAppVersion;
    using APIProtocol::updateAppVersion;
    QCoro::Task<GetAppVersion::Output> getAppVersion(GetAppVersion::Input input) override;
    QCoro::Task<UpdateAppVersion::Output> updateAppVersion(UpdateAppVersion::Input input) override;

    //! The requests as the operations build them (exposed for tests of the wire form).
    static HttpRequest buildRequest(const GetAppVersion::Input &input);
    static std::pair<HttpRequest, QByteArray> buildRequest(const UpdateAppVersion::Input &input);

private:
    QCoro::Task<TransportReply> send(HttpRequest request, std::optional<QByteArray> body, QString operationID);
    QCoro::Task<TransportReply> sendThrough(qsizetype index,
                                            HttpRequest request,
                                            std::optional<QByteArray> body,
                                            QUrl serverURL,
                                            QString operationID);
    static AppVersionResponse decodeOkBody(const TransportReply &reply,
                                           const HttpRequest &request,
                                           const QUrl &serverURL,
                                           const QString &operationID);

    QUrl m_serverURL;
    std::shared_ptr<ClientTransport> m_transport;
    QList<std::shared_ptr<ClientMiddleware>> m_middlewares;
};

} // namespace hv::api
