#pragma once

#include "Observability/SpanData.h"
#include "Observability/SpanProcessor.h"
#include "Observability/Tracing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hv::trace {

//! A tracer provider that records spans and hands them to its processors.
class SdkTracerProvider final : public TracerProvider
{
public:
    //! Attribute and event limits per span, so one runaway caller cannot grow a span without bound.
    static constexpr std::size_t kMaxAttributesPerSpan = 128;
    static constexpr std::size_t kMaxEventsPerSpan = 128;

    struct Options
    {
        Resource resource;
        std::vector<std::shared_ptr<SpanProcessor>> processors;
        //! Keep about one trace in `sampleRate`, decided by the trace id so that every service of a
        //! trace agrees; kept spans carry "SampleRate" so the receiver can weight them. 1 keeps all.
        std::uint32_t sampleRate = 1;
        //! Wall-clock time in nanoseconds since the Unix epoch; the system clock when empty.
        std::function<std::int64_t()> clock;
    };

    explicit SdkTracerProvider(Options options);
    ~SdkTracerProvider() override;

    std::shared_ptr<Tracer> tracer(const QString &instrumentationName, const QString &version = {}) override;

    //! Asks every processor to export what it holds; false when `timeout` passed first.
    bool forceFlush(std::chrono::milliseconds timeout);
    //! Shuts the processors down once; spans started afterwards record nothing.
    bool shutdown(std::chrono::milliseconds timeout);

    //! Whether a root span of this trace is kept at `sampleRate`.
    static bool keepsTrace(const TraceId &traceId, std::uint32_t sampleRate);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace hv::trace
