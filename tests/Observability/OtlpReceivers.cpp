/*
 * Runs loopback OTLP trace receivers inside the test process, one parsing HTTP/1.1 by hand over Qt
 * sockets and one built on a grpc++ service. Both record a request before choosing its reply, so
 * an export answered with a scripted error is still listed. The HTTP side runs from the Qt event
 * loop without locks, so its script and exports belong to that thread, while the gRPC side guards
 * both with a mutex. Each binds port 0 and builds its URL from the port the system picked, so the
 * receiver must be listening before a URL is handed to an exporter.
 */
#include "OtlpReceivers.h"

#include "Observability/Gzip_p.h"

#include <QTcpSocket>

#include <grpcpp/grpcpp.h>

namespace hv::test {

std::vector<const ProtoSpan *> spansOf(const ExportRequest &request)
{
    std::vector<const ProtoSpan *> spans;
    for (const auto &resourceSpans : request.resource_spans()) {
        for (const auto &scopeSpans : resourceSpans.scope_spans()) {
            for (const auto &span : scopeSpans.spans()) {
                // The pointers refer into the request, which must outlive the result and stay
                // unmodified.
                spans.push_back(&span);
            }
        }
    }
    return spans;
}

std::optional<std::string>
attributeOf(const google::protobuf::RepeatedPtrField<opentelemetry::proto::common::v1::KeyValue> &attributes,
            const std::string &key)
{
    for (const auto &kv : attributes) {
        if (kv.key() == key) {
            // An integer 503 comes back as "503". A present value that is neither integer nor
            // string yields an empty string, not nullopt.
            if (kv.value().has_int_value()) {
                return std::to_string(kv.value().int_value());
            }
            return kv.value().string_value();
        }
    }
    return std::nullopt;
}

bool OtlpHttpReceiver::listen()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several pending connections, so the queue is drained until it
        // gives null.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                serve(socket);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl OtlpHttpReceiver::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    return url;
}

QUrl OtlpHttpReceiver::tracesUrl() const
{
    QUrl url = baseUrl();
    url.setPath(QStringLiteral("/v1/traces"));
    return url;
}

void OtlpHttpReceiver::serve(QTcpSocket *socket)
{
    // TCP may deliver half a request or several at once, so bytes collect per socket and the loop
    // takes off complete requests only.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    while (true) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        ReceivedExport received;
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes from the header
        // values below.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        received.path = lines.value(0).split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                received.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = received.headers.value("content-length").toLongLong();
        // Nothing is consumed on this return, so the next readyRead parses the headers again. With
        // headerEnd 100 and a length of 20, 124 bytes must have arrived. A missing length counts
        // as 0.
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        received.rawBody = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        QByteArray body = received.rawBody;
        if (received.headers.value("content-encoding") == "gzip") {
            body = otlp::gzipDecompress(body).value_or(QByteArray());
        }
        received.decoded = received.request.ParseFromArray(body.constData(), int(body.size()));
        exports.push_back(std::move(received));

        Reply reply;
        if (!script.empty()) {
            reply = script.front();
            script.pop_front();
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n"
                              + "Content-Type: application/x-protobuf\r\nContent-Length: 0\r\n";
        if (!reply.retryAfter.isEmpty()) {
            response += "Retry-After: " + reply.retryAfter + "\r\n";
        }
        socket->write(response + "\r\n");
    }
}

OtlpGrpcReceiver::OtlpGrpcReceiver(bool acceptGzip)
{
    grpc::ServerBuilder builder;
    if (!acceptGzip) {
        builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_GZIP, false);
    }
    // The chosen port is written to m_port when the server starts, so endpoint() depends on
    // BuildAndStart below.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
    builder.RegisterService(this);
    m_server = builder.BuildAndStart();
}

OtlpGrpcReceiver::~OtlpGrpcReceiver()
{
    if (m_server) {
        // Running calls get one second before they are cancelled. Wait() then holds destruction
        // back until the handlers have finished with the members.
        m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
        m_server->Wait();
    }
}

QUrl OtlpGrpcReceiver::endpoint() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void OtlpGrpcReceiver::scriptStatus(grpc::StatusCode code)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(code);
}

std::vector<ReceivedExport> OtlpGrpcReceiver::exports() const
{
    std::lock_guard lock(m_mutex);
    return m_exports;
}

grpc::Status OtlpGrpcReceiver::Export(grpc::ServerContext *context,
                                      const ExportRequest *request,
                                      opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse *)
{
    ReceivedExport received;
    for (const auto &[key, value] : context->client_metadata()) {
        received.headers.insert(QByteArray(key.data(), qsizetype(key.size())),
                                QByteArray(value.data(), qsizetype(value.size())));
    }
    received.decoded = true;
    received.request = *request;
    // One lock covers both recording and taking the status, so the nth export pairs with the nth
    // scripted code even when calls overlap.
    std::lock_guard lock(m_mutex);
    m_exports.push_back(std::move(received));
    grpc::StatusCode code = grpc::StatusCode::OK;
    if (!m_script.empty()) {
        code = m_script.front();
        m_script.pop_front();
    }
    return code == grpc::StatusCode::OK ? grpc::Status::OK : grpc::Status(code, "scripted");
}

} // namespace hv::test
