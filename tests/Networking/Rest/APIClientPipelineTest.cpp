/*
 * Sends API and asset requests to a loopback server and checks the URLs, headers, failure kinds,
 * log lines, redirects and threads involved. A test normally installs a handler, makes a client
 * from the fixture, runs a call to its end and compares the recorded requests with what it
 * expects. Where a call must be refused locally, the request list has to stay empty. The
 * trust-rule tests need no server, because the client judges an address by its text, and the last
 * test checks how the asset host is chosen from environment and build values.
 */
#include "../NetTestSupport.h"
#include "Async/Detach.h"
#include "CoreModels/Uuid.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Rest/AssetHostSetting.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <set>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::LoopbackHttpServer;
using test::RecordedRequest;

// Written by the worker thread while the test thread polls, hence the atomics.
struct WorkerOutcome
{
    std::atomic<int> finished = 0;
    std::atomic<int> resumedOnWorker = 0;
    std::atomic<int> failures = 0;
};

// A call made on a worker thread: it must come back there, whatever thread ran the transfer.
QCoro::Task<void> sendFromWorker(APIClient api, WorkerOutcome *outcome, QThread *worker)
{
    // The arguments are copied into the coroutine frame, so the client lasts as long as the call.
    // The outcome is a bare pointer, which the caller must keep alive until finished has been
    // counted.
    try {
        auto call = api.send<OkDTO>(u"/v1/health"_s, {}, "GET", std::nullopt, {});
        co_await std::move(call);
    } catch (...) {
        outcome->failures += 1;
    }
    // Looked at after success and failure alike, since the thread has to be right in both cases.
    if (QThread::currentThread() == worker) {
        outcome->resumedOnWorker += 1;
    }
    // Counted last: once the test sees the full number here, the other two counters have their
    // final values.
    outcome->finished += 1;
}

class APIClientPipelineTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Shared by the clients that client() makes, so separate clients of one test report the same
    // installation ID.
    const std::shared_ptr<ObservabilityState> observability = std::make_shared<ObservabilityState>(QUuid::createUuid());

    APIClient client(const QString &pathPrefix = {}) const
    {
        QUrl base = server.baseUrl();
        base.setPath(pathPrefix);
        // In this const method &network points to const, but the client takes a pointer it can
        // change. The fixture object itself is not const, so the cast is well defined.
        return APIClient(base, const_cast<QNetworkAccessManager *>(&network), {}, nullptr, {}, observability);
    }
    void replyWith(int status, const QByteArray &body)
    {
        // Status and body are captured by value because the handler runs after this call has
        // returned. A later call replaces the handler, which lets a test loop over several
        // replies.
        server.setHandler([status, body](const RecordedRequest &, LoopbackHttpServer::Responder r) {
            r.respond(status, body);
        });
    }

    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

TEST_F(APIClientPipelineTest, BuildsURLsFromTheBasePathAndEncodesTheQuery)
{
    replyWith(200, R"({"ok":true})");
    // The prefix ends with a slash and the paths begin with one; the join has to yield a single
    // slash, as in "/api/v1/health".
    const APIClient withPrefix = client(u"/api/"_s);
    test::runTask(withPrefix.send<OkDTO>(u"/v1/app-version"_s,
                                         {{u"channel"_s, u"appStore"_s}, {u"q"_s, u"a&b=c d+é"_s}},
                                         "GET",
                                         std::nullopt,
                                         {}));
    test::runTask(withPrefix.send<OkDTO>(u"/v1/health"_s, {}, "GET", std::nullopt, {}));

    QUrl withQuery = server.baseUrl();
    // This base URL brings its own query, which must not leak into requests that have no query
    // items.
    withQuery.setQuery(u"stale=1"_s);
    test::runTask(APIClient(withQuery, &network).send<OkDTO>(u"/v1/health"_s, {}, "GET", std::nullopt, {}));

    ASSERT_EQ(server.requests().size(), 3u);
    // Inside a value the separators are escaped, so & becomes %26 and = becomes %3D. The plus sign
    // becomes %2B, since many servers read a bare one as a space, and é is sent as its two UTF-8
    // bytes.
    EXPECT_EQ(server.requests()[0].target, "/api/v1/app-version?channel=appStore&q=a%26b%3Dc%20d%2B%C3%A9");
    EXPECT_EQ(server.requests()[1].target, "/api/v1/health");
    EXPECT_EQ(server.requests()[2].target, "/v1/health") << "an empty query list removes the base URL's query";
}

TEST_F(APIClientPipelineTest, SetsContentTypeOnlyWithABodyAndAuthorizationOnlyWithAToken)
{
    replyWith(200, R"({"ok":true})");
    struct Case
    {
        QByteArray method;
        std::optional<SetPartyMuteBody> body;
        std::optional<QString> bearer;
        QByteArray expectedAuthorization; // empty: header absent
    };
    // The cases vary body and token separately from the method. An empty token differs from none:
    // it still sends the header, with nothing after the word Bearer.
    const std::vector<Case> cases{
        {"POST", std::nullopt, std::nullopt, {}},
        {"POST", SetPartyMuteBody{false}, u"tok"_s, "Bearer tok"},
        {"PUT", std::nullopt, u"tok"_s, "Bearer tok"},
        {"DELETE", std::nullopt, u""_s, "Bearer "},
        {"GET", std::nullopt, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        // Each case gets a new client, so the equal installation IDs checked below come from the
        // shared state and not from one client object.
        test::runTask(client().send<OkDTO>(u"/v1/x"_s, {}, c.method, c.body, c.bearer));
    }
    ASSERT_EQ(server.requests().size(), cases.size());
    // A set drops duplicates, so its final size equals the number of cases only if no request ID
    // was used twice.
    std::set<QByteArray> requestIDs;
    const QByteArray installationID = server.requests()[0].header("X-Hovella-Installation-ID");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordedRequest &r = server.requests()[i];
        EXPECT_EQ(r.method, cases[i].method);
        // Counting, instead of asking whether the header exists, also catches one that was sent
        // twice.
        EXPECT_EQ(r.headerCount("Content-Type"), cases[i].body ? 1 : 0);
        EXPECT_EQ(r.body, cases[i].body ? QByteArray(R"({"muted":false})") : QByteArray());
        if (cases[i].body) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(r.hasHeader("Authorization"), !cases[i].expectedAuthorization.isEmpty());
        if (r.hasHeader("Authorization")) {
            // Qt trims trailing blanks of header values on the wire, so "Bearer " arrives as "Bearer".
            EXPECT_EQ(r.header("Authorization").trimmed(), cases[i].expectedAuthorization.trimmed());
        }
        const QByteArray requestID = r.header("X-Hovella-Request-ID");
        EXPECT_TRUE(parseUuid(std::string_view(requestID.constData(), requestID.size())).has_value());
        EXPECT_EQ(requestID, requestID.toLower());
        requestIDs.insert(requestID);
        EXPECT_EQ(r.header("X-Hovella-Installation-ID"), installationID);
        EXPECT_EQ(r.header("X-Hovella-Client-Service"), "hovella-ios");
        EXPECT_EQ(r.header("X-Hovella-Client-Version"), "unknown (unknown)");
        EXPECT_FALSE(r.hasHeader("traceparent")) << "the default tracer records nothing and propagates nothing";
    }
    EXPECT_EQ(requestIDs.size(), cases.size());
    EXPECT_EQ(installationID, installationID.toLower());
    EXPECT_EQ(installationID, uuidLowerText(observability->installationID()).toLatin1());
}

TEST_F(APIClientPipelineTest, ClassifiesResponsesByStatusAlone)
{
    struct Case
    {
        int status;
        QByteArray body;
        std::optional<APIFailure::Kind> failure; // none: success
        std::optional<QString> code;
    };
    // A 200 with "ok":false is a success, because the value is not judged. Bodies that do not
    // decode, {} and the empty 204, give Decoding failures. From 300 on the status decides: an
    // HTML or empty body just leaves the code unset, and so does the 409, whose error object has
    // no message.
    const std::vector<Case> cases{
        {200, R"({"ok":false})", std::nullopt, std::nullopt},
        {299, R"({"ok":true})", std::nullopt, std::nullopt},
        {201, R"({})", APIFailure::Kind::Decoding, std::nullopt},
        {204, {}, APIFailure::Kind::Decoding, std::nullopt},
        {300, R"({"error":{"code":"moved","message":"m"}})", APIFailure::Kind::Status, u"moved"_s},
        {404, R"({"error":{"code":"party_not_found","message":"no"}})", APIFailure::Kind::Status, u"party_not_found"_s},
        {500, "<html><body>oops</body></html>", APIFailure::Kind::Status, std::nullopt},
        {409, R"({"error":{"code":"stale_ring"}})", APIFailure::Kind::Status, std::nullopt},
        {410, {}, APIFailure::Kind::Status, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        replyWith(c.status, c.body);
        // Made anew for each case, so exactly one line is expected per call.
        test::NetLogCapture log;
        const auto failure = test::failureOf(client().send<OkDTO>(u"/v1/x"_s, {}, "GET", std::nullopt, {}));
        // Compares presence first, so the expected kind is dereferenced below only when a failure
        // exists and was expected.
        ASSERT_EQ(failure.has_value(), c.failure.has_value());
        if (failure) {
            EXPECT_EQ(failure->kind(), *c.failure);
            if (failure->kind() == APIFailure::Kind::Status) {
                EXPECT_EQ(*failure, APIFailure::status(c.status, c.code));
            }
        }
        ASSERT_EQ(log.lines().size(), 1);
        // The pattern is anchored at both ends, so nothing beyond method, path, status and
        // duration may appear. Decoding failures log the same form, since the transfer itself did
        // get a status.
        EXPECT_TRUE(QRegularExpression(u"^http GET /v1/x status=%1 ms=\\d+$"_s.arg(c.status))
                        .match(log.lines().first())
                        .hasMatch())
            << log.lines().first().toStdString();
    }
}

TEST_F(APIClientPipelineTest, AnAbortedTransferIsATransportFailureWithOneFailureLine)
{
    std::optional<LoopbackHttpServer::Responder> held;
    server.setHandler([&](const RecordedRequest &, LoopbackHttpServer::Responder r) {
        // Kept unanswered, so the call can only end through the stop request.
        held = r;
    });
    std::stop_source stop;
    test::NetLogCapture log;
    test::Started<QList<PartyDTO>> call(client().parties(u"tok"_s, stop.get_token()));
    // Waits until the request has reached the server, so the stop hits a running transfer and not
    // one still to be sent.
    ASSERT_TRUE(test::runUntil([&] {
        return held.has_value();
    }));
    stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] {
        return call.done();
    }));
    // A stopped call of this kind ends as an APIFailure of kind Transport, unlike a cancelled
    // multipart upload, which ends with CancelledError.
    const auto failure = call.errorAs<APIFailure>();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), APIFailure::Kind::Transport);
    EXPECT_FALSE(failure->message().isEmpty());
    ASSERT_EQ(log.lines().size(), 1);
    // There is no status to report, so the line takes its other form, with "failed" and an error
    // text.
    EXPECT_TRUE(
        QRegularExpression(u"^http GET /v1/parties failed ms=\\d+ error=.+$"_s).match(log.lines().first()).hasMatch())
        << log.lines().first().toStdString();
}

TEST_F(APIClientPipelineTest, ADroppedConnectionIsATransportFailure)
{
    server.setHandler([](const RecordedRequest &, LoopbackHttpServer::Responder r) {
        // The connection ends without a reply, so the failure has no HTTP status and must be of
        // kind Transport.
        r.drop();
    });
    const auto failure = test::failureOf(client().me(u"tok"_s));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), APIFailure::Kind::Transport);
}

TEST_F(APIClientPipelineTest, InviteTokensStayOneSegmentAndAreElidedFromLogLines)
{
    replyWith(404, R"({"error":{"code":"invite_not_found","message":"x"}})");
    test::NetLogCapture log;
    test::failureOf(client().invitePreview(u"Ab_9-xyz"_s));
    // The slashes in this token would otherwise form new path segments and lead to another
    // endpoint. Encoded as %2F they keep it one segment between "friend-invites" and "accept".
    test::failureOf(client().acceptFriendInvite(u"../me/x"_s, u"sess-bearer"_s));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].target, "/v1/invites/Ab_9-xyz");
    EXPECT_EQ(server.requests()[1].target, "/v1/friend-invites/..%2Fme%2Fx/accept");
    ASSERT_EQ(log.lines().size(), 2);
    // The log shows a placeholder where the token stood, while the request target above carries
    // the real one.
    EXPECT_TRUE(log.lines()[0].startsWith(u"http GET /v1/invites/:token status=404"_s));
    EXPECT_TRUE(log.lines()[1].startsWith(u"http POST /v1/friend-invites/:token/accept status=404"_s));
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(u"Ab_9"_s) || line.contains(u"me%2F"_s) || line.contains(u"sess-bearer"_s));
    }
}

TEST_F(APIClientPipelineTest, RedirectsLeaveNeitherTheAPIOriginNorTheTrustedAssetHosts)
{
    // It listens on a port of its own, which makes it another origin although both servers run on
    // this machine.
    LoopbackHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    const QByteArray foreign = elsewhere.baseUrl().toEncoded();
    server.setHandler([&](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
        test::ScriptedResponse response;
        if (r.path() == "/v1/parties" || r.path() == "/v1/assets/a/blob") {
            response.status = 302;
            response.headers.emplace_back("Location", foreign + r.path());
        } else if (r.path() == "/v1/assets/b/blob") {
            response.status = 307;
            // A relative target resolves against the API's own origin, so this is the redirect
            // that may be followed.
            response.headers.emplace_back("Location", "/v1/assets/b/final");
        } else if (r.path() == "/v1/assets/c/blob") {
            // The API's own origin, but spelled in capitals: compared as written, it is not the API origin.
            response.status = 302;
            // Joined by hand because QUrl turns a scheme into lower case, which would undo the
            // capitals this case is about.
            response.headers.emplace_back("Location",
                                          "HTTP://" + server.baseUrl().authority().toUtf8() + "/v1/assets/c/final");
        } else {
            response.body = "bytes";
        }
        responder.respond(response);
    });
    const auto pipeline = test::failureOf(client().parties(u"session-token"_s));
    ASSERT_TRUE(pipeline);
    // An API call does not follow the redirect; the caller sees a transport failure and not a 302
    // status.
    EXPECT_EQ(pipeline->kind(), APIFailure::Kind::Transport);

    const auto download = test::failureOf(client().downloadAssetBlob(u"/v1/assets/a/blob"_s, u"download-token"_s));
    ASSERT_TRUE(download);
    // For a download the target is checked by the same rule as a first address and fails with the
    // same message.
    EXPECT_EQ(*download, APIFailure::transport(u"bad or untrusted asset URL"_s));
    EXPECT_TRUE(elsewhere.requests().empty()) << "no token may follow a redirect to another origin";

    const auto shouted = test::failureOf(client().downloadAssetBlob(u"/v1/assets/c/blob"_s, u"download-token"_s));
    ASSERT_TRUE(shouted);
    EXPECT_EQ(*shouted, APIFailure::transport(u"bad or untrusted asset URL"_s));
    // The last recorded request is then still the one for the blob, so the redirect was not
    // followed.
    EXPECT_NE(server.requests().back().path(), "/v1/assets/c/final");

    EXPECT_EQ(test::runTask(client().downloadAssetBlob(u"/v1/assets/b/blob"_s, u"download-token"_s)), "bytes");
    EXPECT_EQ(server.requests().back().path(), "/v1/assets/b/final");
    // The followed request carries the download token again, which is acceptable because the
    // origin has not changed.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer download-token");
}

TEST(APIClientTrustRuleTest, AcceptsTheAPIOriginAndHTTPSOnTheAssetHostOnly)
{
    QNetworkAccessManager network;
    const APIClient client(QUrl(u"http://127.0.0.1:8000"_s), &network, u"assets.example"_s);
    const APIClient noAssetHost(QUrl(u"http://127.0.0.1:8000"_s), &network);
    struct Case
    {
        QString address;
        bool trusted;
    };
    // The API origin has to agree in scheme, host and port, so 8001, a missing port and https are
    // refused. The asset host needs https and no port, not even the default 443. A query, fragment
    // or user name rules an address out, on the API's own paths too. The host is compared whole,
    // so a longer name that merely begins with it fails.
    const std::vector<Case> cases{
        {u"/v1/assets/a/blob"_s, true},
        {u"http://127.0.0.1:8000/v1/assets/a/blob"_s, true},
        {u"https://assets.example/a/blob"_s, true},
        {u"http://127.0.0.1:8001/v1/assets/a/blob"_s, false},
        {u"http://127.0.0.1/v1/assets/a/blob"_s, false},
        {u"https://127.0.0.1:8000/v1/assets/a/blob"_s, false},
        {u"https://assets.example:443/a/blob"_s, false},
        {u"http://assets.example/a/blob"_s, false},
        {u"https://assets.example/a/blob?x=1"_s, false},
        {u"https://assets.example/a/blob#f"_s, false},
        {u"https://user:pw@assets.example/a/blob"_s, false},
        {u"/v1/assets/a/blob?sig=1"_s, false},
        {u"https://evil.example/a/blob"_s, false},
        {u"https://assets.example.evil.example/a"_s, false},
        {u"http://[bad"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(client.assetURL(c.address).has_value(), c.trusted);
    }
    EXPECT_FALSE(noAssetHost.assetURL(u"https://assets.example/a/blob"_s));
    // This URL has an empty host, which would equal an unset asset host in a plain comparison. The
    // URL is passed directly, without going through assetURL.
    EXPECT_FALSE(noAssetHost.isTrustedAssetURL(QUrl(u"https:///a/blob"_s))) << "an unset asset host matches nothing";
}

TEST(APIClientTrustRuleTest, ComparesSchemeAndHostAsWrittenWithoutCaseFolding)
{
    QNetworkAccessManager network;
    const APIClient client(QUrl(u"http://127.0.0.1:8000"_s), &network, u"assets.example"_s);
    const APIClient mixedCaseHost(QUrl(u"http://127.0.0.1:8000"_s), &network, u"Assets.Example"_s);
    struct Case
    {
        // Points to one of the two clients above, which outlive the list.
        const APIClient *client;
        QString address;
        bool trusted;
    };
    // QUrl lower-cases scheme and host while parsing, so these differences can be seen only in the
    // text as given. An asset host configured with capitals matches the same spelling and not the
    // lower-case one. The address without a scheme names its own host and is refused as well.
    const std::vector<Case> cases{
        {&client, u"https://Assets.example/a/blob"_s, false},
        {&client, u"HTTPS://assets.example/a/blob"_s, false},
        {&client, u"Https://assets.example/a/blob"_s, false},
        {&client, u"HTTP://127.0.0.1:8000/v1/assets/a/blob"_s, false},
        {&client, u"//Assets.example/a/blob"_s, false},
        {&mixedCaseHost, u"https://Assets.Example/a/blob"_s, true},
        {&mixedCaseHost, u"https://assets.example/a/blob"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(c.client->assetURL(c.address).has_value(), c.trusted);
    }
}

TEST_F(APIClientPipelineTest, CallsFromAnotherThreadRunOnTheClientsThreadAndResumeOnTheirOwn)
{
    replyWith(200, R"({"ok":true})");
    const APIClient api = client();
    QThread worker;
    worker.start();
    QObject context; // lives on the worker; the calls start there
    // A queued call runs on the thread its context object belongs to, so this move makes the
    // lambdas below start on the worker.
    context.moveToThread(&worker);

    auto outcome = std::make_shared<WorkerOutcome>();
    constexpr int kCalls = 4;
    for (int i = 0; i < kCalls; ++i) {
        QMetaObject::invokeMethod(
            &context,
            [api, outcome, thread = &worker] {
                // The coroutine goes on after the lambda has returned, so nobody holds its task.
                // It has its own copy of the client, and the test's shared pointer keeps the
                // outcome alive.
                detach(sendFromWorker(api, outcome.get(), thread));
            },
            Qt::QueuedConnection);
    }
    // The network manager belongs to the test thread, so that thread has to keep running its event
    // loop for the transfers to move. Blocking it here would stall the calls.
    const bool done = test::runUntil(
        [&] {
            return outcome->finished == kCalls;
        });
    // The worker is stopped before the assertion, because ASSERT_TRUE returns at once and
    // destroying a running QThread aborts the program. It also means the context object is
    // destroyed after its thread has ended.
    worker.quit();
    worker.wait();
    ASSERT_TRUE(done);
    EXPECT_EQ(outcome->failures, 0);
    EXPECT_EQ(outcome->resumedOnWorker, kCalls);
    EXPECT_EQ(server.requests().size(), std::size_t(kCalls));
}

TEST_F(APIClientPipelineTest, MetricPayloadsThatAreNotDocumentsFailWithTheirSentences)
{
    replyWith(200, R"({"ok":true})");
    const QUuid installation = QUuid::createUuid();
    struct Case
    {
        QByteArray payload;
        QString prefix;
    };
    // Empty and cut-off text fail in the parser. The number and the string are valid JSON but
    // neither object nor array, so they fail with a different sentence.
    const std::vector<Case> cases{
        {"", u"invalid MetricKit JSON: "_s},
        {"{\"a\":", u"invalid MetricKit JSON: "_s},
        {"5", u"MetricKit payload must be a JSON document"_s},
        {"\"text\"", u"MetricKit payload must be a JSON document"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        const auto failure =
            test::failureOf(client().postMetrics(c.payload, installation, QUuid::createUuid(), u"tok"_s));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), APIFailure::Kind::Decoding);
        EXPECT_TRUE(failure->message().startsWith(c.prefix)) << failure->message().toStdString();
        // A prefix ending in a space marks the cases where the parser's text follows; the others
        // must equal the sentence exactly.
        if (!c.prefix.endsWith(u' ')) {
            EXPECT_EQ(failure->message(), c.prefix);
        } else {
            EXPECT_GT(failure->message().size(), c.prefix.size()) << "the parser's own description follows";
        }
    }
    // A parsed payload holding text that is not UTF-8 (only a caller building it by hand can) cannot be written.
    nlohmann::ordered_json bad = nlohmann::ordered_json::object();
    // The byte 0xFF never occurs in UTF-8, so the library can hold this string but throws when it
    // has to write it out.
    bad["s"] = std::string("\xff");
    try {
        // Called directly, as the text given to postMetrics is parsed first and this value is
        // built without parsing. If it returns, FAIL() ends the test.
        APIClient::metricsEnvelope(installation, QUuid::createUuid(), std::move(bad));
        FAIL() << "expected the envelope failure";
    } catch (const APIFailure &failure) {
        EXPECT_EQ(failure.kind(), APIFailure::Kind::Decoding);
        EXPECT_TRUE(failure.message().startsWith(u"invalid MetricKit envelope: "_s)) << failure.message().toStdString();
    }
    // Covers the calls in the loop as well: the payload is checked before a request is made.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(APIClientPipelineTest, UntrustedAssetAddressesFailBeforeAnythingIsSent)
{
    const APIClient api = client();
    const QString untrusted = u"https://evil.example/upload"_s;
    const QString message = u"bad or untrusted asset URL"_s;
    // No asset host is configured for this client, so addresses outside the API origin are
    // refused, for uploads and downloads alike.
    EXPECT_EQ(*test::failureOf(api.uploadAssetBlob("x", untrusted, u"t"_s, u"image/jpeg"_s)),
              APIFailure::transport(message));
    EXPECT_EQ(*test::failureOf(api.downloadAssetBlob(untrusted, u"t"_s)), APIFailure::transport(message));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(APIClientPipelineTest, AssetTransfersUseTheirOwnTokenAndValidateTheReply)
{
    const QByteArray asset =
        R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","kind":"image","mime":"image/jpeg","state":"ready","created_at":"2024-05-01T10:20:30Z"})";
    // The method alone selects the reply, so one handler serves the upload, the removal and the
    // failing download.
    server.setHandler([&](const RecordedRequest &r, LoopbackHttpServer::Responder responder) {
        if (r.method == "PUT") {
            responder.respond(200, asset);
        } else if (r.method == "DELETE") {
            responder.respond(204);
        } else {
            responder.respond(500, "<html/>");
        }
    });
    const APIClient api = client();
    const AssetDTO uploaded =
        test::runTask(api.uploadAssetBlob("jpeg-bytes", u"/v1/assets/a/blob"_s, u"up"_s, u"image/jpeg"_s));
    EXPECT_EQ(uploaded.kind, u"image"_s);
    const RecordedRequest &put = server.requests().back();
    // The token is the one passed to this call; the session token is used by removeAsset alone.
    EXPECT_EQ(put.header("Authorization"), "Bearer up");
    EXPECT_EQ(put.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(put.body, "jpeg-bytes");

    const AssetID id(QUuid(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s));
    test::runTask(api.removeAsset(id, u"session"_s));
    // The ID was given in capitals and is written in lower case in the path.
    EXPECT_EQ(server.requests().back().target, "/v1/assets/6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_FALSE(server.requests().back().hasHeader("Content-Type"));

    // The HTML body holds no error code, so the failure carries the status alone and its text is
    // not handed out as downloaded bytes.
    EXPECT_EQ(*test::failureOf(api.downloadAssetBlob(u"/v1/assets/a/blob"_s, u"down"_s)), APIFailure::status(500));
}

} // namespace
} // namespace hv

namespace hv {
namespace {

TEST(AssetHostSettingTest, TakesTheEnvironmentThenTheBuildValueAndIgnoresAnythingButABareHost)
{
    // Stands for the value from the build, which counts when the environment has none or a blank
    // one.
    const InfoDictionary info{{u"HovellaAssetHost"_s, u"cdn.example"_s}};
    struct Case
    {
        AppConfig::Environment environment;
        std::optional<InfoDictionary> info;
        QString expected;
    };
    // The environment wins and is lower-cased, so "Assets.Example" gives "assets.example". A blank
    // entry counts as unset and falls back to the build value. An entry with a scheme, port or
    // path gives an empty host instead and does not fall back. The build value must be a bare host
    // too, so one with a user name is dropped.
    const std::vector<Case> cases{
        {{}, std::nullopt, QString()},
        {{}, info, u"cdn.example"_s},
        {{{u"HOVELLA_ASSET_HOST"_s, u"Assets.Example"_s}}, info, u"assets.example"_s},
        {{{u"HOVELLA_ASSET_HOST"_s, u"assets.example"_s}}, info, u"assets.example"_s},
        {{{u"HOVELLA_ASSET_HOST"_s, u" "_s}}, info, u"cdn.example"_s},
        {{{u"HOVELLA_ASSET_HOST"_s, u"https://assets.example"_s}}, info, QString()},
        {{{u"HOVELLA_ASSET_HOST"_s, u"assets.example:443"_s}}, info, QString()},
        {{{u"HOVELLA_ASSET_HOST"_s, u"assets.example/x"_s}}, info, QString()},
        {{}, InfoDictionary{{u"HovellaAssetHost"_s, u"u@cdn.example"_s}}, QString()},
    };
    for (const Case &c : cases) {
        // The host is lower-cased here because the client compares hosts as written; an empty
        // result leaves the API origin as the one accepted source.
        EXPECT_EQ(resolveAssetHost(c.environment, c.info), c.expected);
    }
}

} // namespace
} // namespace hv
