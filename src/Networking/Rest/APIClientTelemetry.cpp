/*
 * Sends telemetry to the API server and asks it for the app version and its health. Three of the
 * calls hand a path, method and optional body to send, whose template argument names the record
 * the reply must decode as. The metrics call instead checks raw JSON, wraps it in an envelope,
 * builds its own request and runs it through perform and checkedTransfer. Each call passes the
 * caller's stop token along with the request.
 */
#include "CoreModels/Uuid.h"
#include "Networking/Rest/APIClient.h"

namespace hv {

using namespace Qt::StringLiterals;

QCoro::Task<void> APIClient::postQoS(CallQoSBeacon beacon, QString bearer, std::stop_token stop) const
{
    auto call = send<OkDTO>(u"/v1/telemetry/qos"_s, {}, "POST", std::optional(std::move(beacon)), bearer, stop);
    co_await std::move(call);
}

// The members are written in the order they are set here, because ordered_json keeps insertion
// order: installation_id, payload_id, payload.
QByteArray APIClient::metricsEnvelope(QUuid installationID, QUuid payloadID, nlohmann::ordered_json payload)
{
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["installation_id"] = uuidLowerText(installationID).toStdString();
    envelope["payload_id"] = uuidLowerText(payloadID).toStdString();
    envelope["payload"] = std::move(payload);
    try {
        // dump() throws when a string is not valid UTF-8. The catch below turns that into a
        // Decoding failure, so callers handle one error type.
        const std::string text = envelope.dump();
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception &error) {
        throw APIFailure::decoding(u"invalid MetricKit envelope: "_s + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> APIClient::postMetrics(QByteArray payloadJSON,
                                         QUuid installationID,
                                         QUuid payloadID,
                                         QString bearer,
                                         std::stop_token stop) const
{
    nlohmann::ordered_json payload;
    try {
        // The explicit pointer range takes the length from the byte array. Empty input is a parse
        // error and so ends as a Decoding failure.
        payload = nlohmann::ordered_json::parse(payloadJSON.constData(), payloadJSON.constData() + payloadJSON.size());
    } catch (const nlohmann::json::exception &error) {
        throw APIFailure::decoding(u"invalid MetricKit JSON: "_s + QString::fromUtf8(error.what()));
    }
    // A bare scalar is valid JSON but is refused: 42 or null parses and then fails here, while {}
    // and [] pass.
    if (!payload.is_object() && !payload.is_array()) {
        throw APIFailure::decoding(u"MetricKit payload must be a JSON document"_s);
    }
    // Both payload checks come before the address is built, so a bad payload fails without any
    // network traffic.
    const QByteArray body = metricsEnvelope(installationID, payloadID, std::move(payload));

    const std::optional<QUrl> url = requestURL(u"/v1/telemetry/metrics"_s);
    if (!url) {
        throw APIFailure::transport(u"invalid request URL"_s);
    }
    QNetworkRequest request(*url);
    request.setTransferTimeout(int(std::chrono::milliseconds(kRequestTimeout).count()));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    auto call = checkedTransfer(perform(request, "POST", bearer, std::move(stop), RedirectRule::SameOriginAsAPI, body));
    co_await std::move(call);
}

QCoro::Task<api::AppVersionResponse> APIClient::appVersion(api::Channel channel, std::stop_token stop) const
{
    // Neither a body nor a bearer token is passed, so this call needs no signed-in session.
    auto call = send<api::AppVersionResponse>(u"/v1/app-version"_s,
                                              {{u"channel"_s, api::channelRaw(channel)}},
                                              "GET",
                                              std::nullopt,
                                              std::nullopt,
                                              stop);
    co_return co_await std::move(call);
}

QCoro::Task<HealthStatus> APIClient::health(std::stop_token stop) const
{
    auto call = send<HealthStatus>(u"/v1/health"_s, {}, "GET", std::optional<NoBody>(), std::nullopt, stop);
    co_return co_await std::move(call);
}

} // namespace hv
