#pragma once

#include "CoreModels/CallQoSBeacon.h"
#include "Networking/Rest/APIClient.h"

#include <QCoroTask>

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace hv {

//! One metric payload on its way to the back end.
struct MetricPayloadUpload
{
    QUuid installationID;
    //! Derived from the installation id and the payload bytes: equal payloads of one installation share it.
    QUuid payloadID;
    //! The payload's JSON as its source produced it.
    QByteArray payloadJSON;

    bool operator==(const MetricPayloadUpload &) const = default;
};

//! The one outlet of performance telemetry. Posts never fail towards the caller: an implementation handles
//! (logs and drops) its own failures, so callers never learn whether a post arrived.
class TelemetrySink
{
public:
    virtual ~TelemetrySink() = default;
    virtual QCoro::Task<void> postBeacon(CallQoSBeacon beacon) = 0;
    virtual QCoro::Task<void> postMetrics(MetricPayloadUpload upload) = 0;
};

//! Posts to the back end's REST interface with the bearer token held when the sink was made (it learns of no
//! later token). Holds no mutable state: any number of posts may run at once. A post in flight keeps what it
//! needs, so the sink may be destroyed before its posts end.
class BackendTelemetrySink final : public TelemetrySink
{
public:
    BackendTelemetrySink(APIClient api, QString bearer);

    //! POST /v1/telemetry/qos; a failure logs "qos post dropped" and nothing else.
    QCoro::Task<void> postBeacon(CallQoSBeacon beacon) override;
    //! POST /v1/telemetry/metrics with the envelope; a failure logs "metrics post dropped" (category "qos").
    QCoro::Task<void> postMetrics(MetricPayloadUpload upload) override;

private:
    const APIClient m_api;
    const QString m_bearer;
};

} // namespace hv
