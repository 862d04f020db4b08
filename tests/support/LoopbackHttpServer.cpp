/*
 * Turns the bytes of each loopback connection into recorded requests and lets a handler answer
 * them at once or later. A connection's bytes gather in its own buffer until takeRequest can cut a
 * whole request off the front. The request is then recorded, counted as in flight and passed to
 * the handler with a responder. Copies of a responder share one answered flag, so the first answer
 * or drop among them settles the request and lowers the count. Call listen() before baseUrl(),
 * since the port is not known earlier.
 */
#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>

namespace hv::test {

using namespace Qt::StringLiterals;

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Parses one complete request from the front of `buffer`; returns false while more bytes are needed.
bool takeRequest(QByteArray &buffer, RecordedRequest &out)
{
    // The blank line ends the head. Until it has arrived nothing is taken, so the caller can
    // append more bytes and parse again from the start.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return false;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    RecordedRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or with one at its very start, names no header and is skipped.
        if (colon > 0) {
            request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
    }
    qsizetype position = headerEnd + 4;
    if (request.header("Transfer-Encoding").toLower() == "chunked") {
        QByteArray body;
        while (true) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", position);
            if (lineEnd < 0) {
                return false;
            }
            bool ok = false;
            // Chunk sizes are hexadecimal and may carry extensions after a semicolon: "1a;x=y"
            // gives 26.
            const qsizetype size =
                buffer.mid(position, lineEnd - position).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) {
                return false;
            }
            position = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", position);
                if (trailerEnd < 0) {
                    return false;
                }
                position = trailerEnd + 2;
                break;
            }
            // The chunk's data and the line end after it must both be here: with position 50 and
            // size 26 the buffer needs 78 bytes.
            if (buffer.size() < position + size + 2) {
                return false;
            }
            body += buffer.mid(position, size);
            position += size + 2;
        }
        request.body = body;
    } else {
        // A missing header reads as 0, so a request without a Content-Length is complete at the
        // end of its head.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer.size() < position + length) {
            return false;
        }
        request.body = buffer.mid(position, length);
        position += length;
    }
    // The buffer and `out` change only once the request is whole. Bytes that follow it stay as the
    // start of the next request.
    buffer.remove(0, position);
    out = std::move(request);
    return true;
}

} // namespace

QByteArray RecordedRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray RecordedRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

// Tells "/a?" from "/a", for which query() is empty alike.
bool RecordedRequest::hasQuery() const
{
    return target.contains('?');
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return headerCount(name) > 0;
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

int RecordedRequest::headerCount(const QByteArray &name) const
{
    int count = 0;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            ++count;
        }
    }
    return count;
}

ScriptedResponse ScriptedResponse::json(int status, const QByteArray &body)
{
    ScriptedResponse response;
    response.status = status;
    response.body = body;
    if (!body.isEmpty()) {
        response.headers.emplace_back("Content-Type", "application/json");
    }
    return response;
}

void LoopbackHttpServer::Responder::respond(const ScriptedResponse &response)
{
    QList<std::pair<QByteArray, QByteArray>> headers = response.headers;
    headers.emplace_back("Content-Length", QByteArray::number(response.body.size()));
    if (QTcpSocket *socket = respondHead(response.status, headers)) {
        socket->write(response.body);
    }
}

QTcpSocket *LoopbackHttpServer::Responder::respondHead(int status,
                                                       const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // A responder made by default has no flag and cannot answer. A request already settled through
    // another copy is turned away here too.
    if (!m_answered || *m_answered) {
        return nullptr;
    }
    *m_answered = true;
    // The count goes down before the socket is checked, so a request whose client has gone does
    // not stay in flight once it is answered.
    if (m_server) {
        m_server->finishOne();
    }
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        return nullptr;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[key, value] : headers) {
        head += key + ": " + value + "\r\n";
    }
    m_socket->write(head + "\r\n");
    return m_socket;
}

void LoopbackHttpServer::Responder::drop()
{
    if (!m_answered || *m_answered) {
        return;
    }
    *m_answered = true;
    if (m_server) {
        m_server->finishOne();
    }
    if (m_socket) {
        // abort() closes at once and discards unsent bytes, where a normal close would first write
        // them out.
        m_socket->abort();
    }
}

bool LoopbackHttpServer::Responder::isOpen() const
{
    return m_answered && !*m_answered && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::listen()
{
    // Port 0 lets the system choose a free port, so servers in tests that run side by side do not
    // collide.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()));
}

void LoopbackHttpServer::onNewConnection()
{
    // One signal can stand for several waiting connections, so all of them are taken here.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            onReadyRead(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The hash is keyed by the socket's address, which a later socket may get again, so
            // the bytes must go with their socket. The socket itself is deleted later because it
            // is still emitting this signal.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    RecordedRequest request;
    // One read may complete several requests or none. Those that are whole are handled in order of
    // arrival.
    while (takeRequest(buffer, request)) {
        m_requests.push_back(request);
        // The count is raised before it is compared: with two requests held and a third arriving,
        // the peak becomes 3.
        m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
        Responder responder;
        responder.m_server = this;
        responder.m_socket = socket;
        responder.m_answered = std::make_shared<bool>(false);
        if (m_handler) {
            m_handler(m_requests.back(), responder);
        } else {
            responder.respond(404);
        }
    }
}

void LoopbackHttpServer::finishOne()
{
    --m_inFlight;
}

} // namespace hv::test

#include "moc_LoopbackHttpServer.cpp"
