#pragma once

#include "Observability/SpanData.h"
#include "Observability/Tracing.h"

#include <chrono>

namespace hv::trace {

//! Hooks a tracer provider calls as spans start and end. Called on whichever thread starts or ends a
//! span, so implementations are thread-safe and return quickly.
class SpanProcessor
{
public:
    virtual ~SpanProcessor() = default;

    //! Whether onStart is to be called.
    virtual bool isStartRequired() const = 0;
    //! Whether onEnd is to be called.
    virtual bool isEndRequired() const = 0;
    //! The span has started; it may still be written to (attributes set here are exported).
    virtual void onStart(const SpanContext &parentContext, Span &span) = 0;
    virtual void onEnd(const SpanData &span) = 0;
    //! Exports what is pending; false when `timeout` passed first.
    virtual bool forceFlush(std::chrono::milliseconds timeout) = 0;
    //! Flushes and stops; later spans are ignored. False when `timeout` passed first.
    virtual bool shutdown(std::chrono::milliseconds timeout) = 0;
};

} // namespace hv::trace
