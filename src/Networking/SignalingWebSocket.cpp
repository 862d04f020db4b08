/*
 * Adapts QWebSocket's signals to awaitable sends and receives. All of them work on one shared
 * State: the signal handlers feed its queue and flags, and the coroutines wait on them. Messages
 * sent early sit in `held` until the connected handler writes them, and received ones pass through
 * `incoming` to the reader. Every way to finish, whether an error, a disconnection, cancel or
 * destruction, goes through State::end, which records the error that later calls report.
 */
#include "Networking/SignalingWebSocket.h"

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Networking/SignalingErrors.h"

#include <QWebSocket>

#include <deque>
#include <optional>

using namespace Qt::StringLiterals;

namespace hv {

// The coroutines hold this strongly, so a send or receive still suspended when the adapter is
// destroyed keeps valid state to wake up in. The signal handlers hold it weakly and do nothing
// once it is gone.
struct SignalingWebSocket::State
{
    QNetworkRequest request;
    QWebSocket *socket = nullptr; // deleted later, never inside one of its own signals
    // Kept when a reader is cancelled: the reader is the run loop, and a socket outlives a single read.
    AsyncChannel<Message> incoming{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};
    std::optional<SignalingSocketError> terminal;
    // Set once by the connected handler and not reset on close, so it must be read together with
    // `terminal`.
    bool upgraded = false;
    // Each waiting message is paired with the one-shot its sender awaits; both leave the queue
    // together, written or failed.
    std::deque<std::pair<Message, std::shared_ptr<OneShot<void>>>> held;

    void write(const Message &message)
    {
        if (message.type == Message::Type::Text) {
            socket->sendTextMessage(QString::fromUtf8(message.data));
        } else {
            socket->sendBinaryMessage(message.data);
        }
    }

    void end(SignalingSocketError error, bool dropUnread)
    {
        // The first error wins. After cancel, the later disconnected signal calls end again, but
        // readers still see Cancelled; likewise a host lookup failure is not overwritten by a
        // general connection loss.
        if (!terminal) {
            terminal = std::move(error);
        }
        // The queue is emptied before any sender is told, so code that runs on a failure cannot
        // change the container being walked, and a second end finds nothing to fail again.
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

// Keeps Qt's text and reduces its error to the few codes callers tell apart. For example,
// HostNotFoundError becomes NotConnectedToInternet, while ConnectionRefusedError falls to Other.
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

// Both parameters are taken by value because the coroutine may suspend: its frame must own the
// message and keep the state alive until it resumes.
QCoro::Task<void> sendOn(std::shared_ptr<SignalingWebSocket::State> state, SignalingSocket::Message message)
{
    // Checked before `upgraded`, which stays true after a close. It also guards the socket
    // pointer, which is null once the adapter has been destroyed.
    if (state->terminal) {
        throw *state->terminal;
    }
    if (!state->upgraded) {
        auto done = std::make_shared<OneShot<void>>();
        state->held.emplace_back(std::move(message), done);
        // Completed by the connected handler after the write, or failed by end if the connection
        // finishes first.
        auto written = done->wait();
        co_await std::move(written);
        co_return;
    }
    state->write(message);
}

QCoro::Task<SignalingSocket::Message> receiveOn(std::shared_ptr<SignalingWebSocket::State> state)
{
    auto next = state->incoming.next();
    auto message = co_await std::move(next);
    // No message means the channel has ended. After an error or a remote close the queued messages
    // come out first and only then this throw; after cancel the unread ones are dropped.
    if (!message) {
        throw state->terminal.value_or(
            SignalingSocketError(SignalingSocketError::Code::Cancelled, u"The socket was closed."_s));
    }
    co_return std::move(*message);
}

} // namespace

// Only wires up the handlers; nothing connects until resume, so no signal can come before its
// handler is in place. The socket is also the context object of each connection, which ties the
// handlers' lifetime to it.
SignalingWebSocket::SignalingWebSocket(QNetworkRequest request)
    : m_state(std::make_shared<State>())
{
    m_state->request = std::move(request);
    m_state->socket = new QWebSocket();
    QWebSocket *socket = m_state->socket;
    std::weak_ptr<State> weak = m_state;
    QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
        auto state = weak.lock();
        // An upgrade that completes after cancel is ignored: its held sends have already failed.
        if (!state || state->terminal) {
            return;
        }
        state->upgraded = true;
        for (auto &[message, done] : std::exchange(state->held, {})) {
            state->write(message);
            done->resolve();
        }
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [weak](const QString &text) {
        if (auto state = weak.lock()) {
            state->incoming.yield(Message{Message::Type::Text, text.toUtf8()});
        }
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray &data) {
        if (auto state = weak.lock()) {
            state->incoming.yield(Message{Message::Type::Binary, data});
        }
    });
    QObject::connect(socket,
                     qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                     socket,
                     [weak, socket](QAbstractSocket::SocketError error) {
                         if (auto state = weak.lock()) {
                             // Unread messages are kept, since they arrived intact before the
                             // failure.
                             state->end(fromSocketError(error, socket->errorString()), false);
                         }
                     });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [weak, socket] {
        if (auto state = weak.lock()) {
            const auto code = socket->closeCode();
            state->end(SignalingSocketError(SignalingSocketError::Code::NetworkConnectionLost,
                                            u"The connection was closed (code %1)."_s.arg(int(code))),
                       false);
        }
    });
}

SignalingWebSocket::~SignalingWebSocket()
{
    // Must come before the socket pointer is cleared: with `terminal` set, a send that starts
    // running later throws instead of using the null pointer.
    m_state->end(SignalingSocketError(SignalingSocketError::Code::Cancelled, u"The socket was closed."_s), true);
    QWebSocket *socket = std::exchange(m_state->socket, nullptr);
    // Disconnected first, so that the abort below reaches no handler. The deletion is deferred
    // because this destructor may itself be running inside one of the socket's signals.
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
    // Ends the state before touching the socket, so waiting calls fail now and whatever the close
    // emits finds the Cancelled error already recorded.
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
