/*
 * Drives the tracer provider through its public interface and checks the span data that reaches a
 * processor when a span ends. The fixture supplies a collecting processor and a hand-set clock, so
 * a test starts spans, moves the time, ends them and then reads the collector, with no waiting or
 * flushing. Spans are collected in the order they end, not the order they start, and index-based
 * checks rely on that. Tests read the collected vector without its mutex, which works because
 * every ending thread has been joined by then.
 */
#include "Observability/SdkTracerProvider.h"
#include "Observability/TraceContextPropagator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace hv::trace;
using namespace Qt::StringLiterals;

namespace {

// Collects ended spans synchronously, so tests need no worker thread.
class CollectingProcessor final : public SpanProcessor
{
public:
    bool isStartRequired() const override { return false; }
    bool isEndRequired() const override { return true; }
    void onStart(const SpanContext &, Span &) override { }
    void onEnd(const SpanData &span) override
    {
        // The concurrency test ends spans from several threads, so the append needs the lock.
        std::lock_guard lock(mutex);
        spans.push_back(span);
    }
    bool forceFlush(std::chrono::milliseconds) override { return true; }
    bool shutdown(std::chrono::milliseconds) override
    {
        // Counts calls instead of setting a flag, so that a repeated shutdown can be detected.
        ++shutdowns;
        return true;
    }

    std::mutex mutex;
    std::vector<SpanData> spans;
    std::atomic<int> shutdowns = 0;
};

class SdkTracerProviderTest : public ::testing::Test
{
protected:
    std::shared_ptr<CollectingProcessor> collector = std::make_shared<CollectingProcessor>();
    // Nanoseconds since the Unix epoch as the spans report them. It moves only when a test assigns
    // it.
    std::int64_t now = 1'000;

    std::shared_ptr<SdkTracerProvider> makeProvider(std::uint32_t sampleRate = 1)
    {
        SdkTracerProvider::Options options;
        options.resource.attributes = {{u"service.name"_s, u"hovella-ios"_s}};
        options.processors = {collector};
        options.sampleRate = sampleRate;
        // The clock reads the fixture's member at each call, so assigning `now` affects spans that
        // are already open. The fixture must outlive any use of the provider.
        options.clock = [this] {
            return now;
        };
        return std::make_shared<SdkTracerProvider>(std::move(options));
    }
};

} // namespace

TEST_F(SdkTracerProviderTest, RecordsWhatTheCallerSetsAndHandsItOnAtEnd)
{
    auto provider = makeProvider();
    auto span = provider->tracer(u"hovella-ios.networking"_s, u"1.4.2"_s)
                    ->startSpan(u"HTTP POST"_s, SpanKind::Client, {{u"url.path"_s, u"/v1/parties"_s}});
    ASSERT_TRUE(span->isRecording());
    EXPECT_TRUE(span->context().isValid());
    EXPECT_TRUE(span->context().isSampled());
    // Three distinct times tell the stamps apart: the start keeps 1000, the exception event takes
    // 2000 and the end takes 3000.
    now = 2'000;
    span->setAttribute(u"http.response.status_code"_s, 503);
    span->setAttribute(u"url.path"_s, u"/v1/parties/x"_s); // replaces in place
    span->recordException(u"NetworkError"_s, u"Connection refused"_s);
    span->setStatus(StatusCode::Error, u"HTTP 503"_s);
    now = 3'000;
    span->end();
    EXPECT_FALSE(span->isRecording());

    ASSERT_EQ(collector->spans.size(), 1u);
    const SpanData &data = collector->spans.front();
    EXPECT_EQ(data.name, u"HTTP POST"_s);
    EXPECT_EQ(data.kind, SpanKind::Client);
    EXPECT_EQ(data.context, span->context());
    EXPECT_FALSE(data.parentSpanId.isValid());
    EXPECT_EQ(data.startTimeUnixNano, 1'000);
    EXPECT_EQ(data.endTimeUnixNano, 3'000);
    // Three attribute writes leave two entries, because the second url.path keeps the first one's
    // slot at index 0 and only its value changes. The status code, written as a plain int, is read
    // back as qint64.
    ASSERT_EQ(data.attributes.size(), 2u);
    EXPECT_EQ(data.attributes[0].first, u"url.path"_s);
    EXPECT_EQ(std::get<QString>(data.attributes[0].second), u"/v1/parties/x"_s);
    EXPECT_EQ(std::get<qint64>(data.attributes[1].second), 503);
    ASSERT_EQ(data.events.size(), 1u);
    EXPECT_EQ(data.events[0].name, u"exception"_s);
    EXPECT_EQ(data.events[0].timeUnixNano, 2'000);
    EXPECT_EQ(data.status.code, StatusCode::Error);
    EXPECT_EQ(data.status.description, u"HTTP 503"_s);
    EXPECT_EQ(data.scope, (InstrumentationScope{u"hovella-ios.networking"_s, u"1.4.2"_s}));
    ASSERT_TRUE(data.resource);
    EXPECT_EQ(data.resource->attributes.size(), 1u);

    // Writes after the end change nothing that was exported.
    span->setAttribute(u"late"_s, true);
    // A second end must not reach the processor again, so the count stays at 1.
    span->end();
    EXPECT_EQ(collector->spans.size(), 1u);
}

TEST_F(SdkTracerProviderTest, OkStatusIsFinalAndUnsetNeverOverrides)
{
    auto provider = makeProvider();
    auto tracer = provider->tracer(u"t"_s);
    struct Case
    {
        std::vector<std::pair<StatusCode, QString>> calls;
        StatusCode code;
        QString description;
    };
    // Each row lists the setStatus calls in order and the status expected at the end. A
    // description survives only with Error: Ok drops its own, and also clears "HTTP 404" when it
    // follows an Error. An Error after Ok is ignored, and Unset after Error changes nothing.
    const Case cases[] = {
        {{{StatusCode::Ok, u"ignored"_s}}, StatusCode::Ok, {}},
        {{{StatusCode::Ok, {}}, {StatusCode::Error, u"HTTP 500"_s}}, StatusCode::Ok, {}},
        {{{StatusCode::Error, u"HTTP 404"_s}, {StatusCode::Unset, {}}}, StatusCode::Error, u"HTTP 404"_s},
        {{{StatusCode::Error, u"HTTP 404"_s}, {StatusCode::Ok, {}}}, StatusCode::Ok, {}},
    };
    for (const auto &c : cases) {
        // All rows share one collector, so it is emptied to keep the new span at index 0.
        collector->spans.clear();
        auto span = tracer->startSpan(u"s"_s);
        for (const auto &[code, description] : c.calls) {
            span->setStatus(code, description);
        }
        span->end();
        ASSERT_EQ(collector->spans.size(), 1u);
        EXPECT_EQ(collector->spans[0].status.code, c.code);
        EXPECT_EQ(collector->spans[0].status.description, c.description);
    }
}

TEST_F(SdkTracerProviderTest, ChildrenJoinTheParentsTraceExplicitlyOrThroughTheActiveScope)
{
    auto provider = makeProvider();
    auto tracer = provider->tracer(u"t"_s);
    auto parent = tracer->startSpan(u"parent"_s);
    {
        // While the scope lives, startSpan without a parent argument takes this span as its
        // parent. The child shares the trace id but needs a span id of its own.
        ActiveSpanScope scope(*parent);
        auto child = tracer->startSpan(u"child"_s);
        EXPECT_EQ(child->context().traceId, parent->context().traceId);
        EXPECT_NE(child->context().spanId, parent->context().spanId);
        child->end();
    }
    // Leaving the block must restore the earlier state, here no active span, or later spans would
    // silently join this trace.
    EXPECT_FALSE(activeSpanContext().isValid());

    auto remote = TraceContextPropagator::parseTraceParent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
    // An explicit parent decides the trace even though another local span is still open.
    auto fromRemote = tracer->startSpan(u"server"_s, SpanKind::Server, {}, remote);
    fromRemote->end();
    parent->end();

    // The order of ending gives index 0 to the child, 1 to the span with the remote parent and 2
    // to the local parent, which is a root and so has no parent id.
    ASSERT_EQ(collector->spans.size(), 3u);
    EXPECT_EQ(collector->spans[0].parentSpanId, parent->context().spanId);
    EXPECT_EQ(collector->spans[1].context.traceId, remote->traceId);
    EXPECT_EQ(collector->spans[1].parentSpanId, remote->spanId);
    EXPECT_TRUE(collector->spans[1].parentIsRemote);
    EXPECT_FALSE(collector->spans[2].parentSpanId.isValid());
}

TEST_F(SdkTracerProviderTest, EndFromManyThreadsAtOnceEndsTheSpanOnce)
{
    auto provider = makeProvider();
    auto tracer = provider->tracer(u"t"_s);
    // Repeating the race gives a rare interleaving more chances to show. If each of the 4 threads
    // could end the span, the total could rise to 200 instead of 50.
    for (int round = 0; round < 50; ++round) {
        auto span = tracer->startSpan(u"s"_s);
        std::atomic<bool> go = false;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&span, &go, i] {
                // The threads spin until all have been created, so that their writes and ends
                // collide as closely as possible.
                while (!go) { }
                span->setAttribute(u"k"_s, qint64(i));
                span->end();
            });
        }
        go = true;
        for (auto &t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(collector->spans.size(), 50u);
}

TEST_F(SdkTracerProviderTest, BoundsAttributesAndEventsPerSpan)
{
    auto provider = makeProvider();
    auto span = provider->tracer(u"t"_s)->startSpan(u"s"_s);
    // 200 distinct keys and 200 events go past both limits. What is kept plus what is counted as
    // dropped must again make 200.
    for (int i = 0; i < 200; ++i) {
        span->setAttribute(u"a"_s + QString::number(i), qint64(i));
        span->addEvent(u"e"_s);
    }
    span->setAttribute(u"a0"_s, u"replaced"_s); // an existing key is still writable at the limit
    span->end();
    const auto &data = collector->spans.at(0);
    EXPECT_EQ(data.attributes.size(), SdkTracerProvider::kMaxAttributesPerSpan);
    EXPECT_EQ(data.droppedAttributesCount, 200 - SdkTracerProvider::kMaxAttributesPerSpan);
    EXPECT_EQ(data.events.size(), SdkTracerProvider::kMaxEventsPerSpan);
    EXPECT_EQ(data.droppedEventsCount, 200 - SdkTracerProvider::kMaxEventsPerSpan);
    // The early key a0 was kept and could still be changed at the limit, since replacing a value
    // needs no new slot.
    EXPECT_EQ(std::get<QString>(*data.attribute(u"a0"_s)), u"replaced"_s);
}

TEST_F(SdkTracerProviderTest, SampleRateKeepsAboutOneTraceInNAndMarksTheKeptOnes)
{
    auto provider = makeProvider(4);
    auto tracer = provider->tracer(u"t"_s);
    int kept = 0;
    for (int i = 0; i < 4000; ++i) {
        auto span = tracer->startSpan(u"root"_s);
        EXPECT_TRUE(span->context().isValid());
        EXPECT_EQ(span->isRecording(), span->context().isSampled());
        // The decision follows from the trace id and the rate alone, so it can be recomputed here
        // and compared with what the span did.
        EXPECT_EQ(span->isRecording(), SdkTracerProvider::keepsTrace(span->context().traceId, 4));
        // A child follows its root's decision, whatever its own trace id would say.
        auto child = tracer->startSpan(u"child"_s, SpanKind::Internal, {}, span->context());
        EXPECT_EQ(child->isRecording(), span->isRecording());
        kept += span->isRecording() ? 1 : 0;
        child->end();
        span->end();
    }
    // One in 4 of 4000 roots is about 1000. Trace ids vary from run to run, so the bounds leave
    // 300 on either side, far beyond normal scatter.
    EXPECT_GT(kept, 700);
    EXPECT_LT(kept, 1300);
    ASSERT_FALSE(collector->spans.empty());
    // Children end before their roots, so index 0 holds a child. This shows that the rate is
    // marked on children too, not only on the root that was sampled.
    EXPECT_EQ(std::get<qint64>(*collector->spans[0].attribute(u"SampleRate"_s)), 4);
}

TEST_F(SdkTracerProviderTest, ShutdownStopsRecordingAndShutsProcessorsDownOnce)
{
    auto provider = makeProvider();
    auto tracer = provider->tracer(u"t"_s);
    auto open = tracer->startSpan(u"open"_s);
    EXPECT_TRUE(provider->shutdown(std::chrono::milliseconds(100)));
    // The repeated call still reports success but must not reach the processor, whose count stays
    // at 1.
    EXPECT_TRUE(provider->shutdown(std::chrono::milliseconds(100)));
    EXPECT_EQ(collector->shutdowns.load(), 1);
    // The tracer was obtained before the shutdown. It stays usable and hands out a span that does
    // not record.
    EXPECT_FALSE(tracer->startSpan(u"late"_s)->isRecording());
    open->end(); // a span started before the shutdown may still end without harm
}
