#include "Transport/CallPipeline.h"

#include "Transport/Logging.h"
#include "Transport/SdpRewriter.h"
#include "Transport/SendTransceivers.h"
#include "Transport/WebRtcDescriptions.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/webrtc/webrtc.h>

#include <QMetaObject>
#include <QPointer>

#include <vector>

using namespace Qt::StringLiterals;

namespace hv {

namespace {
constexpr auto kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr auto kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
// Fixed SSRCs: the audio one is written into the offer, which webrtcbin sends before its caps settle.
constexpr quint32 kAudioSsrc = 1001;
constexpr quint32 kFirstVideoSsrc = 2001;
} // namespace

struct CallPipeline::Private
{
    Options options;
    QString error;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstPad *audioPad = nullptr;
    GstPad *videoPad = nullptr;
    GstRTPHeaderExtension *audioMid = nullptr;
    std::vector<GstRTPHeaderExtension *> videoMids;
    QString dtlsRole;
    QString audioMidValue;
    QString videoMidValue;
    RemoteTrackMapper mapper;
    QPointer<QObject> handlerContext;
    std::function<void(ReceivedTrackInfo)> handler;
    // Posted announcements hold this weakly: one that arrives after the pipeline is gone is dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // On a streaming thread: only reads the pad, links it to a sink and posts what it found.
    static void onPadAdded(GstElement *, GstPad *pad, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
            return;
        }
        std::optional<quint32> ssrc;
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            guint value = 0;
            if (gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &value)) {
                ssrc = value;
            }
            gst_caps_unref(caps);
        }
        QString mid;
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            gchar *text = nullptr;
            g_object_get(transceiver, "mid", &text, nullptr);
            mid = QString::fromUtf8(text);
            g_free(text);
            gst_object_unref(transceiver);
        }
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        if (self->handlerContext) {
            const std::weak_ptr<bool> alive = self->alive;
            QMetaObject::invokeMethod(
                self->handlerContext.data(),
                [self, alive, ssrc, mid] {
                    if (alive.expired()) {
                        return;
                    }
                    if (const auto info = self->mapper.resolve(ssrc, mid); info && self->handler) {
                        self->handler(*info);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    bool fail(const QString &why)
    {
        error = why;
        qCWarning(lcTransport, "pipeline: %s", qPrintable(why));
        return false;
    }

    GstRTPHeaderExtension *addExtension(GstElement *pay, const char *uri, int id)
    {
        GstRTPHeaderExtension *ext = gst_rtp_header_extension_create_from_uri(uri);
        if (!ext) {
            return nullptr;
        }
        gst_rtp_header_extension_set_id(ext, guint(id));
        g_signal_emit_by_name(pay, "add-extension", ext);
        return ext;
    }

    bool link(GstElement *from, GstPad *sink)
    {
        GstPad *src = gst_element_get_static_pad(from, "src");
        const bool ok = src && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
        if (src) {
            gst_object_unref(src);
        }
        return ok;
    }

    void release()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
        }
        for (GstPad **pad : {&audioPad, &videoPad}) {
            if (*pad) {
                gst_object_unref(*pad);
                *pad = nullptr;
            }
        }
        if (audioMid) {
            gst_object_unref(audioMid);
            audioMid = nullptr;
        }
        for (GstRTPHeaderExtension *ext : videoMids) {
            gst_object_unref(ext);
        }
        videoMids.clear();
        if (webrtc) {
            g_signal_handlers_disconnect_by_data(webrtc, this);
            gst_object_unref(webrtc);
            webrtc = nullptr;
        }
        if (pipeline) {
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
    }
};

CallPipeline::CallPipeline()
    : d(std::make_unique<Private>())
{ }

CallPipeline::~CallPipeline()
{
    d->release();
}

QString CallPipeline::error() const
{
    return d->error;
}

GstElement *CallPipeline::webrtc() const
{
    return d->webrtc;
}

bool CallPipeline::build(const Options &options)
{
    d->release();
    d->options = options;
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    d->pipeline = gst_pipeline_new(nullptr);
    d->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!d->webrtc) {
        return d->fail(u"webrtcbin is missing"_s);
    }
    gst_object_ref(d->webrtc);
    g_object_set(d->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(d->pipeline), d->webrtc);
    g_signal_connect(d->webrtc, "pad-added", G_CALLBACK(&Private::onPadAdded), d.get());
    if (!options.ice.applyTo(d->webrtc)) {
        return d->fail(u"the ICE agent refused the policy"_s);
    }

    const QList<CameraEncoding> encodings = makeCameraEncodings(options.config);
    QString text = options.audioSource
        + u" ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! "
          "rtpopuspay name=pay_audio pt=%1 ssrc=%2 ! queue name=audio_out "_s.arg(SendTransceivers::kAudioPayload)
              .arg(kAudioSsrc);
    text += options.videoSource
        + u" ! videoconvert ! videoscale ! video/x-raw,width=%1,height=%2 ! tee name=camera "
          "rtpfunnel name=funnel ! queue name=video_out "_s.arg(options.width)
              .arg(options.height);
    for (qsizetype i = 0; i < encodings.size(); ++i) {
        const CameraEncoding &e = encodings.at(i);
        const int divisor = e.scaleResolutionDownBy.value_or(1);
        text += u"camera. ! queue leaky=downstream max-size-buffers=2 ! videoscale ! video/x-raw,width=%1,height=%2 ! "
                "videoconvert ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 target-bitrate=%3 ! "
                "rtpvp8pay name=pay_video%4 pt=%5 ssrc=%6 mtu=1200 ! funnel. "_s.arg(options.width / divisor)
                    .arg(options.height / divisor)
                    .arg(e.maxBitrateBps)
                    .arg(i)
                    .arg(SendTransceivers::kVideoPayload)
                    .arg(kFirstVideoSsrc + quint32(i));
    }
    GError *parseError = nullptr;
    GstElement *media = gst_parse_bin_from_description_full(text.toUtf8().constData(), FALSE, nullptr,
                                                            GST_PARSE_FLAG_NONE, &parseError);
    if (!media) {
        const QString why = QString::fromUtf8(parseError ? parseError->message : "unknown error");
        g_clear_error(&parseError);
        return d->fail(u"media branches: "_s + why);
    }
    gst_bin_add(GST_BIN(d->pipeline), media);

    d->audioPad = SendTransceivers::addSendOnly(d->webrtc, SendTransceivers::audioCaps(), options.member);
    d->videoPad = SendTransceivers::addSendOnly(d->webrtc, SendTransceivers::videoCaps(encodings), options.member);
    if (!d->audioPad || !d->videoPad) {
        return d->fail(u"webrtcbin refused a send-only section"_s);
    }
    GstElement *audioOut = gst_bin_get_by_name(GST_BIN(media), "audio_out");
    GstElement *videoOut = gst_bin_get_by_name(GST_BIN(media), "video_out");
    // The branch outputs live inside the media bin: ghost them out to webrtcbin.
    bool linked = false;
    if (audioOut && videoOut) {
        GstPad *aSrc = gst_element_get_static_pad(audioOut, "src");
        GstPad *vSrc = gst_element_get_static_pad(videoOut, "src");
        GstPad *aGhost = gst_ghost_pad_new("audio_src", aSrc);
        GstPad *vGhost = gst_ghost_pad_new("video_src", vSrc);
        gst_element_add_pad(media, aGhost);
        gst_element_add_pad(media, vGhost);
        linked = gst_pad_link(aGhost, d->audioPad) == GST_PAD_LINK_OK && gst_pad_link(vGhost, d->videoPad) == GST_PAD_LINK_OK;
        gst_object_unref(aSrc);
        gst_object_unref(vSrc);
    }
    if (audioOut) {
        gst_object_unref(audioOut);
    }
    if (videoOut) {
        gst_object_unref(videoOut);
    }
    if (!linked) {
        return d->fail(u"the media branches do not link to webrtcbin"_s);
    }

    // Every packet carries its mid and every camera layer its rid: the offer names no SSRC for the
    // layers, so the forwarding unit maps them by these.
    GstElement *audioPay = gst_bin_get_by_name(GST_BIN(media), "pay_audio");
    d->audioMid = audioPay ? d->addExtension(audioPay, kMidUri, SendTransceivers::kMidExtension) : nullptr;
    if (audioPay) {
        gst_object_unref(audioPay);
    }
    if (!d->audioMid) {
        return d->fail(u"rtphdrextmid is missing"_s);
    }
    for (qsizetype i = 0; i < encodings.size(); ++i) {
        GstElement *pay = gst_bin_get_by_name(GST_BIN(media), u"pay_video%1"_s.arg(i).toUtf8().constData());
        GstRTPHeaderExtension *mid = pay ? d->addExtension(pay, kMidUri, SendTransceivers::kMidExtension) : nullptr;
        if (mid) {
            d->videoMids.push_back(mid);
        }
        if (pay && mid && !encodings.at(i).rid.isEmpty()) {
            GstRTPHeaderExtension *rid = gst_rtp_header_extension_create_from_uri(kRidUri);
            if (rid) {
                gst_rtp_header_extension_set_id(rid, SendTransceivers::kRidExtension);
                g_object_set(rid, "rid", encodings.at(i).rid.toUtf8().constData(), nullptr);
                g_signal_emit_by_name(pay, "add-extension", rid);
                gst_object_unref(rid);
            } else {
                mid = nullptr;
            }
        }
        if (pay) {
            gst_object_unref(pay);
        }
        if (!mid) {
            return d->fail(u"rtphdrextmid or rtphdrextstreamid is missing"_s);
        }
    }
    // webrtcbin offers correctly only before it plays; it plays once the mids are known.
    if (gst_element_set_state(d->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        return d->fail(u"the pipeline does not start"_s);
    }
    return true;
}

QCoro::Task<QString> CallPipeline::offer()
{
    GstElement *webrtc = d->webrtc;
    const QString raw = co_await WebRtcDescriptions::createOffer(webrtc);
    const QList<SdpSection> sections = SdpRewriter::sections(raw);
    if (sections.size() != 2) {
        throw TransportFailure(TransportError::SdpFailed);
    }
    const QString member = d->options.member;
    const QString named = SdpRewriter::withTrackIdentities(
        raw, member, {{sections[0].mid, u"a-"_s + member, kAudioSsrc}, {sections[1].mid, u"v-"_s + member, std::nullopt}});
    const SdpRewriter::CodecPreference preferred = SdpRewriter::preferVp8(named);
    if (!preferred.vp8Found) {
        qCCritical(lcTransport, "video codec preference failed: VP8 is unavailable");
        throw TransportFailure(TransportError::SdpFailed);
    }
    co_await WebRtcDescriptions::setLocal(webrtc, WebRtcDescriptions::Type::Offer, preferred.sdp);
    d->audioMidValue = sections[0].mid;
    d->videoMidValue = sections[1].mid;
    // webrtcbin leaves the mid extension empty; its value is known only from the description.
    g_object_set(d->audioMid, "mid", sections[0].mid.toUtf8().constData(), nullptr);
    for (GstRTPHeaderExtension *ext : d->videoMids) {
        g_object_set(ext, "mid", sections[1].mid.toUtf8().constData(), nullptr);
    }
    if (gst_element_set_state(d->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    co_return preferred.sdp;
}

QCoro::Task<void> CallPipeline::applyAnswer(QString sdp)
{
    if (const auto role = SdpRewriter::localDtlsRoleAfterAnswer(sdp)) {
        d->dtlsRole = *role;
    }
    const QString applied = sdp;
    co_await WebRtcDescriptions::setRemote(d->webrtc, WebRtcDescriptions::Type::Answer, std::move(sdp));
    d->mapper.applyRemote(applied);
}

QCoro::Task<CallPipeline::ServerAnswer> CallPipeline::answerServerOffer(QString offer)
{
    GstElement *webrtc = d->webrtc;
    co_await WebRtcDescriptions::setRemote(webrtc, WebRtcDescriptions::Type::Offer, offer);
    ServerAnswer result;
    result.removed = d->mapper.applyRemote(offer);
    const QString raw = co_await WebRtcDescriptions::createAnswer(webrtc);
    const QString member = d->options.member;
    QString answer = SdpRewriter::withTrackIdentities(
        raw, member, {{d->audioMidValue, u"a-"_s + member, kAudioSsrc}, {d->videoMidValue, u"v-"_s + member, std::nullopt}});
    if (!d->dtlsRole.isEmpty()) {
        answer = SdpRewriter::withDtlsRole(answer, d->dtlsRole);
    }
    co_await WebRtcDescriptions::setLocal(webrtc, WebRtcDescriptions::Type::Answer, answer);
    result.sdp = answer;
    co_return result;
}

void CallPipeline::setRemoteTrackHandler(QObject *context, std::function<void(ReceivedTrackInfo)> handler)
{
    d->handlerContext = context;
    d->handler = std::move(handler);
}

void CallPipeline::stop()
{
    d->release();
}

} // namespace hv
