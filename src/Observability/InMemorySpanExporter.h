/*
 * Collects exported batches in one vector behind a mutex, so a test can read the spans while
 * another thread exports. After shutdown() further batches are refused with Failure, but the spans
 * already held stay readable.
 */
#pragma once

#include "Observability/SpanExporter.h"

#include <mutex>

namespace hv::trace {

//! Keeps exported spans in memory, for tests of code that traces.
class InMemorySpanExporter final : public SpanExporter
{
public:
    ExportResult exportSpans(const std::vector<SpanData> &spans, std::chrono::steady_clock::time_point) override
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown) {
            return ExportResult::Failure;
        }
        m_spans.insert(m_spans.end(), spans.begin(), spans.end());
        return ExportResult::Success;
    }

    void shutdown() override
    {
        std::lock_guard lock(m_mutex);
        m_shutDown = true;
    }

    std::vector<SpanData> spans() const
    {
        std::lock_guard lock(m_mutex);
        return m_spans;
    }

    // Leaves the shutdown flag as it is, so an exporter that was shut down still refuses batches
    // after this.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_spans.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SpanData> m_spans;
    bool m_shutDown = false;
};

} // namespace hv::trace
