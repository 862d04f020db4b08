#pragma once

//! Tracing API: spans, tracers and the process-wide tracer provider.
//!
//! Until the telemetry bootstrap installs an exporting provider, `globalTracerProvider()` is a no-op
//! provider: its spans record nothing, carry an invalid context, and the trace-context propagator
//! writes no header for them. Code that traces therefore never checks whether tracing is on.
//!
//! Usage (any thread):
//! @code
//!     using namespace hv::trace;
//!     auto tracer = globalTracerProvider()->tracer(u"hovella-ios.networking"_s, version);
//!     auto span = tracer->startSpan(u"HTTP GET"_s, SpanKind::Client,
//!                                   {{u"http.request.method"_s, u"GET"_s}, {u"url.path"_s, path}});
//!     QMap<QByteArray, QByteArray> headers;
//!     TraceContextPropagator::inject(span->context(), headers);   // "traceparent" (+ "tracestate")
//!     for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
//!         request.setRawHeader(it.key(), it.value());
//!     }
//!     ...
//!     span->setAttribute(u"http.response.status_code"_s, qint64(status));
//!     span->setStatus(StatusCode::Ok);                       // or Error with a description
//!     span->recordException(u"QNetworkReply::NetworkError"_s, reply->errorString());
//!     span->end();                                           // first call ends it; later calls do nothing
//! @endcode
//!
//! Spans are shared handles (`std::shared_ptr<Span>`): every operation may be called from any thread,
//! and dropping the last handle without `end()` drops the span unexported.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace hv::trace {

//! A 16-byte trace id; all zeroes is invalid.
struct TraceId
{
    std::array<std::uint8_t, 16> bytes{};

    bool isValid() const;
    //! 32 lower-case hex digits.
    QByteArray toHex() const;
    //! Parses 32 hex digits (either case); an invalid id on any other input.
    static TraceId fromHex(QByteArrayView hex);
    bool operator==(const TraceId &) const = default;
};

//! An 8-byte span id; all zeroes is invalid.
struct SpanId
{
    std::array<std::uint8_t, 8> bytes{};

    bool isValid() const;
    //! 16 lower-case hex digits.
    QByteArray toHex() const;
    //! Parses 16 hex digits (either case); an invalid id on any other input.
    static SpanId fromHex(QByteArrayView hex);
    bool operator==(const SpanId &) const = default;
};

//! What identifies a span across process boundaries (the W3C trace-context fields).
struct SpanContext
{
    static constexpr std::uint8_t kSampledFlag = 0x01;

    TraceId traceId;
    SpanId spanId;
    std::uint8_t traceFlags = 0;
    //! The W3C "tracestate" list exactly as carried; empty when there is none.
    QByteArray traceState;
    //! True for a context taken from an incoming request rather than started here.
    bool remote = false;

    //! Both ids non-zero: only such a context is propagated or used as a parent.
    bool isValid() const { return traceId.isValid() && spanId.isValid(); }
    bool isSampled() const { return (traceFlags & kSampledFlag) != 0; }
    bool operator==(const SpanContext &) const = default;
};

//! The OpenTelemetry span kinds.
enum class SpanKind { Internal, Server, Client, Producer, Consumer };

//! Unset until a caller says otherwise; Ok and Error are final outcomes.
enum class StatusCode { Unset, Ok, Error };

//! A span or event attribute value. Plain `int` and `qint64` become integers; pass text as QString.
using AttributeValue = std::variant<bool, qint64, double, QString>;

//! Attributes in the order they were first set; setting a key again replaces its value in place.
using Attributes = std::vector<std::pair<QString, AttributeValue>>;

//! Sets `key` in `attributes`, replacing an earlier value of the same key.
void setAttribute(Attributes &attributes, const QString &key, AttributeValue value);

//! One span. All operations are thread-safe; those on an ended or non-recording span do nothing.
class Span
{
public:
    virtual ~Span() = default;

    virtual SpanContext context() const = 0;
    //! False for the no-op span, for spans the sampler dropped, and once the span has ended.
    virtual bool isRecording() const = 0;

    virtual void setAttribute(const QString &key, AttributeValue value) = 0;
    //! An event stamped with the current time.
    virtual void addEvent(const QString &name, Attributes attributes = {}) = 0;
    //! The standard "exception" event with "exception.type" and "exception.message".
    void recordException(const QString &type, const QString &message);
    //! Error carries its description; Ok and Unset drop any description. Ok is final: a later Error is ignored.
    virtual void setStatus(StatusCode code, const QString &description = {}) = 0;
    //! Ends the span the first time it is called, from whichever thread; later calls do nothing.
    virtual void end() = 0;
};

//! Creates spans for one instrumentation scope (a component name and version).
class Tracer
{
public:
    virtual ~Tracer() = default;

    //! Starts a span. Its parent is `parent` when given and valid, else the calling thread's active span
    //! (see ActiveSpanScope), else none: a new trace. Never returns null.
    virtual std::shared_ptr<Span> startSpan(const QString &name,
                                            SpanKind kind = SpanKind::Internal,
                                            Attributes attributes = {},
                                            std::optional<SpanContext> parent = std::nullopt) = 0;
};

//! Hands out tracers; the global one is replaced once, by the telemetry bootstrap.
class TracerProvider
{
public:
    virtual ~TracerProvider() = default;

    //! Never returns null.
    virtual std::shared_ptr<Tracer> tracer(const QString &instrumentationName, const QString &version = {}) = 0;
};

//! The process-wide provider: a no-op provider until `setGlobalTracerProvider` has run.
std::shared_ptr<TracerProvider> globalTracerProvider();

//! Installs the process-wide provider (null restores the no-op one). Spans already started keep
//! the provider that made them.
void setGlobalTracerProvider(std::shared_ptr<TracerProvider> provider);

//! A span that records nothing and carries an invalid context (or the context it was given).
std::shared_ptr<Span> makeNonRecordingSpan(SpanContext context = {});

//! The calling thread's active span context, or an invalid context when none is active.
SpanContext activeSpanContext();

//! Makes a span's context the calling thread's active one for the scope's lifetime, so that spans
//! started inside it become its children. Scopes nest and must end on the thread that made them,
//! in reverse order; never hold one across a co_await.
class ActiveSpanScope
{
public:
    explicit ActiveSpanScope(const SpanContext &context);
    explicit ActiveSpanScope(const Span &span);
    ~ActiveSpanScope();
    ActiveSpanScope(const ActiveSpanScope &) = delete;
    ActiveSpanScope &operator=(const ActiveSpanScope &) = delete;

private:
    SpanContext m_previous;
};

} // namespace hv::trace
