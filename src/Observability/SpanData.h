#pragma once

#include "Observability/Tracing.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace hv::trace {

//! The component that created a span (a tracer's name and version).
struct InstrumentationScope
{
    QString name;
    QString version;
    bool operator==(const InstrumentationScope &) const = default;
};

//! What every span of a provider shares: the service, its version and the installation.
struct Resource
{
    Attributes attributes;
};

struct SpanEvent
{
    QString name;
    std::int64_t timeUnixNano = 0;
    Attributes attributes;
};

struct SpanStatus
{
    StatusCode code = StatusCode::Unset;
    QString description;
};

//! A finished span as exporters see it; plain data, safe to copy across threads.
struct SpanData
{
    QString name;
    SpanKind kind = SpanKind::Internal;
    SpanContext context;
    //! Invalid for a root span.
    SpanId parentSpanId;
    bool parentIsRemote = false;
    std::int64_t startTimeUnixNano = 0;
    std::int64_t endTimeUnixNano = 0;
    Attributes attributes;
    std::vector<SpanEvent> events;
    SpanStatus status;
    std::uint32_t droppedAttributesCount = 0;
    std::uint32_t droppedEventsCount = 0;
    InstrumentationScope scope;
    std::shared_ptr<const Resource> resource;

    //! The attribute's value, or null when it is not set.
    const AttributeValue *attribute(const QString &key) const;
};

} // namespace hv::trace
