/*
 * Builds the running export pipeline from checked options: exporter, batch processor, tracer
 * provider, in that order because each is handed to the next. The result is installed as the
 * global provider, and HoneycombTelemetry keeps the provider and the batch processor for flushing,
 * shutdown and statistics. When asked, it also hooks std::terminate, and the handler reaches the
 * provider through file-level state.
 */
#include "Observability/HoneycombTelemetry.h"

#include "Observability/OtlpGrpcExporter.h"
#include "Observability/OtlpHttpExporter.h"

#include <exception>
#include <mutex>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// Weak, so the handler does not keep the provider alive; once it is gone, the handler skips the
// span and only passes control on.
std::weak_ptr<trace::SdkTracerProvider> s_terminateProvider;
std::terminate_handler s_previousTerminate = nullptr;

// Records an escaping exception as a span and pushes it out briefly before the process dies.
[[noreturn]] void reportTerminate()
{
    if (auto provider = s_terminateProvider.lock()) {
        QString type = u"std::terminate"_s;
        QString message;
        // Null when std::terminate was called with no exception in flight; the type then stays
        // "std::terminate" and the message empty.
        if (auto current = std::current_exception()) {
            try {
                // Rethrowing is how the exception's type and text are reached. One not derived
                // from std::exception keeps the default type.
                std::rethrow_exception(current);
            } catch (const std::exception &e) {
                type = QString::fromLatin1(typeid(e).name());
                message = QString::fromUtf8(e.what());
            } catch (...) {
                message = u"unknown exception"_s;
            }
        }
        auto span = provider->tracer(u"hovella-ios.crash"_s)->startSpan(u"unhandled exception"_s);
        span->recordException(type, message);
        span->setStatus(trace::StatusCode::Error, message);
        span->end();
        // The span must have ended first, since the batch processor queues spans on end. Its
        // worker thread does the export, so without this wait the process could die with the span
        // still queued.
        provider->forceFlush(std::chrono::seconds(1));
    }
    if (s_previousTerminate) {
        s_previousTerminate();
    }
    // Reached when there is no previous handler or it returns; a terminate handler must not
    // return.
    std::abort();
}

} // namespace

Expected<std::shared_ptr<HoneycombTelemetry>, QString>
HoneycombTelemetry::configure(const HoneycombOptions &options, trace::BatchSpanProcessor::Options batchOptions)
{
    std::shared_ptr<trace::SpanExporter> exporter;
    if (options.tracesProtocol == HoneycombOptions::Protocol::Grpc) {
        otlp::OtlpGrpcExporter::Options grpcOptions;
        grpcOptions.endpoint = options.tracesEndpoint;
        grpcOptions.headers = options.tracesHeaders;
        grpcOptions.attemptTimeout = options.timeout;
        auto created = otlp::OtlpGrpcExporter::create(std::move(grpcOptions));
        // Returning here leaves the global provider and the terminate handler as they were.
        if (!created) {
            return Unexpected<QString>(created.error());
        }
        exporter = *created;
    } else {
        otlp::OtlpHttpExporter::Options httpOptions;
        httpOptions.url = options.tracesEndpoint;
        httpOptions.headers = options.tracesHeaders;
        httpOptions.attemptTimeout = options.timeout;
        exporter = std::make_shared<otlp::OtlpHttpExporter>(std::move(httpOptions));
    }

    auto batch = std::make_shared<trace::BatchSpanProcessor>(exporter, batchOptions);
    trace::SdkTracerProvider::Options providerOptions;
    providerOptions.resource.attributes = options.resourceAttributes;
    providerOptions.processors = options.spanProcessors;
    providerOptions.processors.push_back(batch);
    providerOptions.sampleRate = options.sampleRate;
    auto provider = std::make_shared<trace::SdkTracerProvider>(std::move(providerOptions));

    if (options.unhandledExceptionReporting) {
        static std::once_flag installed;
        s_terminateProvider = provider;
        // Installed once per process; a later call only swaps the provider. A second install would
        // save reportTerminate as its own predecessor, and the handler would then call itself
        // without end.
        std::call_once(installed, [] {
            s_previousTerminate = std::set_terminate(&reportTerminate);
        });
    }
    trace::setGlobalTracerProvider(provider);
    // Plain new, because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<HoneycombTelemetry>(new HoneycombTelemetry(std::move(provider), std::move(batch)));
}

HoneycombTelemetry::HoneycombTelemetry(std::shared_ptr<trace::SdkTracerProvider> provider,
                                       std::shared_ptr<trace::BatchSpanProcessor> batch)
    : m_provider(std::move(provider))
    , m_batch(std::move(batch))
{ }

// Makes no shutdown call itself; that is left to the owner.
HoneycombTelemetry::~HoneycombTelemetry() = default;

} // namespace hv
