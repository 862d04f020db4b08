// End-to-end export through the bootstrap. The bootstrap acts once per process, so each test needs a
// process of its own: ctest runs every test alone; a plain run of the whole binary skips all but the first.
#include "Observability/TelemetryBootstrap.h"
#include "Observability/TraceContextPropagator.h"
#include "OtlpReceivers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace hv;
using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

bool claimProcess()
{
    static bool claimed = false;
    return !std::exchange(claimed, true);
}

#define REQUIRE_FRESH_PROCESS()                                                                                        \
    if (!claimProcess()) {                                                                                             \
        GTEST_SKIP() << "needs a process of its own (run it through ctest)";                                           \
    }

std::shared_ptr<ObservabilityState> freshState()
{
    return std::make_shared<ObservabilityState>(QUuid::createUuid());
}

const QVariantMap kInfo{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}, {u"CFBundleVersion"_s, u"57"_s}};

Observability::Environment exportTo(const QUrl &endpoint, const QString &protocol)
{
    return {{u"HOVELLA_HONEYCOMB_API_KEY"_s, u" test-key \n"_s},
            {u"HOVELLA_ENV"_s, u"staging"_s},
            {u"HOVELLA_OTLP_ENDPOINT"_s, endpoint.toString()},
            {u"HOVELLA_OTLP_PROTOCOL"_s, protocol}};
}

// The spans a REST call opens: a client span per request with its outcome.
std::vector<SpanContext> traceThreeRequests()
{
    auto tracer = globalTracerProvider()->tracer(u"hovella-ios.networking"_s, u"1.4.2"_s);
    std::vector<SpanContext> contexts;
    const struct
    {
        QString method;
        QString path;
        int status;
    } requests[] = {{u"GET"_s, u"/v1/me"_s, 200},
                    {u"POST"_s, u"/v1/parties"_s, 201},
                    {u"DELETE"_s, u"/v1/parties/x"_s, 404}};
    for (const auto &r : requests) {
        auto span = tracer->startSpan(u"HTTP "_s + r.method,
                                      SpanKind::Client,
                                      {{u"http.request.method"_s, r.method}, {u"url.path"_s, r.path}});
        span->setAttribute(u"http.response.status_code"_s, qint64(r.status));
        if (r.status < 400) {
            span->setStatus(StatusCode::Ok);
        } else {
            span->setStatus(StatusCode::Error, u"HTTP "_s + QString::number(r.status));
        }
        contexts.push_back(span->context());
        span->end();
    }
    return contexts;
}

// Checks what a receiver got against traceThreeRequests().
void expectThreeRequestSpans(const std::vector<test::ReceivedExport> &exports,
                             const std::vector<SpanContext> &sent,
                             const ObservabilityState &state)
{
    std::vector<const test::ProtoSpan *> spans;
    for (const auto &e : exports) {
        ASSERT_TRUE(e.decoded);
        EXPECT_EQ(e.headers.value("x-honeycomb-team"), "test-key"); // trimmed, as resolved
        ASSERT_EQ(e.request.resource_spans_size(), 1);
        const auto &resource = e.request.resource_spans(0).resource().attributes();
        EXPECT_EQ(test::attributeOf(resource, "service.name"), "hovella-ios");
        EXPECT_EQ(test::attributeOf(resource, "service.version"), "1.4.2");
        EXPECT_EQ(test::attributeOf(resource, "app.version"), "1.4.2");
        EXPECT_EQ(test::attributeOf(resource, "app.build"), "57");
        EXPECT_EQ(test::attributeOf(resource, "deployment.environment.name"), "staging");
        EXPECT_EQ(test::attributeOf(resource, "hovella.installation.id"),
                  state.installationID().toString(QUuid::WithoutBraces).toLower().toStdString());
        for (const auto *span : test::spansOf(e.request)) {
            spans.push_back(span);
        }
    }
    ASSERT_EQ(spans.size(), 3u);
    const char *names[] = {"HTTP GET", "HTTP POST", "HTTP DELETE"};
    const char *paths[] = {"/v1/me", "/v1/parties", "/v1/parties/x"};
    const char *statuses[] = {"200", "201", "404"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &span = *spans[i];
        EXPECT_EQ(span.name(), names[i]);
        EXPECT_EQ(span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_CLIENT);
        EXPECT_EQ(QByteArray::fromStdString(span.trace_id()).toHex(), sent[i].traceId.toHex());
        EXPECT_EQ(QByteArray::fromStdString(span.span_id()).toHex(), sent[i].spanId.toHex());
        EXPECT_EQ(test::attributeOf(span.attributes(), "url.path"), paths[i]);
        EXPECT_EQ(test::attributeOf(span.attributes(), "http.response.status_code"), statuses[i]);
        EXPECT_EQ(test::attributeOf(span.attributes(), "app.build"), "57"); // stamped at start
        EXPECT_EQ(test::attributeOf(span.attributes(), "deployment.environment.name"), "staging");
    }
    EXPECT_EQ(spans[0]->status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_OK);
    EXPECT_EQ(spans[2]->status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
    EXPECT_EQ(spans[2]->status().message(), "HTTP 404");
}

// Flushes on a helper thread, because the HTTP receiver needs this thread's event loop meanwhile.
bool flushAndWait()
{
    bool flushed = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        flushed = Observability::shutdownTelemetry(std::chrono::seconds(10));
    }));
    thread->start();
    test::runUntil(
        [&] {
            return thread->isFinished();
        });
    thread->wait();
    return flushed;
}

} // namespace

TEST(TelemetryExportTest, ExportsRequestSpansOverHttpWithResourceAndKey)
{
    REQUIRE_FRESH_PROCESS();
    const auto state = freshState();
    test::OtlpHttpReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    ASSERT_TRUE(Observability::bootstrap(state, kInfo, exportTo(receiver.baseUrl(), u"http/protobuf"_s)));
    EXPECT_EQ(state->app(), (AppMetadata{u"1.4.2"_s, u"57"_s, u"staging"_s}));

    const auto sent = traceThreeRequests();
    // A recording span now yields a traceparent carrying its own ids.
    QMap<QByteArray, QByteArray> headers;
    TraceContextPropagator::inject(sent[0], headers);
    EXPECT_EQ(headers.value("traceparent"), "00-" + sent[0].traceId.toHex() + '-' + sent[0].spanId.toHex() + "-01");

    // A second bootstrap configures nothing, even with another key and endpoint, but updates the metadata.
    auto other = exportTo(QUrl(u"http://127.0.0.1:9"_s), u"grpc"_s);
    other[u"HOVELLA_HONEYCOMB_API_KEY"_s] = u"other-key"_s;
    EXPECT_FALSE(Observability::bootstrap(state, QVariantMap{{u"CFBundleShortVersionString"_s, u"1.5.0"_s}}, other));
    EXPECT_EQ(state->app().version, u"1.5.0"_s);

    ASSERT_TRUE(flushAndWait());
    ASSERT_FALSE(receiver.exports.empty());
    EXPECT_EQ(receiver.exports[0].path, "/v1/traces");
    EXPECT_EQ(receiver.exports[0].headers.value("content-encoding"), "gzip");
    expectThreeRequestSpans(receiver.exports, sent, *state);
}

TEST(TelemetryExportTest, ExportsRequestSpansOverGrpcWithResourceAndKey)
{
    REQUIRE_FRESH_PROCESS();
    const auto state = freshState();
    test::OtlpGrpcReceiver receiver;
    ASSERT_TRUE(Observability::bootstrap(state, kInfo, exportTo(receiver.endpoint(), u"grpc"_s)));
    const auto sent = traceThreeRequests();
    ASSERT_TRUE(Observability::shutdownTelemetry(std::chrono::seconds(10)));
    expectThreeRequestSpans(receiver.exports(), sent, *state);
}

TEST(TelemetryExportTest, WithoutAKeyNothingIsRecordedExportedOrPropagated)
{
    REQUIRE_FRESH_PROCESS();
    const auto state = freshState();
    test::OtlpHttpReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    auto environment = exportTo(receiver.baseUrl(), u"http/protobuf"_s);
    environment[u"HOVELLA_HONEYCOMB_API_KEY"_s] = u"<set me>"_s;
    EXPECT_FALSE(Observability::bootstrap(state, kInfo, environment));
    // The metadata is set all the same, so request headers carry the real version.
    EXPECT_EQ(state->app().version, u"1.4.2"_s);

    auto span = globalTracerProvider()->tracer(u"hovella-ios.networking"_s)->startSpan(u"HTTP GET"_s, SpanKind::Client);
    EXPECT_FALSE(span->isRecording());
    QMap<QByteArray, QByteArray> headers;
    TraceContextPropagator::inject(span->context(), headers);
    EXPECT_TRUE(headers.isEmpty());
    span->end();

    // The first call decided for the whole process: a key found later changes nothing.
    environment[u"HOVELLA_HONEYCOMB_API_KEY"_s] = u"late-key"_s;
    EXPECT_FALSE(Observability::bootstrap(state, kInfo, environment));
    EXPECT_FALSE(Observability::telemetryExportStats());
    traceThreeRequests();
    test::spin(std::chrono::milliseconds(200));
    EXPECT_TRUE(receiver.exports.empty());
}

TEST(TelemetryExportTest, AnUnreachableEndpointCostsAtMostTheQueueAndNeverBlocks)
{
    REQUIRE_FRESH_PROCESS();
    const auto state = freshState();
    QUrl closed;
    {
        test::OtlpHttpReceiver probe; // a free loopback port, closed again
        ASSERT_TRUE(probe.listen());
        closed = probe.baseUrl();
    }
    ASSERT_TRUE(Observability::bootstrap(state, kInfo, exportTo(closed, u"http/protobuf"_s)));
    auto tracer = globalTracerProvider()->tracer(u"hovella-ios.networking"_s);
    // Exports meanwhile fail and retry with backoff on the worker; if ending a span ever waited for them,
    // this loop would stall for minutes and the test time out.
    for (int i = 0; i < 10'000; ++i) {
        auto span = tracer->startSpan(u"HTTP GET"_s, SpanKind::Client, {{u"url.path"_s, u"/v1/me"_s}});
        span->setStatus(StatusCode::Ok);
        span->end();
    }
    const auto stats = Observability::telemetryExportStats();
    ASSERT_TRUE(stats);
    const std::size_t queueBound = BatchSpanProcessor::Options{}.maxQueueSize;
    EXPECT_LE(stats->queuedHighWater, queueBound);
    EXPECT_EQ(stats->exported, 0u);
    // Everything is queued, in one batch on the wire, or dropped and counted.
    const std::size_t inFlightBound = BatchSpanProcessor::Options{}.maxExportBatchSize;
    EXPECT_GE(stats->dropped + stats->queued + stats->failed + inFlightBound, 10'000u);
    EXPECT_GE(stats->dropped, 10'000u - queueBound - inFlightBound);

    // Quitting gives up on the dead endpoint within its deadline instead of hanging.
    EXPECT_FALSE(Observability::shutdownTelemetry(std::chrono::milliseconds(300)));
}
