#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTcpSocket;

namespace hv::test {

//! One request as it arrived on the wire: headers keep their spelling and order, so tests can assert
//! that a header is absent or present exactly once.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; //!< path and query as sent
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray path() const;
    QByteArray query() const; //!< without "?"; empty when the target had none
    bool hasQuery() const;
    bool hasHeader(const QByteArray &name) const;
    QByteArray header(const QByteArray &name) const; //!< first value, case-insensitive name
    int headerCount(const QByteArray &name) const;
};

struct ScriptedResponse
{
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    static ScriptedResponse json(int status, const QByteArray &body);
};

//! A tiny HTTP/1.1 server on 127.0.0.1 with a free port, for tests that need exact control of replies
//! or an exact view of request headers. Each request goes to the handler with a responder that may
//! answer at once or later (to hold a request in flight), or drop the connection.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    class Responder
    {
    public:
        Responder() = default;
        void respond(const ScriptedResponse &response);
        void respond(int status, const QByteArray &body = {}) { respond(ScriptedResponse::json(status, body)); }
        //! Sends the status line and `headers` alone (no Content-Length of its own) and hands over the socket,
        //! so the test writes the body at its own pace; the request counts as answered. Null when the client
        //! has gone.
        QTcpSocket *respondHead(int status, const QList<std::pair<QByteArray, QByteArray>> &headers = {});
        //! Closes the connection without a response.
        void drop();
        bool isOpen() const;

    private:
        friend class LoopbackHttpServer;
        QPointer<LoopbackHttpServer> m_server;
        QPointer<QTcpSocket> m_socket;
        std::shared_ptr<bool> m_answered;
    };

    using Handler = std::function<void(const RecordedRequest &, Responder)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen();
    QUrl baseUrl() const;
    quint16 port() const { return m_server.serverPort(); }

    //! Without a handler every request gets 404 with an empty body.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const std::vector<RecordedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    //! Requests received and not yet answered or dropped, now and at most so far.
    int inFlight() const { return m_inFlight; }
    int maxInFlight() const { return m_maxInFlight; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void finishOne();

    QTcpServer m_server;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
};

} // namespace hv::test
