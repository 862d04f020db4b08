/*
 * Tests the release-policy code from its JSON schemas up to real HTTP: decoding and encoding, the
 * update decision, and the client that builds requests, sends them through a transport and turns
 * replies into typed outputs. The fixture's client runs on a FakeTransport, which a test scripts
 * before a call and inspects afterwards. The last two tests put NetworkTransport in its place and
 * talk to loopback sockets. Client calls are coroutines, so each goes through hv::test::runTask,
 * which hands back the output or lets the exception through.
 */
#include "Generated/AppVersionPolicy.h"
#include "Generated/ReleasePolicyClient.h"
#include "Generated/ReleasePolicySchemas.h"
#include "support/TestSupport.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace hv;
using namespace hv::api;
using Kind = json::DecodingError::Kind;

namespace {

// Holds just the two required keys. Key order and the lack of spaces matter too, since the
// encoder's output is compared with it byte for byte.
const std::string kMinimalPolicy = R"({"channel":"appStore","update_url":"https://example.invalid/update"})";

TEST(ReleasePolicySchemasTest, PolicyPresenceAndExactIntegers)
{
    const auto minimal = json::decode<AppVersionResponse>(kMinimalPolicy);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->channel, Channel::AppStore);
    EXPECT_FALSE(minimal->createdAt || minimal->latestBuild || minimal->latestMarketingVersion
                 || minimal->minimumRequiredBuild || minimal->minimumRequiredMarketingVersion || minimal->updatedAt);
    // An explicit null has to decode like an absent key, and the unknown key "extra" is ignored.
    // Nothing of either survives, so encoding gives the minimal bytes back.
    const auto nulls = json::decode<AppVersionResponse>(
        std::string(R"({"channel":"appStore","update_url":"https://example.invalid/update","latest_build":null,)"
                    R"("created_at":null,"extra":1})"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, *minimal);
    EXPECT_EQ(json::encode(*nulls), QByteArray(kMinimalPolicy.c_str()));

    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: a detour through
    // double would give ...992. The empty update_url also shows that the key is required but may
    // be empty.
    const auto big = json::decode<AppVersionResponse>(
        std::string(R"({"channel":"testFlight","update_url":"","latest_build":9007199254740993})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->channel, Channel::TestFlight);
    EXPECT_EQ(*big->latestBuild, 9007199254740993LL);
    EXPECT_EQ(json::decode<AppVersionResponse>(json::encode(*big))->latestBuild, 9007199254740993LL);

    struct Case
    {
        std::string json;
        Kind kind;
        std::string path;
    };
    // Raw channel names are case-sensitive, so "appstore" is corrupt data. A required key that is
    // absent gives KeyNotFound, one that is null ValueNotFound. The string "5" has the wrong type,
    // while 1.5 is a number that does not fit an integer and so counts as corrupt.
    const std::vector<Case> cases{
        {R"({"channel":"appstore","update_url":""})", Kind::DataCorrupted, "channel"},
        {R"({"channel":"beta","update_url":""})", Kind::DataCorrupted, "channel"},
        {R"({"update_url":""})", Kind::KeyNotFound, "channel"},
        {R"({"channel":"appStore"})", Kind::KeyNotFound, "update_url"},
        {R"({"channel":"appStore","update_url":null})", Kind::ValueNotFound, "update_url"},
        {R"({"channel":"appStore","update_url":"","latest_build":"5"})", Kind::TypeMismatch, "latest_build"},
        {R"({"channel":"appStore","update_url":"","minimum_required_build":1.5})",
         Kind::DataCorrupted,
         "minimum_required_build"},
        {R"({"channel":"appStore","update_url":"","updated_at":"yesterday"})", Kind::DataCorrupted, "updated_at"},
    };
    for (const auto &c : cases) {
        const auto result = json::decode<AppVersionResponse>(c.json);
        // Ends the test before error() is asked of a result that holds a value.
        ASSERT_FALSE(result) << c.json;
        EXPECT_EQ(result.error().kind(), c.kind) << c.json;
        EXPECT_EQ(result.error().pathString(), c.path) << c.json;
    }
    // Relies on the "appstore" row staying first in the table.
    EXPECT_EQ(json::decode<AppVersionResponse>(cases[0].json).error().description(),
              "Cannot initialize Channel from invalid String value appstore");

    // Unequal values may share a hash in general; this pair is expected to differ, which shows
    // that updatedAt takes part in the hash as well as in the comparison.
    auto later = *minimal;
    later.updatedAt = instantFromUnixSeconds(1);
    EXPECT_NE(later, *minimal);
    EXPECT_NE(qHash(later), qHash(*minimal));
    EXPECT_EQ(channelFromRaw(u"testFlight"), Channel::TestFlight);
    EXPECT_FALSE(channelFromRaw(u"TestFlight"));
    EXPECT_EQ(channelRaw(Channel::AppStore), u"appStore");
}

TEST(ReleasePolicySchemasTest, UpdateRequestRefusesUnknownKeys)
{
    // Left without its closing brace so that each case below can append further keys; base + "}"
    // is the request with the required keys alone.
    const std::string base = R"({"channel":"appStore","latest_build":7,"latest_marketing_version":"1.2.3")";
    const auto request = json::decode<UpdateRequest>(base + "}");
    ASSERT_TRUE(request);
    EXPECT_EQ(json::encode(*request),
              QByteArray(R"({"channel":"appStore","latest_build":7,"latest_marketing_version":"1.2.3"})"));

    // update_url belongs to the response, not to this request, so it counts as unknown along with
    // "zz". That makes the 2 in the description, while the coding path still has a single entry.
    const auto extra = json::decode<UpdateRequest>(base + R"(,"update_url":"x","zz":1})");
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().kind(), Kind::DataCorrupted);
    EXPECT_EQ(extra.error().codingPath().size(), 1u);
    EXPECT_NE(extra.error().description().find("found 2"), std::string::npos);

    const auto missing = json::decode<UpdateRequest>(std::string(R"({"channel":"appStore","latest_build":7})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().pathString(), "latest_marketing_version");
    const auto full = json::decode<UpdateRequest>(base
                                                  + R"(,"audit_reason":"r","clear_minimum":true,)"
                                                    R"("emergency_override":false,"minimum_required_build":2,)"
                                                    R"("minimum_required_marketing_version":"1.0.0"})");
    ASSERT_TRUE(full);
    // With the optional keys filled as well, a value lost in encoding would make the two requests
    // differ.
    EXPECT_EQ(*json::decode<UpdateRequest>(json::encode(*full)), *full);
}

TEST(AppVersionPolicyTest, UpdateDecisionAndPage)
{
    AppVersionResponse policy;
    policy.minimumRequiredMarketingVersion = u"2.0.0"_qs;
    policy.minimumRequiredBuild = 5;
    // The result of make is dereferenced unchecked, so the versions passed here must be ones it
    // accepts.
    const auto v = [](const char *marketing, qint64 build) {
        return *NumericAppVersion::make(QString::fromLatin1(marketing), build);
    };
    // The marketing version decides first and the build breaks a tie. 1.9.9 is too old despite
    // build 100; 2.0.0 needs build 5, so 4 fails and 5 passes; 2.0.1 passes even with build 1.
    EXPECT_TRUE(requiresUpdate(policy, v("1.9.9", 100)));
    EXPECT_TRUE(requiresUpdate(policy, v("2.0.0", 4)));
    EXPECT_FALSE(requiresUpdate(policy, v("2.0.0", 5)));
    EXPECT_FALSE(requiresUpdate(policy, v("2.0.1", 1)));

    // A minimum that is incomplete or malformed asks for no update: no build, two version parts
    // instead of three, or build 0. Version 0.0.1 is below the intact policy, so each false comes
    // from the one field changed.
    auto noBuild = policy;
    noBuild.minimumRequiredBuild.reset();
    EXPECT_FALSE(requiresUpdate(noBuild, v("0.0.1", 1)));
    auto twoPieces = policy;
    twoPieces.minimumRequiredMarketingVersion = u"2.0"_qs;
    EXPECT_FALSE(requiresUpdate(twoPieces, v("0.0.1", 1)));
    auto zeroBuild = policy;
    zeroBuild.minimumRequiredBuild = 0;
    EXPECT_FALSE(requiresUpdate(zeroBuild, v("0.0.1", 1)));

    // An empty or unusable update URL gives way to the fallback; a proper https one comes back
    // unchanged, query included.
    const QUrl fallback(u"https://fallback.example/update"_qs);
    policy.updateUrl = QString();
    EXPECT_EQ(updateURL(policy, fallback), fallback);
    policy.updateUrl = u"not a url"_qs;
    EXPECT_EQ(updateURL(policy, fallback), fallback);
    policy.updateUrl = u"https://store.example/app?id=1"_qs;
    EXPECT_EQ(updateURL(policy, fallback).toString(), policy.updateUrl);
    EXPECT_TRUE(defaultUpdatePage().isValid());
    EXPECT_EQ(defaultUpdatePage().scheme(), u"https");
}

TEST(AppVersionPolicyTest, ReleaseChannelComesFromTheBuildSetting)
{
    // Without a dictionary, without the key, with the wrong case or with a number instead of a
    // string, the channel falls back to the App Store.
    EXPECT_EQ(currentChannel(std::nullopt), Channel::AppStore);
    EXPECT_EQ(currentChannel(InfoDictionary{}), Channel::AppStore);
    EXPECT_EQ(currentChannel(InfoDictionary{{u"HovellaReleaseChannel"_qs, u"testFlight"_qs}}), Channel::TestFlight);
    EXPECT_EQ(currentChannel(InfoDictionary{{u"HovellaReleaseChannel"_qs, u"testflight"_qs}}), Channel::AppStore);
    EXPECT_EQ(currentChannel(InfoDictionary{{u"HovellaReleaseChannel"_qs, 1}}), Channel::AppStore);
    // The test does not control what bundledAppInfo() holds, so no particular channel is expected.
    EXPECT_NO_FATAL_FAILURE(currentChannel(bundledAppInfo()));
}

// A transport that records what it was handed and answers from a script, on a later loop turn.
class FakeTransport : public ClientTransport
{
public:
    QCoro::Task<TransportReply>
    send(HttpRequest request, std::optional<QByteArray> body, QUrl serverURL, QString operationID) override
    {
        // Recorded before the wait and before a scripted failure, so a call that throws leaves its
        // entry too. The four lists grow together: the same index in each describes the same call.
        requests.push_back(request);
        bodies.push_back(body);
        serverURLs.push_back(serverURL);
        operationIDs.push_back(operationID);
        // Even a zero timer needs the event loop to fire, so the caller is really suspended
        // instead of getting its answer at once.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
        // Read after the wait, so the script in force when the timer fires is the one that counts.
        if (failWith) {
            throw std::runtime_error(*failWith);
        }
        // A copy: QCoro 0.8's return_value moves from an lvalue, which would empty the script.
        TransportReply answer = reply;
        co_return answer;
    }

    TransportReply reply;
    // Wins over reply while it is set, and stays set from call to call until a test resets it.
    std::optional<std::string> failWith;
    std::vector<HttpRequest> requests;
    std::vector<std::optional<QByteArray>> bodies;
    std::vector<QUrl> serverURLs;
    std::vector<QString> operationIDs;
};

// A contentType of nullopt leaves the header out altogether, and a body of nullopt means no body,
// which the client tells apart from one it cannot decode.
TransportReply
replyWith(int status, std::optional<QByteArray> body, std::optional<QByteArray> contentType = "application/json")
{
    TransportReply reply;
    reply.response.status = status;
    if (contentType) {
        reply.response.headerFields.append({"Content-Type", *contentType});
    }
    reply.body = std::move(body);
    return reply;
}

class ReleasePolicyClientTest : public ::testing::Test
{
protected:
    // Must stay above client: members are initialised in declaration order, and client takes this
    // pointer. Sharing it lets a test change the script after the client was built.
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    Client client{QUrl(u"https://api.example.invalid/base"_qs), transport};
};

TEST_F(ReleasePolicyClientTest, BuildsTheWireRequests)
{
    // The empty second brace keeps the default headers, which is where the Accept value checked
    // below comes from.
    const auto get = Client::buildRequest(GetAppVersion::Input{{Channel::AppStore}, {}});
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, u"/v1/app-version");
    EXPECT_EQ(get.query, u"channel=appStore");
    EXPECT_EQ(get.headerValue("accept"), QByteArray("application/json"));

    // Quality is given in thousandths. 1000 is the default and is not written; 800 becomes 0.8
    // with its trailing zeros dropped, 125 becomes 0.125, and 0 is still written as q=0.
    const QList<AcceptHeaderEntry> mixed{{AcceptableContentType::json(), 1000}, {AcceptableContentType::json(), 800}};
    EXPECT_EQ(acceptHeaderValue(mixed), "application/json, application/json; q=0.8");
    EXPECT_EQ((AcceptHeaderEntry{AcceptableContentType::json(), 125}).toString(), u"application/json; q=0.125");
    EXPECT_EQ((AcceptHeaderEntry{AcceptableContentType::json(), 0}).toString(), u"application/json; q=0");
    EXPECT_EQ(acceptHeaderValue({}), "");
    // The inner braces pass an empty accept list in place of the default one. The header is then
    // present with an empty value: an absent one would read as nullopt and not compare equal.
    const auto noAccept = Client::buildRequest(GetAppVersion::Input{{Channel::TestFlight}, {{}}});
    EXPECT_EQ(noAccept.headerValue("Accept"), QByteArray());

    // JSON is recognised whatever its case, while another type keeps its spelling. Building the
    // JSON type through other() gives the same value as json().
    EXPECT_TRUE(AcceptableContentType::fromString(u"Application/JSON"_qs).isJson());
    EXPECT_EQ(AcceptableContentType::fromString(u"Text/HTML"_qs).rawValue(), u"Text/HTML");
    EXPECT_EQ(AcceptableContentType::other(u"application/json"_qs), AcceptableContentType::json());

    UpdateRequest body;
    body.channel = Channel::TestFlight;
    body.latestBuild = 9;
    body.latestMarketingVersion = u"1.0.0"_qs;
    // This operation has a body, so the builder returns the request and the bytes as a pair. The
    // bytes are decoded before comparing, which leaves key order out of the check.
    const auto [patch, bytes] = Client::buildRequest(UpdateAppVersion::Input{{}, {body}});
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(patch.path, u"/v1/release/app-version");
    EXPECT_EQ(patch.headerValue("Content-Type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(*json::decode<UpdateRequest>(bytes), body);
}

TEST_F(ReleasePolicyClientTest, MapsStatusesToOutputs)
{
    const QByteArray policy(kMinimalPolicy.c_str());
    struct Case
    {
        int status;
        std::size_t getCase; // index in GetAppVersion::Output::value
        std::size_t updateCase; // index in UpdateAppVersion::Output::value
    };
    // The operations document different statuses: 401 and 409 have cases of their own for the
    // update, but for the GET they join the undocumented ones. The last index therefore means
    // undocumented, 2 for the GET and 4 for the update. 201 and 204 land there too, as ok stands
    // for 200 alone.
    const std::vector<Case>
        cases{{200, 0, 0}, {400, 1, 1}, {401, 2, 2}, {409, 2, 3}, {204, 2, 4}, {500, 2, 4}, {201, 2, 4}};
    for (const auto &c : cases) {
        // One scripted reply serves both calls below, because the transport answers with a copy.
        transport->reply = replyWith(c.status, policy);
        const auto got = hv::test::runTask(client.getAppVersion(GetAppVersion::Input::Query{Channel::AppStore}));
        EXPECT_EQ(got.value.index(), c.getCase) << c.status;
        const auto updated = hv::test::runTask(client.updateAppVersion({}, {UpdateRequest{}}));
        EXPECT_EQ(updated.value.index(), c.updateCase) << c.status;
        if (const auto *undocumented = got.undocumented()) {
            EXPECT_EQ(undocumented->statusCode, c.status);
            EXPECT_EQ(undocumented->body, policy); // kept unread
        }
    }
    // The loop alternates the two operations, so the first record is a GET and the last an update.
    EXPECT_EQ(transport->operationIDs.front(), u"getAppVersion");
    EXPECT_EQ(transport->operationIDs.back(), u"updateAppVersion");
    EXPECT_EQ(transport->serverURLs.front().toString(), u"https://api.example.invalid/base");

    transport->reply = replyWith(200, policy);
    const auto ok = hv::test::runTask(client.getAppVersion(GetAppVersion::Input::Query{Channel::AppStore}));
    EXPECT_EQ(ok.ok().body.json.updateUrl, u"https://example.invalid/update");
    const auto okUpdate = hv::test::runTask(client.updateAppVersion({}, {UpdateRequest{}}));
    try {
        okUpdate.conflict();
        // FAIL() records the failure and returns from the test, so it does not end up in the catch
        // below.
        FAIL() << "conflict() on an ok output must throw";
    } catch (const UnexpectedStatusError &error) {
        EXPECT_EQ(error.expectedStatus(), u"conflict");
        EXPECT_EQ(error.actualStatus(), u"ok");
    }
}

TEST_F(ReleasePolicyClientTest, ChecksTheOkBody)
{
    const QByteArray policy(kMinimalPolicy.c_str());
    // Runs one GET against the given reply and reduces the outcome to a comparable value: nullopt
    // for success, otherwise the cause. An exception of another type escapes and fails the test.
    const auto cause = [&](TransportReply reply) -> std::optional<ClientError::Cause> {
        transport->reply = std::move(reply);
        try {
            hv::test::runTask(client.getAppVersion(GetAppVersion::Input::Query{Channel::AppStore}));
            return std::nullopt;
        } catch (const ClientError &error) {
            EXPECT_EQ(error.operationID(), u"getAppVersion");
            return error.cause();
        }
    };
    // The body is read as JSON when the content type is missing, carries parameters or cannot be
    // parsed. A well-formed type that is not JSON is refused.
    EXPECT_EQ(cause(replyWith(200, policy, std::nullopt)), std::nullopt);
    EXPECT_EQ(cause(replyWith(200, policy, "application/json; charset=utf-8")), std::nullopt);
    EXPECT_EQ(cause(replyWith(200, policy, "not a media type")), std::nullopt);
    EXPECT_EQ(cause(replyWith(200, policy, "text/plain")), ClientError::Cause::ContentType);
    EXPECT_EQ(cause(replyWith(200, std::nullopt)), ClientError::Cause::MissingBody);
    EXPECT_EQ(cause(replyWith(200, QByteArray(R"({"channel":"appStore"})"))), ClientError::Cause::Decoding);

    // Takes precedence over the 200 reply set in the next line. The transport's std::runtime_error
    // has to arrive wrapped in a ClientError.
    transport->failWith = "connection refused";
    EXPECT_EQ(cause(replyWith(200, policy)), ClientError::Cause::Transport);
}

// Appends its tag to the X-Trace header on the way out, so the header that reaches the transport
// spells the order in which the middlewares ran.
class TaggingMiddleware : public ClientMiddleware
{
public:
    explicit TaggingMiddleware(QByteArray tag)
        : m_tag(std::move(tag))
    { }
    QCoro::Task<TransportReply> intercept(HttpRequest request,
                                          std::optional<QByteArray> body,
                                          QUrl serverURL,
                                          QString operationID,
                                          Next next) override
    {
        Q_UNUSED(operationID)
        const auto existing = request.headerValue("X-Trace").value_or(QByteArray());
        // The headers are a list, so appending without removing the old entry would leave two
        // X-Trace fields. The old value was read above, before it goes.
        request.headerFields.removeIf([](const auto &field) {
            return field.first == "X-Trace";
        });
        request.headerFields.append({"X-Trace", existing + m_tag});
        auto sending = next(std::move(request), std::move(body), std::move(serverURL));
        co_return co_await std::move(sending);
    }

private:
    QByteArray m_tag;
};

TEST_F(ReleasePolicyClientTest, MiddlewaresRunInListOrder)
{
    // "a" finds no header and writes "a"; "b" then finds that and writes "ab". The reverse order
    // would give "ba".
    Client chained(QUrl(u"https://api.example.invalid"_qs),
                   transport,
                   {std::make_shared<TaggingMiddleware>("a"), std::make_shared<TaggingMiddleware>("b")});
    transport->reply = replyWith(400, std::nullopt);
    hv::test::runTask(chained.getAppVersion(GetAppVersion::Input::Query{Channel::TestFlight}));
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].headerValue("X-Trace"), QByteArray("ab"));
}

// One canned HTTP reply on 127.0.0.1, keeping the raw request it read.
class OneShotHttpServer : public QObject
{
public:
    explicit OneShotHttpServer(QByteArray response)
        : m_response(std::move(response))
    {
        // Port 0 lets the system pick a free port, which port() reports, so tests running side by
        // side do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // A request may arrive in several pieces, so they are gathered until the blank
                // line that ends the headers is there.
                request += socket->readAll();
                const auto end = request.indexOf("\r\n\r\n");
                if (end < 0) {
                    return;
                }
                // Stays 0 for a request without Content-Length, such as a GET, which is then
                // complete at the blank line.
                qsizetype length = 0;
                for (const auto &line : request.left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:")) {
                        // 15 is the length of "content-length:". Trimming also removes the
                        // carriage return that splitting on the newline leaves behind.
                        length = line.mid(15).trimmed().toLongLong();
                    }
                }
                // The body starts 4 bytes past end, after the blank line. With end at 100 and a
                // length of 20, the reply waits for 124 bytes.
                if (request.size() >= end + 4 + length) {
                    socket->write(m_response);
                    // Closes once the pending reply has been written, not before.
                    socket->disconnectFromHost();
                }
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray request;

private:
    QTcpServer m_server;
    QByteArray m_response;
};

TEST(NetworkTransportTest, TalksHttpOverLoopbackAndAppendsThePath)
{
    const QByteArray body(kMinimalPolicy.c_str());
    OneShotHttpServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QNetworkAccessManager manager;
    auto transport = std::make_shared<NetworkTransport>(&manager);
    // The base URL has a path and a trailing slash, and the operation's path starts with one; the
    // request line below must join them with a single slash.
    Client client(QUrl(u"http://127.0.0.1:%1/api/"_qs.arg(server.port())), transport);
    const auto output = hv::test::runTask(client.getAppVersion(GetAppVersion::Input::Query{Channel::TestFlight}));
    // The reply says appStore although testFlight was asked for, so the value must have come from
    // the reply's body.
    EXPECT_EQ(output.ok().body.json.channel, Channel::AppStore);
    EXPECT_TRUE(server.request.startsWith("GET /api/v1/app-version?channel=testFlight HTTP/1.1\r\n"))
        << server.request.toStdString();
    EXPECT_TRUE(server.request.toLower().contains("\r\naccept: application/json\r\n"));

    OneShotHttpServer conflict("HTTP/1.1 409 Conflict\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    Client admin(QUrl(u"http://127.0.0.1:%1"_qs.arg(conflict.port())), transport);
    UpdateRequest update;
    update.latestBuild = 3;
    update.latestMarketingVersion = u"1.0.0"_qs;
    const auto updated = hv::test::runTask(admin.updateAppVersion({}, {update}));
    EXPECT_NO_THROW(updated.conflict());
    EXPECT_TRUE(conflict.request.startsWith("PATCH /v1/release/app-version HTTP/1.1\r\n"));
    // The raw request ends with its body, so this compares the bytes sent with the encoder's own.
    EXPECT_TRUE(conflict.request.endsWith(json::encode(update)));
}

TEST(NetworkTransportTest, ConnectionFailureIsAClientError)
{
    // Listening and closing again yields a port that was free a moment ago, so the connection is
    // refused without relying on a fixed number.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    QNetworkAccessManager manager;
    Client client(QUrl(u"http://127.0.0.1:%1"_qs.arg(port)), std::make_shared<NetworkTransport>(&manager));
    EXPECT_THROW(hv::test::runTask(client.getAppVersion(GetAppVersion::Input::Query{Channel::AppStore})), ClientError);
}

} // namespace
