#pragma once

#include "Observability/ExportRetryPolicy.h"
#include "Observability/SpanExporter.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <utility>

class QNetworkReply;

namespace hv::otlp {

//! Sends batches as OTLP/HTTP: POST of a protobuf ExportTraceServiceRequest, gzip-compressed, with the
//! configured headers. Runs on the batch processor's worker thread and blocks only that thread.
class OtlpHttpExporter final : public trace::SpanExporter
{
public:
    struct Options
    {
        //! The full traces URL, for example https://api.honeycomb.io/v1/traces.
        QUrl url;
        //! Sent with every request; values may be secrets and are never logged.
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool gzip = true;
        //! Longest time one attempt may take; the batch deadline also bounds it.
        std::chrono::milliseconds attemptTimeout{10000};
        ExportRetryPolicy retry;
    };

    explicit OtlpHttpExporter(Options options);
    ~OtlpHttpExporter() override;

    trace::ExportResult exportSpans(const std::vector<trace::SpanData> &spans,
                                    std::chrono::steady_clock::time_point deadline) override;
    void shutdown() override;

    ExportRetrier &retrier() { return m_retrier; }

private:
    AttemptOutcome sendOnce(const QByteArray &body, std::chrono::steady_clock::time_point deadline);

    const Options m_options;
    ExportRetrier m_retrier;
    std::mutex m_replyMutex;
    QNetworkReply *m_reply = nullptr; // the request in flight, guarded by m_replyMutex
};

} // namespace hv::otlp
