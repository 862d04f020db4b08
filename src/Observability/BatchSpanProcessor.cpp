/*
 * Collects finished spans in a bounded queue and exports them in batches from one worker thread,
 * so the threads that end spans never wait for an export. The queue, counters and flags are shared
 * under m_mutex; m_wake calls the worker and m_done tells waiting callers that a flush or the stop
 * is through.
 */
#include "Observability/BatchSpanProcessor.h"

#include <QThread>

namespace hv::trace {

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, Options options)
    : m_exporter(std::move(exporter))
    , m_options([&options] {
        // The queue bound is fixed first because the clamp needs an upper limit of at least 1: a
        // queue size of 0 with batches of 512 becomes 1 and 1. A batch size of 0 would make the
        // drain loop spin without removing anything, and one above the queue size could never be
        // reached.
        options.maxQueueSize = std::max<std::size_t>(options.maxQueueSize, 1);
        options.maxExportBatchSize = std::clamp<std::size_t>(options.maxExportBatchSize, 1, options.maxQueueSize);
        return options;
    }())
{
    m_worker.reset(QThread::create([this] {
        run();
    }));
    m_worker->setObjectName(QStringLiteral("hv-span-export"));
    m_worker->start(QThread::LowPriority);
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter)
    : BatchSpanProcessor(std::move(exporter), Options{})
{ }

BatchSpanProcessor::~BatchSpanProcessor()
{
    // With no time to drain, this normally cuts the export short; call shutdown with a real
    // timeout first to get queued spans out. The join matters in any case, since the worker uses
    // this object.
    shutdown(std::chrono::milliseconds(0));
}

void BatchSpanProcessor::onEnd(const SpanData &span)
{
    std::unique_lock lock(m_mutex);
    if (m_stopping) {
        ++m_stats.dropped;
        return;
    }
    // When full, the new span is dropped and the older ones stay.
    if (m_queue.size() >= m_options.maxQueueSize) {
        ++m_stats.dropped;
        return;
    }
    m_queue.push_back(span);
    m_stats.queuedHighWater = std::max(m_stats.queuedHighWater, m_queue.size());
    const bool fullBatch = m_queue.size() >= m_options.maxExportBatchSize;
    lock.unlock();
    if (fullBatch) {
        m_wake.notify_one();
    }
}

bool BatchSpanProcessor::forceFlush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (m_stopped) {
        return m_queue.empty();
    }
    // Tickets let one drain serve several callers: with tickets 1 and 2 both issued before the
    // worker looks, completing 2 releases both.
    const auto ticket = ++m_flushRequested;
    m_wake.notify_one();
    return m_done.wait_for(lock, timeout, [&] {
        // A stop also ends the wait, so the ticket is checked again to tell a finished flush from
        // a worker that quit.
        return m_flushCompleted >= ticket || m_stopped;
    }) && m_flushCompleted >= ticket;
}

bool BatchSpanProcessor::shutdown(std::chrono::milliseconds timeout)
{
    bool finishedInTime = false;
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            // A second call (the destructor after an explicit shutdown) only waits for the join below.
            finishedInTime = m_stopped;
        } else {
            m_stopping = true;
            m_wake.notify_one();
            finishedInTime = m_done.wait_for(lock, timeout, [&] {
                return m_stopped;
            });
        }
    }
    if (!finishedInTime) {
        // Past the deadline: make the exporter's current attempt and any backoff return at once.
        m_exporter->shutdown();
    }
    if (m_worker && m_worker->isRunning()) {
        m_worker->wait();
    }
    std::lock_guard lock(m_mutex);
    return finishedInTime;
}

BatchSpanProcessor::Stats BatchSpanProcessor::stats() const
{
    std::lock_guard lock(m_mutex);
    Stats stats = m_stats;
    stats.queued = m_queue.size();
    return stats;
}

void BatchSpanProcessor::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // When the delay passes, the wait returns even though the condition is false; that is how
        // a partly filled batch gets exported.
        m_wake.wait_for(lock, m_options.scheduleDelay, [&] {
            return m_stopping || m_flushRequested > m_flushCompleted || m_queue.size() >= m_options.maxExportBatchSize;
        });
        // A flush or the stop drains the whole queue; otherwise one timer tick exports what is there.
        const std::uint64_t flushTicket = m_flushRequested;
        const bool drain = m_stopping || flushTicket > m_flushCompleted;
        do {
            if (m_queue.empty()) {
                break;
            }
            const auto count = std::min(m_queue.size(), m_options.maxExportBatchSize);
            std::vector<SpanData> batch;
            batch.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            // Released so spans can be queued during a slow export, and because exportBatch locks
            // the same mutex for its counters.
            lock.unlock();
            exportBatch(std::move(batch));
            lock.lock();
        } while (drain);
        if (drain) {
            // Uses the ticket read before the drain. A flush requested meanwhile has a higher one,
            // so the next wait returns at once and serves it.
            m_flushCompleted = std::max(m_flushCompleted, flushTicket);
        }
        if (m_stopping) {
            // Leftovers count as dropped, so once stopped, each span given to onEnd is counted as
            // exported, failed or dropped.
            m_stats.dropped += m_queue.size();
            m_queue.clear();
            m_stopped = true;
            m_done.notify_all();
            return;
        }
        if (drain) {
            m_done.notify_all();
        }
    }
}

void BatchSpanProcessor::exportBatch(std::vector<SpanData> batch)
{
    const auto size = batch.size();
    // The deadline is set anew for each batch, so a long drain gives every batch its full timeout.
    const auto result = m_exporter->exportSpans(batch, std::chrono::steady_clock::now() + m_options.exportTimeout);
    std::lock_guard lock(m_mutex);
    if (result == ExportResult::Success) {
        m_stats.exported += size;
    } else {
        m_stats.failed += size;
    }
}

} // namespace hv::trace
