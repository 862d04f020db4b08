// Cost of tracing on the calling thread: what every REST request pays before and after its transfer.
#include "Observability/BatchSpanProcessor.h"
#include "Observability/Gzip_p.h"
#include "Observability/OtlpTraceEncoding_p.h"
#include "Observability/SdkTracerProvider.h"
#include "Observability/TraceContextPropagator.h"

#include <QUuid>

#include <iterator>
#include <random>

#include <benchmark/benchmark.h>

using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

// Accepts everything at once, so only the caller's side and the queue are measured.
class NullExporter final : public SpanExporter
{
public:
    ExportResult exportSpans(const std::vector<SpanData> &, std::chrono::steady_clock::time_point) override
    {
        return ExportResult::Success;
    }
    void shutdown() override { }
};

// Never returns until shut down: the queue stays full and every further span takes the drop path.
class StuckExporter final : public SpanExporter
{
public:
    // The deadline argument is left unnamed and ignored, so a thread that enters stays blocked
    // until shutdown() sets m_shutDown.
    ExportResult exportSpans(const std::vector<SpanData> &, std::chrono::steady_clock::time_point) override
    {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first sleep and after every wakeup, so a shutdown()
        // that ran earlier is not missed and a spurious wakeup does not end the wait.
        m_changed.wait(lock, [this] {
            return m_shutDown;
        });
        return ExportResult::Failure;
    }
    void shutdown() override
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex: otherwise the flag could change between the waiter's test and its
        // sleep, and the notification would be lost.
        m_shutDown = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex. It only goes from false to true, so an export that begins after
    // shutdown() returns Failure without blocking.
    bool m_shutDown = false;
};

// Does the tracing work of one request and ends exactly one span. The three request benchmarks
// share it, so their times differ only by the provider behind the tracer. Building the header map
// is part of each measured time.
void traceOneRequest(Tracer &tracer)
{
    auto span = tracer.startSpan(u"HTTP GET"_s,
                                 SpanKind::Client,
                                 {{u"http.request.method"_s, u"GET"_s}, {u"url.path"_s, u"/v1/parties"_s}});
    QMap<QByteArray, QByteArray> headers;
    TraceContextPropagator::inject(span->context(), headers);
    span->setAttribute(u"http.response.status_code"_s, qint64(200));
    span->setStatus(StatusCode::Ok);
    span->end();
    // Nothing reads the headers, so this keeps the compiler from discarding the work that fills
    // them.
    benchmark::DoNotOptimize(headers);
}

void BM_RequestSpanNoop(benchmark::State &state)
{
    // Takes the process-wide provider, which nothing here replaces; the other request benchmarks
    // ask a local provider of their own.
    auto tracer = globalTracerProvider()->tracer(u"hovella-ios.networking"_s);
    for (auto _ : state) {
        traceOneRequest(*tracer);
    }
}
BENCHMARK(BM_RequestSpanNoop);

void BM_RequestSpanRecordedAndQueued(benchmark::State &state)
{
    SdkTracerProvider::Options options;
    options.processors = {std::make_shared<BatchSpanProcessor>(std::make_shared<NullExporter>())};
    SdkTracerProvider provider(std::move(options));
    // Fetched once before the loop, so looking up the tracer is not part of the time per request.
    auto tracer = provider.tracer(u"hovella-ios.networking"_s);
    for (auto _ : state) {
        traceOneRequest(*tracer);
    }
}
BENCHMARK(BM_RequestSpanRecordedAndQueued);

void BM_RequestSpanDroppedWhileReceiverHangs(benchmark::State &state)
{
    SdkTracerProvider::Options options;
    options.processors = {std::make_shared<BatchSpanProcessor>(std::make_shared<StuckExporter>())};
    SdkTracerProvider provider(std::move(options));
    auto tracer = provider.tracer(u"hovella-ios.networking"_s);
    // Untimed, and one span per pass, so 4096 spans. The count must exceed what the queue and the
    // blocked export can hold together, or the first timed passes would measure queueing instead
    // of dropping.
    for (int i = 0; i < 4096; ++i) {
        traceOneRequest(*tracer); // fill the queue first
    }
    for (auto _ : state) {
        traceOneRequest(*tracer);
    }
    // Comes after the timed loop, so it is not measured. The timeout is zero because waiting for
    // the queue to drain is pointless while the exporter holds on to its batch.
    provider.shutdown(std::chrono::milliseconds(0));
}
BENCHMARK(BM_RequestSpanDroppedWhileReceiverHangs);

// Spans as a session of requests makes them: distinct ids, start times and durations, a spread of routes,
// methods, statuses and request ids. Identical spans would compress far better than real batches do.
void BM_EncodeAndGzipBatch(benchmark::State &state)
{
    auto resource = std::make_shared<const Resource>(Resource{{{u"service.name"_s, u"hovella-ios"_s}}});
    const QString routes[] = {u"/v1/parties"_s,
                              u"/v1/me"_s,
                              u"/v1/parties/6f9619ff-8b86-d011-b42d-00c04fc964ff/heartbeat"_s,
                              u"/v1/assets"_s,
                              u"/v1/contacts/matches"_s,
                              u"/v1/telemetry/qos"_s};
    const QString methods[] = {u"GET"_s, u"POST"_s, u"PUT"_s, u"DELETE"_s};
    // Repeated entries act as weights: 200 is drawn about three times in eight, each other status
    // once in eight.
    const qint64 statuses[] = {200, 200, 200, 201, 204, 404, 409, 500};
    // The fixed seed repeats the same methods, routes, ids and times in every run. The request ids
    // come from QUuid instead and differ between runs, so the compressed size can vary slightly.
    std::mt19937_64 random(42);
    std::vector<SpanData> batch(std::size_t(state.range(0)));
    std::int64_t start = 1'714'558'830'000'000'000;
    for (auto &span : batch) {
        const QString &method = methods[random() % std::size(methods)];
        span.name = u"HTTP "_s + method;
        span.kind = SpanKind::Client;
        for (auto &byte : span.context.traceId.bytes) {
            byte = std::uint8_t(random());
        }
        for (auto &byte : span.context.spanId.bytes) {
            byte = std::uint8_t(random());
        }
        // Adds 0 to just under 2 s in nanoseconds, so start times never go backwards through the
        // batch.
        start += std::int64_t(random() % 2'000'000'000);
        span.startTimeUnixNano = start;
        // Durations run from 5 ms to just under 405 ms: a remainder of 100'000'000 gives 105 ms.
        // Neighbouring spans may therefore overlap.
        span.endTimeUnixNano = start + std::int64_t(5'000'000 + random() % 400'000'000);
        span.attributes = {{u"http.request.method"_s, method},
                           {u"url.path"_s, routes[random() % std::size(routes)]},
                           {u"http.response.status_code"_s, statuses[random() % std::size(statuses)]},
                           {u"hovella.request_id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        span.resource = resource;
    }
    for (auto _ : state) {
        // The batch is built once and only read here, so each pass encodes and compresses the same
        // spans.
        benchmark::DoNotOptimize(hv::otlp::gzipCompress(hv::otlp::serializeTraceRequest(batch)));
    }
    // Reports throughput in spans rather than batches: 1000 iterations of 512 spans count as
    // 512,000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeAndGzipBatch)->Arg(512);

} // namespace

// Stands outside the unnamed namespace because it defines main(), which must be at global scope.
BENCHMARK_MAIN();
