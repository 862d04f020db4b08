/*
 * Wraps an outgoing HTTP request in a client span and keeps the stored identity in step with the
 * access token in use. instrument() refreshes that identity, opens the span through the global
 * tracer provider, writes the request's headers and hands back a ClientSpan. The caller then
 * reports the outcome through record() or recordError() and must call end() itself.
 */
#include "Observability/RequestTracing.h"

#include "CoreModels/Uuid.h"
#include "Observability/TraceContextPropagator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace hv {

using namespace Qt::StringLiterals;

ClientSpan::ClientSpan(QUuid requestID, std::shared_ptr<trace::Span> span)
    : m_requestID(requestID)
    , m_span(std::move(span))
{ }

void ClientSpan::record(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A request that got no HTTP response has no status attribute. The 0 used instead lies outside
    // 200 to 399, so the span gets the error "HTTP 0".
    record(status.isValid() ? status.toInt() : 0);
}

void ClientSpan::record(int statusCode)
{
    m_span->setAttribute(u"http.response.status_code"_s, qint64(statusCode));
    if (statusCode >= 200 && statusCode <= 399) {
        m_span->setStatus(trace::StatusCode::Ok);
    } else {
        m_span->setStatus(trace::StatusCode::Error, u"HTTP "_s + QString::number(statusCode));
    }
}

void ClientSpan::recordError(const QString &type, const QString &description)
{
    m_span->recordException(type, description);
    m_span->setStatus(trace::StatusCode::Error, description);
}

void ClientSpan::end()
{
    {
        std::lock_guard lock(m_lock);
        // Setting the flag and reading its old value happen under one lock, so of two racing
        // callers just one goes on to end the span.
        if (std::exchange(m_ended, true)) {
            return;
        }
    }
    m_span->end();
}

namespace Observability {

std::unique_ptr<ClientSpan> instrument(ObservabilityState &state,
                                       QNetworkRequest &request,
                                       const QByteArray &method,
                                       const std::optional<QString> &accessToken)
{
    // The identity is updated before the span starts, so a processor that reads `state` in
    // onStart() finds the one from this token.
    if (accessToken) {
        updateAuthentication(state, *accessToken);
    }
    const MetadataSnapshot snapshot = state.snapshot();
    const QString verb = method.isEmpty() ? u"GET"_s : QString::fromLatin1(method);

    QString path;
    const QVariant redacted = request.attribute(kRedactedPathAttribute);
    // The test is for presence, not content: an attribute set to an empty string still keeps the
    // URL's own path out of the span.
    if (redacted.isValid()) {
        path = redacted.toString();
    } else if (!request.url().isEmpty()) {
        path = request.url().path(QUrl::FullyEncoded);
    }

    auto tracer = trace::globalTracerProvider()->tracer(QString::fromLatin1(kNetworkingInstrumentationName),
                                                        snapshot.app.version);
    auto span = tracer->startSpan(u"HTTP "_s + verb,
                                  trace::SpanKind::Client,
                                  {{u"http.request.method"_s, verb}, {u"url.path"_s, path}});

    const QUuid requestID = QUuid::createUuid();
    request.setRawHeader("X-Hovella-Request-ID", uuidLowerText(requestID).toLatin1());
    request.setRawHeader("X-Hovella-Installation-ID", uuidLowerText(snapshot.installationID).toLatin1());
    request.setRawHeader("X-Hovella-Client-Service", kClientService);
    request.setRawHeader("X-Hovella-Client-Version",
                         (snapshot.app.version + u" ("_s + snapshot.app.build + u')').toUtf8());

    QMap<QByteArray, QByteArray> carrier;
    const HTTPHeaderSetter setter;
    // The context passed on is that of the new span, not of its parent, so spans of the receiving
    // service become its children.
    trace::TraceContextPropagator::inject(span->context(), [&](const QByteArray &key, const QByteArray &value) {
        setter.set(carrier, key, value);
    });
    for (auto it = carrier.cbegin(); it != carrier.cend(); ++it) {
        request.setRawHeader(it.key(), it.value());
    }
    return std::make_unique<ClientSpan>(requestID, std::move(span));
}

std::optional<AuthenticationContext> parseTokenClaims(const QString &accessToken)
{
    // Empty parts are kept so that the count follows the dots: "a..c" has three pieces and fails
    // later, when its empty payload is parsed as JSON.
    const QStringList pieces = accessToken.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    QByteArray payload = pieces[1].toLatin1();
    if (QString::fromLatin1(payload) != pieces[1]) {
        return std::nullopt; // not ASCII: cannot be base64
    }
    // Converts the URL-safe alphabet to the standard one and pads to a multiple of four: 10
    // characters get two '='. A length such as 5 would get three, which the strict decoding below
    // rejects.
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0) {
        payload.append('=');
    }
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject claims = document.object();
    const QJsonValue sub = claims.value(u"sub"_s);
    const QJsonValue sid = claims.value(u"sid"_s);
    if (!sub.isString() || !sid.isString()) {
        return std::nullopt;
    }
    const QString subText = sub.toString();
    const QString sidText = sid.toString();
    const auto userID = parseUuid(QStringView(subText));
    const auto sessionID = parseUuid(QStringView(sidText));
    // An identity needs both ids, so a token with just one valid UUID yields nothing rather than
    // half an identity.
    if (!userID || !sessionID) {
        return std::nullopt;
    }
    return AuthenticationContext{*userID, *sessionID};
}

void updateAuthentication(ObservabilityState &state, const QString &accessToken)
{
    // A failed parse must not be passed on, because storing std::nullopt is how
    // clearAuthentication() removes the identity.
    if (auto context = parseTokenClaims(accessToken)) {
        state.setAuthentication(std::move(context));
    }
}

void clearAuthentication(ObservabilityState &state)
{
    state.setAuthentication(std::nullopt);
}

} // namespace Observability

} // namespace hv
