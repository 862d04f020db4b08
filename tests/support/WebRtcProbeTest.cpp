/*
 * Runs the webrtcbin probe against a live devserver and checks that media passes through the
 * forwarding unit. Each test starts its own server, creates users and a party through the /_test
 * endpoints, and hands the returned ids and tokens to the probes. The order is fixed: a party
 * needs its users' ids, and a probe needs the party's id. One test judges arrival by the server's
 * media report, the other by the probes' own packet counters. Waiting is done by polling with
 * runUntil, bounded by kLimit, and a missing devserver or GStreamer element skips the test.
 */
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

// Bounds, not timings: a loaded two-core machine took 25 s to connect and see media; an idle one
// takes about one.
constexpr auto kLimit = std::chrono::seconds(45);

// Whether the forwarding unit shows the member's audio and all three camera layers arriving.
bool mediaArrived(const QJsonObject &member)
{
    // An empty member, as before the first report, has no tracks and so gives false. A missing
    // "packets" field reads as 0 and counts as not arrived.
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
    // Sorting makes the report's order irrelevant: q, h, f becomes f, h, q. The comparison is
    // exact, so a missing layer or a rid listed twice gives false.
    layers.sort();
    return audio && layers == QStringList{u"f"_s, u"h"_s, u"q"_s};
}

// What a probe needs to act as one user, taken from the server's reply when the user was created.
struct Member
{
    QString id;
    QByteArray token;
};

// With `friendOf` set, the new user is created as a friend of that id, so the other user must
// exist already. A reply without the expected fields yields empty strings instead of an error.
Member makeUser(DevServer &server, const QString &name, const QString &friendOf = {})
{
    QJsonObject body{{u"display_name"_s, name}};
    if (!friendOf.isEmpty()) {
        body.insert(u"friends_with"_s, QJsonArray{friendOf});
    }
    const QJsonObject created = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
    return {created.value(u"user"_s).toObject().value(u"id"_s).toString(),
            created.value(u"token"_s).toString().toUtf8()};
}

// Returns an empty string when the reply holds no id, which is why the caller asserts on the
// result before starting a probe.
QString makeParty(DevServer &server, const QString &creator, const QJsonArray &members = {})
{
    const QJsonObject body{{u"creator_user_id"_s, creator}, {u"member_user_ids"_s, members}};
    return server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
        .json()
        .object()
        .value(u"id"_s)
        .toString();
}

// The wait ends on Failed as well as Connected, so a failed negotiation returns at once instead of
// using up kLimit. The stage is therefore compared again afterwards: Failed and a timeout both
// give false.
bool connected(const WebRtcProbe &probe)
{
    return hv::test::runUntil(
               [&] {
                   return probe.stage() == WebRtcProbe::Stage::Connected || probe.stage() == WebRtcProbe::Stage::Failed;
               },
               kLimit)
           && probe.stage() == WebRtcProbe::Stage::Connected;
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
    // The size and all later options keep their defaults, so the h layer is 640/2 by 360/2, or
    // 320x180. An empty pulseSource makes the probe send a generated tone.
    probe.start({server.baseUrl(), token, userId, partyId, pulseSource});
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return probe.stage() == WebRtcProbe::Stage::Connected || probe.stage() == WebRtcProbe::Stage::Failed;
        },
        kLimit))
        << "stage " << int(probe.stage());
    // The wait above also succeeds on Failed; this line tells the two apart and prints the probe's
    // error.
    ASSERT_EQ(probe.stage(), WebRtcProbe::Stage::Connected) << probe.error().toStdString();

    // Declared outside the polling lambda so that the last report outlives the wait: the failure
    // message and the checks below read it.
    QJsonObject member;
    const bool arrived = hv::test::runUntil(
        [&] {
            const auto parties = server.request("GET", u"/_test/media?party_id="_s + partyId)
                                     .json()
                                     .object()
                                     .value(u"parties"_s)
                                     .toArray();
            // While the report lists no party, the loop runs over an empty array, `member` stays
            // as it was and the poll goes on.
            for (const auto &m :
                 parties.isEmpty() ? QJsonArray{} : parties.at(0).toObject().value(u"members"_s).toArray()) {
                if (m.toObject().value(u"user_id"_s) == userId) {
                    member = m.toObject();
                }
            }
            return mediaArrived(member);
        },
        kLimit);
    EXPECT_TRUE(arrived) << QJsonDocument(member).toJson().toStdString();
    EXPECT_TRUE(member.value(u"connected"_s).toBool()) << "rtc_connected was not recorded";
    for (const auto &r : member.value(u"received"_s).toArray()) {
        if (r.toObject().value(u"kind"_s) == u"camera"_s) {
            EXPECT_EQ(r.toObject().value(u"forwarded_rid"_s).toString(), u"h"_s);
        }
    }

    const QJsonArray unitCandidates = member.value(u"local_candidates"_s).toArray();
    // Checked before the loop, which would pass without testing anything if the list were empty.
    // The probe's own candidates get the same check below.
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

// Two webrtcbin members in one party: the unit's own offers are applied by webrtcbin, and each
// member receives the other's audio and camera on the sections the offers named.
TEST(WebRtcProbeTest, TwoMembersReceiveEachOthersAudioAndCamera)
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
    // Ada comes first because Bo's creation names her id as a friend.
    const Member ada = makeUser(server, u"Ada"_s);
    const Member bo = makeUser(server, u"Bo"_s, ada.id);
    const QString partyId = makeParty(server, ada.id, QJsonArray{bo.id});
    ASSERT_FALSE(partyId.isEmpty());

    WebRtcProbe a;
    WebRtcProbe b;
    // The empty braces leave out the microphone source. At 320x180 the default divisors 4, 2 and 1
    // give layers of 80x45, 160x90 and 320x180.
    a.start({server.baseUrl(), ada.token, ada.id, partyId, {}, 320, 180});
    // Ada is connected before Bo starts, so his tracks cannot be part of her first negotiation.
    ASSERT_TRUE(connected(a)) << a.error().toStdString();
    b.start({server.baseUrl(), bo.token, bo.id, partyId, {}, 320, 180});
    ASSERT_TRUE(connected(b)) << b.error().toStdString();

    // All four directions must pass ten packets within one poll; a single silent track keeps the
    // wait going until kLimit. The message then prints each count, showing which direction
    // stalled.
    const bool flowing = hv::test::runUntil(
        [&] {
            return a.receivedBuffers(bo.id, u"audio"_s) > 10 && a.receivedBuffers(bo.id, u"camera"_s) > 10
                   && b.receivedBuffers(ada.id, u"audio"_s) > 10 && b.receivedBuffers(ada.id, u"camera"_s) > 10;
        },
        kLimit);
    EXPECT_TRUE(flowing) << "Ada got audio " << a.receivedBuffers(bo.id, u"audio"_s) << ", camera "
                         << a.receivedBuffers(bo.id, u"camera"_s) << "; Bo got audio "
                         << b.receivedBuffers(ada.id, u"audio"_s) << ", camera "
                         << b.receivedBuffers(ada.id, u"camera"_s) << "; " << a.error().toStdString()
                         << b.error().toStdString();
    // Both probes must have answered the unit at least once, as its offers are what tie a received
    // track to a member and kind.
    EXPECT_GE(a.answeredOffers(), 1);
    EXPECT_GE(b.answeredOffers(), 1);
}
