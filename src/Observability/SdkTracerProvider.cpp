/*
 * Samples, records and finishes spans, then passes them to the processors. The provider, its
 * tracers and their spans all hold one Shared object, so processors and clock live as long as the
 * last of them. A tracer decides at the start whether to return a recording span or one that
 * carries just a context. A recording span gathers its data under its own mutex until end() takes
 * the data out and hands it to the processors on the calling thread. The processor lists are
 * filled in the constructor and read without a lock, so they must not change afterwards.
 */
#include "Observability/SdkTracerProvider.h"

#include <QRandomGenerator>

#include <atomic>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace hv::trace {

struct SdkTracerProvider::Shared
{
    std::shared_ptr<const Resource> resource;
    // The start and end lists are subsets of `processors`, sorted out once at construction so that
    // spans need not ask each processor again. Flush and shutdown use the full list.
    std::vector<std::shared_ptr<SpanProcessor>> startProcessors;
    std::vector<std::shared_ptr<SpanProcessor>> endProcessors;
    std::vector<std::shared_ptr<SpanProcessor>> processors;
    std::uint32_t sampleRate = 1;
    std::function<std::int64_t()> clock;
    // Atomic because startSpan() may read it on one thread while shutdown() sets it on another.
    std::atomic<bool> shutDown = false;
    std::once_flag shutdownOnce;
};

namespace {

std::int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An id of all zero bytes is invalid in W3C trace context, so the whole draw is repeated until at
// least one byte differs from zero.
template <std::size_t N> std::array<std::uint8_t, N> randomNonZeroBytes()
{
    std::array<std::uint8_t, N> bytes{};
    auto *generator = QRandomGenerator::global();
    do {
        for (auto &b : bytes) {
            b = std::uint8_t(generator->bounded(256));
        }
    } while (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b == 0;
    }));
    return bytes;
}

class SdkSpan final : public Span
{
public:
    // Members are initialised in declaration order, so m_context must stay declared before m_data:
    // it copies from `data` before `data` is moved away.
    SdkSpan(std::shared_ptr<SdkTracerProvider::Shared> shared, SpanData data)
        : m_shared(std::move(shared))
        , m_context(data.context)
        , m_data(std::move(data))
    { }

    // Needs no lock, since the copy is const, and still answers after end() has emptied m_data.
    SpanContext context() const override { return m_context; }

    bool isRecording() const override
    {
        std::lock_guard lock(m_mutex);
        return !m_ended;
    }

    void setAttribute(const QString &key, AttributeValue value) override
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        setAttributeLocked(key, std::move(value));
    }

    void addEvent(const QString &name, Attributes attributes) override
    {
        // The time is taken before the lock, so waiting for another thread does not make the event
        // look later than it was.
        const auto now = m_shared->clock();
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        // The first 128 events are kept; later ones are just counted.
        if (m_data.events.size() >= SdkTracerProvider::kMaxEventsPerSpan) {
            ++m_data.droppedEventsCount;
            return;
        }
        m_data.events.push_back(SpanEvent{name, now, std::move(attributes)});
    }

    void setStatus(StatusCode code, const QString &description) override
    {
        std::lock_guard lock(m_mutex);
        // Ok is final and Unset never overrides anything, as the tracing model defines.
        if (m_ended || code == StatusCode::Unset || m_data.status.code == StatusCode::Ok) {
            return;
        }
        m_data.status.code = code;
        // Going from Error to Ok clears the earlier error text, while a second Error replaces it.
        m_data.status.description = code == StatusCode::Error ? description : QString();
    }

    void end() override
    {
        const auto now = m_shared->clock();
        SpanData finished;
        {
            std::lock_guard lock(m_mutex);
            if (m_ended) {
                return;
            }
            m_ended = true;
            // The wall clock may be set back while a span is open. With a start of 1000 and a
            // reading of 900 the end becomes 1000, giving a length of zero rather than a negative
            // one.
            m_data.endTimeUnixNano = std::max(now, m_data.startTimeUnixNano);
            finished = std::exchange(m_data, SpanData{});
        }
        // Processors run outside the lock: one may be slow, and none may call back into this span.
        for (const auto &processor : m_shared->endProcessors) {
            processor->onEnd(finished);
        }
    }

    // The caller must hold m_mutex, or own a span that no other thread can reach yet, as
    // startSpan() does. At the limit a new key is dropped and counted, but a key already present
    // is still passed on.
    void setAttributeLocked(const QString &key, AttributeValue value)
    {
        const bool exists = std::any_of(m_data.attributes.begin(), m_data.attributes.end(), [&key](const auto &e) {
            return e.first == key;
        });
        if (!exists && m_data.attributes.size() >= SdkTracerProvider::kMaxAttributesPerSpan) {
            ++m_data.droppedAttributesCount;
            return;
        }
        trace::setAttribute(m_data.attributes, key, std::move(value));
    }

private:
    const std::shared_ptr<SdkTracerProvider::Shared> m_shared;
    const SpanContext m_context;
    mutable std::mutex m_mutex;
    SpanData m_data;
    bool m_ended = false;
};

class SdkTracer final : public Tracer
{
public:
    SdkTracer(std::shared_ptr<SdkTracerProvider::Shared> shared, InstrumentationScope scope)
        : m_shared(std::move(shared))
        , m_scope(std::move(scope))
    { }

    std::shared_ptr<Span>
    startSpan(const QString &name, SpanKind kind, Attributes attributes, std::optional<SpanContext> parent) override
    {
        // An explicit parent counts only if it is valid; otherwise the active context is used, and
        // if that is invalid too, the span becomes a root.
        const SpanContext parentContext = parent && parent->isValid() ? *parent : activeSpanContext();

        SpanContext context;
        context.spanId = SpanId{randomNonZeroBytes<8>()};
        bool sampled = true;
        // A child takes over its parent's sampling decision along with the trace id, so a trace is
        // not kept in part. The sample rate is applied to roots alone.
        if (parentContext.isValid()) {
            context.traceId = parentContext.traceId;
            context.traceState = parentContext.traceState;
            sampled = parentContext.isSampled();
        } else {
            context.traceId = TraceId{randomNonZeroBytes<16>()};
            sampled = SdkTracerProvider::keepsTrace(context.traceId, m_shared->sampleRate);
        }
        context.traceFlags = sampled ? SpanContext::kSampledFlag : 0;

        if (!sampled || m_shared->shutDown.load()) {
            // Still a valid context, so the decision travels downstream with the trace.
            if (m_shared->shutDown.load()) {
                // Nothing is recorded after shutdown, so the context must not tell downstream
                // services that this span was sampled.
                context.traceFlags = 0;
            }
            return makeNonRecordingSpan(context);
        }

        SpanData data;
        data.name = name;
        data.kind = kind;
        data.context = context;
        data.parentSpanId = parentContext.isValid() ? parentContext.spanId : SpanId{};
        data.parentIsRemote = parentContext.isValid() && parentContext.remote;
        data.startTimeUnixNano = m_shared->clock();
        data.scope = m_scope;
        data.resource = m_shared->resource;
        auto span = std::make_shared<SdkSpan>(m_shared, std::move(data));
        // No lock is needed here, as the span is not shared with anyone until the start processors
        // see it.
        for (auto &[key, value] : attributes) {
            span->setAttributeLocked(key, std::move(value));
        }
        if (m_shared->sampleRate > 1) {
            span->setAttributeLocked(u"SampleRate"_s, qint64(m_shared->sampleRate));
        }
        // Runs last so that processors see the initial attributes, and without the span's lock, so
        // they can call setAttribute() on it without a deadlock.
        for (const auto &processor : m_shared->startProcessors) {
            processor->onStart(parentContext, *span);
        }
        return span;
    }

private:
    const std::shared_ptr<SdkTracerProvider::Shared> m_shared;
    const InstrumentationScope m_scope;
};

} // namespace

const AttributeValue *SpanData::attribute(const QString &key) const
{
    // The pointer returned leads into the attribute vector, so it is valid only until that vector
    // changes or the SpanData goes away.
    for (const auto &entry : attributes) {
        if (entry.first == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

SdkTracerProvider::SdkTracerProvider(Options options)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->resource = std::make_shared<const Resource>(std::move(options.resource));
    // A rate of 0 is treated as 1, which keeps every trace.
    m_shared->sampleRate = std::max<std::uint32_t>(options.sampleRate, 1);
    m_shared->clock = options.clock ? std::move(options.clock) : std::function<std::int64_t()>(&systemNow);
    for (auto &processor : options.processors) {
        // Null entries are left out here, which lets the loops elsewhere call processors without a
        // check.
        if (!processor) {
            continue;
        }
        if (processor->isStartRequired()) {
            m_shared->startProcessors.push_back(processor);
        }
        if (processor->isEndRequired()) {
            m_shared->endProcessors.push_back(processor);
        }
        // The move comes after the copies into the other lists. A processor that wants neither
        // hook is still flushed and shut down.
        m_shared->processors.push_back(std::move(processor));
    }
}

SdkTracerProvider::~SdkTracerProvider()
{
    // Does nothing if shutdown() has already run. Spans that outlive the provider still reach
    // onEnd() through Shared, after the processors were shut down.
    shutdown(std::chrono::milliseconds(500));
}

std::shared_ptr<Tracer> SdkTracerProvider::tracer(const QString &instrumentationName, const QString &version)
{
    return std::make_shared<SdkTracer>(m_shared, InstrumentationScope{instrumentationName, version});
}

bool SdkTracerProvider::forceFlush(std::chrono::milliseconds timeout)
{
    // All processors share one deadline: of 500 ms, if the first uses 400, the second gets about
    // 100. Once the time is used up the rest are called with 0, not a negative value.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool allFlushed = true;
    for (const auto &processor : m_shared->processors) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The call stands on the left of && so that it is made even when an earlier processor has
        // failed.
        allFlushed = processor->forceFlush(std::max(left, std::chrono::milliseconds(0))) && allFlushed;
    }
    return allFlushed;
}

bool SdkTracerProvider::shutdown(std::chrono::milliseconds timeout)
{
    bool result = true;
    // A caller that arrives during the first shutdown waits for it to finish. Calls other than the
    // one that ran it return true, whatever its result was.
    std::call_once(m_shared->shutdownOnce, [&] {
        // Set before the processors drain, so that startSpan() stops making recording spans first.
        m_shared->shutDown = true;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (const auto &processor : m_shared->processors) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            result = processor->shutdown(std::max(left, std::chrono::milliseconds(0))) && result;
        }
    });
    return result;
}

bool SdkTracerProvider::keepsTrace(const TraceId &traceId, std::uint32_t sampleRate)
{
    if (sampleRate <= 1) {
        return true;
    }
    // The low 8 bytes of a random trace id are uniform; compare them with the kept share of their range.
    std::uint64_t value = 0;
    for (std::size_t i = 8; i < 16; ++i) {
        value = (value << 8) | traceId.bytes[i];
    }
    // With a rate of 4 the limit is just under a quarter of the range: a value of
    // 0x3f00000000000000 is kept, 0x4000000000000000 is not.
    return value < std::numeric_limits<std::uint64_t>::max() / sampleRate;
}

} // namespace hv::trace
