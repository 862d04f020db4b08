#pragma once

#include "Observability/SpanData.h"

#include <chrono>
#include <vector>

namespace hv::trace {

enum class ExportResult { Success, Failure };

//! Sends finished spans somewhere. Called from one worker thread at a time, never from the UI thread.
class SpanExporter
{
public:
    virtual ~SpanExporter() = default;

    //! Sends one batch, retrying transient failures, and returns by `deadline` at the latest.
    virtual ExportResult exportSpans(const std::vector<SpanData> &spans,
                                     std::chrono::steady_clock::time_point deadline) = 0;
    //! Makes a running or later exportSpans return promptly. Callable from any thread.
    virtual void shutdown() = 0;
};

} // namespace hv::trace
