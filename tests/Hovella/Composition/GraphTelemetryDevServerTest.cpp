// The telemetry of a signed-in user as the composition root switches it on, against the devserver: a call's
// quality beacon reaches the server when a hang ends, the day's process metrics reach it once a simulated day has
// passed, and a hot thermal zone (under a fake sysfs root) thins the frames a live call captures.
#include "Async/SystemClock.h"
#include "Async/VirtualClock.h"
#include "CoreModels/Uuid.h"
#include "Features/Call/CallEngine.h"
#include "Features/Call/CallTransportFactory.h"
#include "Hovella/Composition/GraphCallSession.h"
#include "Hovella/Composition/GraphTelemetry.h"
#include "Hovella/SignedInAppFixture.h"
#include "Media/SyntheticCaptureSource.h"
#include "Performance/CallQoSCenter.h"
#include "Performance/MetricsForwarder.h"
#include "Performance/ThermalGovernor.h"
#include "Platform/LinuxThermalSource.h"
#include "Platform/ProcessMetricsCollector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! One thermal zone whose temperature the test sets: serious from 90 °C, critical from 105 °C.
class HotZone
{
public:
    HotZone()
    {
        QDir(m_dir.path()).mkpath(u"thermal_zone0"_s);
        write(u"thermal_zone0/type"_s, u"x86_pkg_temp"_s);
        write(u"thermal_zone0/mode"_s, u"enabled"_s);
        write(u"thermal_zone0/trip_point_0_type"_s, u"passive"_s);
        write(u"thermal_zone0/trip_point_0_temp"_s, u"90000"_s);
        write(u"thermal_zone0/trip_point_1_type"_s, u"critical"_s);
        write(u"thermal_zone0/trip_point_1_temp"_s, u"105000"_s);
        setTemperature(45000);
    }
    QString root() const { return m_dir.path(); }
    void setTemperature(int milliCelsius) { write(u"thermal_zone0/temp"_s, QString::number(milliCelsius)); }

private:
    void write(const QString &relative, const QString &text)
    {
        QFile file(m_dir.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8() + '\n');
    }
    QTemporaryDir m_dir;
};

// Ada signed in, her friend Bob with a session of his own, and the composition root built as main() builds it.
class GraphTelemetryDevServerTest : public test::SignedInAppFixture
{
protected:
    void customize(AppServices::Environment &environment) override
    {
        collector.start();
        // The app's transports on loopback, with a test picture and a tone.
        CallTransportSettings settings;
        settings.makeCamera = [](const QString &label) {
            return std::make_shared<SyntheticCaptureSource>(label);
        };
        settings.ice.localAddresses = {u"127.0.0.1"_s};
        settings.audioSource = u"audiotestsrc is-live=true wave=sine freq=440 volume=0.3"_s;
        settings.audioSink = u"fakesink"_s;
        environment.callTransports = makeCallTransportFactory(std::move(settings));
        // What main() does, with this test's forwarder and governor.
        useTelemetry(environment.home, &forwarder, thermal, clock);
    }

    CallEngine *engine() const
    {
        auto *call = services->home() ? services->home()->callSessionController() : nullptr;
        return call ? call->engine() : nullptr;
    }
    QJsonObject kept()
    {
        const auto reply = server.request("GET", u"/_test/telemetry"_s);
        EXPECT_EQ(reply.status, 200);
        return reply.json().object();
    }
    //! What the server kept under `key` ("qos" or "metrics"), waiting until it holds something.
    QJsonArray keptOnceThere(QLatin1String key)
    {
        QJsonArray items;
        EXPECT_TRUE(test::runUntil([&] {
            items = kept().value(key).toArray();
            return !items.isEmpty();
        }));
        return items;
    }
    //! Frames the call's own camera stream shows in `window` of real time.
    std::uint64_t localFramesIn(std::chrono::milliseconds window)
    {
        const std::uint64_t before = engine()->state().localVideo()->frameCount();
        test::spin(window);
        return engine()->state().localVideo()->frameCount() - before;
    }

    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    QTemporaryDir dir;
    VirtualClock metricsClock;
    ProcessMetricsCollector collector{metricsClock, dir.filePath(u"metrics"_s), {{u"appVersion"_s, u"0.1.0"_s}}};
    MetricsForwarder forwarder{collector, UserDefaults::atPath(dir.filePath(u"defaults.conf"_s))};
    HotZone zone;
    LinuxThermalSource thermalSource{*clock, zone.root(), std::nullopt, 100ms};
    std::shared_ptr<ThermalGovernor> thermal = std::make_shared<ThermalGovernor>(thermalSource);
};

TEST_F(GraphTelemetryDevServerTest, AHangsQualityBeaconReachesTheServerWhenItEnds)
{
    ASSERT_TRUE(services->home()->qos());
    test::runTask(parties()->createParty(u"Friday"_s, {bob}));
    ASSERT_TRUE(parties()->current()) << parties()->actions().actionErrorText().toStdString();
    const PartyID party = parties()->current()->id;
    const SessionID session = parties()->current()->liveSession->id;
    ASSERT_TRUE(test::runUntil([&] {
        return engine() && engine()->state().transportState() == TransportState::Connected;
    }));
    EXPECT_TRUE(kept().value("qos"_L1).toArray().isEmpty()) << "posted when the call ends";

    ASSERT_TRUE(test::runTask(services->home()->store()->leaveCurrentParty()));
    const QJsonArray qos = keptOnceThere("qos"_L1);
    ASSERT_EQ(qos.size(), 1);
    const QJsonObject beacon = qos.at(0).toObject();
    EXPECT_EQ(QUuid(beacon.value("party_id"_L1).toString()), party.rawValue());
    EXPECT_EQ(QUuid(beacon.value("session_id"_L1).toString()), session.rawValue());
    EXPECT_EQ(beacon.value("platform"_L1).toString(), u"linux"_s);
    EXPECT_EQ(beacon.value("end_reason"_L1).toString(), u"left"_s);
    EXPECT_TRUE(beacon.contains("join_to_seat_ms"_L1));
    EXPECT_TRUE(beacon.contains("seat_to_connected_ms"_L1)) << "the engine marked the connection";
    EXPECT_EQ(services->home()->qos()->lastBeacon()->sessionID, session);
}

TEST_F(GraphTelemetryDevServerTest, TheDaysMetricsReachTheServerWhileSignedInAndNotAfterSignOut)
{
    collector.recordLaunch(310ms);
    metricsClock.advance(ProcessMetricsCollector::kWindow);
    const QJsonArray metrics = keptOnceThere("metrics"_L1);
    ASSERT_EQ(metrics.size(), 1);
    const QJsonObject envelope = metrics.at(0).toObject();
    EXPECT_EQ(envelope.value("installation_id"_L1).toString(), uuidLowerText(forwarder.installationID()));
    EXPECT_EQ(envelope.value("payload"_L1)[u"schema"_s].toString(), u"hovella.linux.metrics.v1"_s);

    // Signed out, the next day's report goes nowhere.
    test::runTask(services->session()->signOut());
    ASSERT_TRUE(test::runUntil([&] {
        return services->home() == nullptr;
    }));
    metricsClock.advance(ProcessMetricsCollector::kWindow);
    test::spin(500ms);
    EXPECT_EQ(kept().value("metrics"_L1).toArray().size(), 1);
}

TEST_F(GraphTelemetryDevServerTest, AHotThermalZoneThinsTheFramesALiveCallCaptures)
{
    EXPECT_EQ(services->home()->thermal(), thermal);
    test::runTask(parties()->createParty(u"Friday"_s, {bob}));
    ASSERT_TRUE(parties()->current()) << parties()->actions().actionErrorText().toStdString();
    ASSERT_TRUE(test::runUntil([&] {
        return engine() && engine()->state().localVideo() && engine()->state().localVideo()->frameCount() > 5;
    }));
    const std::uint64_t cool = localFramesIn(2s);
    ASSERT_GT(cool, 12u) << "the test camera runs";

    zone.setTemperature(108000); // past the critical trip: one frame in six
    ASSERT_TRUE(test::runUntil([&] {
        return thermal->rung() == ThermalGovernor::Rung::Critical;
    }));
    test::spin(300ms);
    const std::uint64_t hot = localFramesIn(2s);
    EXPECT_LT(hot * 3, cool) << "cool " << cool << " frames, hot " << hot;

    zone.setTemperature(45000); // cooling needs two samples in a row
    ASSERT_TRUE(test::runUntil([&] {
        return thermal->rung() == ThermalGovernor::Rung::Nominal;
    }));
    test::spin(300ms);
    EXPECT_GT(localFramesIn(2s) * 2, cool);
}

} // namespace
} // namespace hv
