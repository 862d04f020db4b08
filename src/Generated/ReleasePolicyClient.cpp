/*
 * Turns typed operations into HTTP requests and the replies back into typed outputs. An operation
 * builds its request, send() passes it through the middlewares in list order to the transport, and
 * the reply's status then picks the output case, with the body decoded just for 200. Exceptions
 * thrown along the chain become a ClientError with cause Transport, while an unusable 200 reply
 * gets a more specific cause. Calls share the client's members without changing them, but their
 * coroutines use the client after suspending, so it must outlive calls in flight.
 */
#include "Generated/ReleasePolicyClient.h"

#include <QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace hv::api {

namespace {

std::optional<QByteArray> findHeader(const HttpFields &fields, QByteArrayView name)
{
    // The first matching field wins; later fields of the same name are ignored.
    for (const auto &[key, value] : fields) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// "type/subtype" with optional parameters; nothing when it does not read as a media type.
std::optional<std::pair<QByteArray, QByteArray>> parseMediaType(const QByteArray &value)
{
    // Parameters are dropped and case is folded: "Application/JSON; charset=utf-8" becomes
    // "application/json".
    const QByteArray essence = value.split(';').first().trimmed().toLower();
    const auto slash = essence.indexOf('/');
    // Rejects a value with no slash (index -1), an empty type such as "/json" and an empty subtype
    // such as "application/". A second slash is caught below, since '/' is not a token character.
    if (slash <= 0 || slash == essence.size() - 1) {
        return std::nullopt;
    }
    const QByteArray type = essence.left(slash);
    const QByteArray subtype = essence.mid(slash + 1);
    for (const char c : QByteArray(type + subtype)) {
        if (!isTokenChar(c)) {
            return std::nullopt;
        }
    }
    return std::pair{type, subtype};
}

bool acceptsJson(const std::pair<QByteArray, QByteArray> &mediaType)
{
    const auto &[type, subtype] = mediaType;
    // Wildcards count as JSON too, but the match is otherwise exact: "text/json" and
    // "application/problem+json" are both refused.
    return (type == "application" && (subtype == "json" || subtype == "*")) || (type == "*" && subtype == "*");
}

QString outputCaseName(std::size_t index, std::initializer_list<const char *> names)
{
    // The index is the variant's, so each caller must list the names in the order in which the
    // variant declares its cases. Adding or moving a case means updating those lists, or the error
    // names the wrong status.
    return QString::fromLatin1(*(names.begin() + static_cast<std::ptrdiff_t>(index)));
}

template <typename Case, typename Variant>
const Case &statusCase(const Variant &value, const char *expected, std::initializer_list<const char *> names)
{
    // The returned reference points into the caller's output, so it is valid only while that
    // output lives and keeps this case.
    if (const auto *found = std::get_if<Case>(&value)) {
        return *found;
    }
    throw UnexpectedStatusError(QString::fromLatin1(expected), outputCaseName(value.index(), names));
}

} // namespace

std::optional<QByteArray> HttpRequest::headerValue(QByteArrayView name) const
{
    return findHeader(headerFields, name);
}

std::optional<QByteArray> HttpResponse::headerValue(QByteArrayView name) const
{
    return findHeader(headerFields, name);
}

AcceptableContentType AcceptableContentType::fromString(const QString &contentType)
{
    if (contentType.toLower() == u"application/json") {
        return json();
    }
    return other(contentType);
}

QString AcceptHeaderEntry::toString() const
{
    if (quality >= 1000) {
        return contentType.rawValue();
    }
    // Padding to three digits keeps the decimal place before zeros are trimmed: 800 becomes "8"
    // and gives q=0.8, 50 becomes "050", then "05", and gives q=0.05. Zero trims to nothing and
    // gives a plain q=0.
    QString fraction = QString::number(quality).rightJustified(3, u'0');
    while (fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    return contentType.rawValue() + u"; q=0" + (fraction.isEmpty() ? QString() : u'.' + fraction);
}

QByteArray acceptHeaderValue(const QList<AcceptHeaderEntry> &entries)
{
    QStringList forms;
    for (const auto &entry : entries) {
        forms.append(entry.toString());
    }
    return forms.join(u", ").toUtf8();
}

// The message is built from the members, not the moved-from parameters, which works because m_what
// is declared after them. It is stored because what() returns a pointer into it.
UnexpectedStatusError::UnexpectedStatusError(QString expectedStatus, QString actualStatus)
    : m_expected(std::move(expectedStatus))
    , m_actual(std::move(actualStatus))
    , m_what(QString(u"Unexpected status: expected " + m_expected + u", got " + m_actual).toStdString())
{ }

// The response stays unset here; decodeOkBody() adds it for failures that happen after a reply has
// arrived. As above, m_what relies on being declared after the members it reads.
ClientError::ClientError(Cause cause, QString operationID, HttpRequest request, QUrl serverURL, QString description)
    : m_cause(cause)
    , m_operationID(std::move(operationID))
    , m_request(std::move(request))
    , m_serverURL(std::move(serverURL))
    , m_description(std::move(description))
    , m_what(QString(u"Client error - operationID: " + m_operationID + u", cause: " + m_description).toStdString())
{ }

const GetAppVersion::Output::Ok &GetAppVersion::Output::ok() const
{
    return statusCase<Ok>(value, "ok", {"ok", "badRequest", "undocumented"});
}

const GetAppVersion::Output::BadRequest &GetAppVersion::Output::badRequest() const
{
    return statusCase<BadRequest>(value, "badRequest", {"ok", "badRequest", "undocumented"});
}

const UpdateAppVersion::Output::Ok &UpdateAppVersion::Output::ok() const
{
    return statusCase<Ok>(value, "ok", {"ok", "badRequest", "unauthorized", "conflict", "undocumented"});
}

const UpdateAppVersion::Output::BadRequest &UpdateAppVersion::Output::badRequest() const
{
    return statusCase<BadRequest>(value,
                                  "badRequest",
                                  {"ok", "badRequest", "unauthorized", "conflict", "undocumented"});
}

const UpdateAppVersion::Output::Unauthorized &UpdateAppVersion::Output::unauthorized() const
{
    return statusCase<Unauthorized>(value,
                                    "unauthorized",
                                    {"ok", "badRequest", "unauthorized", "conflict", "undocumented"});
}

const UpdateAppVersion::Output::Conflict &UpdateAppVersion::Output::conflict() const
{
    return statusCase<Conflict>(value, "conflict", {"ok", "badRequest", "unauthorized", "conflict", "undocumented"});
}

QCoro::Task<GetAppVersion::Output> APIProtocol::getAppVersion(GetAppVersion::Input::Query query,
                                                              GetAppVersion::Input::Headers headers)
{
    // Forwards to the virtual overload taking a whole Input, so an implementation overrides just
    // that form and this one follows.
    auto getting = getAppVersion(GetAppVersion::Input{std::move(query), std::move(headers)});
    co_return co_await std::move(getting);
}

QCoro::Task<UpdateAppVersion::Output> APIProtocol::updateAppVersion(UpdateAppVersion::Input::Headers headers,
                                                                    UpdateAppVersion::Input::Body body)
{
    auto updating = updateAppVersion(UpdateAppVersion::Input{std::move(headers), std::move(body)});
    co_return co_await std::move(updating);
}

// ---- NetworkTransport ---------------------------------------------------------------------------------------

NetworkTransport::NetworkTransport(QNetworkAccessManager *manager, std::chrono::milliseconds timeout)
    : m_manager(manager)
    , m_timeout(timeout)
{ }

QUrl NetworkTransport::resolve(const QUrl &serverURL, const HttpRequest &request)
{
    QUrl url = serverURL;
    QString basePath = serverURL.path();
    // Request paths begin with a slash, so trailing ones are removed from the base: "/api/" and
    // "/v1/app-version" join as "/api/v1/app-version", and a bare "/" adds nothing.
    while (basePath.endsWith(u'/')) {
        basePath.chop(1);
    }
    url.setPath(basePath + request.path);
    // The server URL's own query never survives. A null string removes the query altogether, so no
    // lone "?" is left behind.
    url.setQuery(request.query.isEmpty() ? QString() : request.query, QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

QCoro::Task<TransportReply>
NetworkTransport::send(HttpRequest request, std::optional<QByteArray> body, QUrl serverURL, QString operationID)
{
    Q_UNUSED(operationID)
    if (!m_manager) {
        // The QPointer becomes null once the manager is destroyed, so a late call ends in an
        // exception that Client::send() reports as a transport failure.
        throw std::runtime_error("network access manager is gone");
    }
    QNetworkRequest networkRequest(resolve(serverURL, request));
    // Qt applies this limit to a stalled transfer, not to the total time, so a slow reply that
    // keeps moving can take longer.
    networkRequest.setTransferTimeout(static_cast<int>(m_timeout.count()));
    for (const auto &[name, value] : request.headerFields) {
        networkRequest.setRawHeader(name, value);
    }
    // The caller owns the reply that the manager returns; the unique_ptr in the coroutine frame
    // frees it on the throwing path as well.
    std::unique_ptr<QNetworkReply> reply(
        m_manager->sendCustomRequest(networkRequest, request.method, body.value_or(QByteArray())));
    co_await reply.get();

    // A missing status means that the exchange failed before any HTTP answer, as with a refused
    // connection. A 404 or 500 has a status and goes back as a normal reply, although Qt flags it
    // as an error too.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw std::runtime_error(reply->errorString().toStdString());
    }
    TransportReply out;
    out.response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        out.response.headerFields.append({name, value});
    }
    QByteArray bytes = reply->readAll();
    // An empty body is reported as no body, which decodeOkBody() turns into MissingBody for a 200.
    if (!bytes.isEmpty()) {
        out.body = std::move(bytes);
    }
    co_return out;
}

// ---- Client -------------------------------------------------------------------------------------------------

Client::Client(QUrl serverURL,
               std::shared_ptr<ClientTransport> transport,
               QList<std::shared_ptr<ClientMiddleware>> middlewares)
    : m_serverURL(std::move(serverURL))
    , m_transport(std::move(transport))
    , m_middlewares(std::move(middlewares))
{ }

HttpRequest Client::buildRequest(const GetAppVersion::Input &input)
{
    HttpRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/v1/app-version");
    // The raw channel text goes in unescaped, because the query field holds text that is already
    // encoded. Raw values must therefore be valid in a query as they stand.
    request.query = u"channel=" + channelRaw(input.query.channel);
    request.headerFields.append(QPair<QByteArray, QByteArray>("Accept", acceptHeaderValue(input.headers.accept)));
    return request;
}

std::pair<HttpRequest, QByteArray> Client::buildRequest(const UpdateAppVersion::Input &input)
{
    HttpRequest request;
    request.method = "PATCH";
    request.path = QStringLiteral("/v1/release/app-version");
    request.headerFields.append(QPair<QByteArray, QByteArray>("Accept", acceptHeaderValue(input.headers.accept)));
    request.headerFields.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json; charset=utf-8"));
    // HttpRequest has no body field, so the encoded JSON travels beside it through the whole
    // chain.
    return {request, json::encode(input.body.json)};
}

QCoro::Task<TransportReply> Client::sendThrough(qsizetype index,
                                                HttpRequest request,
                                                std::optional<QByteArray> body,
                                                QUrl serverURL,
                                                QString operationID)
{
    // The index counts the middlewares already entered. With two of them, stages 0 and 1 intercept
    // and stage 2 reaches the transport; the reply then passes back through them in reverse order.
    if (index >= m_middlewares.size()) {
        auto sending = m_transport->send(std::move(request), std::move(body), std::move(serverURL), operationID);
        co_return co_await std::move(sending);
    }
    // Not a coroutine itself: it hands back the next stage's task.
    ClientMiddleware::Next next = [this, index, operationID](HttpRequest r, std::optional<QByteArray> b, QUrl u) {
        // Each call to next starts a new run of the remaining stages with the arguments given, so
        // a middleware can alter the request, repeat it, or answer without calling next. The
        // lambda captures this, so next must not be kept beyond the client's life.
        return sendThrough(index + 1, std::move(r), std::move(b), std::move(u), operationID);
    };
    // This copy of the shared pointer keeps the middleware alive in the coroutine frame while its
    // task is suspended.
    const auto middleware = m_middlewares[index];
    auto intercepting =
        middleware->intercept(std::move(request), std::move(body), std::move(serverURL), operationID, std::move(next));
    co_return co_await std::move(intercepting);
}

QCoro::Task<TransportReply> Client::send(HttpRequest request, std::optional<QByteArray> body, QString operationID)
{
    std::optional<TransportReply> reply;
    QString failure;
    try {
        // The request is copied into the chain, so the original is still here for the error below.
        // That error therefore shows the request as the operation built it, without changes made
        // by middlewares.
        auto sending = sendThrough(0, request, std::move(body), m_serverURL, operationID);
        reply = co_await std::move(sending);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // An empty reply means that one of the handlers ran. Whatever was thrown, callers see a single
    // exception type, with the original text kept as its description.
    if (!reply) {
        throw ClientError(ClientError::Cause::Transport, operationID, request, m_serverURL, failure);
    }
    co_return std::move(*reply);
}

AppVersionResponse Client::decodeOkBody(const TransportReply &reply,
                                        const HttpRequest &request,
                                        const QUrl &serverURL,
                                        const QString &operationID)
{
    // Attaches the reply's status and headers, so a caller can tell a reply that could not be read
    // from a transport failure, which has no response.
    const auto fail = [&](ClientError::Cause cause, QString description) {
        ClientError error(cause, operationID, request, serverURL, std::move(description));
        error.setResponse(reply.response);
        return error;
    };
    // A reply without a Content-Type, or with one that does not read as a media type, counts as JSON.
    if (const auto contentType = reply.response.headerValue("Content-Type")) {
        // Only a type that was understood and is not JSON is refused, and this is checked before
        // the body: an HTML page sent with status 200 fails as ContentType, not as a decoding
        // error.
        if (const auto mediaType = parseMediaType(*contentType); mediaType && !acceptsJson(*mediaType)) {
            throw fail(ClientError::Cause::ContentType,
                       u"Unexpected content type, expected: application/json, received: "
                           + QString::fromLatin1(*contentType));
        }
    }
    if (!reply.body) {
        throw fail(ClientError::Cause::MissingBody, QStringLiteral("Response body is missing"));
    }
    auto decoded = json::decode<AppVersionResponse>(*reply.body);
    if (!decoded) {
        throw fail(ClientError::Cause::Decoding, QString::fromUtf8(decoded.error().what()));
    }
    return std::move(decoded).value();
}

QCoro::Task<GetAppVersion::Output> Client::getAppVersion(GetAppVersion::Input input)
{
    // The request is kept in the frame after sending because decodeOkBody() needs it to describe a
    // failure.
    const HttpRequest request = buildRequest(input);
    const QString operationID = GetAppVersion::operationID();
    auto sending = send(request, std::nullopt, operationID);
    const TransportReply reply = co_await std::move(sending);
    GetAppVersion::Output output;
    switch (reply.response.status) {
    case 200:
        // decodeOkBody() may throw, in which case the call ends in a ClientError and no output is
        // returned.
        output.value = GetAppVersion::Output::Ok{{decodeOkBody(reply, request, m_serverURL, operationID)}};
        break;
    case 400:
        output.value = GetAppVersion::Output::BadRequest{};
        break;
    default:
        // Any other status is returned as data, not thrown, with its body undecoded. That includes
        // other successes such as 204, and 401, which has its own case only in the update
        // operation.
        output.value = UndocumentedPayload{reply.response.status, reply.response.headerFields, reply.body};
        break;
    }
    co_return output;
}

QCoro::Task<UpdateAppVersion::Output> Client::updateAppVersion(UpdateAppVersion::Input input)
{
    // The body is moved into send() while the request is copied, since only the request is needed
    // again for errors.
    auto [request, body] = buildRequest(input);
    const QString operationID = UpdateAppVersion::operationID();
    auto sending = send(request, std::move(body), operationID);
    const TransportReply reply = co_await std::move(sending);
    UpdateAppVersion::Output output;
    switch (reply.response.status) {
    case 200:
        output.value = UpdateAppVersion::Output::Ok{{decodeOkBody(reply, request, m_serverURL, operationID)}};
        break;
    case 400:
        output.value = UpdateAppVersion::Output::BadRequest{};
        break;
    // These refusals keep the status alone: whatever body or headers the server sent with a 400,
    // 401 or 409 are dropped.
    case 401:
        output.value = UpdateAppVersion::Output::Unauthorized{};
        break;
    case 409:
        output.value = UpdateAppVersion::Output::Conflict{};
        break;
    default:
        output.value = UndocumentedPayload{reply.response.status, reply.response.headerFields, reply.body};
        break;
    }
    co_return output;
}

} // namespace hv::api
