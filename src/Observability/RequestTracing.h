#pragma once

#include "Observability/ObservabilityState.h"
#include "Observability/Tracing.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

class QNetworkReply;

namespace hv {

//! Plays the setter role of text-map propagation over a string-to-string carrier: stores a key and a
//! value, replacing any earlier value of that key.
struct HTTPHeaderSetter
{
    void set(QMap<QByteArray, QByteArray> &carrier, const QByteArray &key, const QByteArray &value) const
    {
        carrier.insert(key, value);
    }
};

//! One traced request: the span and its request id. Outcome operations may be called on an open span;
//! `end()` ends it exactly once, from any thread. Dropping the handle does not end the span.
class ClientSpan
{
public:
    ClientSpan(QUuid requestID, std::shared_ptr<trace::Span> span);

    const QUuid &requestID() const { return m_requestID; }
    const std::shared_ptr<trace::Span> &span() const { return m_span; }

    //! Records the HTTP status of a finished reply (0 when it carries none) as `record(int)` does.
    void record(const QNetworkReply &reply);
    //! Sets "http.response.status_code"; 200...399 is ok, anything else an error "HTTP <code>".
    void record(int statusCode);
    //! Records the error as an exception event and sets an error status with its description.
    void recordError(const QString &type, const QString &description);
    void end();

private:
    const QUuid m_requestID;
    const std::shared_ptr<trace::Span> m_span;
    std::mutex m_lock;
    bool m_ended = false;
};

namespace Observability {

//! The instrumentation scope of every request span.
inline constexpr auto kNetworkingInstrumentationName = "hovella-ios.networking";
inline constexpr auto kClientService = "hovella-ios";

//! A request attribute holding the path to show in the span's "url.path" in place of the URL's path:
//! routes that carry a secret (an invite token) set it to the route with the secret elided.
inline constexpr auto kRedactedPathAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 0x4876);

//! Opens a client span for a request about to be sent and writes the request id, the installation id of
//! `state`, client service and version and the trace context into it (replacing headers of the same name).
//! A given access token refreshes the signed-in identity of `state` first. An empty method is traced as GET.
std::unique_ptr<ClientSpan> instrument(ObservabilityState &state,
                                       QNetworkRequest &request,
                                       const QByteArray &method,
                                       const std::optional<QString> &accessToken);

//! Replaces the stored identity when the token yields one; a token that yields none changes nothing.
void updateAuthentication(ObservabilityState &state, const QString &accessToken);
//! The "sub" and "sid" claims of a three-piece token's payload as UUIDs; the signature is not checked.
std::optional<AuthenticationContext> parseTokenClaims(const QString &accessToken);
void clearAuthentication(ObservabilityState &state);

} // namespace Observability

} // namespace hv
