#include "Observability/OtlpTraceEncoding_p.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace hv::otlp {

namespace {

namespace common = opentelemetry::proto::common::v1;
namespace tracepb = opentelemetry::proto::trace::v1;

// Span flag bits beyond the W3C trace flags: whether the parent's remoteness is known, and whether it is.
constexpr std::uint32_t kHasIsRemote = 0x100;
constexpr std::uint32_t kIsRemote = 0x200;

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

template <std::size_t N> std::string idBytes(const std::array<std::uint8_t, N> &bytes)
{
    return std::string(reinterpret_cast<const char *>(bytes.data()), N);
}

void encodeAttributes(const trace::Attributes &attributes, google::protobuf::RepeatedPtrField<common::KeyValue> &out)
{
    for (const auto &[key, value] : attributes) {
        auto *kv = out.Add();
        kv->set_key(utf8(key));
        auto *any = kv->mutable_value();
        std::visit(
            [any](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) {
                    any->set_bool_value(v);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    any->set_int_value(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    any->set_double_value(v);
                } else {
                    any->set_string_value(utf8(v));
                }
            },
            value);
    }
}

tracepb::Span::SpanKind kindOf(trace::SpanKind kind)
{
    switch (kind) {
    case trace::SpanKind::Internal:
        return tracepb::Span::SPAN_KIND_INTERNAL;
    case trace::SpanKind::Server:
        return tracepb::Span::SPAN_KIND_SERVER;
    case trace::SpanKind::Client:
        return tracepb::Span::SPAN_KIND_CLIENT;
    case trace::SpanKind::Producer:
        return tracepb::Span::SPAN_KIND_PRODUCER;
    case trace::SpanKind::Consumer:
        return tracepb::Span::SPAN_KIND_CONSUMER;
    }
    return tracepb::Span::SPAN_KIND_UNSPECIFIED;
}

void encodeSpan(const trace::SpanData &data, tracepb::Span &span)
{
    span.set_trace_id(idBytes(data.context.traceId.bytes));
    span.set_span_id(idBytes(data.context.spanId.bytes));
    if (!data.context.traceState.isEmpty()) {
        span.set_trace_state(data.context.traceState.toStdString());
    }
    if (data.parentSpanId.isValid()) {
        span.set_parent_span_id(idBytes(data.parentSpanId.bytes));
    }
    span.set_flags(data.context.traceFlags | kHasIsRemote | (data.parentIsRemote ? kIsRemote : 0));
    span.set_name(utf8(data.name));
    span.set_kind(kindOf(data.kind));
    span.set_start_time_unix_nano(std::uint64_t(data.startTimeUnixNano));
    span.set_end_time_unix_nano(std::uint64_t(data.endTimeUnixNano));
    encodeAttributes(data.attributes, *span.mutable_attributes());
    span.set_dropped_attributes_count(data.droppedAttributesCount);
    for (const auto &event : data.events) {
        auto *out = span.add_events();
        out->set_time_unix_nano(std::uint64_t(event.timeUnixNano));
        out->set_name(utf8(event.name));
        encodeAttributes(event.attributes, *out->mutable_attributes());
    }
    span.set_dropped_events_count(data.droppedEventsCount);
    switch (data.status.code) {
    case trace::StatusCode::Unset:
        break;
    case trace::StatusCode::Ok:
        span.mutable_status()->set_code(tracepb::Status::STATUS_CODE_OK);
        break;
    case trace::StatusCode::Error:
        span.mutable_status()->set_code(tracepb::Status::STATUS_CODE_ERROR);
        span.mutable_status()->set_message(utf8(data.status.description));
        break;
    }
}

} // namespace

void encodeTraceRequest(const std::vector<trace::SpanData> &spans,
                        opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest &request)
{
    // A batch nearly always holds one resource and one or two scopes, so linear lookups are enough.
    std::vector<std::pair<const trace::Resource *, tracepb::ResourceSpans *>> resources;
    std::vector<std::tuple<tracepb::ResourceSpans *, trace::InstrumentationScope, tracepb::ScopeSpans *>> scopes;
    for (const auto &data : spans) {
        tracepb::ResourceSpans *resourceSpans = nullptr;
        for (const auto &[resource, out] : resources) {
            if (resource == data.resource.get()) {
                resourceSpans = out;
            }
        }
        if (!resourceSpans) {
            resourceSpans = request.add_resource_spans();
            if (data.resource) {
                encodeAttributes(data.resource->attributes, *resourceSpans->mutable_resource()->mutable_attributes());
            }
            resources.emplace_back(data.resource.get(), resourceSpans);
        }
        tracepb::ScopeSpans *scopeSpans = nullptr;
        for (const auto &[owner, scope, out] : scopes) {
            if (owner == resourceSpans && scope == data.scope) {
                scopeSpans = out;
            }
        }
        if (!scopeSpans) {
            scopeSpans = resourceSpans->add_scope_spans();
            scopeSpans->mutable_scope()->set_name(utf8(data.scope.name));
            scopeSpans->mutable_scope()->set_version(utf8(data.scope.version));
            scopes.emplace_back(resourceSpans, data.scope, scopeSpans);
        }
        encodeSpan(data, *scopeSpans->add_spans());
    }
}

QByteArray serializeTraceRequest(const std::vector<trace::SpanData> &spans)
{
    opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
    encodeTraceRequest(spans, request);
    const std::string bytes = request.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

} // namespace hv::otlp
