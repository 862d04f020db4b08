#pragma once

#include "Observability/ObservabilityState.h"
#include "Observability/SpanProcessor.h"

#include <functional>

namespace hv {

//! Stamps the installation, the application and the signed-in identity on every span as it starts.
//! Stateless: what it stamps is whatever the telemetry state holds at that moment.
class HovellaMetadataSpanProcessor final : public trace::SpanProcessor
{
public:
    using SnapshotSource = std::function<MetadataSnapshot()>;

    //! Reads the process-wide telemetry state.
    HovellaMetadataSpanProcessor();
    //! Reads `source` instead (tests).
    explicit HovellaMetadataSpanProcessor(SnapshotSource source);

    bool isStartRequired() const override { return true; }
    bool isEndRequired() const override { return false; }
    void onStart(const trace::SpanContext &parentContext, trace::Span &span) override;
    void onEnd(const trace::SpanData &) override { }
    bool forceFlush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override { return true; }

private:
    const SnapshotSource m_source;
};

} // namespace hv
