/*
 * Joins a party over a WebSocket and exchanges media with its forwarding unit through a webrtcbin
 * pipeline. The unit's hello leads to a join request, whose reply builds the pipeline and its
 * offer; the unit's answer starts the connection, and a last request reports it once ICE is up.
 * Later offers from the unit are answered on the same transport and say whose media arrives under
 * which mid. GStreamer calls back on its own threads: state changes are queued to the probe's
 * thread, while the counters of arriving packets are shared through a mutex and atomics.
 */
#include "support/WebRtcProbe.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv::test {

namespace {

// Both URIs are written out again as extmap-1 and extmap-2 in the caps passed to setTransceiver,
// with the ids that the payloaders use. Change them together, or the packets carry extensions
// other than the ones offered.
constexpr auto kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr auto kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
// Goes to the audio payloader and into the a=ssrc lines that mungeLocalDescription writes. The two
// must agree, or a receiver looks for a stream that is not sent.
constexpr guint kAudioSsrc = 1001;

// One simulcast layer of the camera. Its place in kLayers also picks its divisor from
// options.layerDivisors.
struct Layer
{
    // Names the payloader (pay_q, for example), fills the rid extension of its packets, and must
    // be one of the rids listed in the video caps given to setTransceiver.
    const char *rid;
    // In bits per second, as vp8enc takes its target.
    int bitrate;
    guint ssrc;
};
// Smallest first, as the app's transport sends them (by default q is a quarter, h half, f the full size).
constexpr Layer kLayers[] = {{"q", 150000, 2001}, {"h", 500000, 2002}, {"f", 1200000, 2003}};

// webrtcbin 1.22 names every track "webrtctransceiverN" and writes no a=msid line; the forwarding
// unit (and a receiving client) needs the track id ("a-"/"v-" + member) and a=msid to bind a
// simulcast track, so every local description is rewritten before it is set. Only the sections in
// which the probe sends are touched; those receiving forwarded media stay as webrtcbin wrote them.
QString mungeLocalDescription(const QString &sdp, const QString &member, guint audioSsrc)
{
    // Splits on CRLF and joins with it again, so lines that need no change come out byte for byte.
    const QStringList lines = sdp.split(u"\r\n"_s);
    QStringList out;
    QString trackId;
    bool sectionHasMsid = false;
    int midLine = -1;
    bool sectionHasSsrc = false;
    bool sectionSends = false;
    // Runs when the next section starts and once more after the last line, because only at a
    // section's end is it known whether it sends and which lines it lacks. Missing lines are then
    // put in behind its a=mid line.
    auto finishSection = [&] {
        if (!sectionSends) {
            return;
        }
        if (midLine >= 0 && !sectionHasMsid && !trackId.isEmpty()) {
            out.insert(midLine + 1, u"a=msid:"_s + member + u' ' + trackId);
        }
        // Offered before its caps settled, the audio section names no SSRC; a receiver can map a
        // stream without one only by its rid, which audio has not.
        if (midLine >= 0 && !sectionHasSsrc && trackId.startsWith(u"a-"_s)) {
            // All inserts use the same place, so the last one ends up first. For member m1 the
            // lines after a=mid become a=ssrc:1001 cname:m1, then a=ssrc:1001 msid:m1 a-m1, then
            // a=msid:m1 a-m1.
            out.insert(midLine + 1, u"a=ssrc:%1 msid:%2 %3"_s.arg(audioSsrc).arg(member, trackId));
            out.insert(midLine + 1, u"a=ssrc:%1 cname:%2"_s.arg(audioSsrc).arg(member));
        }
    };
    static const QRegularExpression transceiverName(u"webrtctransceiver\\d+"_s);
    for (QString line : lines) {
        if (line.startsWith(u"m="_s)) {
            finishSection();
            trackId = (line.startsWith(u"m=audio"_s) ? u"a-"_s : u"v-"_s) + member;
            sectionHasMsid = false;
            sectionHasSsrc = false;
            sectionSends = false;
            midLine = -1;
        }
        // The track id is empty until the first m= line, so session-level lines pass through
        // unchanged.
        if (!trackId.isEmpty()) {
            line.replace(transceiverName, trackId);
            if (line.startsWith(u"a=msid:"_s)) {
                sectionHasMsid = true;
            }
            if (line.startsWith(u"a=ssrc:"_s)) {
                sectionHasSsrc = true;
            }
            if (line == u"a=sendonly"_s || line == u"a=sendrecv"_s) {
                sectionSends = true;
            }
            if (line.startsWith(u"a=mid:"_s)) {
                // The line is appended below, so the present size of out is the index it will get.
                midLine = int(out.size());
            }
        }
        out.append(line);
    }
    // No m= line follows the last section, so it has to be finished here.
    finishSection();
    return out.join(u"\r\n"_s);
}

// webrtcbin 1.22 answers every later "actpass" offer with setup:active, even when it became the
// DTLS server in the first exchange; it then restarts DTLS in the wrong role. Answers keep the
// role of the first exchange.
QString keepDtlsRole(QString sdp, const QString &role)
{
    // Replaces the setup line of every section: with max-bundle they share one transport, and so
    // one DTLS role.
    static const QRegularExpression setup(u"a=setup:(active|passive|actpass)"_s);
    return sdp.replace(setup, u"a=setup:"_s + role);
}

// Gives the mid of the first section that has one and whose m= line starts with mediaLine;
// a=mid:video0 gives video0. Empty when there is no such section.
QString sectionMid(const QString &sdp, const QString &mediaLine)
{
    bool inSection = false;
    for (const QString &line : sdp.split(u"\r\n"_s)) {
        if (line.startsWith(u"m="_s)) {
            inSection = line.startsWith(mediaLine);
        } else if (inSection && line.startsWith(u"a=mid:"_s)) {
            return line.mid(6);
        }
    }
    return {};
}

// Parses text into a description that the caller frees, or returns null when it does not parse. On
// success the description owns the message, so the message is freed here only on failure.
GstWebRTCSessionDescription *describe(GstWebRTCSDPType type, const QString &text)
{
    GstSDPMessage *msg = nullptr;
    gst_sdp_message_new(&msg);
    const QByteArray utf8 = text.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(utf8.constData()), guint(utf8.size()), msg)
        != GST_SDP_OK) {
        gst_sdp_message_free(msg);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, msg);
}

// Leaves the description with its owner; the returned string is a copy.
QString textOf(const GstWebRTCSessionDescription *desc)
{
    gchar *text = gst_sdp_message_as_text(desc->sdp);
    QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

} // namespace

// The state of one probe and the code that drives it. Everything here belongs to the probe's
// thread except the received counters; GStreamer callbacks get a plain pointer to this object, so
// teardown has to stop the pipeline before the object goes.
struct WebRtcProbe::Private
{
    WebRtcProbe *q = nullptr;
    Options options;
    Stage stage = Stage::Idle;
    QString error;
    // The unit's number for this transport, taken from its answer. It is sent back with later
    // messages, and offers that carry another number are ignored.
    quint64 generation = 0;
    QString dtlsRole = u"passive"_s; // ours, from the unit's first answer
    // Counts the unit's replies to our answers, not the offers that came in, so a raised count
    // means the unit has accepted that answer.
    int answered = 0;
    QStringList candidates;

    QWebSocket socket;
    // Raised before use, so the first request has number 1.
    quint64 seq = 0;
    // Reply handlers by request number; an entry leaves the map as soon as its reply arrives.
    std::map<quint64, std::function<void(const QJsonObject &)>> waiting;

    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    // One per camera layer. The references are kept because the mid is known only when the offer
    // exists, and sendOffer then has to write it into them.
    std::vector<GstRTPHeaderExtension *> midExtensions;
    GstRTPHeaderExtension *audioMidExtension = nullptr;

    // Forwarded media: one counter per webrtcbin source pad, filled on streaming threads.
    struct Received
    {
        // Links the pad to remoteByMid, which says whose media it is; empty when the pad has no
        // transceiver.
        QString mid;
        // Relaxed order is enough: readers want a count and draw no conclusion about other data
        // from it.
        std::atomic<qint64> buffers{0};
    };
    // Guards the list itself: webrtcbin's thread appends to it while receivedBuffers walks it.
    mutable std::mutex receivedMutex;
    // Held by pointer because the pad probes keep the address of their counter, which must not
    // move when the vector grows. Entries stay until the probe is destroyed, so the counts can
    // still be read after stop.
    std::vector<std::unique_ptr<Received>> received;
    std::map<QString, std::pair<QString, QString>> remoteByMid; // mid -> (member, kind), from the unit's offers

    // Stores the new stage before it signals, so a listener that asks for the stage sees the new
    // one. Setting the same stage again signals nothing.
    void setStage(Stage s)
    {
        if (std::exchange(stage, s) != s) {
            Q_EMIT q->stageChanged();
        }
    }
    // The first failure is the one reported; errors that follow from it are dropped. The pipeline
    // and the socket stay as they are until stop or the destructor calls teardown.
    void fail(const QString &why)
    {
        if (stage == Stage::Failed) {
            return;
        }
        // Set before the stage changes, so that a listener to stageChanged can already read the
        // reason.
        error = why;
        qWarning("webrtc probe: %s", qPrintable(why));
        setStage(Stage::Failed);
    }

    // Sends a numbered message and keeps onReply until a message comes whose "re" holds the same
    // number. onMessage then runs it on the probe's thread, unless the reply is an error.
    void request(const QString &kind, const QJsonObject &payload, std::function<void(const QJsonObject &)> onReply)
    {
        ++seq;
        waiting[seq] = std::move(onReply);
        const QJsonObject env{{u"v"_s, 3}, {u"seq"_s, double(seq)}, {u"kind"_s, kind}, {u"payload"_s, payload}};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact)));
    }

    // Sorts what the unit sends: a message with "re" answers one of our requests, one without it
    // is the unit's own. Replies whose number nobody waits for are dropped.
    void onMessage(const QString &text)
    {
        const QJsonObject env = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString kind = env.value(u"kind"_s).toString();
        if (env.contains(u"re"_s)) {
            auto it = waiting.find(quint64(env.value(u"re"_s).toDouble()));
            if (it != waiting.end()) {
                // Taken out of the map before it runs, since a handler may make requests of its
                // own, and so that a repeated reply finds nothing to run.
                auto handler = std::move(it->second);
                waiting.erase(it);
                // An error reply ends the probe and skips the handler, so handlers need not check
                // for that kind.
                if (kind == u"error"_s) {
                    fail(kind + u": "_s + env.value(u"payload"_s).toObject().value(u"message"_s).toString());
                    return;
                }
                handler(env);
            }
            return;
        }
        // Once startMedia has moved the stage on from Joining, another hello no longer sends a
        // join.
        if (kind == u"hello"_s && stage == Stage::Joining) {
            request(u"join"_s, {{u"party_id"_s, options.partyId}}, [this](const QJsonObject &) {
                startMedia();
            });
        } else if (kind == u"rtc_offer"_s) {
            answerServerOffer(env.value(u"payload"_s).toObject());
        }
    }

    // Builds the sending side from a launch description, then reaches into it by name for what the
    // text does not hold: the elements the options supply, header extensions, ICE settings,
    // transceiver preferences and callbacks. The pipeline is left stopped, for startMedia to bring
    // up. A false return means fail was called, and teardown releases what was built.
    bool buildPipeline()
    {
        const QString mic = options.pulseSource.isEmpty() ? u"audiotestsrc is-live=true wave=sine freq=440 volume=0.3"_s
                                                          : u"pulsesrc device=%1"_s.arg(options.pulseSource);
        // webrtcdsp finds its echo probe by name, process-wide.
        const QString echoProbe = u"hv_probe_echo_%1"_s.arg(reinterpret_cast<quintptr>(this));
        // Echo cancellation needs a speaker to listen to.
        const bool echoCancel = options.voiceProcessing && !options.speaker.isEmpty();
        // The microphone is brought to 48 kHz mono in 16-bit samples before webrtcdsp. Without a
        // speaker the element stays for its noise suppression alone, with echo cancellation off.
        const QString voice = options.voiceProcessing
                                  ? u"audio/x-raw,format=S16LE,rate=48000,channels=1 ! webrtcdsp probe=%1 "
                                    "echo-cancel=%2 noise-suppression=true ! audioconvert ! "_s.arg(echoProbe)
                                        .arg(echoCancel ? u"true"_s : u"false"_s)
                                  : QString();
        // videotestsrc 1.22 draws its ball outside the lines of a picture a few pixels wide or high, corrupting the
        // heap: such pictures are noise instead.
        const QString pattern = std::min(options.width, options.height) < 16 ? u"snow"_s : u"ball"_s;
        // A supplied camera enters at camera_in and keeps its own frame rate; only the test
        // picture gets one from the options. In the test branch arg fills the lowest number left,
        // so the pattern, %4, is given last although it stands first in the text.
        const QString camera =
            options.camera
                ? u"videoconvertscale name=camera_in ! video/x-raw,width=%1,height=%2,format=I420"_s.arg(options.width)
                      .arg(options.height)
                : u"videotestsrc is-live=true pattern=%4 ! video/x-raw,width=%1,height=%2,framerate=%3/1"_s
                      .arg(options.width)
                      .arg(options.height)
                      .arg(options.framerate)
                      .arg(pattern);
        // Audio takes sink_0 and video sink_1, the pad names that setTransceiver looks up later.
        // The funnel merges the three encoded layers into one RTP stream of packets, so that they
        // share a single video section and are told apart by rid.
        QString text = u"webrtcbin name=webrtc bundle-policy=max-bundle "_s + mic
                       + u" ! audioconvert ! audioresample ! "_s + voice
                       + u"audio/x-raw,rate=48000,channels=1 ! opusenc ! "
                         "rtpopuspay name=pay_audio pt=111 ssrc=%1 ! queue ! webrtc.sink_0 "_s.arg(kAudioSsrc)
                       + camera + u" ! tee name=t rtpfunnel name=funnel ! queue ! webrtc.sink_1 "_s;
        if (!options.speaker.isEmpty()) {
            // Live from the start, mixing silence until a voice comes, so that the echo probe always hears it.
            text += u"audiomixer name=speaker force-live=true latency=40000000 ! "
                    "audio/x-raw,format=F32LE,rate=48000,channels=1 ! audioconvert ! audioresample ! "
                    "audio/x-raw,format=S16LE,rate=48000 ! "_s
                    + (echoCancel ? u"webrtcechoprobe name=%1 ! "_s.arg(echoProbe) : QString()) + u"audioconvert ! "_s
                    + options.speaker + u" "_s;
        }
        // The leaky queue throws old pictures away when the preview is slow; a full one that
        // blocked would hold up the tee, and with it the layers being sent. The branch ends in an
        // open queue, to which the supplied sink is linked below.
        if (options.videoSink) {
            text += u"t. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=I420 ! "
                    "queue name=local_view "_s;
        }
        for (std::size_t i = 0; i < std::size(kLayers); ++i) {
            const Layer &l = kLayers[i];
            // A divisor below 1 counts as 1, and the sizes below are kept at one pixel or more. A
            // 640 × 360 camera with divisor 4 gives a layer of 160 × 90, and at 30 frames a second
            // a keyframe every 60 frames.
            const int divisor = std::max(1, options.layerDivisors.at(i));
            // A keyframe every two seconds, whatever the rate: a receiver's decoder starts on one.
            text +=
                u"t. ! queue leaky=downstream max-size-buffers=2 ! videoscale ! video/x-raw,width=%1,height=%2 ! "
                "videoconvert ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=%6 target-bitrate=%3 ! "
                "rtpvp8pay name=pay_%4 pt=96 ssrc=%5 mtu=1200 ! funnel. "_s.arg(std::max(1, options.width / divisor))
                    .arg(std::max(1, options.height / divisor))
                    .arg(l.bitrate)
                    .arg(QString::fromLatin1(l.rid))
                    .arg(l.ssrc)
                    .arg(std::max(1, 2 * options.framerate));
        }
        GError *err = nullptr;
        pipeline = gst_parse_launch(text.toUtf8().constData(), &err);
        if (!pipeline) {
            fail(u"pipeline: "_s + QString::fromUtf8(err ? err->message : "unknown error"));
            g_clear_error(&err);
            return false;
        }
        // Keeps a reference of its own, which teardown releases.
        webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
        if (options.camera) {
            GstElement *input = gst_bin_get_by_name(GST_BIN(pipeline), "camera_in");
            GstElement *source = options.camera();
            // The bin takes ownership of the supplied element. It has to be added before it is
            // linked, as elements can only be linked directly inside the same bin.
            gst_bin_add(GST_BIN(pipeline), source);
            const bool linked = gst_element_link(source, input);
            gst_object_unref(input);
            if (!linked) {
                fail(u"the camera does not link"_s);
                return false;
            }
        }
        if (options.videoSink) {
            GstElement *preview = gst_bin_get_by_name(GST_BIN(pipeline), "local_view");
            // True asks for the sink of the probe's own preview; onPadAdded passes false for a
            // forwarded camera. This call comes on the probe's thread, that one on a GStreamer
            // thread, so the supplied function has to work on both.
            GstElement *sink = options.videoSink(true);
            gst_bin_add(GST_BIN(pipeline), sink);
            const bool linked = gst_element_link(preview, sink);
            gst_object_unref(preview);
            if (!linked) {
                fail(u"the preview sink does not link"_s);
                return false;
            }
        }

        // Every packet carries its mid (extension 1) and every camera layer its rid (extension 2), as
        // offered below: the offer has no a=ssrc lines for the unit to map streams by.
        {
            GstElement *pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay_audio");
            GstRTPHeaderExtension *mid = gst_rtp_header_extension_create_from_uri(kMidUri);
            // Creating an extension from its URI gives null when no installed plugin provides it,
            // so this is checked before the id is set.
            if (!pay || !mid) {
                fail(u"rtphdrextmid is missing"_s);
                return false;
            }
            gst_rtp_header_extension_set_id(mid, 1);
            g_signal_emit_by_name(pay, "add-extension", mid);
            // The reference is kept rather than released: sendOffer fills in the mid once the
            // offer names it.
            audioMidExtension = mid;
            gst_object_unref(pay);
        }
        for (const Layer &l : kLayers) {
            GstElement *pay = gst_bin_get_by_name(GST_BIN(pipeline), (std::string("pay_") + l.rid).c_str());
            GstRTPHeaderExtension *mid = gst_rtp_header_extension_create_from_uri(kMidUri);
            GstRTPHeaderExtension *rid = gst_rtp_header_extension_create_from_uri(kRidUri);
            if (!pay || !mid || !rid) {
                fail(u"rtphdrextmid or rtphdrextstreamid is missing"_s);
                return false;
            }
            gst_rtp_header_extension_set_id(mid, 1);
            gst_rtp_header_extension_set_id(rid, 2);
            // The rid is known now, unlike the mid, so this extension needs no later change and
            // its reference is released below.
            g_object_set(rid, "rid", l.rid, nullptr);
            g_signal_emit_by_name(pay, "add-extension", mid);
            g_signal_emit_by_name(pay, "add-extension", rid);
            midExtensions.push_back(mid);
            gst_object_unref(rid);
            gst_object_unref(pay);
        }

        // Loopback only, UDP only, and no UPnP (on by default, it probes every interface).
        GstWebRTCICE *ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
            GObject *agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
            // Naming an address makes the ICE agent use it in place of the interfaces it would
            // find by itself.
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(ice);
        }

        // The payload types here and in the video caps, 111 and 96, repeat the pt values of the
        // payloaders in the launch text. Opus is declared with two channels in SDP even when, as
        // here, the sound is mono.
        setTransceiver("sink_0",
                       "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
                       "encoding-params=(string)2,extmap-1=(string)urn:ietf:params:rtp-hdrext:sdes:mid");
        // The rids and their order repeat kLayers; a layer added or renamed there has to be
        // changed here too. The nack-pli feedback lets a receiver ask for a keyframe.
        setTransceiver("sink_1",
                       "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
                       "rtcp-fb-nack-pli=(boolean)true,"
                       "extmap-1=(string)urn:ietf:params:rtp-hdrext:sdes:mid,"
                       "extmap-2=(string)urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id,"
                       "rid-q=(string)send,rid-h=(string)send,rid-f=(string)send,a-simulcast=(string)\"send q;h;f\"");

        GstBus *bus = gst_element_get_bus(pipeline);
        // A sync handler runs on the thread that posts the message, so errors are seen without a
        // GLib main loop.
        gst_bus_set_sync_handler(bus, &Private::onBusMessage, this, nullptr);
        gst_object_unref(bus);
        // Connected while the pipeline is still stopped, so no candidate, pad or state change can
        // come before its handler.
        g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&Private::onIceCandidate), this);
        g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Private::onPadAdded), this);
        g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(&Private::onIceState), this);
        return true;
    }

    // Fixes what one sending pad offers: its msid, its codec and its direction. Send-only matters
    // to mungeLocalDescription, which tells the probe's own sections from those with forwarded
    // media by their direction lines.
    void setTransceiver(const char *padName, const char *caps)
    {
        GstPad *pad = gst_element_get_static_pad(webrtc, padName);
        if (!pad) {
            fail(u"webrtcbin has no %1"_s.arg(QString::fromLatin1(padName)));
            return;
        }
        g_object_set(pad, "msid", options.userId.toUtf8().constData(), nullptr);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        GstCaps *prefs = gst_caps_from_string(caps);
        g_object_set(transceiver,
                     "direction",
                     GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences",
                     prefs,
                     nullptr);
        // The transceiver holds the caps by now; this releases only the local reference.
        gst_caps_unref(prefs);
        gst_object_unref(transceiver);
        gst_object_unref(pad);
    }

    // ---- GStreamer callbacks: on webrtcbin's threads, so they only post to the probe's thread.

    static void onIceCandidate(GstElement *, guint, gchar *candidate, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        // Copied because the candidate string belongs to the caller and may be gone when the
        // queued call runs.
        const QString text = QString::fromUtf8(candidate);
        // The probe is the context of the queued call: Qt discards calls still waiting when it is
        // destroyed, so self is not used after that.
        QMetaObject::invokeMethod(
            self->q,
            [self, text] {
                const QStringList f = text.split(u' ', Qt::SkipEmptyParts);
                // The parts of a candidate line are foundation, component, transport, priority,
                // address and port, then its type. Index 4 is thus the address, and a line too
                // short to hold a port is skipped.
                if (f.size() >= 6) {
                    self->candidates.append(f.at(4));
                }
            },
            Qt::QueuedConnection);
    }

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
            GError *err = nullptr;
            gchar *debug = nullptr;
            const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
            if (error) {
                gst_message_parse_error(message, &err, &debug);
            } else {
                gst_message_parse_warning(message, &err, &debug);
            }
            // The whole text is made here, on the posting thread, since the message is released
            // before the queued call runs.
            const QString text = u"%1 from %2: %3 (%4)"_s.arg(error ? u"error"_s : u"warning"_s,
                                                              QString::fromUtf8(GST_OBJECT_NAME(message->src)),
                                                              QString::fromUtf8(err ? err->message : ""),
                                                              QString::fromUtf8(debug ? debug : ""));
            g_clear_error(&err);
            g_free(debug);
            QMetaObject::invokeMethod(
                self->q,
                [self, text, error] {
                    // An error ends the probe; a warning is only logged.
                    if (error) {
                        self->fail(text);
                    } else {
                        qWarning("webrtc probe: %s", qPrintable(text));
                    }
                },
                Qt::QueuedConnection);
        }
        // Nothing reads the bus queue, so messages end here instead of piling up in it. A handler
        // that answers with a drop has to release the message itself.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    // A forwarded track arrived: count its RTP buffers into a fake sink.
    static void onPadAdded(GstElement *, GstPad *pad, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        // The signal also reports the pads through which the probe sends; forwarded media comes
        // out of source pads.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
            return;
        }
        auto counter = std::make_unique<Received>();
        bool isVideo = false;
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            gchar *mid = nullptr;
            GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
            g_object_get(transceiver, "mid", &mid, "kind", &kind, nullptr);
            isVideo = kind == GST_WEBRTC_KIND_VIDEO;
            counter->mid = QString::fromUtf8(mid);
            g_free(mid);
            gst_object_unref(transceiver);
        }
        // Sits on webrtcbin's own pad, ahead of any decoding, so it counts packets as they arrive,
        // whatever becomes of them later. The probe keeps the plain address of the counter, which
        // stays the same when its owner moves into received.
        gst_pad_add_probe(
            pad,
            GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer data) {
                static_cast<Received *>(data)->buffers.fetch_add(1, std::memory_order_relaxed);
                return GST_PAD_PROBE_OK;
            },
            counter.get(),
            nullptr);
        GstElement *sink = nullptr;
        // A forwarded track that is not video goes to the speaker when there is one. The lookup
        // gives a reference, released once the link is made.
        GstElement *speaker = !isVideo && !self->options.speaker.isEmpty()
                                  ? gst_bin_get_by_name(GST_BIN(self->pipeline), "speaker")
                                  : nullptr;
        if (speaker) {
            // Decoded as the app decodes a voice, into the speaker's mixer.
            sink = gst_parse_bin_from_description(
                "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                "audio/x-raw,format=F32LE,rate=48000,channels=1",
                TRUE,
                nullptr);
        } else if (self->options.videoSink && isVideo) {
            // Decoded as the app decodes a forwarded camera.
            GstElement *decode = gst_parse_bin_from_description(
                "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420", TRUE, nullptr);
            GstElement *view = self->options.videoSink(false);
            // Decoder and view are wrapped in one bin whose ghost pad is called sink, so that all
            // three branches can be added and linked by the same lines below.
            sink = gst_bin_new(nullptr);
            gst_bin_add_many(GST_BIN(sink), decode, view, nullptr);
            gst_element_link(decode, view);
            GstPad *input = gst_element_get_static_pad(decode, "sink");
            gst_element_add_pad(sink, gst_ghost_pad_new("sink", input));
            gst_object_unref(input);
        } else {
            sink = gst_element_factory_make("fakesink", nullptr);
            // Without sync the sink does not wait for the clock, and without async it does not
            // hold back the pipeline's state change until a first buffer arrives.
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        }
        gst_bin_add(GST_BIN(self->pipeline), sink);
        if (speaker) {
            // Linking to the mixer requests a new input pad on it, so several voices can sound
            // together.
            gst_element_link(sink, speaker);
            gst_object_unref(speaker);
        }
        // The new branch has to follow the running pipeline before the pad is linked: an element
        // still in its initial state refuses buffers, and the stream would stop with an error.
        gst_element_sync_state_with_parent(sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        // Locked for the append alone. Packets that the pad probe counted before this point are in
        // the counter already and are not lost.
        std::lock_guard lock(self->receivedMutex);
        self->received.push_back(std::move(counter));
    }

    static void onIceState(GstElement *webrtc, GParamSpec *, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        // Read here and passed by value, so the queued call handles the state seen at this moment,
        // not the one webrtcbin has reached by then.
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        QMetaObject::invokeMethod(
            self->q,
            [self, state] {
                self->iceStateChanged(state);
            },
            Qt::QueuedConnection);
    }

    using PromiseHandler = std::function<void(const GstStructure *)>;
    // What a promise carries until it is settled; the destroy function given to it in promise()
    // deletes it. The guarded pointer turns null when the probe is destroyed first, and the reply
    // is then just freed.
    struct PromiseContext
    {
        QPointer<WebRtcProbe> q;
        PromiseHandler handler;
    };
    static void onPromise(GstPromise *promise, gpointer user)
    {
        auto *ctx = static_cast<PromiseContext *>(user);
        GstStructure *reply = nullptr;
        // The promise has changed state when this runs, so the wait returns at once with its
        // result. The reply still belongs to the promise and is copied to outlive it.
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(promise)) {
            reply = gst_structure_copy(gst_promise_get_reply(promise));
        }
        QPointer<WebRtcProbe> q = ctx->q;
        // Copied because the context can be deleted along with the promise before the queued call
        // runs.
        PromiseHandler handler = ctx->handler;
        if (q) {
            QMetaObject::invokeMethod(
                q.data(),
                [handler, reply] {
                    // Runs on the probe's thread. The reply is null when the promise was not
                    // answered or had nothing to say, and it is freed right after, so a handler
                    // has to check it and take copies of what it keeps.
                    handler(reply);
                    if (reply) {
                        gst_structure_free(reply);
                    }
                },
                Qt::QueuedConnection);
        } else if (reply) {
            gst_structure_free(reply);
        }
    }
    //! A new promise: webrtcbin takes a reference of its own, so whoever hands it over still releases it.
    GstPromise *promise(PromiseHandler handler)
    {
        return gst_promise_new_with_change_func(&Private::onPromise,
                                                new PromiseContext{q, std::move(handler)},
                                                [](gpointer p) {
                                                    delete static_cast<PromiseContext *>(p);
                                                });
    }

    // ---- negotiation, on the probe's thread

    void startMedia()
    {
        // A failed build has already reported its reason, so there is nothing to add here.
        if (!buildPipeline()) {
            return;
        }
        // Offer in READY and play only once the mid extensions know their value: packets made
        // earlier wait for DTLS and go out first without a mid, and a receiver that maps the
        // layers by their first packets (pion probes ten) then drops the stream.
        if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            fail(u"the pipeline does not start"_s);
            return;
        }
        setStage(Stage::Offering);
        // This handler runs later, from the event loop, once webrtcbin has made the offer. Getting
        // the offer out of the reply makes a copy, which is freed after its text is taken.
        GstPromise *offering = promise([this](const GstStructure *reply) {
            GstWebRTCSessionDescription *offer = nullptr;
            if (reply) {
                gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
            }
            if (!offer) {
                fail(u"create-offer gave no offer"_s);
                return;
            }
            sendOffer(textOf(offer));
            gst_webrtc_session_description_free(offer);
        });
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, offering);
        gst_promise_unref(offering);
    }

    //! Sets the local description; `applied` runs once webrtcbin has applied it. webrtcbin applies it later, on a
    //! thread of its own, and only then links what receives the sections it names: an answer sent before that lets
    //! the unit forward into a transport that has nowhere to put the packets, which ends it ("not-linked").
    bool setLocal(GstWebRTCSDPType type, const QString &text, std::function<void()> applied)
    {
        GstWebRTCSessionDescription *desc = describe(type, text);
        if (!desc) {
            fail(u"the munged description does not parse"_s);
            return false;
        }
        // Only a reply with an error field counts as a refusal; a null reply goes on to applied.
        GstPromise *done = promise([this, applied = std::move(applied)](const GstStructure *reply) {
            GError *error = nullptr;
            if (reply && gst_structure_has_field(reply, "error")) {
                gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
                fail(u"the local description was refused: "_s + QString::fromUtf8(error ? error->message : ""));
                g_clear_error(&error);
                return;
            }
            applied();
        });
        g_signal_emit_by_name(webrtc, "set-local-description", desc, done);
        gst_promise_unref(done);
        gst_webrtc_session_description_free(desc);
        return true;
    }

    // Completes the offer, gives the packets their mids, has the description applied and starts
    // the media, in that order. Sending it to the unit is left to the handler, which is queued and
    // so runs after this method has returned.
    void sendOffer(const QString &raw)
    {
        const QString sdp = mungeLocalDescription(raw, options.userId, kAudioSsrc);
        if (qEnvironmentVariableIsSet("HV_WEBRTC_PROBE_SDP")) {
            qInfo("webrtc probe: offer\n%s", qPrintable(sdp));
        }
        // The mid extension's value is known only now; webrtcbin does not fill it in.
        const QByteArray mid = sectionMid(sdp, u"m=video"_s).toUtf8();
        // All layers get the same mid, since they share the one video section; their rids tell
        // them apart.
        for (GstRTPHeaderExtension *ext : midExtensions) {
            g_object_set(ext, "mid", mid.constData(), nullptr);
        }
        g_object_set(audioMidExtension, "mid", sectionMid(sdp, u"m=audio"_s).toUtf8().constData(), nullptr);
        if (!setLocal(GST_WEBRTC_SDP_TYPE_OFFER, sdp, [this, sdp] {
                publish(sdp);
            })) {
            return;
        }
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            fail(u"the pipeline does not play"_s);
            return;
        }
    }

    // Sends the applied offer and takes the unit's answer as its reply. The answer brings the
    // transport's number and settles the DTLS roles, both of which every later answer needs.
    void publish(const QString &sdp)
    {
        request(u"rtc_offer"_s, {{u"party_id"_s, options.partyId}, {u"sdp"_s, sdp}}, [this](const QJsonObject &env) {
            const QJsonObject p = env.value(u"payload"_s).toObject();
            // A reply of another kind, for another party or without a numeric generation ends the
            // probe, as nothing after this can work without them.
            if (env.value(u"kind"_s).toString() != u"rtc_answer"_s || p.value(u"party_id"_s) != options.partyId
                || !p.value(u"transport_generation"_s).isDouble()) {
                fail(u"unexpected reply to rtc_offer"_s);
                return;
            }
            generation = quint64(p.value(u"transport_generation"_s).toDouble());
            // Our role is the opposite of the unit's: an answer with setup:passive makes us
            // active, and any other, such as setup:active, makes us passive.
            dtlsRole = p.value(u"sdp"_s).toString().contains(u"a=setup:passive"_s) ? u"active"_s : u"passive"_s;
            if (qEnvironmentVariableIsSet("HV_WEBRTC_PROBE_SDP")) {
                qInfo("webrtc probe: answer\n%s", qPrintable(p.value(u"sdp"_s).toString()));
            }
            GstWebRTCSessionDescription *answer = describe(GST_WEBRTC_SDP_TYPE_ANSWER, p.value(u"sdp"_s).toString());
            if (!answer) {
                fail(u"the unit's answer does not parse"_s);
                return;
            }
            g_signal_emit_by_name(webrtc, "set-remote-description", answer, nullptr);
            gst_webrtc_session_description_free(answer);
            // iceStateChanged reports a connection only in this stage. ICE changes are queued to
            // this same thread, so none is handled between passing on the answer and this line.
            setStage(Stage::Connecting);
        });
    }

    // ICE being up is not yet Connected: the probe tells the unit first and changes stage when the
    // unit replies. Losing the transport for good fails the probe in any stage.
    void iceStateChanged(GstWebRTCICEConnectionState state)
    {
        if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) {
            fail(u"ICE failed"_s);
        } else if ((state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED
                    || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
                   && stage == Stage::Connecting) {
            request(u"rtc_connected"_s,
                    {{u"party_id"_s, options.partyId}, {u"transport_generation"_s, double(generation)}},
                    [this](const QJsonObject &) {
                        setStage(Stage::Connected);
                    });
        }
    }

    // Renegotiation started by the unit, as when tracks come or go: apply its offer, create an
    // answer, apply that locally, then send it.
    void answerServerOffer(const QJsonObject &p)
    {
        // Offers for another party or another transport are ignored without failing. The same goes
        // for one that comes before the pipeline exists or after teardown.
        if (p.value(u"party_id"_s) != options.partyId
            || quint64(p.value(u"transport_generation"_s).toDouble()) != generation || !webrtc) {
            return;
        }
        GstWebRTCSessionDescription *offer = describe(GST_WEBRTC_SDP_TYPE_OFFER, p.value(u"sdp"_s).toString());
        if (!offer) {
            fail(u"a server offer does not parse"_s);
            return;
        }
        // Sent back with the answer, so that the unit can tell which of its offers is meant.
        const double offerGeneration = p.value(u"offer_generation"_s).toDouble();
        // The list in each offer replaces the one before. Media under a mid that is no longer
        // listed stops counting in receivedBuffers.
        remoteByMid.clear();
        for (const auto &t : p.value(u"remote_tracks"_s).toArray()) {
            const QJsonObject track = t.toObject();
            // A track without a kind is taken for a camera.
            remoteByMid[track.value(u"mid"_s).toString()] = {track.value(u"member_id"_s).toString(),
                                                             track.value(u"kind"_s).toString(u"camera"_s)};
        }
        // No promise is needed: webrtcbin carries out its operations in the order they are asked
        // for, so the answer below is made against this offer.
        g_signal_emit_by_name(webrtc, "set-remote-description", offer, nullptr);
        gst_webrtc_session_description_free(offer);
        GstPromise *answering =
            promise([this, offerGeneration](const GstStructure *reply) {
                GstWebRTCSessionDescription *answer = nullptr;
                if (reply) {
                    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
                }
                if (!answer) {
                    fail(u"create-answer gave no answer"_s);
                    return;
                }
                // The answer covers the probe's own sections too, so it needs the same rewriting
                // as the first offer before the DTLS role is put back.
                const QString sdp =
                    keepDtlsRole(mungeLocalDescription(textOf(answer), options.userId, kAudioSsrc), dtlsRole);
                gst_webrtc_session_description_free(answer);
                setLocal(GST_WEBRTC_SDP_TYPE_ANSWER, sdp, [this, sdp, offerGeneration] {
                    request(u"rtc_answer"_s,
                            {{u"party_id"_s, options.partyId},
                             {u"sdp"_s, sdp},
                             {u"transport_generation"_s, double(generation)},
                             {u"offer_generation"_s, offerGeneration}},
                            [this](const QJsonObject &) {
                                ++answered;
                            });
                });
            });
        g_signal_emit_by_name(webrtc, "create-answer", nullptr, answering);
        gst_promise_unref(answering);
    }

    // Releases the pipeline and drops the connection. Cleared pointers make a second call
    // harmless, as when stop is followed by the destructor. Callers set the stage to Idle first,
    // or the closing socket would be reported as a failure.
    void teardown()
    {
        if (pipeline) {
            // Comes first because it stops the streaming threads, whose callbacks use this object
            // and the elements released below.
            gst_element_set_state(pipeline, GST_STATE_NULL);
        }
        for (GstRTPHeaderExtension *ext : midExtensions) {
            gst_object_unref(ext);
        }
        midExtensions.clear();
        if (audioMidExtension) {
            gst_object_unref(audioMidExtension);
            audioMidExtension = nullptr;
        }
        if (webrtc) {
            gst_object_unref(webrtc);
            webrtc = nullptr;
        }
        if (pipeline) {
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
        socket.abort();
    }
};

WebRtcProbe::WebRtcProbe(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    // Does nothing when GStreamer is initialised already, so each probe, and available, can call
    // it.
    gst_init(nullptr, nullptr);
    connect(&d->socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        d->onMessage(text);
    });
    // A socket that closes in any stage but Idle is a failure, and so is one that never opened. An
    // earlier error is kept, since fail ignores later ones.
    connect(&d->socket, &QWebSocket::disconnected, this, [this] {
        if (d->stage != Stage::Idle) {
            d->fail(u"the signaling socket closed: "_s + d->socket.closeReason());
        }
    });
}

WebRtcProbe::~WebRtcProbe()
{
    // Written directly instead of through setStage, so that no stageChanged goes out from an
    // object being destroyed. It still has to come before teardown, which closes the socket.
    d->stage = Stage::Idle;
    d->teardown();
}

// Stops at the first element that is not installed and names it, when missing is given. Elements
// that only some options bring in, such as pulsesrc and webrtcdsp, are not looked for.
bool WebRtcProbe::available(QString *missing)
{
    gst_init(nullptr, nullptr);
    for (const char *name : {"webrtcbin",
                             "nicesrc",
                             "opusenc",
                             "rtpopuspay",
                             "vp8enc",
                             "rtpvp8pay",
                             "rtpfunnel",
                             "rtphdrextmid",
                             "rtphdrextstreamid",
                             "videotestsrc",
                             "audiotestsrc"}) {
        GstElementFactory *f = gst_element_factory_find(name);
        if (!f) {
            if (missing) {
                *missing = QString::fromLatin1(name);
            }
            return false;
        }
        gst_object_unref(f);
    }
    return true;
}

// Only opens the connection; the rest follows from the messages that arrive on it, with progress
// shown by stageChanged.
void WebRtcProbe::start(const Options &options)
{
    // Copied, because handlers read the options long after this call has returned.
    d->options = options;
    d->setStage(Stage::Joining);
    QUrl ws = options.baseUrl;
    // An https base gives a wss address and any other scheme gives ws. The path of the base URL is
    // replaced, not extended.
    ws.setScheme(ws.scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
    ws.setPath(u"/v1/ws"_s);
    QNetworkRequest req(ws);
    req.setRawHeader("Authorization", "Bearer " + options.token);
    d->socket.open(req);
}

void WebRtcProbe::stop()
{
    d->setStage(Stage::Idle); // first: closing the socket is not a failure then
    d->teardown();
}

WebRtcProbe::Stage WebRtcProbe::stage() const
{
    return d->stage;
}

// The first failure's reason, empty if there was none; stop does not clear it.
QString WebRtcProbe::error() const
{
    return d->error;
}

quint64 WebRtcProbe::transportGeneration() const
{
    return d->generation;
}

// Addresses only, in the order ICE found them; one with several candidates appears several times.
QStringList WebRtcProbe::localCandidateAddresses() const
{
    return d->candidates;
}

int WebRtcProbe::answeredOffers() const
{
    return d->answered;
}

// Adds up the packets of every pad whose mid the unit's latest offer gives to this member and
// kind. The result is 0 while no such track is known. Call it on the probe's thread: the lock
// covers the counters, but not remoteByMid, which is changed there.
qint64 WebRtcProbe::receivedBuffers(const QString &member, const QString &kind) const
{
    qint64 total = 0;
    std::lock_guard lock(d->receivedMutex);
    for (const auto &r : d->received) {
        const auto it = d->remoteByMid.find(r->mid);
        if (it != d->remoteByMid.end() && it->second.first == member && it->second.second == kind) {
            total += r->buffers.load(std::memory_order_relaxed);
        }
    }
    return total;
}

} // namespace hv::test

#include "moc_WebRtcProbe.cpp"
