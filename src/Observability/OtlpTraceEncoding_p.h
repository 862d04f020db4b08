#pragma once

#include "Observability/SpanData.h"

#include <QByteArray>

#include <vector>

namespace hv::otlp {

//! The OTLP ExportTraceServiceRequest for a batch in protobuf wire form: spans grouped by resource, then by
//! instrumentation scope, in the order they arrived. Written by hand, field by field in field-number order as
//! protobuf itself writes them, so the app needs no protobuf runtime to export traces.
QByteArray serializeTraceRequest(const std::vector<trace::SpanData> &spans);

} // namespace hv::otlp
