/*
 * Exercises the batching span processor with an exporter whose exports block until the test
 * releases them, so queueing, dropping, flushing and shutdown can be observed at chosen moments.
 * The tests end spans through onEnd, wait where needed until an export has begun, then compare the
 * processor's counters with what reached the exporter. The exporter's gate and tallies are shared
 * between the test thread and the exporting thread under one mutex. The last test swaps in a short
 * schedule and an in-memory exporter to cover the timer.
 */
#include "Observability/BatchSpanProcessor.h"
#include "Observability/InMemorySpanExporter.h"
#include "Observability/SdkTracerProvider.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

// An exporter that holds every export until the test opens the gate, like a receiver that hangs.
class GatedExporter final : public SpanExporter
{
public:
    ExportResult exportSpans(const std::vector<SpanData> &spans, std::chrono::steady_clock::time_point) override
    {
        // The wait below gives this mutex up while it blocks, so the test can still call release,
        // shutdown or waitForCall during a held export.
        std::unique_lock lock(mutex);
        // Counted before the wait, so waitForCall returns while the export is still held.
        ++calls;
        exportThread = QThread::currentThread();
        changed.notify_all();
        changed.wait(lock, [&] {
            return open || shutDown;
        });
        // Shutdown wins over an open gate: the spans are then not added to the received total.
        if (shutDown) {
            return ExportResult::Failure;
        }
        received += spans.size();
        return ExportResult::Success;
    }
    void shutdown() override
    {
        std::lock_guard lock(mutex);
        shutDown = true;
        changed.notify_all();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void waitForCall()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            return calls > 0;
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool shutDown = false;
    int calls = 0;
    std::size_t received = 0;
    // Only compared by address, never dereferenced.
    QThread *exportThread = nullptr;
};

BatchSpanProcessor::Options options(std::size_t queue, std::size_t batch, std::chrono::milliseconds delay)
{
    BatchSpanProcessor::Options options;
    options.maxQueueSize = queue;
    options.maxExportBatchSize = batch;
    options.scheduleDelay = delay;
    return options;
}

// Far longer than a test runs, so exports come from a full batch, a flush or a shutdown and not
// from the timer.
constexpr auto kNever = std::chrono::hours(1);

SpanData spanNamed(const QString &name)
{
    SpanData data;
    data.name = name;
    return data;
}

} // namespace

TEST(BatchSpanProcessorTest, FlushExportsEverythingQueuedInBatchesOffTheCallingThread)
{
    auto exporter = std::make_shared<GatedExporter>();
    exporter->release();
    BatchSpanProcessor processor(exporter, options(100, 8, kNever));
    for (int i = 0; i < 20; ++i) {
        processor.onEnd(spanNamed(QString::number(i)));
    }
    ASSERT_TRUE(processor.forceFlush(std::chrono::seconds(10)));
    const auto stats = processor.stats();
    EXPECT_EQ(stats.exported, 20u);
    EXPECT_EQ(stats.queued, 0u);
    EXPECT_EQ(stats.dropped, 0u);
    std::lock_guard lock(exporter->mutex);
    EXPECT_EQ(exporter->received, 20u);
    EXPECT_GE(exporter->calls, 3); // 8 + 8 + 4
    EXPECT_NE(exporter->exportThread, QThread::currentThread());
}

TEST(BatchSpanProcessorTest, AFullQueueDropsNewSpansWithoutWaitingForTheExporter)
{
    // The exporter hangs on its first batch; if ending a span ever waited for it, this test would hang.
    auto exporter = std::make_shared<GatedExporter>();
    // The first 16 spans make exactly one full batch, which starts an export without the timer.
    // Waiting for that call means they have left the queue before the flood begins.
    BatchSpanProcessor processor(exporter, options(64, 16, kNever));
    for (int i = 0; i < 16; ++i) {
        processor.onEnd(spanNamed(u"first"_s));
    }
    exporter->waitForCall();
    for (int i = 0; i < 10'000; ++i) {
        processor.onEnd(spanNamed(u"more"_s));
    }
    auto stats = processor.stats();
    EXPECT_EQ(stats.queued, 64u);
    EXPECT_EQ(stats.queuedHighWater, 64u);
    // The queue has room for 64 of the 10,000 spans, so 9,936 are dropped.
    EXPECT_EQ(stats.dropped, 10'000u - 64u);

    exporter->release();
    ASSERT_TRUE(processor.forceFlush(std::chrono::seconds(10)));
    stats = processor.stats();
    EXPECT_EQ(stats.exported, 16u + 64u);
    EXPECT_EQ(stats.queuedHighWater, 64u);
}

TEST(BatchSpanProcessorTest, ShutdownPastItsDeadlineAbortsAHangingExportAndDropsTheRest)
{
    auto exporter = std::make_shared<GatedExporter>();
    BatchSpanProcessor processor(exporter, options(64, 4, kNever));
    for (int i = 0; i < 10; ++i) {
        processor.onEnd(spanNamed(u"s"_s));
    }
    exporter->waitForCall();
    EXPECT_FALSE(processor.shutdown(std::chrono::milliseconds(20)));
    const auto stats = processor.stats();
    EXPECT_EQ(stats.exported, 0u);
    // How the ten spans split between failed and dropped depends on what the worker had taken, so
    // only the sum is fixed.
    EXPECT_EQ(stats.failed + stats.dropped, 10u);
    processor.onEnd(spanNamed(u"after"_s));
    // A span ended after shutdown must still be accounted for, hence 10 + 1.
    EXPECT_EQ(processor.stats().dropped + processor.stats().failed, 11u);
}

TEST(BatchSpanProcessorTest, ExportsOnTheScheduleWithoutAFlush)
{
    auto exporter = std::make_shared<InMemorySpanExporter>();
    auto processor = std::make_shared<BatchSpanProcessor>(exporter, options(16, 16, std::chrono::milliseconds(10)));
    SdkTracerProvider::Options providerOptions;
    providerOptions.processors = {processor};
    SdkTracerProvider provider(std::move(providerOptions));
    provider.tracer(u"t"_s)->startSpan(u"scheduled"_s)->end();
    // Bounded wait for the worker's timer, not a timing assertion.
    for (int i = 0; i < 500 && exporter->spans().empty(); ++i) {
        // 500 rounds of 10 ms allow about five seconds.
        QThread::msleep(10);
    }
    ASSERT_EQ(exporter->spans().size(), 1u);
    EXPECT_EQ(exporter->spans()[0].name, u"scheduled"_s);
}
