#pragma once

#include <QByteArray>
#include <QList>

namespace hv {

//! Receives the payloads a `MetricPayloadSource` delivers, on a thread of the source's choosing.
class MetricPayloadSubscriber
{
public:
    virtual ~MetricPayloadSubscriber() = default;
    //! Aggregated performance reports, each one JSON document.
    virtual void didReceiveMetricPayloads(QList<QByteArray> payloads) = 0;
    //! Diagnostic reports (a crash of an earlier run), each one JSON document.
    virtual void didReceiveDiagnosticPayloads(QList<QByteArray> payloads) = 0;
};

//! Where the process's performance and diagnostic reports come from. Subscribing twice with the same
//! subscriber counts once.
class MetricPayloadSource
{
public:
    virtual ~MetricPayloadSource() = default;
    virtual void addSubscriber(MetricPayloadSubscriber *subscriber) = 0;
    virtual void removeSubscriber(MetricPayloadSubscriber *subscriber) = 0;
};

} // namespace hv
