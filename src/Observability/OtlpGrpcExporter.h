#pragma once

#include "CoreModels/Expected.h"
#include "Observability/ExportRetryPolicy.h"
#include "Observability/SpanExporter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace hv::otlp {

//! Sends batches as OTLP/gRPC (TraceService/Export), gzip-compressed, with a deadline per call. An https
//! endpoint uses TLS verified against the system's CA bundle; only an http endpoint goes in plain text. The
//! transport is a module (libhovella_otlp_grpc.so) opened by the first create(), so that gRPC is loaded only
//! by a process that exports over it; HOVELLA_OTLP_GRPC_MODULE names another copy.
class OtlpGrpcExporter final : public trace::SpanExporter
{
public:
    struct Options
    {
        //! https://host[:port] (443 when absent) or http://host[:port] (80 when absent).
        QUrl endpoint;
        //! gRPC metadata; names are sent in lower case. Values may be secrets and are never logged.
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool gzip = true;
        std::chrono::milliseconds attemptTimeout{10000};
        ExportRetryPolicy retry;
        //! PEM roots for TLS; empty reads the first system bundle found.
        QString caBundlePath;
    };

    //! Fails on an endpoint that is not http(s)://host[:port] or a TLS endpoint without readable CA roots.
    static Expected<std::shared_ptr<OtlpGrpcExporter>, QString> create(Options options);
    ~OtlpGrpcExporter() override;

    trace::ExportResult exportSpans(const std::vector<trace::SpanData> &spans,
                                    std::chrono::steady_clock::time_point deadline) override;
    void shutdown() override;

    ExportRetrier &retrier() { return m_retrier; }

    //! The system CA bundle: the first readable file of the usual Linux locations, or empty.
    static QString systemCaBundlePath();

    struct Channel;

private:
    OtlpGrpcExporter(Options options, std::unique_ptr<Channel> channel);

    const Options m_options;
    ExportRetrier m_retrier;
    std::unique_ptr<Channel> m_channel;
};

} // namespace hv::otlp
