#pragma once

#include "CoreModels/Expected.h"
#include "Observability/BatchSpanProcessor.h"
#include "Observability/HoneycombOptions.h"
#include "Observability/SdkTracerProvider.h"

#include <chrono>
#include <memory>

namespace hv {

//! Trace export to the hosted tracing service, running: the exporter for the chosen protocol behind a
//! batch processor, after the caller's span processors, in a tracer provider that is then installed as
//! the global one.
class HoneycombTelemetry
{
public:
    //! Fails (with a text that never holds the key) when the exporter cannot be set up.
    static Expected<std::shared_ptr<HoneycombTelemetry>, QString>
    configure(const HoneycombOptions &options, trace::BatchSpanProcessor::Options batchOptions = {});

    ~HoneycombTelemetry();
    HoneycombTelemetry(const HoneycombTelemetry &) = delete;
    HoneycombTelemetry &operator=(const HoneycombTelemetry &) = delete;

    const std::shared_ptr<trace::SdkTracerProvider> &provider() const { return m_provider; }
    trace::BatchSpanProcessor::Stats stats() const { return m_batch->stats(); }

    bool forceFlush(std::chrono::milliseconds timeout) { return m_provider->forceFlush(timeout); }
    //! Exports what is queued within `timeout`, then stops; spans started later record nothing.
    bool shutdown(std::chrono::milliseconds timeout) { return m_provider->shutdown(timeout); }

private:
    HoneycombTelemetry(std::shared_ptr<trace::SdkTracerProvider> provider,
                       std::shared_ptr<trace::BatchSpanProcessor> batch);

    const std::shared_ptr<trace::SdkTracerProvider> m_provider;
    const std::shared_ptr<trace::BatchSpanProcessor> m_batch;
};

} // namespace hv
