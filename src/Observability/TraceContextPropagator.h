#pragma once

#include "Observability/Tracing.h"

#include <QByteArray>
#include <QMap>

#include <functional>
#include <optional>

namespace hv::trace {

//! Stores one header; replaces any earlier value of the same key (the propagation "setter" role).
using TextMapSetter = std::function<void(const QByteArray &key, const QByteArray &value)>;
//! Reads one header; an empty result means absent.
using TextMapGetter = std::function<QByteArray(const QByteArray &key)>;

//! The W3C trace-context propagator ("traceparent" and "tracestate").
class TraceContextPropagator
{
public:
    static constexpr const char *kTraceParent = "traceparent";
    static constexpr const char *kTraceState = "tracestate";

    //! Writes "traceparent" and, when the context has one, "tracestate". Writes nothing for an
    //! invalid context, which is what the no-op provider's spans carry.
    static void inject(const SpanContext &context, const TextMapSetter &setter);
    //! The same into a header map, replacing earlier values of the two keys.
    static void inject(const SpanContext &context, QMap<QByteArray, QByteArray> &headers);

    //! The remote context of an incoming "traceparent" (with its "tracestate"), or none when the header
    //! is missing or malformed.
    static std::optional<SpanContext> extract(const TextMapGetter &getter);
    static std::optional<SpanContext> extract(const QMap<QByteArray, QByteArray> &headers);

    //! "00-<trace id>-<span id>-<flags>"; empty for an invalid context.
    static QByteArray formatTraceParent(const SpanContext &context);
    //! Parses version 00 exactly, and later versions by their first four fields, as the W3C rules ask.
    static std::optional<SpanContext> parseTraceParent(QByteArrayView value);
};

} // namespace hv::trace
