/*
 * Runs the HTTP and gRPC span exporters against in-process receivers and checks what arrives,
 * which failures are retried and how long the waits are. HTTP exports run on a second thread while
 * the test thread keeps its event loop turning to serve the receiver; gRPC exports are called
 * directly. Where waits matter, a fake clock, sleep and jitter are installed in the exporter's
 * retrier before the export starts, so backoff is recorded instead of waited out. The last test
 * checks header parsing and backoff arithmetic without a network.
 */
#include "Observability/OtlpGrpcExporter.h"
#include "Observability/OtlpHttpExporter.h"
#include "OtlpReceivers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace hv;
using namespace hv::otlp;
using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

// Two spans of one trace, a failed parent and its successful child. They share the resource
// pointer and the scope, so a request should carry them in a single resource entry with a single
// scope entry.
std::vector<SpanData> sampleSpans()
{
    auto resource =
        std::make_shared<const Resource>(Resource{{{u"service.name"_s, u"hovella-ios"_s}, {u"app.build"_s, u"57"_s}}});
    SpanData failed;
    failed.name = u"HTTP POST"_s;
    failed.kind = SpanKind::Client;
    failed.context.traceId = TraceId::fromHex("4bf92f3577b34da6a3ce929d0e0e4736");
    failed.context.spanId = SpanId::fromHex("00f067aa0ba902b7");
    failed.context.traceFlags = SpanContext::kSampledFlag;
    failed.startTimeUnixNano = 1'700'000'000'000'000'000;
    failed.endTimeUnixNano = 1'700'000'000'250'000'000;
    failed.attributes = {{u"url.path"_s, u"/v1/parties"_s}, {u"http.response.status_code"_s, qint64(503)}};
    failed.events = {SpanEvent{u"exception"_s, 1'700'000'000'200'000'000, {{u"exception.message"_s, u"boom"_s}}}};
    failed.status = {StatusCode::Error, u"HTTP 503"_s};
    failed.scope = {u"hovella-ios.networking"_s, u"1.4.2"_s};
    failed.resource = resource;

    // Starts as a copy, so the trace id, times, attributes, scope and resource stay those of the
    // failed span unless overwritten below.
    SpanData ok = failed;
    ok.name = u"HTTP GET"_s;
    ok.context.spanId = SpanId::fromHex("1111111111111111");
    ok.parentSpanId = failed.context.spanId;
    ok.status = {StatusCode::Ok, {}};
    ok.events.clear();
    return {failed, ok};
}

// Runs `work` on a thread of its own, as the batch worker would, while this thread serves the receiver.
template <typename F> auto offThread(F work)
{
    // Written by the worker and read only after the thread has been joined, so it needs no lock.
    std::optional<decltype(work())> result;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result = work();
    }));
    thread->start();
    // Calling wait() straight away would block the event loop that answers the request, and the
    // export could not finish normally.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return thread->isFinished();
        }));
    // Joins the thread, which also makes its write to the result visible here.
    thread->wait();
    return *result;
}

// Stands in for time in a retrier: each sleep returns at once, is noted down and moves the clock
// on. The export may run on another thread, so tests look at the recorded sleeps only after it has
// finished.
struct VirtualTime
{
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::vector<std::chrono::milliseconds> sleeps;

    // The callbacks capture this object, so it must stay alive and in place for as long as exports
    // use the retrier.
    void install(ExportRetrier &retrier)
    {
        retrier.setTimingForTesting(
            [this] {
                return now;
            },
            [this](std::chrono::milliseconds d) {
                sleeps.push_back(d);
                // Later readings of the clock then include the wait, as they would after a real
                // sleep.
                now += d;
                return true;
            },
            [] {
                // A fixed jitter makes the waits exact: 0.5 lies midway between half the step and
                // the full step, so a 1000 ms step gives 750 ms.
                return 0.5;
            });
    }
    // Thirty seconds leaves room for the longest scripted run, whose waits add up to 9 s, but not
    // for a Retry-After of 3600 s.
    std::chrono::steady_clock::time_point deadline() const { return now + std::chrono::seconds(30); }
};

} // namespace

TEST(OtlpHttpExporterTest, PostsGzippedProtobufWithTheApiKeyHeader)
{
    test::OtlpHttpReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    OtlpHttpExporter exporter({.url = receiver.tracesUrl(),
                               .headers = {{"x-honeycomb-team", "test-key"}},
                               .gzip = true,
                               .attemptTimeout = std::chrono::seconds(10),
                               .retry = {}});
    const auto spans = sampleSpans();
    EXPECT_EQ(offThread([&] {
                  return exporter.exportSpans(spans, std::chrono::steady_clock::now() + std::chrono::seconds(20));
              }),
              ExportResult::Success);

    ASSERT_EQ(receiver.exports.size(), 1u);
    const auto &received = receiver.exports[0];
    EXPECT_EQ(received.path, "/v1/traces");
    EXPECT_EQ(received.headers.value("content-type"), "application/x-protobuf");
    EXPECT_EQ(received.headers.value("content-encoding"), "gzip");
    EXPECT_EQ(received.headers.value("x-honeycomb-team"), "test-key");
    // The checks below read the decoded request, so there is no point in going on without one.
    ASSERT_TRUE(received.decoded);

    const auto &request = received.request;
    ASSERT_EQ(request.resource_spans_size(), 1);
    EXPECT_EQ(test::attributeOf(request.resource_spans(0).resource().attributes(), "service.name"), "hovella-ios");
    ASSERT_EQ(request.resource_spans(0).scope_spans_size(), 1);
    EXPECT_EQ(request.resource_spans(0).scope_spans(0).scope().name(), "hovella-ios.networking");
    EXPECT_EQ(request.resource_spans(0).scope_spans(0).scope().version(), "1.4.2");
    const auto decoded = test::spansOf(request);
    ASSERT_EQ(decoded.size(), 2u);
    const auto &first = *decoded[0];
    EXPECT_EQ(first.name(), "HTTP POST");
    EXPECT_EQ(first.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_CLIENT);
    // Ids travel as raw bytes; they are turned back into hex for comparison with the text given to
    // fromHex.
    EXPECT_EQ(QByteArray::fromStdString(first.trace_id()).toHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
    EXPECT_EQ(QByteArray::fromStdString(first.span_id()).toHex(), "00f067aa0ba902b7");
    EXPECT_TRUE(first.parent_span_id().empty());
    // Only the low byte holds the trace flags; the encoder also sets bits above it.
    EXPECT_EQ(first.flags() & 0xff, 1u);
    EXPECT_EQ(first.start_time_unix_nano(), 1'700'000'000'000'000'000u);
    EXPECT_EQ(first.end_time_unix_nano(), 1'700'000'000'250'000'000u);
    EXPECT_EQ(test::attributeOf(first.attributes(), "url.path"), "/v1/parties");
    // The status code is the second attribute in sampleSpans and was given as a qint64, so it must
    // arrive as an integer and not as text.
    EXPECT_EQ(first.attributes(1).value().int_value(), 503);
    EXPECT_EQ(first.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
    EXPECT_EQ(first.status().message(), "HTTP 503");
    ASSERT_EQ(first.events_size(), 1);
    EXPECT_EQ(first.events(0).name(), "exception");
    const auto &second = *decoded[1];
    EXPECT_EQ(second.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_OK);
    // The child's parent id must equal the span id of the first span.
    EXPECT_EQ(QByteArray::fromStdString(second.parent_span_id()).toHex(), "00f067aa0ba902b7");
}

TEST(OtlpHttpExporterTest, RetriesOnlyRetryableStatusesWithBackoff)
{
    using Reply = test::OtlpHttpReceiver::Reply;
    using std::chrono::milliseconds;
    struct Case
    {
        const char *name;
        std::vector<Reply> replies;
        ExportResult result;
        // Counts the first attempt too, so "503 then ok" makes two requests.
        std::size_t requests;
        // The waits between attempts, one fewer than the requests. A usable Retry-After replaces
        // the backoff: "3" gives 3000 ms instead of 750. If it would pass the deadline, the export
        // fails at once and no sleep is recorded.
        std::vector<milliseconds> sleeps;
    };
    // Policy 1 s doubling to 5 s, jitter fixed at 0.5: waits of 750, 1500, 3000, 3750 ms.
    const Case cases[] = {
        {"503 then ok", {{503, {}}, {200, {}}}, ExportResult::Success, 2, {milliseconds(750)}},
        {"429 with Retry-After", {{429, "3"}, {200, {}}}, ExportResult::Success, 2, {milliseconds(3000)}},
        {"502 504 then ok",
         {{502, {}}, {504, {}}, {200, {}}},
         ExportResult::Success,
         3,
         {milliseconds(750), milliseconds(1500)}},
        {"400 is final", {{400, {}}}, ExportResult::Failure, 1, {}},
        {"401 is final", {{401, {}}}, ExportResult::Failure, 1, {}},
        {"500 is final", {{500, {}}}, ExportResult::Failure, 1, {}},
        {"503 until the last attempt",
         {{503, {}}, {503, {}}, {503, {}}, {503, {}}, {503, {}}},
         ExportResult::Failure,
         5,
         {milliseconds(750), milliseconds(1500), milliseconds(3000), milliseconds(3750)}},
        {"Retry-After past the deadline", {{503, "3600"}}, ExportResult::Failure, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Receiver, exporter and clock are new for each case, so requests and sleeps count from
        // zero.
        test::OtlpHttpReceiver receiver;
        ASSERT_TRUE(receiver.listen());
        receiver.script.assign(c.replies.begin(), c.replies.end());
        OtlpHttpExporter exporter({.url = receiver.tracesUrl(),
                                   .headers = {},
                                   .gzip = true,
                                   .attemptTimeout = std::chrono::seconds(10),
                                   .retry = {}});
        VirtualTime time;
        // Must come before the export starts, or the first waits would run in real time.
        time.install(exporter.retrier());
        const auto spans = sampleSpans();
        EXPECT_EQ(offThread([&] {
                      return exporter.exportSpans(spans, time.deadline());
                  }),
                  c.result);
        // A final status must not be sent again, and a success must end the attempts; either
        // mistake would show up in this count.
        EXPECT_EQ(receiver.exports.size(), c.requests);
        EXPECT_EQ(time.sleeps, c.sleeps);
    }
}

TEST(OtlpHttpExporterTest, AnUnreachableEndpointIsRetriedThenGivenUp)
{
    QUrl closed;
    {
        test::OtlpHttpReceiver receiver; // take a free port, then close it
        ASSERT_TRUE(receiver.listen());
        // The address is read while the receiver still listens. Once the block ends, nothing
        // answers on that port.
        closed = receiver.tracesUrl();
    }
    OtlpHttpExporter exporter(
        {.url = closed, .headers = {}, .gzip = true, .attemptTimeout = std::chrono::seconds(5), .retry = {}});
    VirtualTime time;
    time.install(exporter.retrier());
    const auto spans = sampleSpans();
    EXPECT_EQ(offThread([&] {
                  return exporter.exportSpans(spans, time.deadline());
              }),
              ExportResult::Failure);
    // Four waits mean five attempts, the same limit as for a server that keeps replying 503. A
    // failed connection is thus handled like a retryable status.
    EXPECT_EQ(time.sleeps.size(), 4u);
}

TEST(OtlpHttpExporterTest, ShutdownAbortsAWaitingRetry)
{
    test::OtlpHttpReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    // Twenty seconds fits within the 60 s deadline below, so the exporter chooses to wait instead
    // of giving up at once.
    receiver.script = {{503, "20"}};
    OtlpHttpExporter exporter({.url = receiver.tracesUrl(),
                               .headers = {},
                               .gzip = true,
                               .attemptTimeout = std::chrono::seconds(5),
                               .retry = {}});
    const auto spans = sampleSpans();
    std::optional<ExportResult> result;
    // The real clock is used here, since the test is about interrupting an actual sleep. The
    // thread is managed by hand because shutdown has to be called while the export is still
    // running.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result = exporter.exportSpans(spans, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    }));
    thread->start();
    // Makes sure the first attempt has reached the receiver before shutdown is called. The
    // exporter may still be reading the reply or already be waiting; both must end.
    ASSERT_TRUE(test::runUntil([&] {
        return !receiver.exports.empty();
    }));
    exporter.shutdown(); // the exporter now sleeps 20 s before its retry unless the shutdown wakes it
    ASSERT_TRUE(test::runUntil([&] {
        return thread->isFinished();
    }));
    thread->wait();
    EXPECT_EQ(result, ExportResult::Failure);
    // Still one request: the shutdown ended the wait without a last attempt.
    EXPECT_EQ(receiver.exports.size(), 1u);
}

TEST(OtlpGrpcExporterTest, ExportsWithMetadataAndGzipOverPlainTextForHttpEndpoints)
{
    test::OtlpGrpcReceiver receiver;
    // Creation can fail, so the result is checked before use and carries an error text.
    auto exporter = OtlpGrpcExporter::create({.endpoint = receiver.endpoint(),
                                              .headers = {{"X-Honeycomb-Team", "grpc-key"}},
                                              .gzip = true,
                                              .attemptTimeout = std::chrono::seconds(10),
                                              .retry = {},
                                              .caBundlePath = {}});
    ASSERT_TRUE(exporter) << exporter.error().toStdString();
    // Called on the test thread, which blocks until it returns, so this receiver has to answer
    // without the help of that thread's event loop.
    EXPECT_EQ((*exporter)->exportSpans(sampleSpans(), std::chrono::steady_clock::now() + std::chrono::seconds(20)),
              ExportResult::Success);
    const auto exports = receiver.exports();
    ASSERT_EQ(exports.size(), 1u);
    // The header was configured in mixed case but is looked up in lower case, because gRPC
    // metadata keys must be lower case.
    EXPECT_EQ(exports[0].headers.value("x-honeycomb-team"), "grpc-key");
    // gRPC hides the grpc-encoding header from handlers; a receiver that refuses gzip shows it was used.
    test::OtlpGrpcReceiver identityOnly(false);
    // A single attempt, so the refusal comes back directly without any backoff.
    auto toIdentityOnly = OtlpGrpcExporter::create({.endpoint = identityOnly.endpoint(),
                                                    .headers = {},
                                                    .gzip = true,
                                                    .attemptTimeout = std::chrono::seconds(10),
                                                    .retry = {.maxAttempts = 1},
                                                    .caBundlePath = {}});
    ASSERT_TRUE(toIdentityOnly);
    // The same spans succeeded against the first receiver; here the compression is refused, so the
    // export must fail.
    EXPECT_EQ(
        (*toIdentityOnly)->exportSpans(sampleSpans(), std::chrono::steady_clock::now() + std::chrono::seconds(20)),
        ExportResult::Failure);
    // The refused call must not have been recorded as an export.
    EXPECT_TRUE(identityOnly.exports().empty());
    const auto spans = test::spansOf(exports[0].request);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]->name(), "HTTP POST");
    EXPECT_EQ(spans[0]->status().message(), "HTTP 503");
}

TEST(OtlpGrpcExporterTest, RetriesOnlyRetryableCodes)
{
    struct Case
    {
        // Errors the receiver returns first, one per call; calls after them succeed.
        std::vector<grpc::StatusCode> codes;
        ExportResult result;
        // For retryable codes this is one more than the number of scripted errors:
        // RESOURCE_EXHAUSTED, then ABORTED, then a success make three. A final code stops after
        // the first call.
        std::size_t calls;
    };
    const Case cases[] = {
        {{grpc::StatusCode::UNAVAILABLE}, ExportResult::Success, 2},
        {{grpc::StatusCode::RESOURCE_EXHAUSTED, grpc::StatusCode::ABORTED}, ExportResult::Success, 3},
        {{grpc::StatusCode::INVALID_ARGUMENT}, ExportResult::Failure, 1},
        {{grpc::StatusCode::UNAUTHENTICATED}, ExportResult::Failure, 1},
    };
    for (const auto &c : cases) {
        test::OtlpGrpcReceiver receiver;
        for (auto code : c.codes) {
            receiver.scriptStatus(code);
        }
        auto exporter = OtlpGrpcExporter::create({.endpoint = receiver.endpoint(),
                                                  .headers = {},
                                                  .gzip = true,
                                                  .attemptTimeout = std::chrono::seconds(10),
                                                  .retry = {},
                                                  .caBundlePath = {}});
        ASSERT_TRUE(exporter);
        VirtualTime time;
        // Keeps the backoff between attempts from costing real time.
        time.install((*exporter)->retrier());
        EXPECT_EQ((*exporter)->exportSpans(sampleSpans(), time.deadline()), c.result);
        // Calls that were answered with an error are recorded here too, which is why a failed case
        // still expects one.
        EXPECT_EQ(receiver.exports().size(), c.calls);
    }
}

TEST(OtlpGrpcExporterTest, RejectsEndpointsItCannotServeSafely)
{
    // One example each of a scheme that is not supported, a missing host and a missing scheme.
    // QUrl reads the last as scheme "collector" with path "4317", so it does not count as host and
    // port.
    const char *bad[] = {"ftp://collector:4317", "https://", "collector:4317"};
    for (const char *endpoint : bad) {
        auto exporter = OtlpGrpcExporter::create({.endpoint = QUrl(QString::fromLatin1(endpoint)),
                                                  .headers = {},
                                                  .gzip = true,
                                                  .attemptTimeout = std::chrono::seconds(1),
                                                  .retry = {},
                                                  .caBundlePath = {}});
        // The refusal must come from create itself, before there is an exporter to send anything
        // with.
        EXPECT_FALSE(exporter) << endpoint;
    }
    // TLS without trusted roots must fail rather than fall back to plain text.
    auto noRoots = OtlpGrpcExporter::create({.endpoint = QUrl(u"https://collector.invalid"_s),
                                             .headers = {},
                                             .gzip = true,
                                             .attemptTimeout = std::chrono::seconds(1),
                                             .retry = {},
                                             .caBundlePath = u"/nonexistent/ca.pem"_s});
    EXPECT_FALSE(noRoots);
}

TEST(ExportRetryPolicyTest, ReadsRetryAfterAndCapsTheBackoff)
{
    using std::chrono::milliseconds;
    // A fixed moment passed to the parser, so that the date headers below do not depend on the
    // system clock.
    const QDateTime now = QDateTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC);
    ASSERT_TRUE(now.isValid());
    struct Case
    {
        QByteArray header;
        // No value means the header gives no usable wait. That differs from zero, which is a valid
        // wait: " 0 " is trimmed and yields 0 ms, while a negative number, a word or a past date
        // yields nothing.
        std::optional<milliseconds> wait;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"7", milliseconds(7000)},
        {" 0 ", milliseconds(0)},
        {"-1", std::nullopt},
        {"soon", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:30 GMT", milliseconds(30000)},
        {"Wed, 21 Oct 2015 07:27:00 GMT", std::nullopt}, // already past
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ExportRetryPolicy::parseRetryAfter(c.header, now), c.wait) << c.header.constData();
    }

    const ExportRetryPolicy policy;
    // Jitter picks a point between half the step and the full step: the first step is 1000 ms, so
    // 0.0 gives 500 and 1.0 gives 1000.
    EXPECT_EQ(policy.backoff(1, 0.0), milliseconds(500));
    EXPECT_EQ(policy.backoff(1, 1.0), milliseconds(1000));
    // The step doubles with each attempt: 1000, 2000, then 4000 for the third.
    EXPECT_EQ(policy.backoff(3, 1.0), milliseconds(4000));
    // Plain doubling would reach 512,000 ms by the tenth attempt.
    EXPECT_EQ(policy.backoff(10, 1.0), milliseconds(5000)); // capped
    // A wait asked for by the server is taken as it is, even above the 5000 ms cap.
    EXPECT_EQ(policy.backoff(10, 1.0, milliseconds(12000)), milliseconds(12000));
}
