/*
 * Exports span batches over gRPC through a table of C functions taken from a separately loaded
 * module. create() checks the endpoint, reads the CA roots, loads the module and opens the
 * channel, and hands out an exporter only when each step worked. exportSpans() serializes the
 * batch once and gives the retrier a closure that makes one call per attempt. shutdown() cancels
 * both the retrier and the channel, which also ends a call in flight.
 */
#include "Observability/OtlpGrpcExporter.h"

#include "Observability/OtlpGrpcModule_p.h"
#include "Observability/OtlpTraceEncoding_p.h"
#include "CoreModels/AppModule.h"

#include <QFile>

#include <array>
#include <mutex>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv::otlp {

namespace {

// gRPC status codes the exporter names (grpc/status.h; kept here so this file needs no gRPC header).
constexpr int kGrpcOk = 0;

// Opened once per process and never closed: gRPC keeps threads and globals that must not be unmapped.
const AppModule<HvOtlpGrpcModule> &loadModule()
{
    // The static is initialised once, even with concurrent callers. A failed load is kept as well,
    // so later create() calls report the same error without trying again.
    static const AppModule<HvOtlpGrpcModule> loaded =
        openAppModule<HvOtlpGrpcModule>({.fileName = u"libhovella_otlp_grpc.so"_s,
                                         .environmentVariable = u"HOVELLA_OTLP_GRPC_MODULE"_s,
                                         .buildPath = QStringLiteral(HV_OTLP_GRPC_MODULE_BUILD_PATH),
                                         .entry = "hv_otlp_grpc_module"},
                                        kHvOtlpGrpcModuleVersion);
    return loaded;
}

} // namespace

// Owns the module's handle and keeps the table beside it, so the handle is closed by the same
// module that opened it. The handle stays null when open fails, and then there is nothing to
// close.
struct OtlpGrpcExporter::Channel
{
    const HvOtlpGrpcModule *module = nullptr;
    HvOtlpGrpcChannel *handle = nullptr;
    ~Channel()
    {
        if (handle) {
            module->close(handle);
        }
    }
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
        // Opening the file tests that this process can read it, not just that it exists. The file
        // closes again here, since the caller gets only the path.
        if (QFile file(path); file.open(QIODevice::ReadOnly)) {
            return path;
        }
    }
    return {};
}

// The endpoint and the CA roots are checked before the module is loaded, so a bad configuration is
// reported without bringing gRPC into the process.
Expected<std::shared_ptr<OtlpGrpcExporter>, QString> OtlpGrpcExporter::create(Options options)
{
    const QUrl &url = options.endpoint;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https"_L1 && scheme != "http"_L1)) {
        return Unexpected<QString>(u"gRPC endpoint must be http(s)://host[:port]"_s);
    }
    const bool tls = scheme == "https"_L1;
    // QUrl::host() returns an IPv6 address without brackets, and its colons would run into the
    // port. For https and host ::1 the target becomes [::1]:443.
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    const std::string target = QString(host + u':' + QString::number(url.port(tls ? 443 : 80))).toStdString();

    std::string pemRoots;
    if (tls) {
        const QString caPath = options.caBundlePath.isEmpty() ? systemCaBundlePath() : options.caBundlePath;
        QFile caFile(caPath);
        // The path is empty when the caller named none and no system bundle was readable.
        if (caPath.isEmpty() || !caFile.open(QIODevice::ReadOnly)) {
            return Unexpected<QString>(u"no readable CA bundle for the TLS gRPC endpoint"_s);
        }
        pemRoots = caFile.readAll().toStdString();
    }
    const AppModule<HvOtlpGrpcModule> &loaded = loadModule();
    if (!loaded.table) {
        return Unexpected<QString>(loaded.error);
    }
    auto channel = std::make_unique<Channel>();
    channel->module = loaded.table;
    // Zero-filled, so that it reads as an empty string if nothing is written to it.
    std::array<char, 256> error{};
    // A null roots pointer is what selects plain text in the module; for https the pointer is
    // non-null.
    channel->handle = loaded.table->open(target.c_str(),
                                         tls ? pemRoots.c_str() : nullptr,
                                         options.gzip ? 1 : 0,
                                         error.data(),
                                         error.size());
    if (!channel->handle) {
        return Unexpected<QString>(QString::fromUtf8(error.data()));
    }
    return std::shared_ptr<OtlpGrpcExporter>(new OtlpGrpcExporter(std::move(options), std::move(channel)));
}

// Members are initialised in the order of their declaration, m_options first. The retrier must
// read the member, because the parameter has been moved from by then.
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
    const QByteArray body = serializeTraceRequest(spans);
    std::vector<std::string> names;
    std::vector<std::string> values;
    // gRPC accepts metadata names in lower case only. These strings own the text that the pointer
    // arrays below refer to during the calls.
    for (const auto &[name, value] : m_options.headers) {
        names.push_back(name.toLower().toStdString());
        values.push_back(value.toStdString());
    }
    // Pointers are gathered only after both string vectors have stopped growing: a reallocation
    // would move the strings and could leave earlier pointers dangling.
    std::vector<const char *> namePointers;
    std::vector<const char *> valuePointers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        namePointers.push_back(names[i].c_str());
        valuePointers.push_back(values[i].c_str());
    }
    return m_retrier.run(
        deadline,
        [&](std::chrono::steady_clock::time_point batchDeadline) {
            if (m_retrier.isCancelled()) {
                return AttemptOutcome{AttemptOutcome::Kind::Permanent, std::nullopt, u"shut down"_s};
            }
            // The nearer limit wins: with an attempt timeout of 10 s, a batch deadline 4 s away
            // gives the call 4 s, and one 30 s away gives it 10 s.
            const auto callDeadline =
                std::min(batchDeadline, std::chrono::steady_clock::now() + m_options.attemptTimeout);
            // A duration crosses the module boundary instead of a time point, because the module
            // sets its deadline on the system clock while this one is on the steady clock. A
            // deadline already past is passed as 0.
            const auto timeout =
                std::chrono::duration_cast<std::chrono::milliseconds>(callDeadline - std::chrono::steady_clock::now());
            std::array<char, 512> message{};
            const int code = m_channel->module->exportTraces(m_channel->handle,
                                                             body.constData(),
                                                             std::size_t(body.size()),
                                                             namePointers.data(),
                                                             valuePointers.data(),
                                                             namePointers.size(),
                                                             std::max<std::int64_t>(timeout.count(), 0),
                                                             message.data(),
                                                             message.size());
            if (code == kGrpcOk) {
                return AttemptOutcome::success();
            }
            const QString detail = u"grpc status="_s + QString::number(code) + u' ' + QString::fromUtf8(message.data());
            // Shutdown makes the call in flight fail, possibly with a status that is otherwise
            // retryable; the cancel flag turns that into a permanent outcome.
            const bool retryable = ExportRetryPolicy::isRetryableGrpcStatus(code) && !m_retrier.isCancelled();
            return AttemptOutcome{retryable ? AttemptOutcome::Kind::Retryable : AttemptOutcome::Kind::Permanent,
                                  std::nullopt,
                                  detail};
        },
        u"otlp/grpc"_s);
}

void OtlpGrpcExporter::shutdown()
{
    // The retrier goes first: when the cancelled call returns, the closure must already see the
    // flag, or it could report the attempt as retryable.
    m_retrier.cancel();
    m_channel->module->cancel(m_channel->handle);
}

} // namespace hv::otlp
