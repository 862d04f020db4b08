#pragma once

// The call pipeline's state and the work it does on GStreamer's threads. Only CallPipeline.cpp includes this.

#include "Transport/CallAudioDevices_p.h"
#include "Transport/CallPipelineBranches_p.h"
#include "Transport/CallPipelineJobs_p.h"
#include "Transport/FrameLease.h"
#include "Transport/HeapArenas.h"
#include "Transport/Logging.h"
#include "Transport/SdpRewriter.h"
#include "Transport/SendTransceivers.h"
#include "Transport/WebRtcDescriptions.h"
#include "Transport/WebRtcStats.h"

#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QMetaObject>
#include <QPointer>
#include <QVideoFrameFormat>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace hv {

using namespace pipeline;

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
    std::function<void(ReceivedTrackInfo, std::shared_ptr<RemoteFeed>)> handler;
    QPointer<QObject> iceContext;
    std::function<void(int)> iceHandler;
    std::shared_ptr<VideoTrack> localVideo;
    GstElement *micVolume = nullptr;
    GstElement *playback = nullptr; //!< the mixer every remote voice joins
    GstElement *cameraSource = nullptr; //!< the appsrc of pushed camera frames, when there is one
    //! Held while a camera frame goes in, from the camera feed's thread, and while the release takes the appsrc away.
    std::mutex cameraLock;
    //! Set by the black picture of a camera switched off, under cameraLock: a captured frame still on its way then
    //! is dropped rather than sent after it. Cleared when the camera's feed starts again.
    bool cameraOff = false;
    std::atomic<double> localLevel{-1.0};
    std::atomic<qint64> framesEncoded{0};

    //! The screen's send branch: appsrc → encoder → its own webrtcbin sink pad.
    struct ScreenBranch
    {
        GstElement *bin = nullptr; //!< inside the pipeline
        GstPad *pad = nullptr; //!< webrtcbin's request pad (our reference)
        GstElement *source = nullptr; //!< the appsrc (our reference)
        GstRTPHeaderExtension *mid = nullptr;
        QString midValue; //!< empty until a local description carried the section
        quint32 ssrc = 0;
    };
    std::optional<ScreenBranch> screen;
    //! The branch of a refused publish, receive-only and unfed, kept for the next share (see
    //! discardUnnegotiatedScreen).
    std::optional<ScreenBranch> parkedScreen;
    std::vector<ScreenBranch> retiredScreens; //!< stopped sections: webrtcbin keeps their transceivers
    std::atomic<int> screensBuilt{0};
    bool keyframeRouting = false;
    std::shared_ptr<VideoTrack> localScreen;
    mutable std::mutex screenLock; //!< guards screenSource and the two flags for pushes from any thread
    GstElement *screenSource = nullptr;
    bool screenEnabled = false;
    bool screenNegotiated = false;
    // Posted announcements hold this weakly: one that arrives after the pipeline is gone is dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::shared_ptr<ForgottenSources> forgotten; //!< the pipeline's, made with it
    std::shared_ptr<AudioDevices> devices; //!< the pipeline's, made with it
    std::shared_ptr<PipelineJobs> jobs; //!< the pipeline's, made with it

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
        bool isVideo = false;
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
            isVideo = media && std::strcmp(media, "video") == 0;
            gst_caps_unref(caps);
        }
        // A stream that arrives while the pipeline stops gets no branch: one added now could miss the stop and keep
        // playing, with its streaming thread, in a pipeline about to be destroyed.
        GST_OBJECT_LOCK(self->pipeline);
        const bool running = runningLocked(self->pipeline);
        GST_OBJECT_UNLOCK(self->pipeline);
        if (!running) {
            return;
        }
        auto feed = std::make_shared<RemoteFeed>(isVideo);
        const std::optional<ReceivedSource> source = receivedSourceOf(pad, ssrc);
        bool linked = false;
        // A stream whose section ended before its first packets came through gets no branch.
        const bool wanted =
            self->forgotten->branchUnlessForgotten(source ? std::optional<guint>(source->ssrc) : std::nullopt, [&] {
                linked = self->linkRemote(pad, feed, source);
            });
        if (!wanted) {
            return;
        }
        if (!linked) {
            qCWarning(lcTransport, "pipeline: a received %s stream has no decoder", isVideo ? "video" : "audio");
            return;
        }
        if (self->handlerContext) {
            const std::weak_ptr<bool> alive = self->alive;
            QMetaObject::invokeMethod(
                self->handlerContext.data(),
                [self, alive, ssrc, mid, feed] {
                    if (alive.expired()) {
                        return;
                    }
                    if (const auto info = self->mapper.resolve(ssrc, mid); info && self->handler) {
                        self->handler(*info, feed);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    //! Decodes a received stream on a streaming thread: video into an appsink whose frames go to the feed,
    //! audio through a level probe and its own volume into the playback mixer.
    bool linkRemote(GstPad *pad, const std::shared_ptr<RemoteFeed> &feed, std::optional<ReceivedSource> source)
    {
        // A picture whose longer side is over kLargestShownSide is scaled down to it, aspect kept; the scaler lets
        // any other through as it is.
        const QByteArray video = "queue ! rtpvp8depay ! vp8dec name=decoder ! videoconvertscale ! "
                                 "video/x-raw,format=I420,pixel-aspect-ratio=1/1,width=[1,"
                                 + QByteArray::number(kLargestShownSide) + "],height=[1,"
                                 + QByteArray::number(kLargestShownSide)
                                 + "] ! appsink name=frames sync=false async=false max-buffers=2 drop=true";
        const char *description =
            feed->isVideo
                ? video.constData()
                : "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                  "audio/x-raw,format=F32LE,rate=48000,channels=1 ! identity name=levels ! volume name=volume";
        GError *error = nullptr;
        GstElement *bin = gst_parse_bin_from_description(description, TRUE, &error);
        if (!bin) {
            g_clear_error(&error);
            return false;
        }
        if (feed->isVideo) {
            limitDecodedSize(bin);
            GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onRemoteSample;
            // The branch holds the feed until it is destroyed with the pipeline.
            gst_app_sink_set_callbacks(GST_APP_SINK(sink),
                                       &callbacks,
                                       new std::shared_ptr<RemoteFeed>(feed),
                                       releaseFeed);
            gst_object_unref(sink);
        } else {
            GstElement *levels = gst_bin_get_by_name(GST_BIN(bin), "levels");
            GstPad *levelPad = gst_element_get_static_pad(levels, "src");
            gst_pad_add_probe(levelPad,
                              GST_PAD_PROBE_TYPE_BUFFER,
                              onRemoteAudio,
                              new std::shared_ptr<RemoteFeed>(feed),
                              releaseFeed);
            gst_object_unref(levelPad);
            gst_object_unref(levels);
            GstElement *volume = gst_bin_get_by_name(GST_BIN(bin), "volume");
            feed->setVolumeElement(volume, 1.0);
            gst_object_unref(volume);
        }
        if (source) {
            g_object_set_data_full(G_OBJECT(bin), kReceivedSourceKey, new ReceivedSource(*source), [](gpointer data) {
                delete static_cast<ReceivedSource *>(data);
            });
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        bool linked = false;
        if (GstPad *sinkPad = gst_element_get_static_pad(bin, "sink")) {
            linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
            if (linked && feed->isVideo) {
                gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onBranchEvent, nullptr, nullptr);
            }
            gst_object_unref(sinkPad);
        }
        if (!feed->isVideo && linked) {
            GstPad *out = gst_element_get_static_pad(bin, "src");
            GstPad *mixerPad = gst_element_request_pad_simple(playback, "sink_%u");
            // The mixer sits inside the media bin: the link needs a ghost pad across the bins.
            linked = out && mixerPad && gst_pad_link_maybe_ghosting(out, mixerPad);
            if (linked) {
                gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onBranchEvent, nullptr, nullptr);
                // The voice comes through webrtcbin's jitter buffer, later than anything the mixer waited for.
                gst_element_post_message(playback, gst_message_new_latency(GST_OBJECT(playback)));
            }
            if (out) {
                gst_object_unref(out);
            }
            if (mixerPad) {
                gst_object_unref(mixerPad);
            }
        }
        gst_element_sync_state_with_parent(bin);
        if (linked && feed->isVideo) {
            // The decoder can start only on a keyframe. The one the sender made when we subscribed may have passed
            // before this branch was linked, and the next comes only at the encoder's keyframe interval (seconds):
            // ask for one now, as a picture loss report to the sender.
            if (GstPad *sinkPad = gst_element_get_static_pad(bin, "sink")) {
                gst_pad_push_event(sinkPad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
                gst_object_unref(sinkPad);
            }
        }
        return linked;
    }

    static void onIceState(GObject *webrtc, GParamSpec *, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        if (!self->iceContext) {
            return;
        }
        const std::weak_ptr<bool> alive = self->alive;
        QMetaObject::invokeMethod(
            self->iceContext.data(),
            [self, alive, state] {
                if (!alive.expired() && self->iceHandler) {
                    self->iceHandler(int(state));
                }
            },
            Qt::QueuedConnection);
    }

    static GstPadProbeReturn onEncodedFrame(GstPad *, GstPadProbeInfo *, gpointer user)
    {
        static_cast<Private *>(user)->framesEncoded.fetch_add(1);
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onMicrophone(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
            static_cast<Private *>(user)->localLevel.store(rmsOf(buffer));
        }
        return GST_PAD_PROBE_OK;
    }

    //! The local controls and taps inside the media bin: mute, the microphone level, our own
    //! view of the camera, and the microphone and speaker around the two mixers.
    bool wireLocalMedia(GstElement *media, GstElement *speakerBin)
    {
        micVolume = gst_bin_get_by_name(GST_BIN(media), "mic_volume");
        playback = gst_bin_get_by_name(GST_BIN(speakerBin), "playback");
        GstElement *level = gst_bin_get_by_name(GST_BIN(media), "mic_level");
        GstElement *view = gst_bin_get_by_name(GST_BIN(media), "local_view");
        GstElement *micMixer = gst_bin_get_by_name(GST_BIN(media), "mic_mix");
        GstElement *tap = gst_bin_get_by_name(GST_BIN(speakerBin), "playback_tap");
        cameraSource = gst_bin_get_by_name(GST_BIN(media), "camera_src");
        bool ok = micVolume && playback && level && view && micMixer && tap;
        QString why = u"the local media controls are missing"_s;
        if (ok) {
            GstPad *levelPad = gst_element_get_static_pad(level, "src");
            gst_pad_add_probe(levelPad, GST_PAD_PROBE_TYPE_BUFFER, &Private::onMicrophone, this, nullptr);
            gst_object_unref(levelPad);
            localVideo = std::make_shared<VideoTrack>(u"v-"_s + options.member);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onLocalSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(view), &callbacks, localVideo.get(), nullptr);
            ok = devices->build(micMixer, tap, &why);
        }
        for (GstElement *e : {level, view, micMixer, tap}) {
            if (e) {
                gst_object_unref(e);
            }
        }
        return ok || fail(why);
    }

    // The build's steps, in order (CallPipeline.cpp); each but the first is false, with `error` told, on failure.
    //! The pipeline on the system clock, with its jobs, its forgotten sources and its sound devices.
    void makePipeline();
    //! webrtcbin in the pipeline, following its pads and ICE state, under the ICE policy.
    bool addWebrtc();
    //! A bin parsed from `description` and added to the pipeline; null when it does not parse (`what` names it).
    GstElement *addBin(const QString &description, const QString &what);
    //! The send-only sections for the microphone and the camera, with the media bin's outputs linked to them.
    bool linkSendSections(GstElement *media, const QList<CameraEncoding> &encodings);
    //! The mid (and each camera layer's rid) on every packet sent, and the count of encoded frames.
    bool addHeaderExtensions(GstElement *media, const QList<CameraEncoding> &encodings);

    bool fail(const QString &why)
    {
        error = why;
        qCWarning(lcTransport, "pipeline: %s", qPrintable(why));
        return false;
    }

    //! webrtcbin 1.22 bundles every send section through a funnel of its own, which routes a receiver's
    //! keyframe request by SSRC but knows none of our layers' (our own funnel puts several SSRCs on one
    //! pad), so it drops the request. A probe above it hands each request to the payloader of that SSRC,
    //! which passes it up to its encoder.
    void routeKeyframeRequests()
    {
        if (keyframeRouting) {
            return;
        }
        GstElement *funnel = findMadeBy(GST_BIN(webrtc), "rtpfunnel");
        if (!funnel) {
            qCWarning(lcTransport, "pipeline: webrtcbin has no bundle funnel; keyframe requests go unrouted");
            return;
        }
        if (GstPad *src = gst_element_get_static_pad(funnel, "src")) {
            gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Private::onUpstreamEvent, this, nullptr);
            gst_object_unref(src);
            keyframeRouting = true;
        }
        gst_object_unref(funnel);
    }

    // On the RTP session's thread.
    static GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        guint ssrc = 0;
        if (!event || !gst_video_event_is_force_key_unit(event)
            || !gst_structure_get_uint(gst_event_get_structure(event), "ssrc", &ssrc)) {
            return GST_PAD_PROBE_OK;
        }
        QByteArray name;
        if (ssrc >= kFirstVideoSsrc && ssrc < kFirstVideoSsrc + 8) {
            name = "pay_video" + QByteArray::number(ssrc - kFirstVideoSsrc);
        } else if (ssrc >= kFirstScreenSsrc && ssrc < kFirstScreenSsrc + quint32(self->screensBuilt)) {
            name = "screen_pay" + QByteArray::number(ssrc - kFirstScreenSsrc);
        } else {
            return GST_PAD_PROBE_OK;
        }
        GstElement *pay = self->pipeline ? gst_bin_get_by_name(GST_BIN(self->pipeline), name.constData()) : nullptr;
        if (!pay) {
            return GST_PAD_PROBE_OK;
        }
        if (GstPad *out = gst_element_get_static_pad(pay, "src")) {
            gst_pad_send_event(out, gst_event_ref(event));
            gst_object_unref(out);
        }
        gst_object_unref(pay);
        return GST_PAD_PROBE_DROP;
    }

    //! The identities of every section we send in, for rewriting local descriptions.
    QList<SdpRewriter::SendTrack> sendTracks() const
    {
        const QString member = options.member;
        QList<SdpRewriter::SendTrack> tracks{{audioMidValue, u"a-"_s + member, kAudioSsrc},
                                             {videoMidValue, u"v-"_s + member, std::nullopt}};
        if (screen && !screen->midValue.isEmpty()) {
            tracks.append({screen->midValue, u"s-"_s + member, screen->ssrc});
        }
        return tracks;
    }

    //! Whether the remote description still takes the screen section: webrtcbin 1.22 has no stopped
    //! transceivers, so port 0, inactive or a vanished section say it.
    bool screenStoppedRemotely() const
    {
        if (!screen || screen->midValue.isEmpty()) {
            return false;
        }
        GstWebRTCSessionDescription *description = nullptr;
        g_object_get(webrtc, "current-remote-description", &description, nullptr);
        if (!description) {
            return false;
        }
        gchar *raw = gst_sdp_message_as_text(description->sdp);
        const QString remote = QString::fromUtf8(raw);
        g_free(raw);
        gst_webrtc_session_description_free(description);
        for (const SdpSection &section : SdpRewriter::sections(remote)) {
            if (section.mid == screen->midValue) {
                return section.port == u"0"_s || section.direction == u"inactive"_s;
            }
        }
        return true;
    }

    //! The transceiver behind a send pad (a reference) while it is unassociated: no description gave it a mid
    //! or a media index. Null once one did.
    static GstWebRTCRTPTransceiver *unassociatedTransceiver(GstPad *pad)
    {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (!transceiver) {
            return nullptr;
        }
        gchar *mid = nullptr;
        guint mline = 0;
        g_object_get(transceiver, "mid", &mid, "mlineindex", &mline, nullptr);
        const bool associated = mid || mline != G_MAXUINT;
        g_free(mid);
        if (associated) {
            gst_object_unref(transceiver);
            return nullptr;
        }
        return transceiver;
    }

    //! Builds a new screen branch and its send-only section; false (with nothing added) when it fails.
    bool buildScreen(qint64 maxBitrateBps)
    {
        const quint32 ssrc = kFirstScreenSsrc + quint32(screensBuilt);
        const int n = screensBuilt;
        const QString text =
            u"appsrc name=screen_src%1 is-live=true format=time do-timestamp=true max-bytes=0 max-buffers=2 "
            "leaky-type=downstream ! videoconvert ! video/x-raw,format=I420 ! tee name=screen_tee%1 "
            "screen_tee%1. ! queue leaky=downstream max-size-buffers=2 ! "
            "appsink name=screen_view%1 sync=false async=false max-buffers=2 drop=true "
            "screen_tee%1. ! queue leaky=downstream max-size-buffers=2 ! videorate drop-only=true max-rate=%2 ! "
            "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 target-bitrate=%3 ! "
            "rtpvp8pay name=screen_pay%1 pt=%4 ssrc=%5 mtu=1200 ! queue name=screen_out%1"_s.arg(n)
                .arg(kScreenMaxFramerate)
                .arg(std::min(maxBitrateBps, kScreenMaxBitrateBps))
                .arg(SendTransceivers::kVideoPayload)
                .arg(ssrc);
        GError *parseError = nullptr;
        GstElement *bin = gst_parse_bin_from_description_full(text.toUtf8().constData(),
                                                              TRUE,
                                                              nullptr,
                                                              GST_PARSE_FLAG_NONE,
                                                              &parseError);
        if (!bin) {
            qCWarning(lcTransport, "pipeline: screen branch: %s", parseError ? parseError->message : "unknown error");
            g_clear_error(&parseError);
            return false;
        }
        ScreenBranch branch;
        branch.ssrc = ssrc;
        branch.source = gst_bin_get_by_name(GST_BIN(bin), u"screen_src%1"_s.arg(n).toUtf8().constData());
        GstElement *view = gst_bin_get_by_name(GST_BIN(bin), u"screen_view%1"_s.arg(n).toUtf8().constData());
        GstElement *pay = gst_bin_get_by_name(GST_BIN(bin), u"screen_pay%1"_s.arg(n).toUtf8().constData());
        if (!localScreen) {
            localScreen = std::make_shared<VideoTrack>(u"s-"_s + options.member);
        }
        if (view) {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onLocalSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(view), &callbacks, localScreen.get(), nullptr);
            gst_object_unref(view);
        }
        if (pay) {
            GstPad *encoded = gst_element_get_static_pad(pay, "sink");
            gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, &Private::onEncodedFrame, this, nullptr);
            gst_object_unref(encoded);
            branch.mid = addExtension(pay, SendTransceivers::kMidUri, SendTransceivers::kMidExtension);
            gst_object_unref(pay);
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        branch.bin = bin;
        if (branch.source && branch.mid && view) {
            branch.pad = SendTransceivers::addSendOnly(webrtc, SendTransceivers::videoCaps({}), options.member);
        }
        bool linked = false;
        if (branch.pad) {
            GstPad *out = gst_element_get_static_pad(bin, "src");
            linked = out && gst_pad_link(out, branch.pad) == GST_PAD_LINK_OK;
            if (out) {
                gst_object_unref(out);
            }
        }
        if (!linked) {
            if (branch.pad) {
                gst_element_release_request_pad(webrtc, branch.pad);
            }
            gst_element_set_state(bin, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), bin);
            releaseScreen(branch);
            qCWarning(lcTransport, "pipeline: the screen branch does not link to webrtcbin");
            return false;
        }
        gst_element_sync_state_with_parent(bin);
        ++screensBuilt;
        screen = branch;
        return true;
    }

    //! Pushes a captured frame into one of our appsrcs, once the pipeline plays.
    bool pushTo(GstElement *source, const PixelBuffer &frame, const char *what)
    {
        // Frames before playing would be stamped with no running time yet.
        GstState state = GST_STATE_NULL;
        gst_element_get_state(pipeline, &state, nullptr, 0);
        if (state != GST_STATE_PLAYING) {
            return false;
        }
        GstSample *sample = frame.sample();
        GstCaps *caps = gst_sample_get_caps(sample);
        GstBuffer *original = gst_sample_get_buffer(sample);
        if (!caps || !original) {
            return false;
        }
        GstCaps *current = gst_app_src_get_caps(GST_APP_SRC(source));
        if (!current || !gst_caps_is_equal(current, caps)) {
            gst_app_src_set_caps(GST_APP_SRC(source), caps);
        }
        if (current) {
            gst_caps_unref(current);
        }
        // Capture stamps frames on its own clock; the pipeline stamps them again on arrival, in its running time.
        // A lease rather than a copy: capture's pool gets its frame back whole, to reuse.
        GstBuffer *buffer = leaseFrame(original);
        if (!buffer) {
            return false;
        }
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
        const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        if (pushed != GST_FLOW_OK) {
            qCInfo(lcTransport, "%s frame refused: %s", what, gst_flow_get_name(pushed));
        }
        return pushed == GST_FLOW_OK;
    }

    //! webrtcbin, held for one negotiation step. The transport may stop the pipeline while a step waits for
    //! webrtcbin; the step must then neither use what was released nor go on with a pipeline built since.
    using HeldWebrtc = std::shared_ptr<GstElement>;
    HeldWebrtc holdWebrtc() const
    {
        if (!webrtc) {
            throw TransportFailure(TransportError::PeerConnectionUnavailable);
        }
        return HeldWebrtc(GST_ELEMENT(gst_object_ref(webrtc)), [](GstElement *element) {
            gst_object_unref(element);
        });
    }
    //! Throws when the pipeline that `held` belongs to was released while a step waited.
    void stillCurrent(const HeldWebrtc &held) const
    {
        if (webrtc != held.get()) {
            throw TransportFailure(TransportError::PeerConnectionUnavailable);
        }
    }

    //! webrtcbin 1.22 offers a receive-only section again only with fixed caps, and takes a received
    //! section's caps from its decoder, which accepts a range: our own offers (a screen publish) would
    //! then fail. Each receiving transceiver without preferences is given the format the remote offer
    //! put first for its section.
    void pinReceiveCodecs(const QString &remoteOffer)
    {
        if (!webrtc) {
            return;
        }
        GstSDPMessage *sdp = nullptr;
        if (gst_sdp_message_new_from_text(remoteOffer.toUtf8().constData(), &sdp) != GST_SDP_OK) {
            return;
        }
        GArray *transceivers = nullptr;
        g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
        for (guint i = 0; transceivers && i < transceivers->len; ++i) {
            GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
            // Its mid is still unset right after the description; its media index is known.
            guint mline = G_MAXUINT;
            GstCaps *preferences = nullptr;
            g_object_get(transceiver, "mlineindex", &mline, "codec-preferences", &preferences, nullptr);
            if (preferences) {
                gst_caps_unref(preferences);
                continue;
            }
            if (mline >= gst_sdp_message_medias_len(sdp)) {
                continue;
            }
            const GstSDPMedia *media = gst_sdp_message_get_media(sdp, mline);
            if (gst_sdp_media_formats_len(media) == 0) {
                continue;
            }
            const int pt = std::atoi(gst_sdp_media_get_format(media, 0));
            if (GstCaps *caps = gst_sdp_media_get_caps_from_media(media, pt)) {
                gst_structure_set_name(gst_caps_get_structure(caps, 0), "application/x-rtp");
                g_object_set(transceiver, "codec-preferences", caps, nullptr);
                gst_caps_unref(caps);
            }
        }
        if (transceivers) {
            g_array_unref(transceivers);
        }
        gst_sdp_message_free(sdp);
    }

    //! Hands the sources of the sections the remote description just applied ended to a thread of GStreamer's own.
    void retireEndedSourcesLater()
    {
        const QList<quint32> ended = mapper.endedSources();
        if (ended.isEmpty() || !pipeline) {
            return;
        }
        PipelineJobs::callAsync(pipeline,
                                retireEndedSources,
                                new std::vector<guint>(ended.begin(), ended.end()),
                                [](gpointer data) {
                                    delete static_cast<std::vector<guint> *>(data);
                                });
    }

    static void releaseScreen(ScreenBranch &branch)
    {
        if (branch.source) {
            gst_object_unref(branch.source);
        }
        if (branch.pad) {
            gst_object_unref(branch.pad);
        }
        if (branch.mid) {
            gst_object_unref(branch.mid);
        }
        branch = {};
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

    //! A received stream's branch added while the stop went on may have missed it; once the stop is done no
    //! streaming thread adds another, and every element is taken down before the pipeline goes.
    void stopLeftovers()
    {
        GstIterator *it = gst_bin_iterate_elements(GST_BIN(pipeline));
        // Setting NULL again is a no-op for whatever the stop already took down; a resync visits elements twice.
        gst_iterator_foreach(
            it,
            [](const GValue *item, gpointer) {
                gst_element_set_state(GST_ELEMENT(g_value_get_object(item)), GST_STATE_NULL);
            },
            nullptr);
        gst_iterator_free(it);
    }

    void release()
    {
        {
            // A frame being pushed finishes first; none comes after.
            std::lock_guard lock(cameraLock);
            if (cameraSource) {
                gst_object_unref(std::exchange(cameraSource, nullptr));
            }
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            stopLeftovers();
        }
        // The pipeline's jobs on other threads end their turn with it first: this reference is then the last.
        if (jobs) {
            jobs->release();
            jobs.reset();
        }
        if (devices) {
            devices->release();
            devices.reset();
        }
        // Handlers posted before the release must find the pipeline gone.
        alive = std::make_shared<bool>(true);
        forgotten.reset();
        keyframeRouting = false;
        {
            std::lock_guard lock(screenLock);
            screenSource = nullptr;
            screenEnabled = false;
            screenNegotiated = false;
        }
        for (std::optional<ScreenBranch> *branch : {&screen, &parkedScreen}) {
            if (*branch) {
                retiredScreens.push_back(**branch);
                branch->reset();
            }
        }
        for (ScreenBranch &branch : retiredScreens) {
            releaseScreen(branch);
        }
        retiredScreens.clear();
        for (GstElement **element : {&micVolume, &playback, &cameraSource}) {
            if (*element) {
                gst_object_unref(*element);
                *element = nullptr;
            }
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
            GstBus *bus = gst_element_get_bus(pipeline);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(pipeline);
            pipeline = nullptr;
            returnFreedHeap();
        }
    }
};

} // namespace hv
