#include "Transport/CallPipeline.h"

#include "../Media/ElementCensus.h"
#include "DevServerRelay.h"
#include "Transport/RemoteTrackBinder.h"
#include "Transport/SdpRewriter.h"
#include "Transport/SrtpStreamRemoval.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"
#include "support/WebRtcProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSet>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using hv::test::DevServer;

namespace hv {
namespace {

// Bounds, not timings: a loaded two-core machine needs far longer than an idle one.
constexpr auto kLimit = std::chrono::seconds(45);

//! The signaling socket as far as this test needs it: join a party, send an offer, get the answer.
class TestSignal
{
public:
    bool open(const QUrl &base, const QByteArray &token)
    {
        QUrl ws = base;
        ws.setScheme(u"ws"_s);
        ws.setPath(u"/v1/ws"_s);
        QNetworkRequest request(ws);
        request.setRawHeader("Authorization", "Bearer " + token);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject env = QJsonDocument::fromJson(text.toUtf8()).object();
            if (env.contains(u"re"_s)) {
                m_replies[quint64(env.value(u"re"_s).toDouble())] = env;
            } else if (env.value(u"kind"_s) == u"hello"_s) {
                m_hello = true;
            } else if (env.value(u"kind"_s) == u"rtc_offer"_s) {
                offers.append(env.value(u"payload"_s).toObject());
            }
        });
        m_socket.open(request);
        return test::runUntil([this] { return m_hello; }, kLimit);
    }
    QJsonObject request(const QString &kind, const QJsonObject &payload)
    {
        const quint64 seq = ++m_seq;
        const QJsonObject env{{u"v"_s, 3}, {u"seq"_s, double(seq)}, {u"kind"_s, kind}, {u"payload"_s, payload}};
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact)));
        test::runUntil([&] { return m_replies.contains(seq); }, kLimit);
        return m_replies[seq];
    }

    QList<QJsonObject> offers; //!< the forwarding unit's own offers, in arrival order

private:
    QWebSocket m_socket;
    bool m_hello = false;
    quint64 m_seq = 0;
    std::map<quint64, QJsonObject> m_replies;
};

// The forwarding unit's view of one member: audio packets and the camera layers with packets.
QStringList arrived(const QJsonObject &media, const QString &member)
{
    QStringList seen;
    for (const auto &p : media.value(u"parties"_s).toArray()) {
        for (const auto &m : p.toObject().value(u"members"_s).toArray()) {
            if (m.toObject().value(u"user_id"_s) != member) {
                continue;
            }
            for (const auto &r : m.toObject().value(u"received"_s).toArray()) {
                const QJsonObject track = r.toObject();
                if (track.value(u"kind"_s) == u"audio"_s && track.value(u"packets"_s).toDouble() > 0) {
                    seen.append(u"audio"_s);
                }
                for (const auto &l : track.value(u"layers"_s).toArray()) {
                    if (track.value(u"kind"_s) == u"camera"_s && l.toObject().value(u"packets"_s).toDouble() > 0) {
                        seen.append(l.toObject().value(u"rid"_s).toString());
                    }
                }
            }
        }
    }
    seen.sort();
    return seen;
}

//! When each camera layer's encoder last put out a keyframe, on the steady clock.
struct KeyframeWatch
{
    std::array<std::atomic<qint64>, 3> lastNs{};
    std::array<int, 3> index{0, 1, 2};

    static GstPadProbeReturn seen(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        auto *slot = static_cast<std::atomic<qint64> *>(user);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
            slot->store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        return GST_PAD_PROBE_OK;
    }
};

//! The layer's payloader, found in the pipeline around webrtcbin, and its SSRC.
GstElement *layerPayloader(CallPipeline &pipeline, int layer, guint *ssrc)
{
    GstObject *bin = gst_element_get_parent(pipeline.webrtc());
    GstElement *pay = gst_bin_get_by_name(GST_BIN(bin), QByteArray("pay_video" + QByteArray::number(layer)).constData());
    gst_object_unref(bin);
    if (pay) {
        g_object_get(pay, "ssrc", ssrc, nullptr);
    }
    return pay;
}

//! A receiver's picture loss indication for `mediaSsrc`, handed to webrtcbin's RTP session as if it had
//! arrived (decrypted) from the forwarding unit.
bool injectPli(CallPipeline &pipeline, guint mediaSsrc)
{
    constexpr guint kReceiver = 0x5eed;
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(pipeline.webrtc()), "rtpbin");
    if (!rtpbin) {
        return false;
    }
    GstPad *sink = gst_element_get_static_pad(rtpbin, "recv_rtcp_sink_0");
    gst_object_unref(rtpbin);
    if (!sink) {
        return false;
    }
    GstBuffer *buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, kReceiver);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_PLI);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, kReceiver);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, mediaSsrc);
    gst_rtcp_buffer_unmap(&rtcp);
    const GstFlowReturn flow = gst_pad_chain(sink, buffer);
    gst_object_unref(sink);
    return flow == GST_FLOW_OK;
}

//! The level of what reaches the pipeline's speaker element, read at its input.
struct SpeakerTap
{
    std::atomic<double> level{0.0};

    bool attach(CallPipeline &pipeline)
    {
        GstObject *bin = gst_element_get_parent(pipeline.webrtc());
        GstElement *speaker = gst_bin_get_by_name(GST_BIN(bin), "speaker");
        gst_object_unref(bin);
        if (!speaker) {
            return false;
        }
        GstPad *in = gst_element_get_static_pad(speaker, "sink");
        gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &SpeakerTap::seen, this, nullptr);
        gst_object_unref(in);
        gst_object_unref(speaker);
        return true;
    }

    // The playback ends in 16-bit samples.
    static GstPadProbeReturn seen(GstPad *pad, GstPadProbeInfo *info, gpointer user)
    {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstCaps *caps = gst_pad_get_current_caps(pad);
        const gchar *format = caps ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "format") : nullptr;
        const bool s16 = g_strcmp0(format, "S16LE") == 0;
        if (caps) {
            gst_caps_unref(caps);
        }
        GstMapInfo map;
        if (!s16 || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            return GST_PAD_PROBE_OK;
        }
        const auto *samples = reinterpret_cast<const qint16 *>(map.data);
        const size_t count = map.size / sizeof(qint16);
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double x = samples[i] / 32768.0;
            sum += x * x;
        }
        gst_buffer_unmap(buffer, &map);
        static_cast<SpeakerTap *>(user)->level.store(count ? std::sqrt(sum / double(count)) : 0.0);
        return GST_PAD_PROBE_OK;
    }
};

//! How many received streams' branches the pipeline holds: video ones end in an element "frames", voices pass
//! one named "levels".
int receivedBranches(CallPipeline &pipeline, const char *marker)
{
    GstObject *top = gst_element_get_parent(pipeline.webrtc());
    int count = 0;
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(top));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        if (GST_IS_BIN(element) && element != pipeline.webrtc()) {
            if (GstElement *found = gst_bin_get_by_name(GST_BIN(element), marker)) {
                ++count;
                gst_object_unref(found);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(top);
    return count;
}

//! The first element inside webrtcbin, at any depth, that `factory` made (a reference), or null.
GstElement *insideWebRtc(CallPipeline &pipeline, const char *factory)
{
    GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline.webrtc()), factory);
    GValue item = G_VALUE_INIT;
    GstElement *found = nullptr;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        found = GST_ELEMENT(g_value_dup_object(&item));
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

//! The sources rtpbin hands out as received streams: its pads "recv_rtp_src_<session>_<ssrc>_<payload type>".
QSet<quint32> receivedSources(CallPipeline &pipeline)
{
    QSet<quint32> sources;
    GstElement *rtpbin = insideWebRtc(pipeline, "rtpbin");
    if (!rtpbin) {
        return sources;
    }
    GstIterator *it = gst_element_iterate_src_pads(rtpbin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        gchar *name = gst_pad_get_name(GST_PAD(g_value_get_object(&item)));
        guint session = 0, ssrc = 0, pt = 0;
        if (std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3) {
            sources.insert(ssrc);
        }
        g_free(name);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(rtpbin);
    return sources;
}

//! The sources the SRTP decoder keeps a cipher context for.
QSet<quint32> decryptedSources(CallPipeline &pipeline)
{
    QSet<quint32> sources;
    GstElement *srtpdec = insideWebRtc(pipeline, "srtpdec");
    if (!srtpdec) {
        return sources;
    }
    GstStructure *stats = nullptr;
    g_object_get(srtpdec, "stats", &stats, nullptr);
    const GValue *streams = stats ? gst_structure_get_value(stats, "streams") : nullptr;
    for (guint i = 0; streams && i < gst_value_array_get_size(streams); ++i) {
        guint ssrc = 0;
        if (gst_structure_get_uint(gst_value_get_structure(gst_value_array_get_value(streams, i)), "ssrc", &ssrc)) {
            sources.insert(ssrc);
        }
    }
    if (stats) {
        gst_structure_free(stats);
    }
    gst_object_unref(srtpdec);
    return sources;
}

//! The received packets still alive, by source, counted as they enter rtpbin's packet store: it keeps a reference
//! of each for repairing losses, so a packet it still holds stays counted.
class StoredPackets
{
public:
    bool attach(CallPipeline &pipeline)
    {
        GstElement *storage = insideWebRtc(pipeline, "rtpstorage");
        GstPad *in = storage ? gst_element_get_static_pad(storage, "sink") : nullptr;
        if (in) {
            gst_pad_add_probe(in,
                              GST_PAD_PROBE_TYPE_BUFFER,
                              &StoredPackets::onPacket,
                              new std::shared_ptr<Counts>(m_counts),
                              [](gpointer data) {
                                  delete static_cast<std::shared_ptr<Counts> *>(data);
                              });
            gst_object_unref(in);
        }
        if (storage) {
            gst_object_unref(storage);
        }
        return in != nullptr;
    }

    int of(const QSet<quint32> &sources) const
    {
        std::lock_guard lock(m_counts->mutex);
        int alive = 0;
        for (const quint32 ssrc : sources) {
            const auto it = m_counts->alive.find(ssrc);
            alive += it == m_counts->alive.end() ? 0 : it->second;
        }
        return alive;
    }

private:
    struct Counts
    {
        std::mutex mutex;
        std::map<quint32, int> alive;
    };
    struct Packet
    {
        std::shared_ptr<Counts> counts;
        quint32 ssrc;
    };

    // On the session's receiving thread.
    static GstPadProbeReturn onPacket(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
            return GST_PAD_PROBE_OK;
        }
        const quint32 ssrc = gst_rtp_buffer_get_ssrc(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        const auto &counts = *static_cast<std::shared_ptr<Counts> *>(user);
        {
            std::lock_guard lock(counts->mutex);
            ++counts->alive[ssrc];
        }
        gst_mini_object_weak_ref(GST_MINI_OBJECT(buffer), &StoredPackets::onGone, new Packet{counts, ssrc});
        return GST_PAD_PROBE_OK;
    }

    static void onGone(gpointer data, GstMiniObject *)
    {
        const std::unique_ptr<Packet> packet(static_cast<Packet *>(data));
        std::lock_guard lock(packet->counts->mutex);
        --packet->counts->alive[packet->ssrc];
    }

    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

//! The pads webrtcbin hands out received streams on.
int receivingPads(CallPipeline &pipeline)
{
    int count = 0;
    GstIterator *it = gst_element_iterate_src_pads(pipeline.webrtc());
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        ++count;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return count;
}

//! The inactive sections of a description, each as its payload types and its lines of feedback, SSRC or msid.
struct EndedSection
{
    QStringList formats;
    QStringList perStream;
};
QList<EndedSection> endedSections(const QString &sdp)
{
    QList<EndedSection> ended;
    for (const QString &section : sdp.split(u"m="_s).mid(1)) {
        const QStringList lines = section.split(u"\r\n"_s, Qt::SkipEmptyParts);
        if (!lines.contains(u"a=inactive"_s)) {
            continue;
        }
        EndedSection e{lines.first().split(u' ').mid(3), {}};
        for (const QString &line : lines) {
            if (line.startsWith(u"a=rtcp-fb:"_s) || line.startsWith(u"a=ssrc"_s) || line.startsWith(u"a=msid:"_s)) {
                e.perStream.append(line);
            }
        }
        ended.append(e);
    }
    return ended;
}

QCoro::Task<QString> offerThenAnswer(CallPipeline *pipeline, TestSignal *signal, QString partyId, quint64 *generation)
{
    const QString offer = co_await pipeline->offer();
    const QJsonObject reply = signal->request(u"rtc_offer"_s, {{u"party_id"_s, partyId}, {u"sdp"_s, offer}});
    const QJsonObject payload = reply.value(u"payload"_s).toObject();
    *generation = quint64(payload.value(u"transport_generation"_s).toDouble());
    co_await pipeline->applyAnswer(payload.value(u"sdp"_s).toString());
    co_return offer;
}

TEST(CallPipelineDevServerTest, ForwardingUnitReceivesAudioAndThreeCameraLayers)
{
    if (!DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    DevServer server;
    ASSERT_TRUE(server.start());
    const QJsonObject created =
        server.request("POST", u"/_test/users"_s, R"({"display_name":"Caller"})").json().object();
    const QString member = created.value(u"user"_s).toObject().value(u"id"_s).toString();
    const QByteArray token = created.value(u"token"_s).toString().toUtf8();
    const QJsonObject body{{u"creator_user_id"_s, member}, {u"member_user_ids"_s, QJsonArray{}}};
    const QString partyId =
        server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson()).json().object().value(u"id"_s).toString();
    ASSERT_FALSE(partyId.isEmpty());

    TestSignal signal;
    ASSERT_TRUE(signal.open(server.baseUrl(), token));
    ASSERT_NE(signal.request(u"join"_s, {{u"party_id"_s, partyId}}).value(u"kind"_s), u"error"_s);

    CallPipeline pipeline;
    CallPipeline::Options options;
    options.member = member;
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = u"audiotestsrc is-live=true wave=sine freq=440 volume=0.3"_s;
    options.videoSource = u"videotestsrc is-live=true pattern=ball ! video/x-raw,framerate=15/1"_s;
    options.audioSink = u"fakesink"_s; // the voice processor and its echo probe stay in
    ASSERT_TRUE(pipeline.build(options)) << pipeline.error().toStdString();

    quint64 generation = 0;
    const QString offer = test::runTask(offerThenAnswer(&pipeline, &signal, partyId, &generation), kLimit);
    const QList<SdpSection> sections = SdpRewriter::sections(offer);
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[1].rids, (QStringList{u"q"_s, u"h"_s, u"f"_s}));
    EXPECT_EQ(sections[0].msidTrack, u"a-"_s + member);
    EXPECT_EQ(sections[1].msidTrack, u"v-"_s + member);
    EXPECT_GT(generation, 0u);

    const QStringList expected{u"audio"_s, u"f"_s, u"h"_s, u"q"_s};
    QStringList seen;
    EXPECT_TRUE(test::runUntil(
        [&] {
            seen = arrived(server.request("GET", u"/_test/media?party_id="_s + partyId).json().object(), member);
            return seen == expected;
        },
        kLimit))
        << qPrintable(seen.join(u','));

    // A keyframe request for the "f" layer reaches that layer's encoder: its next keyframe follows within 1 s,
    // where its own interval (60 frames at 15 per second) would take 4. Asked just after a keyframe of its own,
    // so that one cannot be mistaken for the answer.
    KeyframeWatch watch;
    std::array<guint, 3> ssrcs{};
    for (int layer = 0; layer < 3; ++layer) {
        GstElement *pay = layerPayloader(pipeline, layer, &ssrcs[layer]);
        ASSERT_TRUE(pay) << "layer " << layer;
        GstPad *in = gst_element_get_static_pad(pay, "sink");
        gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &KeyframeWatch::seen, &watch.lastNs[layer], nullptr);
        gst_object_unref(in);
        gst_object_unref(pay);
    }
    ASSERT_TRUE(test::runUntil([&] { return watch.lastNs[2].load() != 0; }, kLimit)) << "no keyframe of f";
    const qint64 natural = watch.lastNs[2].load();
    const qint64 asked = std::chrono::steady_clock::now().time_since_epoch().count();
    ASSERT_TRUE(injectPli(pipeline, ssrcs[2]));
    ASSERT_TRUE(test::runUntil([&] { return watch.lastNs[2].load() > asked; }, kLimit));
    const auto latency = std::chrono::nanoseconds(watch.lastNs[2].load() - asked);
    EXPECT_LT(latency, std::chrono::seconds(1))
        << "keyframe after " << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()
        << " ms; the previous one came "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(asked - natural)).count()
        << " ms before the request";
    pipeline.stop();
    pipeline.stop();
}

VideoTrackKind kindOf(const QString &text)
{
    return text == u"screen"_s ? VideoTrackKind::Screen : text == u"audio"_s ? VideoTrackKind::Audio : VideoTrackKind::Camera;
}

QCoro::Task<CallPipeline::ServerAnswer> answer(CallPipeline *pipeline, QString offer)
{
    co_return co_await pipeline->answerServerOffer(std::move(offer));
}

//! Members A and B, friends, in a party A created, and A's signaling joined to it.
struct PartyOfTwo
{
    test::DevServerUser a;
    test::DevServerUser b;
    QString partyId;
    TestSignal signal;

    //! False when the devserver refused a step.
    bool open(DevServer &server)
    {
        a = test::makeDevServerUser(server, u"A"_s);
        b = test::makeDevServerUser(server, u"B"_s, {a.id});
        const QJsonObject body{{u"creator_user_id"_s, a.id}, {u"member_user_ids"_s, QJsonArray{b.id}}};
        partyId = server.request("POST", u"/_test/parties"_s, QJsonDocument(body).toJson())
                      .json()
                      .object()
                      .value(u"id"_s)
                      .toString();
        return !partyId.isEmpty() && signal.open(server.baseUrl(), a.token)
               && signal.request(u"join"_s, {{u"party_id"_s, partyId}}).value(u"kind"_s) != u"error"_s;
    }
};

//! Answers one of the unit's offers to A and sends the answer; the unit must take it.
CallPipeline::ServerAnswer answerOffer(CallPipeline &pipeline, PartyOfTwo &party, const QJsonObject &offer)
{
    const CallPipeline::ServerAnswer reply = test::runTask(answer(&pipeline, offer.value(u"sdp"_s).toString()), kLimit);
    const QJsonObject ack = party.signal.request(u"rtc_answer"_s,
                                                 {{u"party_id"_s, party.partyId},
                                                  {u"sdp"_s, reply.sdp},
                                                  {u"transport_generation"_s, offer.value(u"transport_generation"_s)},
                                                  {u"offer_generation"_s, offer.value(u"offer_generation"_s)}});
    EXPECT_NE(ack.value(u"kind"_s), u"error"_s) << qPrintable(QString::fromUtf8(QJsonDocument(ack).toJson()));
    return reply;
}

//! What the element census names the elements inside the pipeline around `pipeline`'s webrtcbin by: ":<path>/".
QString censusPathOf(CallPipeline &pipeline)
{
    GstElement *top = pipeline.webrtc();
    while (GST_OBJECT_PARENT(top)) {
        top = GST_ELEMENT(GST_OBJECT_PARENT(top));
    }
    gchar *path = gst_object_get_path_string(GST_OBJECT(top));
    const QString inside = u':' + QString::fromUtf8(path) + u'/';
    g_free(path);
    return inside;
}

//! A member's pipeline for a call through the forwarding unit: `audio` for a microphone, a moving ball for a camera,
//! no speaker and no voice processing.
CallPipeline::Options receivingOptions(const QString &member, const QString &audio)
{
    CallPipeline::Options options;
    options.member = member;
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = audio;
    options.videoSource = u"videotestsrc is-live=true pattern=ball ! video/x-raw,framerate=15/1"_s;
    options.audioSink = u"fakesink"_s;
    options.voiceProcessing = false;
    return options;
}

// A second member joins: the unit's renegotiation offer carries that member's tracks, the answer
// (tracks named, DTLS role kept) is taken, and a received pad binds to that member's camera; when
// the member leaves, the removal offer unbinds it. When the member comes back and media has flowed
// for a while, its second leave is answered too: the first voice's end must not have stalled the next one.
TEST(CallPipelineDevServerTest, ServerOffersBindAndThenRemoveTheOtherMembersTrack)
{
    if (!DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    if (!test::WebRtcProbe::available()) {
        GTEST_SKIP() << "the webrtcbin probe's elements are missing";
    }
    DevServer server;
    ASSERT_TRUE(server.start());
    PartyOfTwo party;
    ASSERT_TRUE(party.open(server));
    const QString &a = party.a.id;
    const QString &b = party.b.id;
    const QByteArray &tokenB = party.b.token;
    const QString &partyId = party.partyId;
    TestSignal &signal = party.signal;
    test::ElementCensus census;
    CallPipeline pipeline;
    ASSERT_TRUE(pipeline.build(receivingOptions(a, u"audiotestsrc is-live=true wave=sine freq=440 volume=0.3"_s)))
        << pipeline.error().toStdString();
    SpeakerTap speaker;
    ASSERT_TRUE(speaker.attach(pipeline));
    RemoteTrackBinder binder;
    QList<RemoteTrackBinder::Binding> bindings;
    QObject context;
    pipeline.setRemoteTrackHandler(&context, [&](const ReceivedTrackInfo &info, const std::shared_ptr<RemoteFeed> &) {
        if (auto bound = binder.receiverAdded(info.trackId, info.streamIds, info.isVideo)) {
            bindings.append(*bound);
        }
    });
    quint64 generation = 0;
    test::runTask(offerThenAnswer(&pipeline, &signal, partyId, &generation), kLimit);
    EXPECT_TRUE(census.alive("rtpjitterbuffer").isEmpty()); // alone in the call, A receives nothing
    // On a loaded machine the session's packet store was once not there yet right after the answer: waited for.
    StoredPackets stored;
    ASSERT_TRUE(test::runUntil(
        [&] {
            return stored.attach(pipeline);
        },
        kLimit))
        << "rtpbin has no packet store";

    test::WebRtcProbe probe;
    probe.start({server.baseUrl(), tokenB, b, partyId, {}});
    // The unit offers whenever what A receives changes; answer each until B's camera is bound.
    qsizetype answered = 0;
    QList<RemoteTrackBinder::Gone> gone;
    const auto answerPending = [&] {
            while (answered < signal.offers.size()) {
                const QJsonObject offer = signal.offers.at(answered++);
                QList<RtcRemoteTrack> tracks;
                for (const auto &t : offer.value(u"remote_tracks"_s).toArray()) {
                    const QJsonObject track = t.toObject();
                    tracks.append({track.value(u"mid"_s).toString(), QUuid::fromString(track.value(u"member_id"_s).toString()),
                                   kindOf(track.value(u"kind"_s).toString())});
                }
                binder.setRemoteTracks(tracks);
                const CallPipeline::ServerAnswer reply = answerOffer(pipeline, party, offer);
                for (const ReceivedTrackInfo &removed : reply.removed) {
                    if (const auto g = binder.receiverRemoved(removed.trackId, removed.isVideo)) {
                        gone.append(*g);
                    }
                }
            }
    };
    // Nor does a jitter buffer of B's stay in A's pipeline once B left (nor in B's own, which the probe released),
    // nor a cipher context of B's streams, even when reports of them still come in a while later, nor B's last
    // packets in rtpbin's store, nor the pads webrtcbin handed B's streams out on.
    QSet<quint32> sourcesOfB;
    int removedBefore = 0; // libsrtp's streams freed before B left
    QStringList elementsAfterLeave; // every element of A's pipeline once B first left
    const QString pipelineOfA = censusPathOf(pipeline);
    const auto expectNoJitterBufferLeft = [&] {
        test::runUntil(
            [&] {
                answerPending();
                return false;
            },
            std::chrono::seconds(2));
        const QSet<quint32> kept = decryptedSources(pipeline) & sourcesOfB;
        EXPECT_TRUE(kept.isEmpty()) << kept.size() << " of B's " << sourcesOfB.size() << " sources kept";
        EXPECT_TRUE((receivedSources(pipeline) & sourcesOfB).isEmpty()) << "rtpbin keeps outputs of B's sources";
        // The decoder forgets a source even where libsrtp keeps its stream; libsrtp must have freed one for each.
        EXPECT_GE(srtpStreamsRemoved() - removedBefore, int(sourcesOfB.size()))
            << "libsrtp freed " << srtpStreamsRemoved() - removedBefore << " of B's " << sourcesOfB.size()
            << " streams";
        EXPECT_TRUE(test::runUntil(
            [&] {
                answerPending();
                return census.alive("rtpjitterbuffer").isEmpty();
            },
            kLimit))
            << census.alive("rtpjitterbuffer").join(u", "_s).toStdString();
        EXPECT_EQ(test::threadNames().count(u"timer"_s), 0) << "a jitter buffer's timer thread is left";
        EXPECT_TRUE(test::runUntil(
            [&] {
                answerPending();
                return stored.of(sourcesOfB) == 0;
            },
            std::chrono::seconds(5)))
            << stored.of(sourcesOfB) << " packets of B's kept";
        EXPECT_EQ(receivingPads(pipeline), 0) << "webrtcbin keeps pads of B's ended streams";
        // No ULPFEC is negotiated, so no stream had a loss repairer (webrtcbin and rtpbin would keep each until the
        // call ends), and each leave of B brings A's pipeline back to the same elements.
        EXPECT_TRUE(census.alive("rtpulpfecdec").isEmpty()) << census.alive("rtpulpfecdec").join(u", "_s).toStdString();
        QStringList elements;
        const bool level = test::runUntil(
            [&] {
                answerPending();
                elements = census.alive().filter(pipelineOfA);
                return elementsAfterLeave.isEmpty() || elements.size() == elementsAfterLeave.size();
            },
            std::chrono::seconds(5));
        if (elementsAfterLeave.isEmpty()) {
            elementsAfterLeave = elements;
        }
        EXPECT_FALSE(elements.isEmpty());
        EXPECT_TRUE(level) << elements.size() << " elements after this leave, " << elementsAfterLeave.size()
                           << " after the first";
    };
    const bool bound = test::runUntil(
        [&] {
            answerPending();
            return std::any_of(bindings.begin(), bindings.end(), [&](const RemoteTrackBinder::Binding &x) {
                return x.member == QUuid::fromString(b) && x.kind == VideoTrackKind::Camera && x.isVideo;
            });
        },
        kLimit);
    EXPECT_TRUE(bound) << "offers " << signal.offers.size() << ", bindings " << bindings.size();
    // B's voice reaches the speaker, not only the mixer.
    test::waitFor([&] {
        answerPending();
        return speaker.level.load() > 0.05;
    });
    // Each received stream has its jitter buffer, with a timer thread of its own.
    EXPECT_GE(census.alive("rtpjitterbuffer").size(), 2);
    sourcesOfB = receivedSources(pipeline);
    removedBefore = srtpStreamsRemoved();
    EXPECT_GE(sourcesOfB.size(), 2);
    EXPECT_GE(test::threadNames().count(u"timer"_s), 2);

    // B leaves the session: the unit turns B's sections inactive, which webrtcbin does not report;
    // the difference of the descriptions does.
    probe.stop();
    const bool removed = test::runUntil(
        [&] {
            answerPending();
            return gone.contains(RemoteTrackBinder::Gone{QUuid::fromString(b), VideoTrackKind::Camera});
        },
        kLimit);
    EXPECT_TRUE(removed) << "offers " << signal.offers.size() << ", gone " << gone.size();
    EXPECT_FALSE(binder.memberOf(u"v-"_s + b));
    // The ended streams' branches leave the pipeline, decoders and sinks with them.
    test::waitFor([&] {
        answerPending();
        return receivedBranches(pipeline, "frames") == 0 && receivedBranches(pipeline, "levels") == 0;
    });
    expectNoJitterBufferLeft();

    // B comes back; its second leave is answered like the first.
    const qsizetype boundBefore = bindings.size();
    test::WebRtcProbe again;
    again.start({server.baseUrl(), tokenB, b, partyId, {}});
    // Both of B's tracks are bound again before B leaves: the leave can only end a camera that was bound.
    const auto boundAgain = [&](bool video) {
        return std::any_of(bindings.begin() + boundBefore, bindings.end(), [&](const RemoteTrackBinder::Binding &x) {
            return x.member == QUuid::fromString(b) && x.isVideo == video
                   && (!video || x.kind == VideoTrackKind::Camera);
        });
    };
    const bool rebound = test::runUntil(
        [&] {
            answerPending();
            return boundAgain(false) && boundAgain(true);
        },
        kLimit);
    ASSERT_TRUE(rebound) << "offers " << signal.offers.size() << ", bindings " << bindings.size();
    // Long enough for the received voice to outlast its branch's queue, had anything stalled it.
    EXPECT_TRUE(test::runUntil(
        [&] {
            answerPending();
            return again.receivedBuffers(a, u"audio"_s) >= 150;
        },
        kLimit))
        << "B got " << again.receivedBuffers(a, u"audio"_s) << " packets of A's voice";
    sourcesOfB = receivedSources(pipeline);
    removedBefore = srtpStreamsRemoved();
    // The voice of B's return reaches the speaker after the first one ended.
    speaker.level.store(0.0);
    test::waitFor([&] {
        answerPending();
        return speaker.level.load() > 0.05;
    });
    gone.clear();
    again.stop();
    EXPECT_TRUE(test::runUntil(
        [&] {
            answerPending();
            return gone.contains(RemoteTrackBinder::Gone{QUuid::fromString(b), VideoTrackKind::Camera});
        },
        kLimit))
        << "offers " << signal.offers.size() << ", gone " << gone.size();
    test::waitFor([&] {
        answerPending();
        return receivedBranches(pipeline, "frames") == 0 && receivedBranches(pipeline, "levels") == 0;
    });
    expectNoJitterBufferLeft();
    // webrtcbin keeps the remote description, and a caps entry for each of its payload types, until the call ends:
    // of B's two visits it keeps four ended sections, each with one payload type and no per-stream lines.
    const QList<EndedSection> ended = endedSections(pipeline.negotiationState().remote);
    EXPECT_EQ(ended.size(), 4);
    for (const EndedSection &section : ended) {
        EXPECT_EQ(section.formats.size(), 1) << section.formats.join(u' ').toStdString();
        EXPECT_TRUE(section.perStream.isEmpty()) << section.perStream.join(u", "_s).toStdString();
    }
    // The call's end leaves nothing of A's pipeline, nor of B's two.
    pipeline.stop();
    EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
}

//! What reached a viewer of received cameras: the sizes its decoders put out, and those of the frames its tracks
//! were given. Outlives the pipeline it watches.
struct ReceivedPictures final : VideoRenderer
{
    void renderFrame(const QVideoFrame &frame) override
    {
        std::lock_guard lock(mutex);
        delivered.append(frame.size());
    }

    //! Watches the decoder of every received camera's branch not watched yet.
    void watch(CallPipeline &pipeline)
    {
        GstObject *top = gst_element_get_parent(pipeline.webrtc());
        GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(top), "vp8dec");
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto *decoder = GST_ELEMENT(g_value_get_object(&item));
            GstObject *branch = gst_object_get_parent(GST_OBJECT(decoder));
            const bool received =
                branch && GST_OBJECT(branch) != top && !g_object_get_data(G_OBJECT(decoder), kWatched);
            if (received) {
                g_object_set_data(G_OBJECT(decoder), kWatched, this);
                GstPad *out = gst_element_get_static_pad(decoder, "src");
                gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &ReceivedPictures::decodedOne, this, nullptr);
                gst_object_unref(out);
            }
            if (branch) {
                gst_object_unref(branch);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        gst_object_unref(top);
    }

    int decodedAt(QSize size) const
    {
        std::lock_guard lock(mutex);
        return int(decoded.count(size));
    }

    qsizetype shown() const
    {
        std::lock_guard lock(mutex);
        return delivered.size();
    }

    static constexpr const char *kWatched = "hv-test-watched";
    mutable std::mutex mutex;
    QList<QSize> decoded;
    QList<QSize> delivered;

private:
    // On the decoder's streaming thread.
    static GstPadProbeReturn decodedOne(GstPad *pad, GstPadProbeInfo *, gpointer user)
    {
        auto *self = static_cast<ReceivedPictures *>(user);
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            int width = 0;
            int height = 0;
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(structure, "width", &width);
            gst_structure_get_int(structure, "height", &height);
            gst_caps_unref(caps);
            std::lock_guard lock(self->mutex);
            self->decoded.append(QSize(width, height));
        }
        return GST_PAD_PROBE_OK;
    }
};

//! A on the devserver, in a party with B, receiving B's cameras into tracks that each keep their newest frame, as a
//! call's tiles do: what reached it is in `pictures`.
struct CameraViewer
{
    //! False (with a failure recorded) when a step failed.
    bool start()
    {
        EXPECT_TRUE(server.start());
        EXPECT_TRUE(party.open(server));
        EXPECT_TRUE(pipeline.build(receivingOptions(party.a.id, u"audiotestsrc is-live=true wave=silence"_s)))
            << pipeline.error().toStdString();
        if (testing::Test::HasFailure()) {
            return false;
        }
        pipeline.setRemoteTrackHandler(&context,
                                       [this](const ReceivedTrackInfo &info, const std::shared_ptr<RemoteFeed> &feed) {
                                           if (info.isVideo) {
                                               auto track = std::make_shared<VideoTrack>(info.trackId);
                                               track->addRenderer(pictures);
                                               feed->bind(track);
                                               tracks.push_back(track);
                                           }
                                       });
        quint64 generation = 0;
        test::runTask(offerThenAnswer(&pipeline, &party.signal, party.partyId, &generation), kLimit);
        return true;
    }
    //! Answers the unit's offers not answered yet and watches the decoders they bring.
    void answerPending()
    {
        while (answered < party.signal.offers.size()) {
            answerOffer(pipeline, party, party.signal.offers.at(answered++));
        }
        pictures->watch(pipeline);
    }
    //! Waits until the branches of B's cameras are gone.
    bool cameraGone()
    {
        return test::runUntil(
            [&] {
                answerPending();
                return receivedBranches(pipeline, "frames") == 0;
            },
            kLimit);
    }

    DevServer server;
    PartyOfTwo party;
    const std::shared_ptr<ReceivedPictures> pictures = std::make_shared<ReceivedPictures>();
    std::vector<std::shared_ptr<VideoTrack>> tracks;
    CallPipeline pipeline;
    QObject context;
    qsizetype answered = 0;
};

// A member's camera reaches the viewer's decoder at whatever size it is sent, and the viewer's call goes on:
// - a picture one pixel row high (or one column wide) shows nothing: Qt divides by zero mapping a planar 4:2:0 frame
//   of one row, and wrapped as it came, the first such frame ended the viewer's app;
// - an odd last row and column are left out, for the same planes;
// - an 8K picture is kept and drawn at the largest size a tile shows, scaled down on the media side before the app
//   converts it: at its own size it took every viewer some 500 MB.
TEST(CallPipelineDevServerTest, ReceivedCamerasOfAnySizeAreShownWithinBoundsOrNotAtAll)
{
    if (!DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    if (!test::WebRtcProbe::available()) {
        GTEST_SKIP() << "the webrtcbin probe's elements are missing";
    }
    CameraViewer viewer;
    ASSERT_TRUE(viewer.start());
    const auto &pictures = viewer.pictures;
    struct Case
    {
        QSize sent;
        std::optional<QSize> shown;
        int framerate = 15;
        //! Of the layers q, h and f: the unit forwards h, of the size sent.
        std::array<int, 3> divisors = {1, 1, 1};
    };
    const Case cases[] = {
        {{1, 1}, std::nullopt},
        {{2, 1}, std::nullopt},
        {{1920, 1}, std::nullopt},
        {{641, 361}, QSize(640, 360)},
        {{7680, 4320}, QSize(1920, 1080), 2, {16, 1, 16}}, // an 8K encoder in the sender: a few pictures are enough
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sent.width() << "x" << c.sent.height());
        const qsizetype shownBefore = pictures->shown();
        test::WebRtcProbe probe;
        test::WebRtcProbe::Options options{viewer.server.baseUrl(),
                                           viewer.party.b.token,
                                           viewer.party.b.id,
                                           viewer.party.partyId,
                                           {}};
        options.width = c.sent.width();
        options.height = c.sent.height();
        options.framerate = c.framerate;
        options.layerDivisors = c.divisors;
        probe.start(options);
        EXPECT_TRUE(test::runUntil(
            [&] {
                viewer.answerPending();
                return pictures->decodedAt(c.sent) >= 3 && (!c.shown || pictures->shown() >= shownBefore + 2);
            },
            kLimit))
            << pictures->decodedAt(c.sent) << " pictures of this size decoded, " << pictures->shown() - shownBefore
            << " shown";
        probe.stop();
        EXPECT_TRUE(viewer.cameraGone());
        std::lock_guard lock(pictures->mutex);
        const QList<QSize> shown = pictures->delivered.mid(shownBefore);
        if (!c.shown) {
            EXPECT_TRUE(shown.isEmpty()) << shown.size() << " frames shown";
        }
        for (const QSize size : shown) {
            EXPECT_EQ(size, c.shown.value_or(QSize())) << size.width() << "x" << size.height() << " shown";
        }
    }
    viewer.pipeline.stop();
}

// For a look by hand, skipped unless asked for:
//   HOVELLA_BENCH_RECEIVED_MEMORY=7680x4320 scripts/test -- -R ReceivedCameraMemory
// B's camera of that size, sent from a process of its own (hv_webrtc_probe) for 40 pictures, and this viewer's
// memory before, at its peak and once the camera is gone.
TEST(CallPipelineDevServerTest, ReceivedCameraMemory)
{
    const QStringList size = qEnvironmentVariable("HOVELLA_BENCH_RECEIVED_MEMORY").split(u'x');
    const QString sender = QCoreApplication::applicationDirPath() + u"/../support/hv_webrtc_probe"_s;
    if (size.size() != 2 || !DevServer::available()) {
        GTEST_SKIP() << "received memory: set HOVELLA_BENCH_RECEIVED_MEMORY to WxH; needs the devserver and "
                        "hv_webrtc_probe";
    }
    CameraViewer viewer;
    ASSERT_TRUE(viewer.start());
    test::resetPeak(0);
    const double before = test::statusMiB(0, "VmRSS").value_or(0);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(sender,
                {u"--url"_s,
                 viewer.server.baseUrl().toString(),
                 u"--token"_s,
                 QString::fromUtf8(viewer.party.b.token),
                 u"--user"_s,
                 viewer.party.b.id,
                 u"--party"_s,
                 viewer.party.partyId,
                 u"--seconds"_s,
                 u"600"_s,
                 u"--size"_s,
                 size.join(u'x'),
                 u"--layer-divisors"_s,
                 u"16,1,16"_s,
                 u"--framerate"_s,
                 u"5"_s});
    ASSERT_TRUE(probe.waitForStarted()) << qPrintable(sender) << " did not start";
    EXPECT_TRUE(test::runUntil([&] {
        viewer.answerPending();
        return viewer.pictures->shown() >= 40 || probe.state() == QProcess::NotRunning;
    }));
    const double peak = test::statusMiB(0, "VmHWM").value_or(0);
    const qsizetype shown = viewer.pictures->shown();
    probe.terminate();
    probe.waitForFinished();
    EXPECT_TRUE(viewer.cameraGone());
    viewer.tracks.clear();
    test::spin();
    std::printf("receiving a %s camera (%lld pictures shown): before %.0f MiB, peak %.0f MiB, after %.0f MiB\n",
                qPrintable(size.join(u'x')),
                static_cast<long long>(shown),
                before,
                peak,
                test::statusMiB(0, "VmRSS").value_or(0));
    viewer.pipeline.stop();
}

//! Holds back every packet of every jitter buffer `pipeline` makes from here on: its received streams get a jitter
//! buffer each, but no pad of webrtcbin, so no branch.
void holdReceivedPackets(CallPipeline &pipeline)
{
    GstElement *rtpbin = insideWebRtc(pipeline, "rtpbin");
    ASSERT_TRUE(rtpbin);
    const auto onJitterBuffer = +[](GstElement *, GstElement *jitterBuffer, guint, guint, gpointer) {
        GstPad *out = gst_element_get_static_pad(jitterBuffer, "src");
        gst_pad_add_probe(
            out,
            GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad *, GstPadProbeInfo *, gpointer) {
                return GST_PAD_PROBE_DROP;
            },
            nullptr,
            nullptr);
        gst_object_unref(out);
    };
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(onJitterBuffer), nullptr);
    gst_object_unref(rtpbin);
}

// A member who leaves before the first packets of their streams came out of our jitter buffers (at once, or while
// their packets were held up) had streams without a branch, which no end of stream reaches: their jitter buffers and
// demultiplexers go with their sections all the same, and the sources are forgotten.
TEST(CallPipelineDevServerTest, StreamsThatEndBeforeAnyPacketCameThroughLeaveNoJitterBuffer)
{
    if (!DevServer::available()) {
        GTEST_SKIP() << "devserver is not built";
    }
    if (!test::WebRtcProbe::available()) {
        GTEST_SKIP() << "the webrtcbin probe's elements are missing";
    }
    DevServer server;
    ASSERT_TRUE(server.start());
    PartyOfTwo party;
    ASSERT_TRUE(party.open(server));
    const QString &partyId = party.partyId;
    TestSignal &signal = party.signal;
    test::ElementCensus census;
    CallPipeline pipeline;
    ASSERT_TRUE(pipeline.build(receivingOptions(party.a.id, u"audiotestsrc is-live=true wave=silence"_s)))
        << pipeline.error().toStdString();
    holdReceivedPackets(pipeline);
    int announced = 0;
    QObject context;
    pipeline.setRemoteTrackHandler(&context, [&](const ReceivedTrackInfo &, const std::shared_ptr<RemoteFeed> &) {
        ++announced;
    });
    quint64 generation = 0;
    test::runTask(offerThenAnswer(&pipeline, &signal, partyId, &generation), kLimit);

    qsizetype answered = 0;
    QSet<quint32> sourcesOfB; // what the unit's offers sent A
    const auto answerPending = [&] {
        while (answered < signal.offers.size()) {
            const QJsonObject offer = signal.offers.at(answered++);
            for (const SdpSection &section : SdpRewriter::sections(offer.value(u"sdp"_s).toString())) {
                if (section.sends()) {
                    sourcesOfB.unite(QSet<quint32>(section.ssrcs.begin(), section.ssrcs.end()));
                }
            }
            answerOffer(pipeline, party, offer);
        }
    };
    // A's own elements: B's probe has a pipeline of its own in this process.
    const QString pipelineOfA = censusPathOf(pipeline);
    const auto aliveInA = [&](const char *factory) {
        return census.alive(factory).filter(pipelineOfA);
    };
    test::WebRtcProbe probe;
    probe.start({server.baseUrl(), party.b.token, party.b.id, partyId, {}});
    // B's voice and camera each get a jitter buffer in A's pipeline; nothing comes out of them.
    EXPECT_TRUE(test::runUntil(
        [&] {
            answerPending();
            return aliveInA("rtpjitterbuffer").size() >= 2 && (decryptedSources(pipeline) & sourcesOfB).size() >= 2;
        },
        kLimit))
        << aliveInA("rtpjitterbuffer").join(u", "_s).toStdString() << "; " << sourcesOfB.size() << " sources of B";

    probe.stop();
    EXPECT_TRUE(test::runUntil(
        [&] {
            answerPending();
            return aliveInA("rtpjitterbuffer").isEmpty() && aliveInA("rtpptdemux").isEmpty()
                   && (decryptedSources(pipeline) & sourcesOfB).isEmpty();
        },
        kLimit))
        << aliveInA("rtpjitterbuffer").join(u", "_s).toStdString() << " "
        << aliveInA("rtpptdemux").join(u", "_s).toStdString() << "; "
        << (decryptedSources(pipeline) & sourcesOfB).size() << " of B's sources decrypted";
    EXPECT_EQ(receivingPads(pipeline), 0);
    EXPECT_EQ(announced, 0);
    pipeline.stop();
    EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
}

} // namespace
} // namespace hv
