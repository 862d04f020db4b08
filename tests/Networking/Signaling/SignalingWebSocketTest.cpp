#include "Networking/Signaling/SignalingErrors.h"
#include "Networking/Signaling/SignalingWebSocket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalBlocker>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <optional>

using namespace hv;
using namespace Qt::StringLiterals;

namespace {

//! The QWebSocket adapter against an in-process server on loopback that the test drives frame by frame.
class SignalingWebSocketLimitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            peer = server.nextPendingConnection();
            peer->setParent(&server); // the server hands its sockets over; each case's peer goes with it
            QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [this](const QString &text) {
                received.push_back(text);
            });
            QObject::connect(peer, &QWebSocket::disconnected, peer, [this, connection = peer] {
                if (connection == peer) {
                    peerCloseCode = int(connection->closeCode());
                }
            });
        });
        open();
    }

    //! A new client socket and its peer; the previous pair is dropped.
    void open()
    {
        socket.reset();
        peer = nullptr;
        received.clear();
        peerCloseCode.reset();
        raw = new QWebSocket();
        socket = std::make_unique<SignalingWebSocket>(
            QNetworkRequest(QUrl(u"ws://127.0.0.1:%1/v1/ws"_s.arg(server.serverPort()))),
            raw);
        socket->resume();
        // A message sent before the upgrade goes out once it completes.
        test::runTask(socket->send({SignalingSocket::Message::Type::Text, "hi"}));
        ASSERT_TRUE(test::runUntil([&] {
            return !received.empty();
        }));
    }

    //! Waits for the next read; none when it failed.
    std::optional<SignalingSocket::Message> nextMessage()
    {
        try {
            return test::runTask(socket->receive());
        } catch (const SignalingSocketError &) {
            return std::nullopt;
        }
    }

    QWebSocketServer server{u"test"_s, QWebSocketServer::NonSecureMode};
    QWebSocket *peer = nullptr;
    std::vector<QString> received;
    std::optional<int> peerCloseCode;
    QWebSocket *raw = nullptr; // owned by `socket`
    std::unique_ptr<SignalingWebSocket> socket;
};

TEST_F(SignalingWebSocketLimitsTest, MessagesAboveTheLimitCloseWithTooMuchData)
{
    struct Case
    {
        const char *name;
        qint64 frameSize; // how the server splits its messages
    };
    // One frame checks the frame limit; 512 KiB frames (Qt's default) check the limit on a growing message.
    for (const Case c : {Case{"one frame", 4 << 20}, Case{"fragments", 512 << 10}}) {
        SCOPED_TRACE(c.name);
        open();
        peer->setOutgoingFrameSize(quint64(c.frameSize));
        peer->sendTextMessage(QString(SignalingWebSocket::kMaxInboundMessageBytes, u'a'));
        const auto atLimit = nextMessage();
        ASSERT_TRUE(atLimit);
        EXPECT_EQ(atLimit->data.size(), SignalingWebSocket::kMaxInboundMessageBytes);

        peer->sendTextMessage(QString(SignalingWebSocket::kMaxInboundMessageBytes + 1, u'a'));
        EXPECT_FALSE(nextMessage());
        ASSERT_TRUE(test::runUntil([&] {
            return peerCloseCode.has_value();
        }));
        EXPECT_EQ(*peerCloseCode, 1009);
        EXPECT_THROW(test::runTask(socket->send({SignalingSocket::Message::Type::Text, "late"})), SignalingSocketError);
    }
}

TEST_F(SignalingWebSocketLimitsTest, AnUnreadBacklogAboveItsBoundClosesWithTooMuchData)
{
    const QString chunk(SignalingWebSocket::kMaxInboundMessageBytes / 2, u'b');
    const qint64 fits = SignalingWebSocket::kMaxBufferedInboundBytes / chunk.size();
    for (qint64 i = 0; i < fits + 1; ++i) {
        peer->sendTextMessage(chunk);
    }
    // Nothing is read while they arrive.
    ASSERT_TRUE(test::runUntil([&] {
        return peerCloseCode.has_value();
    }));
    EXPECT_EQ(*peerCloseCode, 1009);
    EXPECT_FALSE(nextMessage()) << "what was held is dropped with the socket";
}

// A waiting reader takes its message inside QWebSocket's signal. From there it may answer, close the socket and
// drop it while more messages of the same read are still queued behind: they are dropped with it, nothing breaks.
TEST_F(SignalingWebSocketLimitsTest, AReaderMayAnswerAndDropTheSocketInsideTheReadThatWokeIt)
{
    struct Seen
    {
        std::vector<QByteArray> messages;
        bool dropped = false;
    };
    auto reader = [](std::unique_ptr<SignalingWebSocket> *socket, Seen *seen) -> QCoro::Task<void> {
        auto receiving = (*socket)->receive();
        const auto message = co_await std::move(receiving);
        seen->messages.push_back(message.data);
        auto answering = (*socket)->send({SignalingSocket::Message::Type::Text, "answer"});
        co_await std::move(answering);
        (*socket)->cancel(1000);
        socket->reset();
        seen->dropped = true;
    };
    Seen seen;
    auto reading = reader(&socket, &seen);
    for (const auto &text : {u"one"_s, u"two"_s, u"three"_s}) {
        peer->sendTextMessage(text);
    }
    ASSERT_TRUE(test::runUntil([&] {
        return peerCloseCode.has_value();
    }));
    EXPECT_TRUE(seen.dropped);
    EXPECT_EQ(seen.messages, std::vector<QByteArray>{"one"});
    EXPECT_EQ(received.back(), u"answer"_s);
}

TEST_F(SignalingWebSocketLimitsTest, AWriteThatQWebSocketRefusesFails)
{
    // QWebSocket stops taking writes as soon as it is closing; the adapter hears of the close only later,
    // through `disconnected`. Holding that signal back keeps the adapter in between.
    const QSignalBlocker quiet(raw);
    raw->abort();
    try {
        test::runTask(socket->send({SignalingSocket::Message::Type::Text, "lost"}));
        FAIL() << "a refused write must fail";
    } catch (const SignalingSocketError &error) {
        EXPECT_EQ(error.code(), SignalingSocketError::Code::NetworkConnectionLost);
    }
}

} // namespace
