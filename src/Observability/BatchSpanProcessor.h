#pragma once

#include "Observability/SpanExporter.h"
#include "Observability/SpanProcessor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class QThread;

namespace hv::trace {

//! Queues ended spans and exports them in batches on a worker thread of its own. The queue is bounded:
//! when it is full, new spans are dropped and counted, so a slow or unreachable receiver costs at most
//! the queue's memory and never blocks the thread that ends a span.
class BatchSpanProcessor final : public SpanProcessor
{
public:
    struct Options
    {
        std::size_t maxQueueSize = 2048;
        std::size_t maxExportBatchSize = 512;
        std::chrono::milliseconds scheduleDelay{5000};
        std::chrono::milliseconds exportTimeout{30000};
    };

    struct Stats
    {
        std::size_t queued = 0;
        //! The most spans ever queued at once: never above maxQueueSize.
        std::size_t queuedHighWater = 0;
        std::uint64_t dropped = 0;
        std::uint64_t exported = 0;
        std::uint64_t failed = 0;
    };

    BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Options options);
    explicit BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter);
    ~BatchSpanProcessor() override;
    BatchSpanProcessor(const BatchSpanProcessor &) = delete;
    BatchSpanProcessor &operator=(const BatchSpanProcessor &) = delete;

    bool isStartRequired() const override { return false; }
    bool isEndRequired() const override { return true; }
    void onStart(const SpanContext &, Span &) override { }
    void onEnd(const SpanData &span) override;
    bool forceFlush(std::chrono::milliseconds timeout) override;
    //! Exports what is queued within `timeout`; past it the exporter is told to give up and the rest is
    //! dropped.
    bool shutdown(std::chrono::milliseconds timeout) override;

    Stats stats() const;

private:
    void run();
    void exportBatch(std::vector<SpanData> batch);

    const std::shared_ptr<SpanExporter> m_exporter;
    const Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // worker waits for spans, a flush or the stop
    std::condition_variable m_done; // flush and shutdown callers wait for the worker
    std::deque<SpanData> m_queue;
    Stats m_stats;
    std::uint64_t m_flushRequested = 0;
    std::uint64_t m_flushCompleted = 0;
    bool m_stopping = false;
    bool m_stopped = false;
    // Declared last: the worker reads every member above until it is joined.
    std::unique_ptr<QThread> m_worker;
};

} // namespace hv::trace
