#pragma once

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hv::test {

using ExportRequest = opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;
using ProtoSpan = opentelemetry::proto::trace::v1::Span;

//! One export as a receiver saw it: header names in lower case, the body inflated and decoded.
struct ReceivedExport
{
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;
    QByteArray rawBody;
    bool decoded = false;
    ExportRequest request;
};

//! Every span of a request, in order.
std::vector<const ProtoSpan *> spansOf(const ExportRequest &request);
//! A string (or integer, as text) attribute of a span or resource attribute list; none when absent.
std::optional<std::string>
attributeOf(const google::protobuf::RepeatedPtrField<opentelemetry::proto::common::v1::KeyValue> &attributes,
            const std::string &key);

//! A minimal OTLP/HTTP receiver on 127.0.0.1 (keep-alive, Content-Length bodies), answering each request
//! with the next scripted status (200 when the script is empty). Lives on the test's thread.
class OtlpHttpReceiver : public QObject
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray retryAfter;
    };

    bool listen();
    QUrl baseUrl() const;
    QUrl tracesUrl() const;

    std::deque<Reply> script;
    std::vector<ReceivedExport> exports;

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QMap<QTcpSocket *, QByteArray> m_buffers;
};

//! An OTLP/gRPC receiver (grpc++ TraceService on 127.0.0.1, plain text) answering each call with the next
//! scripted status code (OK when the script is empty). Thread-safe: gRPC calls arrive on its own threads.
class OtlpGrpcReceiver final : public opentelemetry::proto::collector::trace::v1::TraceService::Service
{
public:
    //! `acceptGzip` false makes the server refuse gzip-compressed calls.
    explicit OtlpGrpcReceiver(bool acceptGzip = true);
    ~OtlpGrpcReceiver() override;

    QUrl endpoint() const;
    void scriptStatus(grpc::StatusCode code);
    std::vector<ReceivedExport> exports() const;

    grpc::Status Export(grpc::ServerContext *context,
                        const ExportRequest *request,
                        opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse *response) override;

private:
    std::unique_ptr<grpc::Server> m_server;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::deque<grpc::StatusCode> m_script;
    std::vector<ReceivedExport> m_exports;
};

} // namespace hv::test
