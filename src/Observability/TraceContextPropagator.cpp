/*
 * Turns a span context into trace-context header values and back. Outgoing, the map overload of
 * inject wraps the map in a setter and hands over to the setter overload, which formats the
 * context. Incoming, extract reads the parent header through a getter and looks for the state
 * value only once the parent has parsed. The functions share no state.
 */
#include "Observability/TraceContextPropagator.h"

namespace hv::trace {

namespace {

bool isLowerHex(QByteArrayView text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray TraceContextPropagator::formatTraceParent(const SpanContext &context)
{
    if (!context.isValid()) {
        return {};
    }
    // Flags are one byte, so at most two hex digits; padding turns 1 into "01" and keeps the field
    // width fixed.
    return "00-" + context.traceId.toHex() + '-' + context.spanId.toHex() + '-'
           + QByteArray::number(context.traceFlags, 16).rightJustified(2, '0');
}

std::optional<SpanContext> TraceContextPropagator::parseTraceParent(QByteArrayView value)
{
    // This copy must outlive the views taken below, which point into it.
    const QByteArray text = value.trimmed().toByteArray();
    // version(2) - trace id(32) - span id(16) - flags(2)
    constexpr qsizetype kLength = 55;
    // The length test comes first so that the fixed offsets are in range: 2, then 3 + 32 = 35,
    // then 36 + 16 = 52, with the flags ending at 55.
    if (text.size() < kLength || text[2] != '-' || text[35] != '-' || text[52] != '-') {
        return std::nullopt;
    }
    const QByteArrayView version(text.constData(), 2);
    if (!isLowerHex(version) || version == "ff") {
        return std::nullopt;
    }
    // Version 00 has exactly four fields; a later version may append more after a dash.
    if (version == "00" ? text.size() != kLength : (text.size() > kLength && text[kLength] != '-')) {
        return std::nullopt;
    }
    const QByteArrayView traceHex(text.constData() + 3, 32);
    const QByteArrayView spanHex(text.constData() + 36, 16);
    const QByteArrayView flagsHex(text.constData() + 53, 2);
    if (!isLowerHex(traceHex) || !isLowerHex(spanHex) || !isLowerHex(flagsHex)) {
        return std::nullopt;
    }
    SpanContext context;
    context.traceId = TraceId::fromHex(traceHex);
    context.spanId = SpanId::fromHex(spanHex);
    context.traceFlags = std::uint8_t(flagsHex.toByteArray().toUInt(nullptr, 16));
    context.remote = true;
    // Ids made only of zeroes pass the digit checks, so they are turned away here.
    if (!context.isValid()) {
        return std::nullopt;
    }
    return context;
}

void TraceContextPropagator::inject(const SpanContext &context, const TextMapSetter &setter)
{
    if (!context.isValid()) {
        return;
    }
    setter(kTraceParent, formatTraceParent(context));
    if (!context.traceState.isEmpty()) {
        setter(kTraceState, context.traceState);
    }
}

void TraceContextPropagator::inject(const SpanContext &context, QMap<QByteArray, QByteArray> &headers)
{
    inject(context, [&headers](const QByteArray &key, const QByteArray &value) {
        headers.insert(key, value);
    });
}

std::optional<SpanContext> TraceContextPropagator::extract(const TextMapGetter &getter)
{
    auto context = parseTraceParent(getter(kTraceParent));
    if (context) {
        context->traceState = getter(kTraceState).trimmed();
    }
    return context;
}

std::optional<SpanContext> TraceContextPropagator::extract(const QMap<QByteArray, QByteArray> &headers)
{
    return extract([&headers](const QByteArray &key) {
        // Header names are case-insensitive on the wire.
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            // If several keys differ only in case, the first in the map's key order wins.
            if (it.key().compare(key, Qt::CaseInsensitive) == 0) {
                return it.value();
            }
        }
        return QByteArray();
    });
}

} // namespace hv::trace
