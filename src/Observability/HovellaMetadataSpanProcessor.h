#pragma once

#include "Observability/ObservabilityState.h"
#include "Observability/SpanProcessor.h"

#include <functional>
#include <memory>

namespace hv {

//! Stamps the installation, the application and the signed-in identity on every span as it starts.
//! Stateless: what it stamps is whatever the telemetry state holds at that moment.
class HovellaMetadataSpanProcessor final : public trace::SpanProcessor
{
public:
    using SnapshotSource = std::function<MetadataSnapshot()>;

    //! Reads `state`, which it keeps alive as long as the tracer that runs it.
    explicit HovellaMetadataSpanProcessor(std::shared_ptr<const ObservabilityState> state);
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
