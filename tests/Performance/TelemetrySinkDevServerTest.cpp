// The telemetry sink against the devserver, which checks the wire contract strictly (upper-case beacon ids,
// lower-case envelope ids, absent keys omitted rather than null, no unknown keys) and keeps what it accepted.
#include "Async/VirtualClock.h"
#include "CategoryCapture.h"
#include "CoreModels/Uuid.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/TelemetrySink.h"
#include "Platform/ProcessMetricsCollector.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Gives each test its own server, member and sink. The sink's client uses the network manager,
// which is declared earlier and so outlives it. The sink is optional because it can be built only
// once the server's address and the member's token are known.
class TelemetrySinkDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so no test meets an empty sink.
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        token = test::addMember(server, {u"Ada"_s, u"+15550100001"_s}).token;
        ASSERT_FALSE(token.isEmpty());
        sink.emplace(APIClient(server.baseUrl(), &network), token);
    }

    // Asks the server what it has accepted so far, so a post that was refused or never sent is
    // absent.
    QJsonObject kept()
    {
        const auto reply = server.request("GET", u"/_test/telemetry"_s);
        EXPECT_EQ(reply.status, 200);
        return reply.json().object();
    }

    // Plants a status 500 for one path. Faults are given by path, so beacon and metric posts each
    // need their own.
    void failNext(const QString &path)
    {
        const QJsonObject fault{{u"scope"_s, u"http"_s},
                                {u"path"_s, path},
                                {u"action"_s, u"status"_s},
                                {u"status"_s, 500}};
        const auto reply = server.request("POST",
                                          u"/_test/faults"_s,
                                          QJsonDocument(QJsonObject{{u"faults"_s, QJsonArray{fault}}}).toJson());
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    }

    // The operation id contains letters, so a wrong case would show; the other two ids are digits
    // only. The seat-to-connected time is 0 to check that a zero is sent and not treated as
    // absent.
    static CallQoSBeacon beacon()
    {
        CallQoSBeacon b;
        b.operationID = QUuid(u"0a1c1e2a-0000-4000-8000-0000000000ab"_s);
        b.partyID = PartyID(QUuid(u"11111111-1111-4111-8111-111111111111"_s));
        b.sessionID = SessionID(QUuid(u"33333333-3333-4333-8333-333333333333"_s));
        b.platform = u"linux"_s;
        b.joinToSeatMs = 120;
        b.seatToConnectedMs = 0;
        b.reconnects = 1;
        b.durationMs = 5000;
        b.endReason = u"left"_s;
        return b;
    }

    test::DevServer server;
    QNetworkAccessManager network;
    QString token;
    std::optional<BackendTelemetrySink> sink;
};

TEST_F(TelemetrySinkDevServerTest, PostsTheBeaconWithExactlyTheDocumentedKeys)
{
    test::CategoryCapture log;
    // Runs the event loop until the post is complete, so the server can be asked right after it.
    test::runTask(sink->postBeacon(beacon()));
    const QJsonArray qos = kept().value("qos"_L1).toArray();
    ASSERT_EQ(qos.size(), 1);
    const QJsonObject expected{{u"operation_id"_s, u"0A1C1E2A-0000-4000-8000-0000000000AB"_s},
                               {u"party_id"_s, u"11111111-1111-4111-8111-111111111111"_s},
                               {u"session_id"_s, u"33333333-3333-4333-8333-333333333333"_s},
                               {u"platform"_s, u"linux"_s},
                               {u"join_to_seat_ms"_s, 120},
                               {u"seat_to_connected_ms"_s, 0},
                               {u"reconnects"_s, 1},
                               {u"duration_ms"_s, 5000},
                               {u"end_reason"_s, u"left"_s}};
    // Comparing whole objects catches a missing key, a wrong value and an extra key alike.
    EXPECT_EQ(qos.at(0).toObject(), expected);
    // A post that succeeds leaves no line in the telemetry categories.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(TelemetrySinkDevServerTest, PostsAMetricPayloadInItsEnvelope)
{
    const QUuid installation = QUuid::createUuid();
    const QByteArray payload = R"({"schema":"hovella.linux.metrics.v1","cpuMetrics":{"cumulativeCPUTimeMs":12}})";
    const QUuid payloadID = QUuid::createUuid();
    test::CategoryCapture log;
    test::runTask(sink->postMetrics({installation, payloadID, payload}));
    const QJsonArray metrics = kept().value("metrics"_L1).toArray();
    ASSERT_EQ(metrics.size(), 1);
    const QJsonObject envelope = metrics.at(0).toObject();
    // Qt returns the keys sorted, which is why payload stands between the two ids.
    EXPECT_EQ(envelope.keys(), (QStringList{u"installation_id"_s, u"payload"_s, u"payload_id"_s}));
    EXPECT_EQ(envelope.value("installation_id"_L1).toString(), uuidLowerText(installation));
    EXPECT_EQ(envelope.value("payload_id"_L1).toString(), uuidLowerText(payloadID));
    // The payload must arrive as a nested JSON object, not as a quoted string. Comparing parsed
    // objects ignores spacing and key order.
    EXPECT_EQ(envelope.value("payload"_L1).toObject(), QJsonDocument::fromJson(payload).object());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(TelemetrySinkDevServerTest, AFailedPostLogsOneLineAndReturnsNormally)
{
    failNext(u"/v1/telemetry/qos"_s);
    failNext(u"/v1/telemetry/metrics"_s);
    test::CategoryCapture log;
    test::runTask(sink->postBeacon(beacon())); // does not throw
    // This payload is valid JSON, so the planted status is what makes the post fail.
    test::runTask(sink->postMetrics({QUuid::createUuid(), QUuid::createUuid(), "[1]"}));
    // Bytes that are no JSON document never leave the process, and fail the same way.
    test::runTask(sink->postMetrics({QUuid::createUuid(), QUuid::createUuid(), "not json"}));
    // One line for each of the three failed posts, in call order. Metric failures are logged in
    // the qos category too.
    EXPECT_EQ(log.lines(),
              (QStringList{u"dev.hovella.app.qos: qos post dropped"_s,
                           u"dev.hovella.app.qos: metrics post dropped"_s,
                           u"dev.hovella.app.qos: metrics post dropped"_s}));
    const QJsonObject telemetry = kept();
    EXPECT_TRUE(telemetry.value("qos"_L1).toArray().isEmpty());
    EXPECT_TRUE(telemetry.value("metrics"_L1).toArray().isEmpty());
}

// Follows one report the whole way: the collector closes its window, the forwarder wraps the
// payload with its ids, and the real sink posts it to the server.
TEST_F(TelemetrySinkDevServerTest, TheDailyProcessReportReachesTheServerThroughTheForwarder)
{
    QTemporaryDir dir;
    // Lets the collector's window pass at once instead of in real time.
    VirtualClock clock;
    ProcessMetricsCollector collector(clock, dir.filePath(u"metrics"_s), {{u"appVersion"_s, u"0.1.0"_s}});
    collector.start();
    // Has to come before the window closes to be part of this report.
    collector.recordLaunch(std::chrono::milliseconds(310));
    // Declared after the collector, so it is destroyed while its source still exists.
    MetricsForwarder forwarder(collector, UserDefaults::atPath(dir.filePath(u"defaults.conf"_s)));
    // Has to come before the clock moves: a forwarder without identity and sink drops what it is
    // given.
    forwarder.configure(QUuid::createUuid(),
                        std::make_shared<BackendTelemetrySink>(APIClient(server.baseUrl(), &network), token));

    clock.advance(ProcessMetricsCollector::kWindow);
    QJsonArray metrics;
    // The virtual clock only triggers the report. The upload is real network traffic, so the
    // server is asked repeatedly until it arrives.
    ASSERT_TRUE(test::runUntil([&] {
        metrics = kept().value("metrics"_L1).toArray();
        return !metrics.isEmpty();
    }));
    ASSERT_EQ(metrics.size(), 1);
    const QJsonObject envelope = metrics.at(0).toObject();
    EXPECT_EQ(envelope.value("installation_id"_L1).toString(), uuidLowerText(forwarder.installationID()));
    const QJsonObject payload = envelope.value("payload"_L1).toObject();
    EXPECT_EQ(payload.value("schema"_L1).toString(), u"hovella.linux.metrics.v1"_s);
    // Launch times form an array; the single recorded launch gives one entry.
    EXPECT_EQ(payload.value("applicationLaunchMetrics"_L1)[u"coldLaunchMs"_s].toArray(), QJsonArray{310});
    // The id is a hash of the delivered bytes, so the received payload is serialized again to get
    // them back. This works because Qt writes object keys in sorted order, and it requires the
    // collector to deliver the compact form.
    EXPECT_EQ(envelope.value("payload_id"_L1).toString(),
              uuidLowerText(MetricsForwarder::payloadID(forwarder.installationID(),
                                                        QJsonDocument(payload).toJson(QJsonDocument::Compact))));
}

// Each of the three unequal pairs differs in a single field: the payload, then the installation
// id, then the payload id.
TEST(MetricPayloadUploadTest, IsEqualOnlyWhenAllThreeFieldsAre)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EXPECT_EQ((MetricPayloadUpload{a, b, "{}"}), (MetricPayloadUpload{a, b, "{}"}));
    EXPECT_NE((MetricPayloadUpload{a, b, "{}"}), (MetricPayloadUpload{a, b, "[]"}));
    EXPECT_NE((MetricPayloadUpload{a, b, "{}"}), (MetricPayloadUpload{b, b, "{}"}));
    EXPECT_NE((MetricPayloadUpload{a, b, "{}"}), (MetricPayloadUpload{a, a, "{}"}));
}

} // namespace
} // namespace hv
