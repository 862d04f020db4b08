// Three REST calls against the development server with export configured, over OTLP/HTTP and over gRPC: the
// spans that reach the tracing receiver are the ones whose trace context the server saw. The bootstrap acts
// once per process; ctest runs each test in a process of its own.
#include "Networking/Rest/APIClient.h"
#include "Observability/TelemetryBootstrap.h"
#include "OtlpReceivers.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QThread>

#include <functional>

using namespace hv;
using namespace Qt::StringLiterals;

namespace {

// Walks all the keys because a QJsonObject lookup is case-sensitive while HTTP header names are
// not, so "Traceparent" also matches "traceparent". A missing header gives an empty array, which
// makes a comparison in the caller fail instead of stopping the test.
QByteArray headerOf(const QJsonObject &request, const QString &name)
{
    const QJsonObject headers = request.value("headers"_L1).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            // The logged value may be a plain string or a list of strings; for a list the first
            // entry counts.
            return (it.value().isArray() ? it.value().toArray().first() : it.value()).toString().toUtf8();
        }
    }
    return {};
}

// Makes three REST calls with export to `endpoint` over `protocol`, shuts the exporter down, then checks the
// spans `exports()` returns against the requests the devserver logged.
void checkRestCallSpans(const QString &protocol,
                        const QString &endpoint,
                        const std::function<std::vector<test::ReceivedExport>()> &exports,
                        test::DevServer &server)
{
    // One state object goes to both the bootstrap and the client, so the metadata set by the first
    // is also what the second works with.
    const auto state = std::make_shared<ObservabilityState>(QUuid::createUuid());
    // The bootstrap has to come before the client's first call, or that call's span would not be
    // exported. A failed ASSERT returns from this helper only, which is why the helper returns
    // void.
    ASSERT_TRUE(Observability::bootstrap(
        state,
        QVariantMap{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}, {u"CFBundleVersion"_s, u"57"_s}},
        {{u"HOVELLA_HONEYCOMB_API_KEY"_s, u"rest-key"_s},
         {u"HOVELLA_OTLP_PROTOCOL"_s, protocol},
         {u"HOVELLA_OTLP_ENDPOINT"_s, endpoint}}));

    QNetworkAccessManager network;
    APIClient client(server.baseUrl(), &network, {}, nullptr, {}, state);
    // Each call runs to its end before the next starts, so the spans finish in call order: GET,
    // POST, GET. The comparison by index further down depends on this.
    test::runTask(client.health());
    const SessionDTO session = test::runTask(client.devSignIn(u"Ada"_s));
    test::runTask(client.me(session.token));

    bool flushed = false;
    // The shutdown blocks until the export is done, while the HTTP receiver answers from this
    // thread's event loop. Running both on one thread would make them wait for each other until
    // the ten seconds are over.
    std::unique_ptr<QThread> flusher(QThread::create([&] {
        flushed = Observability::shutdownTelemetry(std::chrono::seconds(10));
    }));
    flusher->start();
    ASSERT_TRUE(test::runUntil(
        [&] {
            return flusher->isFinished();
        }));
    // Joining the thread before reading `flushed` is what makes the plain bool safe to share: the
    // write has happened before wait() returns.
    flusher->wait();
    ASSERT_TRUE(flushed);

    // Fetched only after the shutdown, when the last batch has arrived. `spans` holds pointers
    // into this local copy, so it has to live until the end of the function.
    const std::vector<test::ReceivedExport> received = exports();
    std::vector<const test::ProtoSpan *> spans;
    for (const auto &e : received) {
        ASSERT_TRUE(e.decoded);
        EXPECT_EQ(e.headers.value("x-honeycomb-team"), "rest-key");
        EXPECT_EQ(test::attributeOf(e.request.resource_spans(0).resource().attributes(), "service.name"),
                  "hovella-ios");
        for (const auto *span : test::spansOf(e.request)) {
            spans.push_back(span);
        }
    }
    // The size check below expects just the three client calls here, so this query must not show
    // up in its own answer.
    const auto logged =
        server.request("GET", u"/_test/requests?since=0"_s).json().object().value("requests"_L1).toArray();
    // Both counts are asserted before the loop, because it indexes the two lists with the same i.
    ASSERT_EQ(spans.size(), 3u);
    ASSERT_EQ(logged.size(), 3);
    const char *names[] = {"HTTP GET", "HTTP POST", "HTTP GET"};
    for (int i = 0; i < 3; ++i) {
        const auto &span = *spans[std::size_t(i)];
        const QJsonObject request = logged.at(i).toObject();
        // Adds the request path to each failure message, since two of the three spans share the
        // name "HTTP GET".
        SCOPED_TRACE(request.value("path"_L1).toString().toStdString());
        EXPECT_EQ(span.name(), names[i]);
        EXPECT_EQ(span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_CLIENT);
        EXPECT_EQ(test::attributeOf(span.attributes(), "url.path"), request.value("path"_L1).toString().toStdString());
        // The attribute is compared as text, so a logged status of 200 must match "200".
        EXPECT_EQ(test::attributeOf(span.attributes(), "http.response.status_code"),
                  std::to_string(request.value("status"_L1).toInt()));
        EXPECT_EQ(span.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_OK);
        EXPECT_EQ(test::attributeOf(span.attributes(), "app.version"), "1.4.2");
        // Rebuilds the W3C traceparent from the exported span: version 00, the 16-byte trace id as
        // 32 hex digits, the 8-byte span id as 16, and flags 01 for sampled. Equality shows that
        // the server saw the ids of this very span and not those of a parent or a retry.
        const QByteArray expected = "00-" + QByteArray::fromStdString(span.trace_id()).toHex() + '-'
                                    + QByteArray::fromStdString(span.span_id()).toHex() + "-01";
        EXPECT_EQ(headerOf(request, u"traceparent"_s), expected);
    }
    // Signed in by the second call: the third span carries the user.
    EXPECT_FALSE(test::attributeOf(spans[0]->attributes(), "enduser.id"));
    EXPECT_TRUE(test::attributeOf(spans[2]->attributes(), "enduser.id"));
}

} // namespace

TEST(TelemetryRestTest, RestCallSpansReachAnHttpReceiverWithTheTraceContextTheServerReceived)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    test::DevServer server;
    ASSERT_TRUE(server.start());
    test::OtlpHttpReceiver receiver;
    ASSERT_TRUE(receiver.listen());
    // The lambda refers to the local receiver and copies its exports only when called, after the
    // flush; a copy taken here would still be empty.
    checkRestCallSpans(
        u"http/protobuf"_s,
        receiver.baseUrl().toString(),
        [&] {
            return receiver.exports;
        },
        server);
}

TEST(TelemetryRestTest, RestCallSpansReachAGrpcReceiverWithTheTraceContextTheServerReceived)
{
    if (!test::DevServer::available()) {
        GTEST_SKIP() << "devserver not built";
    }
    test::DevServer server;
    ASSERT_TRUE(server.start());
    test::OtlpGrpcReceiver receiver;
    checkRestCallSpans(
        u"grpc"_s,
        receiver.endpoint().toString(),
        [&] {
            return receiver.exports();
        },
        server);
}
