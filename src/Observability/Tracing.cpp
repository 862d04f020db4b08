/*
 * Holds the parts of tracing that work without an exporter: id and hex conversion, the spans and
 * tracers that record nothing, the process-wide provider slot and the per-thread active context. A
 * caller fetches the provider, then a tracer, then a span; while no provider is installed, that
 * path ends in a non-recording span with an invalid context. The provider slot is guarded by a
 * mutex, whereas the active context is thread-local and needs no lock.
 */
#include "Observability/Tracing.h"

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace hv::trace {

namespace {

template <std::size_t N> bool allZero(const std::array<std::uint8_t, N> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b == 0;
    });
}

template <std::size_t N> QByteArray hexOf(const std::array<std::uint8_t, N> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(N)).toHex();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// QByteArray::fromHex skips bad digits silently; ids must reject them instead.
template <std::size_t N> std::array<std::uint8_t, N> parseHex(QByteArrayView hex)
{
    std::array<std::uint8_t, N> bytes{};
    // A wrong length gives all zeroes, which the id types treat as invalid, so failure needs no
    // separate signal.
    if (hex.size() != qsizetype(2 * N)) {
        return bytes;
    }
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = hexDigit(hex[qsizetype(2 * i)]);
        const int lo = hexDigit(hex[qsizetype(2 * i + 1)]);
        if (hi < 0 || lo < 0) {
            // Returns fresh zeroes rather than the bytes decoded so far, since a half-filled array
            // would pass as a valid id.
            return {};
        }
        // For example "af" gives 10 * 16 + 15 = 175.
        bytes[i] = std::uint8_t(hi * 16 + lo);
    }
    return bytes;
}

// Carries a fixed context and ignores every operation. The context never changes after
// construction, so threads can read it without a lock.
class NonRecordingSpan final : public Span
{
public:
    explicit NonRecordingSpan(SpanContext context)
        : m_context(std::move(context))
    { }
    SpanContext context() const override { return m_context; }
    bool isRecording() const override { return false; }
    void setAttribute(const QString &, AttributeValue) override { }
    void addEvent(const QString &, Attributes) override { }
    void setStatus(StatusCode, const QString &) override { }
    void end() override { }

private:
    const SpanContext m_context;
};

class NoopTracer final : public Tracer
{
public:
    std::shared_ptr<Span> startSpan(const QString &, SpanKind, Attributes, std::optional<SpanContext>) override
    {
        // Like the standard no-op tracer: nothing is recorded and no context is invented, so nothing
        // is propagated either.
        return makeNonRecordingSpan();
    }
};

class NoopTracerProvider final : public TracerProvider
{
public:
    std::shared_ptr<Tracer> tracer(const QString &, const QString &) override { return m_tracer; }

private:
    // One tracer serves every name and version, as it holds no state of its own.
    const std::shared_ptr<Tracer> m_tracer = std::make_shared<NoopTracer>();
};

struct GlobalProvider
{
    std::mutex mutex;
    std::shared_ptr<TracerProvider> noop = std::make_shared<NoopTracerProvider>();
    // Null until a provider is installed, and again after null is passed in; readers then fall
    // back to noop.
    std::shared_ptr<TracerProvider> current;
};

GlobalProvider &globalSlot()
{
    // Built on first use, so code running during static initialisation can already ask for a
    // provider.
    static GlobalProvider slot;
    return slot;
}

// Each thread starts with an empty, hence invalid, context; a scope on one thread does not affect
// another.
thread_local SpanContext t_activeContext;

} // namespace

bool TraceId::isValid() const
{
    return !allZero(bytes);
}

QByteArray TraceId::toHex() const
{
    return hexOf(bytes);
}

TraceId TraceId::fromHex(QByteArrayView hex)
{
    return TraceId{parseHex<16>(hex)};
}

bool SpanId::isValid() const
{
    return !allZero(bytes);
}

QByteArray SpanId::toHex() const
{
    return hexOf(bytes);
}

SpanId SpanId::fromHex(QByteArrayView hex)
{
    return SpanId{parseHex<8>(hex)};
}

void setAttribute(Attributes &attributes, const QString &key, AttributeValue value)
{
    for (auto &entry : attributes) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    attributes.emplace_back(key, std::move(value));
}

void Span::recordException(const QString &type, const QString &message)
{
    Attributes attributes;
    // An empty type is left out, but the message is written even when empty.
    if (!type.isEmpty()) {
        attributes.emplace_back(u"exception.type"_s, type);
    }
    attributes.emplace_back(u"exception.message"_s, message);
    addEvent(u"exception"_s, std::move(attributes));
}

std::shared_ptr<TracerProvider> globalTracerProvider()
{
    auto &slot = globalSlot();
    std::lock_guard lock(slot.mutex);
    // The returned pointer is copied while the lock is held, so the caller's provider stays alive
    // even if another thread replaces it right after.
    return slot.current ? slot.current : slot.noop;
}

void setGlobalTracerProvider(std::shared_ptr<TracerProvider> provider)
{
    auto &slot = globalSlot();
    std::shared_ptr<TracerProvider> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.current, std::move(provider));
    }
    // `previous` is released outside the lock: its destructor may flush and join a worker.
}

std::shared_ptr<Span> makeNonRecordingSpan(SpanContext context)
{
    return std::make_shared<NonRecordingSpan>(std::move(context));
}

SpanContext activeSpanContext()
{
    return t_activeContext;
}

// Swaps the context in and keeps the old one for the destructor. With A active, a scope for B
// stores A and puts it back at its end; ending scopes out of order would bring back a stale
// context.
ActiveSpanScope::ActiveSpanScope(const SpanContext &context)
    : m_previous(std::exchange(t_activeContext, context))
{ }

ActiveSpanScope::ActiveSpanScope(const Span &span)
    : ActiveSpanScope(span.context())
{ }

ActiveSpanScope::~ActiveSpanScope()
{
    t_activeContext = std::move(m_previous);
}

} // namespace hv::trace
