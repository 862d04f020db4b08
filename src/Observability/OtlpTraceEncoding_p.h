#pragma once

#include "Observability/SpanData.h"

#include <QByteArray>

#include <vector>

namespace opentelemetry::proto::collector::trace::v1 {
class ExportTraceServiceRequest;
}

namespace hv::otlp {

//! The OTLP export request for a batch: spans grouped by resource, then by instrumentation scope, in
//! the order they arrived.
void encodeTraceRequest(const std::vector<trace::SpanData> &spans,
                        opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest &request);

//! The same request in protobuf wire form.
QByteArray serializeTraceRequest(const std::vector<trace::SpanData> &spans);

} // namespace hv::otlp
