/*
 * Writes spans as a protobuf ExportTraceServiceRequest by hand, without generated message classes.
 * serializeTraceRequest() groups the batch by resource and then by scope, and writes each group as
 * nested messages. Nesting works from the inside out: a submessage is built in a Writer of its
 * own, taken as bytes and appended to its parent behind a tag and a length. The OTLP exporters
 * send the resulting bytes as their request body.
 */
#include "Observability/OtlpTraceEncoding_p.h"

#include <QtEndian>

#include <cstring>
#include <tuple>
#include <utility>

namespace hv::otlp {

namespace {

// Span flag bits beyond the W3C trace flags: whether the parent's remoteness is known, and whether it is.
constexpr std::uint32_t kHasIsRemote = 0x100;
constexpr std::uint32_t kIsRemote = 0x200;

// The wire type fills the low three bits of a tag and tells a reader how to find the end of a
// field, even one it doesn't know.
enum WireType : std::uint32_t { Varint = 0, Fixed64 = 1, LengthDelimited = 2, Fixed32 = 5 };

// Field numbers of the OTLP trace protocol (opentelemetry/proto/{collector/trace,trace,common,resource}/v1).
namespace field {
constexpr std::uint32_t requestResourceSpans = 1;
constexpr std::uint32_t resourceSpansResource = 1, resourceSpansScopeSpans = 2;
constexpr std::uint32_t resourceAttributes = 1;
constexpr std::uint32_t scopeSpansScope = 1, scopeSpansSpans = 2;
constexpr std::uint32_t scopeName = 1, scopeVersion = 2;
constexpr std::uint32_t spanTraceId = 1, spanSpanId = 2, spanTraceState = 3, spanParentSpanId = 4, spanName = 5,
                        spanKind = 6, spanStart = 7, spanEnd = 8, spanAttributes = 9, spanDroppedAttributes = 10,
                        spanEvents = 11, spanDroppedEvents = 12, spanStatus = 15, spanFlags = 16;
constexpr std::uint32_t eventTime = 1, eventName = 2, eventAttributes = 3;
constexpr std::uint32_t statusMessage = 2, statusCode = 3;
constexpr std::uint32_t keyValueKey = 1, keyValueValue = 2;
constexpr std::uint32_t anyString = 1, anyBool = 2, anyInt = 3, anyDouble = 4;
} // namespace field

// Proto3 rules as protobuf writes them: scalars and strings at their default value are left out, a set member
// of a oneof and a present submessage are always written.
class Writer
{
public:
    // Moves the buffer out, so a Writer is finished once its bytes have been taken.
    QByteArray take() { return std::move(m_out); }

    void varint(std::uint32_t number, std::uint64_t value)
    {
        if (value != 0) {
            tag(number, Varint);
            raw(value);
        }
    }
    // For members of a oneof: leaving out false or 0 would tell the reader that no value was set
    // at all.
    void varintAlways(std::uint32_t number, std::uint64_t value)
    {
        tag(number, Varint);
        raw(value);
    }
    void fixed32(std::uint32_t number, std::uint32_t value)
    {
        if (value != 0) {
            tag(number, Fixed32);
            char bytes[4];
            // Protobuf stores fixed-width numbers in little-endian order, whatever the byte order
            // of the host.
            qToLittleEndian(value, bytes);
            m_out.append(bytes, 4);
        }
    }
    void fixed64(std::uint32_t number, std::uint64_t value, bool always = false)
    {
        if (value != 0 || always) {
            tag(number, Fixed64);
            char bytes[8];
            qToLittleEndian(value, bytes);
            m_out.append(bytes, 8);
        }
    }
    void bytes(std::uint32_t number, const char *data, qsizetype size, bool always = false)
    {
        if (size != 0 || always) {
            tag(number, LengthDelimited);
            raw(std::uint64_t(size));
            m_out.append(data, size);
        }
    }
    void bytes(std::uint32_t number, const QByteArray &data, bool always = false)
    {
        bytes(number, data.constData(), data.size(), always);
    }
    void string(std::uint32_t number, const QString &text, bool always = false)
    {
        bytes(number, text.toUtf8(), always);
    }
    //! A present submessage: written even when empty.
    void message(std::uint32_t number, const QByteArray &encoded) { bytes(number, encoded, true); }

private:
    // The number is widened before the shift so that no bits are lost. Field 16 as Fixed32 gives
    // 16 * 8 + 5 = 133, which raw() writes as the two bytes 0x85 0x01.
    void tag(std::uint32_t number, WireType type) { raw((std::uint64_t(number) << 3) | type); }
    // Base-128 varint: seven bits per byte, lowest group first, with the high bit set while more
    // follow. 300 becomes 0xac 0x02. Zero skips the loop and still takes one byte, and a full
    // 64-bit value takes ten.
    void raw(std::uint64_t value)
    {
        while (value >= 0x80) {
            m_out.append(char((value & 0x7f) | 0x80));
            value >>= 7;
        }
        m_out.append(char(value));
    }

    QByteArray m_out;
};

// Ids are written at their full array length, even when their bytes are all zero, because the size
// check sees N and not the content.
template <std::size_t N> void idField(Writer &out, std::uint32_t number, const std::array<std::uint8_t, N> &bytes)
{
    out.bytes(number, reinterpret_cast<const char *>(bytes.data()), qsizetype(N));
}

QByteArray encodeAnyValue(const trace::AttributeValue &value)
{
    Writer out;
    std::visit(
        [&out](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out.varintAlways(field::anyBool, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, qint64>) {
                // A negative number keeps its two's complement pattern, as protobuf's int64
                // expects, so -1 takes ten bytes. Zigzag encoding would be read back as another
                // number.
                out.varintAlways(field::anyInt, std::uint64_t(v));
            } else if constexpr (std::is_same_v<T, double>) {
                std::uint64_t bits = 0;
                // Copies the bit pattern of the double; a cast would convert 1.5 to the integer 1.
                std::memcpy(&bits, &v, sizeof bits);
                out.fixed64(field::anyDouble, bits, true);
            } else {
                // Takes whatever alternative is left, which must convert to QString. An empty
                // string is still written, so it stays distinct from an unset value.
                out.string(field::anyString, v, true);
            }
        },
        value);
    return out.take();
}

// Writes each attribute as a key-value message of its own under the same field number, which is
// how protobuf represents a repeated message field. No attributes means no bytes.
void encodeAttributes(Writer &out, std::uint32_t number, const trace::Attributes &attributes)
{
    for (const auto &[key, value] : attributes) {
        Writer kv;
        kv.string(field::keyValueKey, key);
        kv.message(field::keyValueValue, encodeAnyValue(value));
        out.message(number, kv.take());
    }
}

// Spelled out case by case so that the wire numbers don't depend on the order of the enum.
std::uint64_t kindOf(trace::SpanKind kind)
{
    switch (kind) {
    case trace::SpanKind::Internal:
        return 1;
    case trace::SpanKind::Server:
        return 2;
    case trace::SpanKind::Client:
        return 3;
    case trace::SpanKind::Producer:
        return 4;
    case trace::SpanKind::Consumer:
        return 5;
    }
    // Reached for a value outside the enum; varint() then leaves the field out, which a reader
    // takes as unspecified.
    return 0;
}

QByteArray encodeSpan(const trace::SpanData &data)
{
    Writer span;
    idField(span, field::spanTraceId, data.context.traceId.bytes);
    idField(span, field::spanSpanId, data.context.spanId.bytes);
    span.bytes(field::spanTraceState, data.context.traceState);
    // A span without a valid parent leaves the field out, which marks it as a root span.
    if (data.parentSpanId.isValid()) {
        idField(span, field::spanParentSpanId, data.parentSpanId.bytes);
    }
    span.string(field::spanName, data.name);
    span.varint(field::spanKind, kindOf(data.kind));
    span.fixed64(field::spanStart, std::uint64_t(data.startTimeUnixNano));
    span.fixed64(field::spanEnd, std::uint64_t(data.endTimeUnixNano));
    encodeAttributes(span, field::spanAttributes, data.attributes);
    span.varint(field::spanDroppedAttributes, data.droppedAttributesCount);
    for (const auto &event : data.events) {
        Writer out;
        out.fixed64(field::eventTime, std::uint64_t(event.timeUnixNano));
        out.string(field::eventName, event.name);
        encodeAttributes(out, field::eventAttributes, event.attributes);
        span.message(field::spanEvents, out.take());
    }
    span.varint(field::spanDroppedEvents, data.droppedEventsCount);
    // Unset writes no status message at all. Ok writes the code alone and drops the description,
    // giving the bytes 0x7a 0x02 0x18 0x01: tag of field 15, length 2, tag of field 3, value 1.
    switch (data.status.code) {
    case trace::StatusCode::Unset:
        break;
    case trace::StatusCode::Ok: {
        Writer status;
        status.varint(field::statusCode, 1);
        span.message(field::spanStatus, status.take());
        break;
    }
    case trace::StatusCode::Error: {
        Writer status;
        status.string(field::statusMessage, data.status.description);
        status.varint(field::statusCode, 2);
        span.message(field::spanStatus, status.take());
        break;
    }
    }
    // With trace flags 0x01, a local parent gives 0x101 and a remote one 0x301. kHasIsRemote is
    // set for root spans too, so the value is nonzero and fixed32() writes it each time.
    span.fixed32(field::spanFlags, data.context.traceFlags | kHasIsRemote | (data.parentIsRemote ? kIsRemote : 0));
    return span.take();
}

} // namespace

QByteArray serializeTraceRequest(const std::vector<trace::SpanData> &spans)
{
    // Group first, then write: a batch nearly always holds one resource and one or two scopes, so linear
    // lookups are enough.
    struct ScopeGroup
    {
        // The scope is copied, but the spans are pointers into the caller's vector, which must
        // stay unchanged until the request has been written.
        trace::InstrumentationScope scope;
        std::vector<const trace::SpanData *> spans;
    };
    struct ResourceGroup
    {
        const trace::Resource *resource;
        std::vector<ScopeGroup> scopes;
    };
    std::vector<ResourceGroup> resources;
    for (const auto &data : spans) {
        ResourceGroup *resource = nullptr;
        for (auto &group : resources) {
            // Resources are compared by address, so equal ones held in separate objects form
            // separate groups, and spans without a resource share the null group. Scopes below are
            // compared by value.
            if (group.resource == data.resource.get()) {
                resource = &group;
            }
        }
        if (!resource) {
            // Growing the vector can move the groups, so the pointer is taken from emplace_back()
            // and looked up afresh for each span.
            resource = &resources.emplace_back(ResourceGroup{data.resource.get(), {}});
        }
        ScopeGroup *scope = nullptr;
        for (auto &group : resource->scopes) {
            if (group.scope == data.scope) {
                scope = &group;
            }
        }
        if (!scope) {
            scope = &resource->scopes.emplace_back(ScopeGroup{data.scope, {}});
        }
        // The loop must iterate by reference: with a copy, this address would dangle after each
        // round.
        scope->spans.push_back(&data);
    }

    Writer request;
    // Groups come out in the order in which their first span appeared, and spans within a scope
    // keep their batch order.
    for (const auto &group : resources) {
        Writer resourceSpans;
        // Spans without a resource are still sent; only the resource field is left out.
        if (group.resource) {
            Writer resource;
            encodeAttributes(resource, field::resourceAttributes, group.resource->attributes);
            resourceSpans.message(field::resourceSpansResource, resource.take());
        }
        for (const auto &scopeGroup : group.scopes) {
            Writer scopeSpans;
            Writer scope;
            scope.string(field::scopeName, scopeGroup.scope.name);
            scope.string(field::scopeVersion, scopeGroup.scope.version);
            // Written even when name and version are both empty, as a submessage of length 0.
            scopeSpans.message(field::scopeSpansScope, scope.take());
            for (const auto *span : scopeGroup.spans) {
                scopeSpans.message(field::scopeSpansSpans, encodeSpan(*span));
            }
            resourceSpans.message(field::resourceSpansScopeSpans, scopeSpans.take());
        }
        request.message(field::requestResourceSpans, resourceSpans.take());
    }
    return request.take();
}

} // namespace hv::otlp
