// What a hostile or broken server can make a request cost: a reply is cut off at its endpoint's bound, a reply
// dripped slowly enough to dodge the idle timeout still ends at the request's deadline, and a 401 tells the
// client's owner which token the server no longer takes; a transfer whose network access goes ends.
#include "../NetTestSupport.h"
#include "Async/VirtualClock.h"
#include "Networking/FailureText.h"
#include "Networking/Rest/APIClient.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QUuid>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::LoopbackHttpServer;
using test::RecordedRequest;

constexpr qint64 kStreamedBytes = qint64(100) << 20;
constexpr qint64 kStreamChunk = qint64(1) << 20;

//! The most a loopback connection can hold in flight past what the client took: the receiving socket's buffer and
//! the sending one's at their kernel maxima (loopback autotuning grows them there; 32 MiB and 4 MiB on Debian 12),
//! plus the chunk the server's socket holds and the client's own read buffer.
qint64 socketSlack()
{
    const auto maximum = [](const char *path, qint64 fallback) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) {
            return fallback;
        }
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        bool ok = false;
        const qint64 value = fields.size() == 3 ? fields.last().toLongLong(&ok) : 0;
        return ok ? value : fallback;
    };
    return maximum("/proc/sys/net/ipv4/tcp_rmem", qint64(32) << 20)
           + maximum("/proc/sys/net/ipv4/tcp_wmem", qint64(4) << 20) + 2 * kStreamChunk;
}

class APIClientBoundsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    APIClient client() { return APIClient(server.baseUrl(), &network, {}, &clock); }

    //! Answers the next request with `declaredLength` (none: a body delimited by the connection's end) and streams
    //! up to 100 MB of body, topping the socket up whenever less than a chunk waits to be written, so the bytes
    //! handed to the socket show how much the client actually read.
    void streamReplies(std::optional<qint64> declaredLength)
    {
        server.setHandler([this, declaredLength](const RecordedRequest &, LoopbackHttpServer::Responder r) {
            QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
            headers.emplace_back("Connection", "close");
            if (declaredLength) {
                headers.emplace_back("Content-Length", QByteArray::number(*declaredLength));
            }
            QTcpSocket *socket = r.respondHead(200, headers);
            ASSERT_NE(socket, nullptr);
            const auto topUp = [this, socket] {
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kStreamChunk
                       && streamed < kStreamedBytes) {
                    socket->write(QByteArray(kStreamChunk, ' '));
                    streamed += kStreamChunk;
                }
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
            topUp();
        });
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
    VirtualClock clock;
    qint64 streamed = 0;
};

TEST_F(APIClientBoundsTest, AReplyPastItsEndpointsBoundFailsWithoutReadingTheRest)
{
    struct Case
    {
        const char *name;
        std::optional<qint64> declaredLength;
    };
    for (const Case &c : {Case{"streamed until the connection ends", std::nullopt},
                          Case{"declared in Content-Length", kStreamedBytes}}) {
        SCOPED_TRACE(c.name);
        streamed = 0;
        streamReplies(c.declaredLength);
        test::NetLogCapture log;
        const auto failure = test::failureOf(client().parties(u"tok"_s));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), APIFailure::Kind::Transport);
        EXPECT_TRUE(failure->isReplyTooLarge());
        EXPECT_EQ(failure->message(), u"the reply is larger than 16 MiB, the most this request accepts"_s);
        // The list bound plus what the socket buffers on both sides hold, short of the 100 MB on offer.
        const qint64 most = (qint64(16) << 20) + socketSlack();
        ASSERT_LT(most, kStreamedBytes) << "this kernel's socket buffers hold the whole reply";
        EXPECT_LT(streamed, most);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().contains(u"larger than 16 MiB"_s)) << log.lines().first().toStdString();
    }
}

TEST_F(APIClientBoundsTest, AChatHistoryPastItsBoundIsToldAsTooLargeNotAsUnreachable)
{
    streamReplies(std::nullopt);
    const auto failure = test::failureOf(client().partyMessages(PartyID(QUuid::createUuid()), u"tok"_s));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isReplyTooLarge());
    // The server answered: the user is not sent to check a connection that works.
    const QString told = FailureText::sentence(std::make_exception_ptr(*failure), FailureText::Teller::Chat);
    EXPECT_EQ(told, u"The server's answer was too large to load."_s);
    EXPECT_EQ(
        FailureText::sentence(std::make_exception_ptr(APIFailure::transport(u"refused"_s)), FailureText::Teller::Chat),
        u"Can't reach the server. Check your connection."_s);
}

TEST_F(APIClientBoundsTest, ADownloadWithItsOwnCapStopsReadingAtIt)
{
    constexpr qint64 cap = qint64(25) << 20;
    for (const std::optional<qint64> declaredLength : {std::optional<qint64>(), std::optional(kStreamedBytes)}) {
        SCOPED_TRACE(declaredLength ? "declared in Content-Length" : "streamed until the connection ends");
        streamed = 0;
        streamReplies(declaredLength);
        const auto failure = test::failureOf(client().downloadAssetBlobWithin(u"/blobs/1"_s, u"t"_s, cap));
        ASSERT_TRUE(failure);
        EXPECT_TRUE(failure->isReplyTooLarge());
        EXPECT_EQ(failure->message(), u"the reply is larger than 25 MiB, the most this request accepts"_s);
        // The cap plus what the socket buffers hold: the client never read the 100 MB on offer.
        ASSERT_LT(cap + socketSlack(), kStreamedBytes) << "this kernel's socket buffers hold the whole reply";
        EXPECT_LT(streamed, cap + socketSlack());
    }
}

TEST_F(APIClientBoundsTest, EachEndpointHasItsOwnBound)
{
    const QByteArray twoMiB = '"' + QByteArray((qint64(2) << 20) - 2, 'x') + '"';
    server.setHandler([&](const RecordedRequest &, LoopbackHttpServer::Responder r) {
        r.respond(200, twoMiB);
    });
    // A profile is one small record; an asset may be a whole video.
    const auto profile = test::failureOf(client().me(u"tok"_s));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->message(), u"the reply is larger than 1 MiB, the most this request accepts"_s);

    const QByteArray asset = test::runTask(client().downloadAssetBlob(u"/blobs/1"_s, u"asset-token"_s));
    EXPECT_EQ(asset, twoMiB);
}

TEST_F(APIClientBoundsTest, AReplyDrippedUnderTheIdleTimeoutEndsAtTheRequestDeadline)
{
    QPointer<QTcpSocket> socket;
    server.setHandler([&](const RecordedRequest &, LoopbackHttpServer::Responder r) {
        socket = r.respondHead(200, {{"Content-Type", "application/json"}, {"Content-Length", "1000"}});
    });
    test::Started<UserDTO> call(client().me(u"tok"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !socket.isNull();
    }));
    // One byte a second: never silent long enough for the 15-second idle timeout.
    const auto drip = [&] {
        socket->write(" ");
        ASSERT_TRUE(test::runUntil([&] {
            return socket->bytesToWrite() == 0;
        }));
        test::spin(2ms);
        clock.advance(1s);
    };
    for (int second = 1; second < 60; ++second) {
        drip();
        ASSERT_FALSE(call.done()) << "ended after " << second << " s";
    }
    drip();
    ASSERT_TRUE(test::runUntil([&] {
        return call.done();
    }));
    const auto failure = call.errorAs<APIFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), APIFailure::Kind::Transport);
    EXPECT_EQ(failure->message(), u"the request took longer than 60 s in all"_s);
}

TEST_F(APIClientBoundsTest, ATransferWhoseNetworkAccessGoesFailsInsteadOfWaitingForEver)
{
    bool asked = false;
    server.setHandler([&](const RecordedRequest &, LoopbackHttpServer::Responder) {
        asked = true; // never answered
    });
    auto manager = std::make_unique<QNetworkAccessManager>();
    test::Started<UserDTO> call(APIClient(server.baseUrl(), manager.get(), {}, &clock).me(u"tok"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return asked;
    }));
    manager.reset(); // deletes the reply without finishing it
    ASSERT_TRUE(test::runUntil([&] {
        return call.done();
    }));
    const auto failure = call.errorAs<APIFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), APIFailure::Kind::Transport);
    EXPECT_EQ(failure->message(), u"the network access ended before the reply"_s);
}

TEST_F(APIClientBoundsTest, A401TellsTheHandlerTheTokenThatWasRefused)
{
    QStringList refused;
    APIClient api = client();
    api.setUnauthorizedHandler([&](const QString &bearer) {
        refused.append(bearer);
    });
    int status = 401;
    server.setHandler([&](const RecordedRequest &, LoopbackHttpServer::Responder r) {
        r.respond(status, R"({"error":{"code":"unauthorized","message":"no session"}})");
    });
    const auto failure = test::failureOf(api.parties(u"stale"_s));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->httpStatus(), 401);
    // Without a token there is no session to end; other statuses say nothing about the session.
    test::failureOf(api.invitePreview(u"invite"_s));
    status = 403;
    test::failureOf(api.parties(u"other"_s));
    EXPECT_EQ(refused, QStringList{u"stale"_s});
}

} // namespace
} // namespace hv
