#include "Observability/OtlpHttpExporter.h"

#include "Observability/Gzip_p.h"
#include "Observability/OtlpTraceEncoding_p.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace hv::otlp {

OtlpHttpExporter::OtlpHttpExporter(Options options)
    : m_options(std::move(options))
    , m_retrier(m_options.retry)
{ }

OtlpHttpExporter::~OtlpHttpExporter() = default;

trace::ExportResult OtlpHttpExporter::exportSpans(const std::vector<trace::SpanData> &spans,
                                                  std::chrono::steady_clock::time_point deadline)
{
    if (spans.empty()) {
        return trace::ExportResult::Success;
    }
    QByteArray body = serializeTraceRequest(spans);
    if (m_options.gzip) {
        body = gzipCompress(body);
    }
    return m_retrier.run(
        deadline,
        [&](std::chrono::steady_clock::time_point d) {
            return sendOnce(body, d);
        },
        u"otlp/http"_s);
}

void OtlpHttpExporter::shutdown()
{
    m_retrier.cancel();
    std::lock_guard lock(m_replyMutex);
    if (m_reply) {
        // The reply lives on the export thread; abort it there. Posted events to a deleted object are dropped.
        QMetaObject::invokeMethod(
            m_reply,
            [reply = m_reply] {
                reply->abort();
            },
            Qt::QueuedConnection);
    }
}

AttemptOutcome OtlpHttpExporter::sendOnce(const QByteArray &body, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto timeout = std::min(left, m_options.attemptTimeout);
    if (timeout.count() <= 0) {
        return {AttemptOutcome::Kind::Permanent, std::nullopt, u"deadline passed"_s};
    }

    QNetworkRequest request(m_options.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-protobuf"_ba);
    if (m_options.gzip) {
        request.setRawHeader("Content-Encoding", "gzip");
    }
    for (const auto &[name, value] : m_options.headers) {
        request.setRawHeader(name, value);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(timeout.count()));

    // This runs on the export worker thread, which exists to wait for exports: a local loop there blocks
    // nothing else. The manager is made here because it must live on the thread that uses it.
    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    QEventLoop loop;
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    {
        std::lock_guard lock(m_replyMutex);
        m_reply = reply.get();
    }
    if (m_retrier.isCancelled()) {
        reply->abort();
    }
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    guard.start(timeout + std::chrono::milliseconds(100));
    if (!reply->isFinished()) {
        loop.exec();
    }
    {
        std::lock_guard lock(m_replyMutex);
        m_reply = nullptr;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300) {
        return AttemptOutcome::success();
    }
    if (status != 0) {
        const QString detail = u"HTTP "_s + QString::number(status);
        if (ExportRetryPolicy::isRetryableHttpStatus(status)) {
            return {
                AttemptOutcome::Kind::Retryable,
                ExportRetryPolicy::parseRetryAfter(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc()),
                detail};
        }
        return {AttemptOutcome::Kind::Permanent, std::nullopt, detail};
    }
    // No HTTP status: the request never completed. Refused or reset connections, timeouts and name
    // lookups are transient; TLS failures and bad URLs are not.
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownNetworkError:
        return {AttemptOutcome::Kind::Retryable, std::nullopt, reply->errorString()};
    case QNetworkReply::OperationCanceledError:
        // Our own guard timer or a shutdown: the retrier decides from the deadline and the cancel flag.
        return {m_retrier.isCancelled() ? AttemptOutcome::Kind::Permanent : AttemptOutcome::Kind::Retryable,
                std::nullopt,
                u"timed out or cancelled"_s};
    default:
        return {AttemptOutcome::Kind::Permanent, std::nullopt, reply->errorString()};
    }
}

} // namespace hv::otlp
