#include "Performance/TelemetrySink.h"

#include "Async/Settled.h"
#include "Performance/Logging.h"

namespace hv {

namespace {

// Free coroutines taking everything by value: a post outlives the sink that started it.
QCoro::Task<void> postBeaconWith(APIClient api, QString bearer, CallQoSBeacon beacon)
{
    auto call = api.postQoS(std::move(beacon), std::move(bearer));
    const auto posted = co_await settled(call);
    // The error itself is not logged: it could carry request details, and the beacon is lost either way.
    if (!posted) {
        qCInfo(lcQoS, "qos post dropped");
    }
}

QCoro::Task<void> postMetricsWith(APIClient api, QString bearer, MetricPayloadUpload upload)
{
    auto call =
        api.postMetrics(std::move(upload.payloadJSON), upload.installationID, upload.payloadID, std::move(bearer));
    const auto posted = co_await settled(call);
    if (!posted) {
        qCInfo(lcQoS, "metrics post dropped");
    }
}

} // namespace

BackendTelemetrySink::BackendTelemetrySink(APIClient api, QString bearer)
    : m_api(std::move(api))
    , m_bearer(std::move(bearer))
{ }

QCoro::Task<void> BackendTelemetrySink::postBeacon(CallQoSBeacon beacon)
{
    return postBeaconWith(m_api, m_bearer, std::move(beacon));
}

QCoro::Task<void> BackendTelemetrySink::postMetrics(MetricPayloadUpload upload)
{
    return postMetricsWith(m_api, m_bearer, std::move(upload));
}

} // namespace hv
