/*
 * Checks how a span context is written to and read from the traceparent and tracestate headers.
 * The tests inject a fixed sample context into a header map and compare the text, then extract it
 * again and feed malformed values to the parser. No exporter is set up here, so the global tracer
 * provider hands out spans that don't record.
 */
#include "Observability/TraceContextPropagator.h"

#include <gtest/gtest.h>

using namespace hv::trace;

namespace {

SpanContext sampleContext()
{
    SpanContext context;
    context.traceId = TraceId::fromHex("4bf92f3577b34da6a3ce929d0e0e4736");
    context.spanId = SpanId::fromHex("00f067aa0ba902b7");
    // With this flag set, the header ends in "-01".
    context.traceFlags = SpanContext::kSampledFlag;
    return context;
}

} // namespace

TEST(TraceContextPropagatorTest, InjectsTraceParentAndTraceStateOfAValidContext)
{
    auto context = sampleContext();
    context.traceState = "vendor=abc";
    // A header left from an earlier request must be replaced, not kept or doubled; the size check
    // below covers that.
    QMap<QByteArray, QByteArray> headers{{"traceparent", "stale"}};
    TraceContextPropagator::inject(context, headers);
    EXPECT_EQ(headers.value("traceparent"), "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
    EXPECT_EQ(headers.value("tracestate"), "vendor=abc");
    EXPECT_EQ(headers.size(), 2);
}

TEST(TraceContextPropagatorTest, InjectsNothingForInvalidOrNoopContexts)
{
    QMap<QByteArray, QByteArray> headers;
    TraceContextPropagator::inject(SpanContext{}, headers);
    auto halfValid = sampleContext();
    // A trace id alone is not enough: both ids must be non-zero for anything to be written.
    halfValid.spanId = SpanId{};
    TraceContextPropagator::inject(halfValid, headers);
    auto span =
        globalTracerProvider()->tracer(QStringLiteral("test"))->startSpan(QStringLiteral("HTTP GET"), SpanKind::Client);
    EXPECT_FALSE(span->isRecording());
    TraceContextPropagator::inject(span->context(), headers);
    EXPECT_TRUE(headers.isEmpty());
    span->end();
    // Ending a span twice must do no harm.
    span->end();
}

TEST(TraceContextPropagatorTest, ExtractRoundTripsAndRejectsMalformedHeaders)
{
    QMap<QByteArray, QByteArray> headers;
    auto context = sampleContext();
    context.traceState = "a=1,b=2";
    TraceContextPropagator::inject(context, headers);
    auto extracted = TraceContextPropagator::extract(headers);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->traceId, context.traceId);
    EXPECT_EQ(extracted->spanId, context.spanId);
    EXPECT_EQ(extracted->traceState, "a=1,b=2");
    // An extracted context is marked as coming from another process.
    EXPECT_TRUE(extracted->remote);

    const char *bad[] = {
        "",
        "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7", // no flags
        "00-00000000000000000000000000000000-00f067aa0ba902b7-01", // zero trace id
        "00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", // zero span id
        "00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", // upper case
        "ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", // forbidden version
        "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", // extra field on version 00
        "00-4bf92f3577b34da6a3ce929d0e0e473g-00f067aa0ba902b7-01", // not hex
    };
    for (const char *value : bad) {
        EXPECT_FALSE(TraceContextPropagator::parseTraceParent(value)) << value;
    }
    // Fields after the flags are an error in version 00 only; a later version may add some, so the
    // parser must accept them.
    EXPECT_TRUE(TraceContextPropagator::parseTraceParent("01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-x"));
}
