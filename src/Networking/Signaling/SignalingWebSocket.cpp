#include "Networking/Signaling/SignalingWebSocket.h"

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <QWebSocket>

#include <deque>
#include <optional>

using namespace Qt::StringLiterals;

namespace hv {

struct SignalingWebSocket::State
{
    QNetworkRequest request;
    QWebSocket *socket = nullptr; // deleted later, never inside one of its own signals
    // Kept when a reader is cancelled: the reader is the run loop, and a socket outlives a single read.
    AsyncChannel<Message> incoming{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};
    qint64 bufferedBytes = 0; // payload bytes in `incoming`
    std::optional<SignalingSocketError> terminal;
    bool upgraded = false;
    std::deque<std::pair<Message, std::shared_ptr<OneShot<void>>>> held;

    //! Hands one message to QWebSocket; none when all of it was taken, otherwise the error to report. QWebSocket
    //! refuses writes once it is closing (a close frame arrived, `disconnected` is still to come) and then
    //! writes nothing, so the count is the only sign.
    std::optional<SignalingSocketError> write(const Message &message)
    {
        const qint64 written = message.type == Message::Type::Text
                                   ? socket->sendTextMessage(QString::fromUtf8(message.data))
                                   : socket->sendBinaryMessage(message.data);
        if (written == message.data.size()) {
            // Out to the kernel now rather than on the socket's next turn: one event-loop wake-up less per frame.
            // A failure here is reported through the socket's error signal like any other.
            socket->flush();
            return std::nullopt;
        }
        return SignalingSocketError(
            SignalingSocketError::Code::NetworkConnectionLost,
            u"The message could not be written (%1 of %2 bytes)."_s.arg(written).arg(message.data.size()));
    }

    void receive(Message message)
    {
        if (terminal) {
            return;
        }
        bufferedBytes += message.data.size();
        if (bufferedBytes > SignalingWebSocket::kMaxBufferedInboundBytes) {
            // The reader has fallen this far behind: closing costs a reconnect, holding on costs unbounded memory.
            end(SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost, u"Too many unread messages."_s),
                true);
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QString());
            return;
        }
        // Called straight from QWebSocket's signal: the waiting reader takes the message now instead of on a later
        // turn of the event loop (a turn per message was a third of a loopback round trip). QWebSocket is deleted
        // later, never here, so whatever the reader does to the socket meanwhile is safe; nothing touches this
        // state after the call.
        incoming.yieldResumingHere(std::move(message));
    }

    void end(SignalingSocketError error, bool dropUnread)
    {
        if (!terminal) {
            terminal = std::move(error);
        }
        for (auto &[message, done] : std::exchange(held, {})) {
            done->fail(*terminal);
        }
        if (dropUnread) {
            incoming.cancel();
        } else {
            incoming.finish(); // what arrived before the close is still read
        }
    }
};

namespace {

SignalingSocketError fromSocketError(QAbstractSocket::SocketError error, const QString &text)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost, text);
    case QAbstractSocket::SocketTimeoutError:
        return SignalingSocketError(SignalingSocketError::Code::TimedOut, text);
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError:
        return SignalingSocketError(SignalingSocketError::Code::NotConnectedToInternet, text);
    default:
        return SignalingSocketError(SignalingSocketError::Code::Other, text);
    }
}

// Why the socket closed, for the log: its close code and reason, and what our own size check refused.
QString closeText(const QWebSocket &socket)
{
    const int code = int(socket.closeCode());
    QString text = u"The connection was closed (code %1"_s.arg(code);
    // QWebSocket closes by itself with 1009 when a frame or message passes the inbound bound.
    if (socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        text += u", a message from the server over %1 bytes"_s.arg(SignalingWebSocket::kMaxInboundMessageBytes);
    }
    // The reason is the peer's text (or Qt's): bounded before it is logged.
    if (const QString reason = socket.closeReason().left(200); !reason.isEmpty()) {
        text += u", \"%1\""_s.arg(reason);
    }
    return text + u")."_s;
}

// Past the upgrade: the message goes to QWebSocket in the call.
void sendOpen(SignalingWebSocket::State &state, const SignalingSocket::Message &message)
{
    if (state.terminal) {
        throw *state.terminal;
    }
    if (auto refused = state.write(message)) {
        throw *refused;
    }
}

QCoro::Task<void> sendOn(std::shared_ptr<SignalingWebSocket::State> state, SignalingSocket::Message message)
{
    if (!state->terminal && !state->upgraded) {
        auto done = std::make_shared<OneShot<void>>();
        state->held.emplace_back(std::move(message), done);
        auto written = done->wait();
        co_await std::move(written);
        co_return;
    }
    sendOpen(*state, message);
}

QCoro::Task<SignalingSocket::Message> receiveOn(std::shared_ptr<SignalingWebSocket::State> state)
{
    auto next = state->incoming.next();
    auto message = co_await std::move(next);
    if (!message) {
        throw state->terminal.value_or(
            SignalingSocketError(SignalingSocketError::Code::Cancelled, u"The socket was closed."_s));
    }
    state->bufferedBytes -= message->data.size();
    co_return std::move(*message);
}

} // namespace

SignalingWebSocket::SignalingWebSocket(QNetworkRequest request)
    : SignalingWebSocket(std::move(request), new QWebSocket())
{ }

SignalingWebSocket::SignalingWebSocket(QNetworkRequest request, QWebSocket *socket)
    : m_state(std::make_shared<State>())
{
    m_state->request = std::move(request);
    m_state->socket = socket;
    // Checked by QWebSocket on each frame header and while a fragmented message grows, so an oversized payload
    // is refused before it is read into memory; the socket then closes with 1009.
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxInboundMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxInboundMessageBytes));
    std::weak_ptr<State> weak = m_state;
    QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
        auto state = weak.lock();
        if (!state || state->terminal) {
            return;
        }
        state->upgraded = true;
        for (auto &[message, done] : std::exchange(state->held, {})) {
            if (auto refused = state->write(message)) {
                done->fail(*refused);
            } else {
                done->resolve();
            }
        }
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString &text) {
        if (auto state = weak.lock()) {
            state->receive(Message{Message::Type::Text, text.toUtf8()});
        }
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray &data) {
        if (auto state = weak.lock()) {
            state->receive(Message{Message::Type::Binary, data});
        }
    });
    QObject::connect(socket,
                     qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     socket,
                     [weak, socket](QAbstractSocket::SocketError error) {
                         if (auto state = weak.lock()) {
                             state->end(fromSocketError(error, socket->errorString()), false);
                         }
                     });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [weak, socket] {
        if (auto state = weak.lock()) {
            state->end(SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost, closeText(*socket)),
                       false);
        }
    });
}

SignalingWebSocket::~SignalingWebSocket()
{
    m_state->end(SignalingSocketError(SignalingSocketError::Code::Cancelled, u"The socket was closed."_s), true);
    QWebSocket *socket = std::exchange(m_state->socket, nullptr);
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

void SignalingWebSocket::resume()
{
    m_state->socket->open(m_state->request);
}

void SignalingWebSocket::cancel(std::uint16_t closeCode)
{
    m_state->end(SignalingSocketError(SignalingSocketError::Code::Cancelled, u"The socket was closed."_s), true);
    if (m_state->socket->state() == QAbstractSocket::UnconnectedState) {
        return;
    }
    if (m_state->upgraded && m_state->socket->state() == QAbstractSocket::ConnectedState) {
        m_state->socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), QString());
    } else {
        m_state->socket->abort(); // no close frame can be sent before the upgrade has completed
    }
}

QCoro::Task<void> SignalingWebSocket::send(Message message)
{
    return sendOn(m_state, std::move(message));
}

bool SignalingWebSocket::sendsWithoutWaiting() const
{
    return m_state->upgraded && !m_state->terminal;
}

void SignalingWebSocket::sendNow(Message message)
{
    sendOpen(*m_state, message);
}

QCoro::Task<SignalingSocket::Message> SignalingWebSocket::receive()
{
    return receiveOn(m_state);
}

SignalingSocketFactory SignalingWebSocket::factory()
{
    return [](const QNetworkRequest &request) -> std::shared_ptr<SignalingSocket> {
        return std::make_shared<SignalingWebSocket>(request);
    };
}

} // namespace hv
