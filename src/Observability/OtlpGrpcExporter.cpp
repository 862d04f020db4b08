#include "Observability/OtlpGrpcExporter.h"

#include "Observability/OtlpTraceEncoding_p.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

#include <QFile>

#include <mutex>

#include <grpcpp/grpcpp.h>

using namespace Qt::StringLiterals;

namespace hv::otlp {

namespace collector = opentelemetry::proto::collector::trace::v1;

struct OtlpGrpcExporter::Channel
{
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<collector::TraceService::Stub> stub;
    std::mutex mutex;
    grpc::ClientContext *inFlight = nullptr; // guarded by mutex, so shutdown can cancel the call
};

QString OtlpGrpcExporter::systemCaBundlePath()
{
    // Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine (same as Debian), Arch (same as Fedora).
    static const char *const candidates[] = {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    };
    for (const char *candidate : candidates) {
        const QString path = QString::fromLatin1(candidate);
        if (QFile file(path); file.open(QIODevice::ReadOnly)) {
            return path;
        }
    }
    return {};
}

Expected<std::shared_ptr<OtlpGrpcExporter>, QString> OtlpGrpcExporter::create(Options options)
{
    const QUrl &url = options.endpoint;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https"_L1 && scheme != "http"_L1)) {
        return Unexpected<QString>(u"gRPC endpoint must be http(s)://host[:port]"_s);
    }
    const bool tls = scheme == "https"_L1;
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    const std::string target = QString(host + u':' + QString::number(url.port(tls ? 443 : 80))).toStdString();

    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (tls) {
        const QString caPath = options.caBundlePath.isEmpty() ? systemCaBundlePath() : options.caBundlePath;
        QFile caFile(caPath);
        if (caPath.isEmpty() || !caFile.open(QIODevice::ReadOnly)) {
            return Unexpected<QString>(u"no readable CA bundle for the TLS gRPC endpoint"_s);
        }
        grpc::SslCredentialsOptions ssl;
        ssl.pem_root_certs = caFile.readAll().toStdString();
        credentials = grpc::SslCredentials(ssl);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    grpc::ChannelArguments arguments;
    if (options.gzip) {
        arguments.SetCompressionAlgorithm(GRPC_COMPRESS_GZIP);
    }
    // Our retrier owns retries, so that backoff and the batch deadline are decided in one place.
    arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
    auto channel = std::make_unique<Channel>();
    channel->channel = grpc::CreateCustomChannel(target, credentials, arguments);
    if (!channel->channel) {
        return Unexpected<QString>(u"cannot create the gRPC channel"_s);
    }
    channel->stub = collector::TraceService::NewStub(channel->channel);
    return std::shared_ptr<OtlpGrpcExporter>(new OtlpGrpcExporter(std::move(options), std::move(channel)));
}

OtlpGrpcExporter::OtlpGrpcExporter(Options options, std::unique_ptr<Channel> channel)
    : m_options(std::move(options))
    , m_retrier(m_options.retry)
    , m_channel(std::move(channel))
{ }

OtlpGrpcExporter::~OtlpGrpcExporter() = default;

trace::ExportResult OtlpGrpcExporter::exportSpans(const std::vector<trace::SpanData> &spans,
                                                  std::chrono::steady_clock::time_point deadline)
{
    if (spans.empty()) {
        return trace::ExportResult::Success;
    }
    collector::ExportTraceServiceRequest request;
    encodeTraceRequest(spans, request);
    return m_retrier.run(
        deadline,
        [&](std::chrono::steady_clock::time_point batchDeadline) {
            const auto callDeadline =
                std::min(batchDeadline, std::chrono::steady_clock::now() + m_options.attemptTimeout);
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + (callDeadline - std::chrono::steady_clock::now()));
            if (m_options.gzip) {
                context.set_compression_algorithm(GRPC_COMPRESS_GZIP);
            }
            for (const auto &[name, value] : m_options.headers) {
                context.AddMetadata(name.toLower().toStdString(), value.toStdString());
            }
            {
                std::lock_guard lock(m_channel->mutex);
                if (m_retrier.isCancelled()) {
                    return AttemptOutcome{AttemptOutcome::Kind::Permanent, std::nullopt, u"shut down"_s};
                }
                m_channel->inFlight = &context;
            }
            collector::ExportTraceServiceResponse response;
            const grpc::Status status = m_channel->stub->Export(&context, request, &response);
            {
                std::lock_guard lock(m_channel->mutex);
                m_channel->inFlight = nullptr;
            }
            if (status.ok()) {
                return AttemptOutcome::success();
            }
            const QString detail = u"grpc status="_s + QString::number(int(status.error_code())) + u' '
                                   + QString::fromStdString(status.error_message());
            const bool retryable =
                ExportRetryPolicy::isRetryableGrpcStatus(int(status.error_code())) && !m_retrier.isCancelled();
            return AttemptOutcome{retryable ? AttemptOutcome::Kind::Retryable : AttemptOutcome::Kind::Permanent,
                                  std::nullopt,
                                  detail};
        },
        u"otlp/grpc"_s);
}

void OtlpGrpcExporter::shutdown()
{
    m_retrier.cancel();
    std::lock_guard lock(m_channel->mutex);
    if (m_channel->inFlight) {
        m_channel->inFlight->TryCancel();
    }
}

} // namespace hv::otlp
