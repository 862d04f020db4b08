#include "support/DevServer.h"
#include "support/TestSupport.h"
#include "support/WebRtcProbe.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using hv::test::DevServer;
using hv::test::WebRtcProbe;

namespace {

// Whether the forwarding unit shows the member's audio and all three camera layers arriving.
bool mediaArrived(const QJsonObject &member)
{
    bool audio = false;
    QStringList layers;
    for (const auto &r : member.value(u"received"_s).toArray()) {
        const QJsonObject track = r.toObject();
        if (track.value(u"kind"_s) == u"audio"_s && track.value(u"packets"_s).toDouble() > 0) {
            audio = true;
        }
        if (track.value(u"kind"_s) == u"camera"_s) {
            for (const auto &l : track.value(u"layers"_s).toArray()) {
                if (l.toObject().value(u"packets"_s).toDouble() > 0) {
                    layers.append(l.toObject().value(u"rid"_s).toString());
                }
            }
        }
    }
    layers.sort();
    return audio && layers == QStringList{u"f"_s, u"h"_s, u"q"_s};
}

} // namespace

// The webrtcbin probe publishes Opus and VP8 in rids q, h and f; the devserver's forwarding unit
// receives all four streams, and no ICE candidate on either side leaves 127.0.0.1.
TEST(WebRtcProbeTest, PublishesAudioAndThreeCameraLayersToTheForwardingUnit)
{
    if (!DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    QString missing;
    if (!WebRtcProbe::available(&missing)) {
        GTEST_SKIP() << "GStreamer element " << missing.toStdString() << " is missing";
    }
    DevServer server;
    ASSERT_TRUE(server.start());
    const QJsonObject created =
        server.request("POST", u"/_test/users"_s, R"({"display_name":"Probe"})").json().object();
    const QString userId = created.value(u"user"_s).toObject().value(u"id"_s).toString();
    const QByteArray token = created.value(u"token"_s).toString().toUtf8();
    ASSERT_FALSE(userId.isEmpty());
    const QJsonObject body{{u"creator_user_id"_s, userId}, {u"member_user_ids"_s, QJsonArray{}}};
    const QString partyId = server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                                .json()
                                .object()
                                .value(u"id"_s)
                                .toString();
    ASSERT_FALSE(partyId.isEmpty());

    // The test environment's sine source stands in for a microphone when there is one.
    const QString pulseSource =
        qEnvironmentVariableIsSet("PULSE_SERVER") ? qEnvironmentVariable("HOVELLA_TEST_PULSE_SOURCE_A") : QString();
    WebRtcProbe probe;
    probe.start({server.baseUrl(), token, userId, partyId, pulseSource});
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return probe.stage() == WebRtcProbe::Stage::Connected || probe.stage() == WebRtcProbe::Stage::Failed;
        },
        std::chrono::seconds(20)))
        << "stage " << int(probe.stage());
    ASSERT_EQ(probe.stage(), WebRtcProbe::Stage::Connected) << probe.error().toStdString();

    QJsonObject member;
    const bool arrived = hv::test::runUntil(
        [&] {
            const auto parties = server.request("GET", u"/_test/media?party_id="_s + partyId)
                                     .json()
                                     .object()
                                     .value(u"parties"_s)
                                     .toArray();
            for (const auto &m :
                 parties.isEmpty() ? QJsonArray{} : parties.at(0).toObject().value(u"members"_s).toArray()) {
                if (m.toObject().value(u"user_id"_s) == userId) {
                    member = m.toObject();
                }
            }
            return mediaArrived(member);
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(arrived) << QJsonDocument(member).toJson().toStdString();
    EXPECT_TRUE(member.value(u"connected"_s).toBool()) << "rtc_connected was not recorded";
    for (const auto &r : member.value(u"received"_s).toArray()) {
        if (r.toObject().value(u"kind"_s) == u"camera"_s) {
            EXPECT_EQ(r.toObject().value(u"forwarded_rid"_s).toString(), u"h"_s);
        }
    }

    const QJsonArray unitCandidates = member.value(u"local_candidates"_s).toArray();
    EXPECT_FALSE(unitCandidates.isEmpty());
    for (const auto &c : unitCandidates) {
        EXPECT_EQ(c.toString(), u"127.0.0.1"_s) << "the forwarding unit gathered a candidate off loopback";
    }
    const QStringList probeCandidates = probe.localCandidateAddresses();
    EXPECT_FALSE(probeCandidates.isEmpty());
    for (const QString &c : probeCandidates) {
        EXPECT_EQ(c, u"127.0.0.1"_s) << "the probe gathered a candidate off loopback";
    }
}
