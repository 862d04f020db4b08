/*
 * Compares the hand-written trace request serializer byte for byte with protobuf's own output. The
 * reference side sorts spans into resource and scope entries, then fills each span through the
 * generated setters. The test gives the same batches to both sides, and finally parses the largest
 * one to check the grouping on its own. Repeated fields keep insertion order on the wire, so both
 * sides must add resources, scopes, spans and attributes in the same order.
 */
#include "Observability/OtlpTraceEncoding_p.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

#include <gtest/gtest.h>

using namespace hv;
using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

namespace common = opentelemetry::proto::common::v1;
namespace tracepb = opentelemetry::proto::trace::v1;
using opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;

// The same request built through protobuf's generated messages: the app writes the wire form by hand, and
// must produce exactly the bytes protobuf would.
void referenceAttributes(const Attributes &attributes, google::protobuf::RepeatedPtrField<common::KeyValue> &out)
{
    for (const auto &[key, value] : attributes) {
        auto *kv = out.Add();
        kv->set_key(key.toStdString());
        auto *any = kv->mutable_value();
        std::visit(
            [any](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                // The alternatives are told apart by exact type, so a false stays a bool and is
                // not widened to an integer.
                if constexpr (std::is_same_v<T, bool>) {
                    any->set_bool_value(v);
                } else if constexpr (std::is_same_v<T, qint64>) {
                    any->set_int_value(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    any->set_double_value(v);
                } else {
                    // QString values end up here; toStdString converts them to UTF-8, which
                    // protobuf string fields require.
                    any->set_string_value(v.toStdString());
                }
            },
            value);
    }
}

template <std::size_t N> std::string idBytes(const std::array<std::uint8_t, N> &bytes)
{
    // The length is passed explicitly because an id is raw binary and may contain zero bytes. A
    // trace id of 32 hex digits becomes 16 bytes here.
    return std::string(reinterpret_cast<const char *>(bytes.data()), N);
}

void referenceSpan(const SpanData &data, tracepb::Span &span)
{
    span.set_trace_id(idBytes(data.context.traceId.bytes));
    span.set_span_id(idBytes(data.context.spanId.bytes));
    span.set_trace_state(data.context.traceState.toStdString());
    // A root span must leave the field unset, so that nothing is written for it.
    if (data.parentSpanId.isValid()) {
        span.set_parent_span_id(idBytes(data.parentSpanId.bytes));
    }
    // The low byte holds the trace flags and the higher bits are added here. A sampled span gives
    // 0x101, or 0x301 when its parent is remote.
    span.set_flags(data.context.traceFlags | 0x100 | (data.parentIsRemote ? 0x200 : 0));
    span.set_name(data.name.toStdString());
    // Protobuf reserves 0 for an unspecified kind, so each value shifts up by one. This holds only
    // while the app's enum starts at Internal and keeps protobuf's order.
    span.set_kind(tracepb::Span::SpanKind(int(data.kind) + 1));
    span.set_start_time_unix_nano(std::uint64_t(data.startTimeUnixNano));
    span.set_end_time_unix_nano(std::uint64_t(data.endTimeUnixNano));
    referenceAttributes(data.attributes, *span.mutable_attributes());
    span.set_dropped_attributes_count(data.droppedAttributesCount);
    for (const auto &event : data.events) {
        auto *out = span.add_events();
        out->set_time_unix_nano(std::uint64_t(event.timeUnixNano));
        out->set_name(event.name.toStdString());
        referenceAttributes(event.attributes, *out->mutable_attributes());
    }
    span.set_dropped_events_count(data.droppedEventsCount);
    // A status that is neither Ok nor Error never touches mutable_status, which keeps the
    // submessage off the wire. The description is copied for errors only.
    if (data.status.code == StatusCode::Ok) {
        span.mutable_status()->set_code(tracepb::Status::STATUS_CODE_OK);
    } else if (data.status.code == StatusCode::Error) {
        span.mutable_status()->set_code(tracepb::Status::STATUS_CODE_ERROR);
        span.mutable_status()->set_message(data.status.description.toStdString());
    }
}

QByteArray reference(const std::vector<SpanData> &spans)
{
    ExportTraceServiceRequest request;
    // Resources are matched by address, not by content: two equal resources held by different
    // pointers get separate entries. Null is a key like the others, so spans without a resource
    // share one entry.
    std::vector<std::pair<const Resource *, tracepb::ResourceSpans *>> resources;
    // The stored message pointers stay valid while more entries are added, because
    // RepeatedPtrField allocates each element separately and moves only its pointer array.
    std::vector<std::tuple<tracepb::ResourceSpans *, InstrumentationScope, tracepb::ScopeSpans *>> scopes;
    for (const auto &data : spans) {
        tracepb::ResourceSpans *resourceSpans = nullptr;
        for (const auto &[resource, out] : resources) {
            if (resource == data.resource.get()) {
                resourceSpans = out;
            }
        }
        if (!resourceSpans) {
            resourceSpans = request.add_resource_spans();
            // Merely calling mutable_resource marks the field as present. It is therefore skipped
            // for a null resource, while a resource without attributes is still written as an
            // empty message.
            if (data.resource) {
                referenceAttributes(data.resource->attributes, *resourceSpans->mutable_resource()->mutable_attributes());
            }
            resources.emplace_back(data.resource.get(), resourceSpans);
        }
        tracepb::ScopeSpans *scopeSpans = nullptr;
        for (const auto &[owner, scope, out] : scopes) {
            // Scopes compare by value but only within one resource entry, so the same scope under
            // two resources appears twice.
            if (owner == resourceSpans && scope == data.scope) {
                scopeSpans = out;
            }
        }
        if (!scopeSpans) {
            scopeSpans = resourceSpans->add_scope_spans();
            scopeSpans->mutable_scope()->set_name(data.scope.name.toStdString());
            scopeSpans->mutable_scope()->set_version(data.scope.version.toStdString());
            scopes.emplace_back(resourceSpans, data.scope, scopeSpans);
        }
        referenceSpan(data, *scopeSpans->add_spans());
    }
    const std::string bytes = request.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

SpanData span(const char *spanId, std::shared_ptr<const Resource> resource, InstrumentationScope scope)
{
    SpanData data;
    data.name = u"HTTP POST"_s;
    data.kind = SpanKind::Client;
    data.context.traceId = TraceId::fromHex("4bf92f3577b34da6a3ce929d0e0e4736");
    data.context.spanId = SpanId::fromHex(spanId);
    data.context.traceFlags = SpanContext::kSampledFlag;
    data.startTimeUnixNano = 1'700'000'000'000'000'000;
    data.endTimeUnixNano = 1'700'000'000'250'000'000;
    data.scope = std::move(scope);
    data.resource = std::move(resource);
    return data;
}

} // namespace

TEST(OtlpEncoding, writesTheBytesProtobufWrites)
{
    auto app = std::make_shared<const Resource>(
        Resource{{{u"service.name"_s, u"hovella"_s}, {u"app.build"_s, qint64(57)}, {u"app.debug"_s, false}}});
    // No attributes, yet not null: its entry must still carry a resource field.
    auto other = std::make_shared<const Resource>(Resource{{}});
    const InstrumentationScope networking{u"hovella.networking"_s, u"1.4.2"_s};
    const InstrumentationScope unnamed{};

    SpanData everything = span("00f067aa0ba902b7", app, networking);
    everything.context.traceState = "vendor=a,other=b";
    everything.parentSpanId = SpanId::fromHex("1111111111111111");
    everything.parentIsRemote = true;
    // Default values inside a oneof are still written; plain defaults are not.
    everything.attributes = {{u"zero"_s, qint64(0)},   {u"negative"_s, qint64(-3)}, {u"off"_s, false},
                             {u"empty"_s, QString()},  {u"ratio"_s, 0.0},           {u"pi"_s, 3.25},
                             {u"name"_s, u"Zoë 🎉"_s}, {u"big"_s, qint64(1) << 40}};
    // The second event has nothing but default values. It must still appear, as an empty entry in
    // the list.
    everything.events = {SpanEvent{u"exception"_s, 1'700'000'000'200'000'000, {{u"exception.message"_s, u"boom"_s}}},
                         SpanEvent{{}, 0, {}}};
    everything.status = {StatusCode::Error, u"HTTP 503"_s};
    // Above 127, so the varint takes two bytes: 300 is written as AC 02.
    everything.droppedAttributesCount = 300;
    everything.droppedEventsCount = 1;

    SpanData ok = span("2222222222222222", app, unnamed);
    ok.kind = SpanKind::Internal;
    // This text must not reach the output, since only errors carry a message.
    ok.status = {StatusCode::Ok, u"ignored for ok"_s};
    SpanData errorWithoutText = span("3333333333333333", other, networking);
    errorWithoutText.status = {StatusCode::Error, {}};
    SpanData noResource = span("4444444444444444", nullptr, networking);
    noResource.kind = SpanKind::Consumer;
    // A zero timestamp is a plain default and must be left out.
    noResource.startTimeUnixNano = 0;
    SpanData backToFirst = span("5555555555555555", app, networking);
    backToFirst.kind = SpanKind::Server;

    // The empty batch must serialize to no bytes at all. The last batch mixes resources and
    // scopes, and returns to the first pair after others have come between.
    const std::vector<std::vector<SpanData>> batches = {
        {},
        {everything},
        {everything, ok, errorWithoutText, noResource, backToFirst},
    };
    for (const auto &batch : batches) {
        SCOPED_TRACE(batch.size());
        const QByteArray written = otlp::serializeTraceRequest(batch);
        // Compared as hex so that a mismatch prints readably.
        EXPECT_EQ(written.toHex(), reference(batch).toHex());
        ExportTraceServiceRequest parsed;
        ASSERT_TRUE(parsed.ParseFromArray(written.constData(), int(written.size())));
    }

    // Grouping: one resource entry per resource in order of first use, scopes grouped within it.
    ExportTraceServiceRequest parsed;
    const QByteArray written = otlp::serializeTraceRequest(batches.back());
    ASSERT_TRUE(parsed.ParseFromArray(written.constData(), int(written.size())));
    // The app resource, the other one and the null one, in that order.
    ASSERT_EQ(parsed.resource_spans_size(), 3);
    ASSERT_EQ(parsed.resource_spans(0).scope_spans_size(), 2);
    // The first and the last span of the batch share this scope, although three spans lie between
    // them.
    EXPECT_EQ(parsed.resource_spans(0).scope_spans(0).spans_size(), 2);
    // Index 6 is the "name" attribute, so this checks the order of attributes as well as
    // multi-byte text.
    EXPECT_EQ(parsed.resource_spans(0).scope_spans(0).spans(0).attributes(6).value().string_value(), "Zoë 🎉");
    // The null resource came last, and its field must be absent rather than empty.
    EXPECT_FALSE(parsed.resource_spans(2).has_resource());
}
