#include "Transport/CallPipeline.h"

#include "Media/PixelBuffer.h"
#include "Transport/CallPipeline_p.h"

using namespace Qt::StringLiterals;

namespace hv {

CallPipeline::CallPipeline()
    : d(std::make_unique<Private>())
{ }

CallPipeline::~CallPipeline()
{
    d->release();
}

LocalAudioDevices CallPipeline::audioDevices() const
{
    return d->devices ? d->devices->state() : LocalAudioDevices{false, false};
}

void CallPipeline::setAudioDeviceHandler(QObject *context, std::function<void(LocalAudioDevices)> handler)
{
    if (!d->devices) {
        return;
    }
    const std::weak_ptr<bool> alive = d->alive;
    QPointer<QObject> target(context);
    d->devices->setNotify([alive, target, handler = std::move(handler)](LocalAudioDevices devices) {
        if (!target) {
            return;
        }
        QMetaObject::invokeMethod(
            target.data(),
            [alive, handler, devices] {
                if (!alive.expired() && handler) {
                    handler(devices);
                }
            },
            Qt::QueuedConnection);
    });
}

void CallPipeline::reopenAudioDevices()
{
    if (d->devices) {
        d->devices->reopen();
    }
}

QString CallPipeline::error() const
{
    return d->error;
}

GstElement *CallPipeline::webrtc() const
{
    return d->webrtc;
}

namespace {

//! The microphone's branch and the camera's, as one description: each ends in an output queue ("audio_out",
//! "video_out") that is ghosted out to webrtcbin, the camera's after a funnel of its layers.
QString localMediaDescription(const CallPipeline::Options &options,
                              const QList<CameraEncoding> &encodings,
                              const QString &probe)
{
    // The voice processor cancels what the playback plays (its probe sits before the speaker) and suppresses
    // noise; it works on 48 kHz 16-bit mono in 10 ms blocks.
    const QString voice = options.voiceProcessing
                              ? u"webrtcdsp probe=%1 echo-cancel=true noise-suppression=true ! "_s.arg(probe)
                              : QString();
    // The microphone joins a live mixer of its own (CallAudioDevices_p.h), which sends silence while there is none.
    QString text = u"audiomixer name=mic_mix force-live=true latency=%1 ! "
                   "audio/x-raw,rate=48000,channels=1,format=S16LE ! "_s.arg(kMicMixerLatencyNs)
                   + voice
        + u"audioconvert ! audio/x-raw,format=F32LE ! volume name=mic_volume ! identity name=mic_level ! "
          "audioconvert ! opusenc ! "
          "rtpopuspay name=pay_audio pt=%1 ssrc=%2 ! queue name=audio_out "_s.arg(SendTransceivers::kAudioPayload)
              .arg(kAudioSsrc);
    text += u"camera. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=I420 ! "
            "appsink name=local_view sync=false async=false max-buffers=2 drop=true "_s;
    // Without a source description the camera's frames are pushed in through pushCameraFrame.
    const QString video =
        options.videoSource.isEmpty()
            ? u"appsrc name=camera_src is-live=true format=time do-timestamp=true max-bytes=0 max-buffers=2 leaky-type=downstream"_s
            : options.videoSource;
    // The camera is scaled and converted to I420 once, in one pass, before it splits: the preview and the layers
    // at full size then take it as it is, and the smaller layers only scale I420, a quarter of the bytes of the
    // camera's 32-bit pixels.
    text += video
            + u" ! videoconvertscale ! video/x-raw,width=%1,height=%2,format=I420 ! tee name=camera "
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
    return text;
}

//! The speaker's branch, a bin of its own: received voices flow from webrtcbin into it, and inside the media bin
//! that would close a loop of bins.
QString speakerDescription(const CallPipeline::Options &options, const QString &probe)
{
    // The mixer keeps to the clock from the start, live with no input yet: it mixes silence on its own timeout
    // (no silent source and its thread waking a hundred times a second), plays whether or not a voice came, never
    // waits for a voice that stalls, and the echo probe hears the speaker continuously. Its latency (in ns) leaves
    // room for decoding on a busy machine before a voice counts as late; its format is fixed, as no input names one.
    return u"audiomixer name=playback force-live=true latency=%1 ! "
           "audio/x-raw,format=F32LE,rate=48000,channels=1 ! audioconvert ! audioresample ! "
           "audio/x-raw,format=S16LE,rate=48000 ! "_s.arg(kMixerLatencyNs)
           + (options.voiceProcessing ? u"webrtcechoprobe name=%1 ! "_s.arg(probe) : QString())
           + u"audioconvert ! queue name=playback_out ! "
             "appsink name=playback_tap sync=false async=false enable-last-sample=false"_s;
}

} // namespace

bool CallPipeline::build(const Options &options)
{
    d->release();
    d->options = options;
    if (!ensureGStreamer()) {
        return d->fail(u"GStreamer does not start"_s);
    }
    d->makePipeline();
    if (!d->addWebrtc()) {
        return false;
    }
    const QList<CameraEncoding> encodings = makeCameraEncodings(options.config);
    const QString probe = u"hv_echo_probe_%1"_s.arg(s_probeCounter.fetch_add(1));
    GstElement *media = d->addBin(localMediaDescription(options, encodings, probe), u"media branches"_s);
    if (!media) {
        return false;
    }
    GstElement *speakerBin = d->addBin(speakerDescription(options, probe), u"playback branch"_s);
    if (!speakerBin || !d->wireLocalMedia(media, speakerBin) || !d->linkSendSections(media, encodings)
        || !d->addHeaderExtensions(media, encodings)) {
        return false;
    }
    // webrtcbin offers correctly only before it plays; it plays once the mids are known.
    if (gst_element_set_state(d->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        return d->fail(u"the pipeline does not start"_s);
    }
    return true;
}

void CallPipeline::Private::makePipeline()
{
    pipeline = gst_pipeline_new(nullptr);
    jobs = PipelineJobs::install(pipeline);
    forgotten = ForgottenSources::install(pipeline);
    devices = AudioDevices::install(pipeline, options.audioSource, options.audioSink);
    // The pipeline keeps to the system's clock: a sound device's clock stops with its sound server, and everything
    // timed on it (the mixers, the camera's layers) would stop with it.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
}

bool CallPipeline::Private::addWebrtc()
{
    webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc) {
        return fail(u"webrtcbin is missing"_s);
    }
    gst_object_ref(webrtc);
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, pipeline, nullptr);
    gst_object_unref(bus);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(&Private::onPadAdded), this);
    g_signal_connect(webrtc, "notify::ice-connection-state", G_CALLBACK(&Private::onIceState), this);
    if (!options.ice.applyTo(webrtc)) {
        return fail(u"the ICE agent refused the policy"_s);
    }
    if (GstElement *rtpbin = findMadeBy(GST_BIN(webrtc), "rtpbin")) {
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(onNewJitterBuffer), nullptr);
        gst_object_unref(rtpbin);
    }
    return true;
}

GstElement *CallPipeline::Private::addBin(const QString &description, const QString &what)
{
    GError *parseError = nullptr;
    GstElement *bin = gst_parse_bin_from_description_full(description.toUtf8().constData(),
                                                          FALSE,
                                                          nullptr,
                                                          GST_PARSE_FLAG_NONE,
                                                          &parseError);
    if (!bin) {
        const QString why = QString::fromUtf8(parseError ? parseError->message : "unknown error");
        g_clear_error(&parseError);
        fail(what + u": "_s + why);
        return nullptr;
    }
    gst_bin_add(GST_BIN(pipeline), bin);
    return bin;
}

bool CallPipeline::Private::linkSendSections(GstElement *media, const QList<CameraEncoding> &encodings)
{
    audioPad = SendTransceivers::addSendOnly(webrtc, SendTransceivers::audioCaps(), options.member);
    videoPad = SendTransceivers::addSendOnly(webrtc, SendTransceivers::videoCaps(encodings), options.member);
    if (!audioPad || !videoPad) {
        return fail(u"webrtcbin refused a send-only section"_s);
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
        linked = gst_pad_link(aGhost, audioPad) == GST_PAD_LINK_OK && gst_pad_link(vGhost, videoPad) == GST_PAD_LINK_OK;
        gst_object_unref(aSrc);
        gst_object_unref(vSrc);
    }
    if (audioOut) {
        gst_object_unref(audioOut);
    }
    if (videoOut) {
        gst_object_unref(videoOut);
    }
    return linked || fail(u"the media branches do not link to webrtcbin"_s);
}

bool CallPipeline::Private::addHeaderExtensions(GstElement *media, const QList<CameraEncoding> &encodings)
{
    // Every packet carries its mid and every camera layer its rid: the offer names no SSRC for the
    // layers, so the forwarding unit maps them by these.
    GstElement *audioPay = gst_bin_get_by_name(GST_BIN(media), "pay_audio");
    audioMid = audioPay ? addExtension(audioPay, SendTransceivers::kMidUri, SendTransceivers::kMidExtension) : nullptr;
    if (audioPay) {
        gst_object_unref(audioPay);
    }
    if (!audioMid) {
        return fail(u"rtphdrextmid is missing"_s);
    }
    for (qsizetype i = 0; i < encodings.size(); ++i) {
        GstElement *pay = gst_bin_get_by_name(GST_BIN(media), u"pay_video%1"_s.arg(i).toUtf8().constData());
        if (pay) {
            GstPad *encoded = gst_element_get_static_pad(pay, "sink");
            gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, &Private::onEncodedFrame, this, nullptr);
            gst_object_unref(encoded);
        }
        GstRTPHeaderExtension *mid =
            pay ? addExtension(pay, SendTransceivers::kMidUri, SendTransceivers::kMidExtension) : nullptr;
        if (mid) {
            videoMids.push_back(mid);
        }
        if (pay && mid && !encodings.at(i).rid.isEmpty()) {
            GstRTPHeaderExtension *rid = gst_rtp_header_extension_create_from_uri(SendTransceivers::kRidUri);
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
            return fail(u"rtphdrextmid or rtphdrextstreamid is missing"_s);
        }
    }
    return true;
}

QCoro::Task<QString> CallPipeline::offer()
{
    const Private::HeldWebrtc webrtc = d->holdWebrtc();
    const QString raw = co_await WebRtcDescriptions::createOffer(webrtc.get());
    d->stillCurrent(webrtc);
    const QList<SdpSection> sections = SdpRewriter::sections(raw);
    if (sections.size() != 2) {
        throw TransportFailure(TransportError::SdpFailed);
    }
    const QString member = d->options.member;
    const QString named = SdpRewriter::withTrackIdentities(
        raw,
        member,
        {{sections[0].mid, u"a-"_s + member, kAudioSsrc}, {sections[1].mid, u"v-"_s + member, std::nullopt}});
    const SdpRewriter::CodecPreference preferred = SdpRewriter::preferVp8(named);
    if (!preferred.vp8Found) {
        qCCritical(lcTransport, "video codec preference failed: VP8 is unavailable");
        throw TransportFailure(TransportError::SdpFailed);
    }
    co_await WebRtcDescriptions::setLocal(webrtc.get(), WebRtcDescriptions::Type::Offer, preferred.sdp);
    d->stillCurrent(webrtc);
    d->audioMidValue = sections[0].mid;
    d->videoMidValue = sections[1].mid;
    // webrtcbin leaves the mid extension empty; its value is known only from the description.
    g_object_set(d->audioMid, "mid", sections[0].mid.toUtf8().constData(), nullptr);
    for (GstRTPHeaderExtension *ext : d->videoMids) {
        g_object_set(ext, "mid", sections[1].mid.toUtf8().constData(), nullptr);
    }
    // A sound device that opened but does not start is taken out, and the call starts without it.
    GstStateChangeReturn started = gst_element_set_state(d->pipeline, GST_STATE_PLAYING);
    if (started == GST_STATE_CHANGE_FAILURE && d->devices && d->devices->dropFailed()) {
        started = gst_element_set_state(d->pipeline, GST_STATE_PLAYING);
    }
    if (started == GST_STATE_CHANGE_FAILURE) {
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
    const Private::HeldWebrtc webrtc = d->holdWebrtc();
    co_await WebRtcDescriptions::setRemote(webrtc.get(), WebRtcDescriptions::Type::Answer, std::move(sdp));
    d->stillCurrent(webrtc);
    d->mapper.applyRemote(applied);
    d->routeKeyframeRequests();
}

QCoro::Task<CallPipeline::ServerAnswer> CallPipeline::answerServerOffer(QString serverOffer)
{
    const Private::HeldWebrtc webrtc = d->holdWebrtc();
    // What webrtcbin would keep of members who left, for as long as this member stays, is cut first.
    const QString offer = SdpRewriter::withEndedSectionsTrimmed(serverOffer, negotiationState().local);
    co_await WebRtcDescriptions::setRemote(webrtc.get(), WebRtcDescriptions::Type::Offer, offer);
    d->stillCurrent(webrtc);
    d->pinReceiveCodecs(offer);
    ServerAnswer result;
    result.removed = d->mapper.applyRemote(offer);
    const QString raw = co_await WebRtcDescriptions::createAnswer(webrtc.get());
    d->stillCurrent(webrtc);
    const QString member = d->options.member;
    QString answer = SdpRewriter::withTrackIdentities(raw, member, d->sendTracks());
    if (!d->dtlsRole.isEmpty()) {
        answer = SdpRewriter::withDtlsRole(answer, d->dtlsRole);
    }
    co_await WebRtcDescriptions::setLocal(webrtc.get(), WebRtcDescriptions::Type::Answer, answer);
    d->stillCurrent(webrtc);
    // Transceivers webrtcbin associated only while answering.
    d->pinReceiveCodecs(offer);
    d->retireEndedSourcesLater();
    result.sdp = answer;
    co_return result;
}

CallPipeline::ScreenSection CallPipeline::prepareScreenSection(qint64 maxBitrateBps)
{
    if (!d->webrtc || !d->pipeline) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    ScreenSection outcome = ScreenSection::Built;
    if (!d->screen && d->parkedScreen) {
        // The section of a refused publish: sent again, unless an offer of the unit took its transceiver for
        // a received stream meanwhile.
        Private::ScreenBranch parked = *d->parkedScreen;
        d->parkedScreen.reset();
        if (GstWebRTCRTPTransceiver *transceiver = Private::unassociatedTransceiver(parked.pad)) {
            GstCaps *preferences = gst_caps_from_string(SendTransceivers::videoCaps({}).toUtf8().constData());
            g_object_set(transceiver,
                         "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences",
                         preferences,
                         nullptr);
            gst_caps_unref(preferences);
            gst_object_unref(transceiver);
            d->screen = parked;
            std::lock_guard lock(d->screenLock);
            d->screenSource = d->screen->source;
            d->screenNegotiated = false;
            return ScreenSection::Reused;
        }
        d->retiredScreens.push_back(parked);
    }
    if (d->screen) {
        if (!d->screenStoppedRemotely()) {
            return ScreenSection::Reused;
        }
        // Its transceiver stays in webrtcbin (inactive); only the branch stops feeding it.
        {
            std::lock_guard lock(d->screenLock);
            d->screenSource = nullptr;
            d->screenNegotiated = false;
        }
        d->retiredScreens.push_back(*d->screen);
        d->screen.reset();
        outcome = ScreenSection::Replaced;
    }
    if (!d->buildScreen(maxBitrateBps)) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    std::lock_guard lock(d->screenLock);
    d->screenSource = d->screen->source;
    d->screenNegotiated = false;
    return outcome;
}

QCoro::Task<QString> CallPipeline::screenOffer()
{
    if (!d->screen) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    const Private::HeldWebrtc webrtc = d->holdWebrtc();
    const QString raw = co_await WebRtcDescriptions::createOffer(webrtc.get());
    d->stillCurrent(webrtc);
    if (!d->screen) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    QList<SdpRewriter::SendTrack> tracks = d->sendTracks();
    if (d->screen->midValue.isEmpty()) {
        // A section never negotiated has no mid of ours yet: it is the send-only one that neither our
        // own sections nor the remote description know, which webrtcbin puts last.
        QStringList known{d->audioMidValue, d->videoMidValue};
        for (const SdpSection &section : SdpRewriter::sections(negotiationState().remote)) {
            known.append(section.mid);
        }
        for (const Private::ScreenBranch &retired : d->retiredScreens) {
            known.append(retired.midValue);
        }
        QString mid;
        for (const SdpSection &section : SdpRewriter::sections(raw)) {
            if (section.kind == u"video"_s && section.direction == u"sendonly"_s && !known.contains(section.mid)) {
                mid = section.mid;
            }
        }
        if (mid.isEmpty()) {
            qCWarning(lcTransport,
                      "pipeline: the offer has no new screen section: %s",
                      qPrintable(SdpRewriter::summary(raw)));
            throw TransportFailure(TransportError::SdpFailed);
        }
        tracks.append({mid, screenTrackId(), d->screen->ssrc});
    }
    QString named = SdpRewriter::withTrackIdentities(raw, d->options.member, tracks);
    // A later offer of webrtcbin 1.22 repeats the setup role of its own unrewritten answers; the role the
    // first exchange settled stays, or the forwarding unit's answer would not fit the offer.
    if (!d->dtlsRole.isEmpty()) {
        named = SdpRewriter::withDtlsRole(named, d->dtlsRole);
    }
    const SdpRewriter::CodecPreference preferred = SdpRewriter::preferVp8(named);
    if (!preferred.vp8Found) {
        qCCritical(lcTransport, "video codec preference failed: VP8 is unavailable");
        throw TransportFailure(TransportError::SdpFailed);
    }
    co_return preferred.sdp;
}

QCoro::Task<QList<ReceivedTrackInfo>> CallPipeline::applyScreenAnswer(QString offer, QString answer)
{
    if (!d->screen) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    const Private::HeldWebrtc webrtc = d->holdWebrtc();
    const QString screenId = screenTrackId();
    QString mid = d->screen->midValue;
    if (mid.isEmpty()) {
        for (const SdpSection &section : SdpRewriter::sections(offer)) {
            if (section.msidTrack == screenId) {
                mid = section.mid;
            }
        }
    }
    if (mid.isEmpty()) {
        throw TransportFailure(TransportError::SdpFailed);
    }
    co_await WebRtcDescriptions::setLocal(webrtc.get(), WebRtcDescriptions::Type::Offer, offer);
    d->stillCurrent(webrtc);
    if (const auto role = SdpRewriter::localDtlsRoleAfterAnswer(answer)) {
        d->dtlsRole = *role;
    }
    const QString applied = answer;
    co_await WebRtcDescriptions::setRemote(webrtc.get(), WebRtcDescriptions::Type::Answer, std::move(answer));
    d->stillCurrent(webrtc);
    QList<ReceivedTrackInfo> removed = d->mapper.applyRemote(applied);
    d->retireEndedSourcesLater();
    if (d->screen) {
        d->screen->midValue = mid;
        g_object_set(d->screen->mid, "mid", mid.toUtf8().constData(), nullptr);
        std::lock_guard lock(d->screenLock);
        d->screenNegotiated = true;
    }
    co_return removed;
}

void CallPipeline::discardUnnegotiatedScreen()
{
    if (!d->screen || !d->screen->midValue.isEmpty()) {
        return;
    }
    {
        std::lock_guard lock(d->screenLock);
        d->screenSource = nullptr;
        d->screenNegotiated = false;
    }
    Private::ScreenBranch branch = *d->screen;
    d->screen.reset();
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(branch.pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        // Until the next share, an offer of the unit may take it for a new received section (webrtcbin
        // answers with any transceiver whose formats fit): it must then receive, not answer send-only.
        g_object_set(transceiver,
                     "direction",
                     GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                     "codec-preferences",
                     nullptr,
                     nullptr);
        gst_object_unref(transceiver);
    }
    // webrtcbin 1.22 cannot remove a transceiver, and it binds a new section of an answer to the first
    // transceiver that no description named yet, not to the one that offered it. Left behind, this one would
    // take the next share's section, whose own transceiver would then never send (its pad stays blocked).
    // So the next share sends on this one again; the branch stays linked, fed no more until then.
    if (d->parkedScreen) {
        d->retiredScreens.push_back(*d->parkedScreen);
    }
    d->parkedScreen = branch;
}

QString CallPipeline::screenTrackId() const
{
    return u"s-"_s + d->options.member;
}

std::shared_ptr<VideoTrack> CallPipeline::localScreenTrack() const
{
    return d->localScreen;
}

void CallPipeline::setScreenEnabled(bool enabled)
{
    std::lock_guard lock(d->screenLock);
    d->screenEnabled = enabled;
}

bool CallPipeline::pushScreenFrame(const PixelBuffer &frame)
{
    if (frame.isNull()) {
        return false;
    }
    std::lock_guard lock(d->screenLock);
    if (!d->screenSource || !d->screenEnabled || !d->screenNegotiated) {
        return false;
    }
    return d->pushTo(d->screenSource, frame, "screen");
}

void CallPipeline::setRemoteTrackHandler(QObject *context,
                                         std::function<void(ReceivedTrackInfo, std::shared_ptr<RemoteFeed>)> handler)
{
    d->handlerContext = context;
    d->handler = std::move(handler);
}

void CallPipeline::setIceStateHandler(QObject *context, std::function<void(int)> handler)
{
    d->iceContext = context;
    d->iceHandler = std::move(handler);
}

std::shared_ptr<VideoTrack> CallPipeline::localVideoTrack() const
{
    return d->localVideo;
}

void CallPipeline::setMuted(bool muted)
{
    if (d->micVolume) {
        g_object_set(d->micVolume, "mute", gboolean(muted), nullptr);
    }
}

bool CallPipeline::pushCameraFrame(const PixelBuffer &frame)
{
    std::lock_guard lock(d->cameraLock);
    GstElement *source = d->cameraSource;
    if (!source || frame.isNull() || d->cameraOff) {
        return false;
    }
    return d->pushTo(source, frame, "camera");
}

void CallPipeline::resumeCameraFrames()
{
    std::lock_guard lock(d->cameraLock);
    d->cameraOff = false;
}

bool CallPipeline::pushCameraOffFrame()
{
    std::lock_guard lock(d->cameraLock);
    GstElement *source = d->cameraSource;
    if (!source) {
        return false;
    }
    d->cameraOff = true;
    const int width = std::max(2, d->options.width & ~1);
    const int height = std::max(2, d->options.height & ~1);
    const gsize luma = gsize(width) * gsize(height);
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, luma * 3 / 2, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) {
            gst_buffer_unref(buffer);
        }
        return false;
    }
    // Video-range black: luma 16, both chroma planes at their middle.
    std::memset(map.data, 16, luma);
    std::memset(map.data + luma, 128, luma / 2);
    gst_buffer_unmap(buffer, &map);
    // At the camera's rate, so that the encoders see no change but the picture's.
    int rateN = 30;
    int rateD = 1;
    if (GstCaps *current = gst_app_src_get_caps(GST_APP_SRC(source))) {
        if (!gst_caps_is_empty(current)) {
            gst_structure_get_fraction(gst_caps_get_structure(current, 0), "framerate", &rateN, &rateD);
        }
        gst_caps_unref(current);
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
    GST_VIDEO_INFO_FPS_N(&info) = rateN;
    GST_VIDEO_INFO_FPS_D(&info) = rateD;
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    const PixelBuffer frame = PixelBuffer::adopt(sample);
    return d->pushTo(source, frame, "camera-off");
}

CallPipeline::NegotiationState CallPipeline::negotiationState() const
{
    NegotiationState state;
    if (!d->webrtc) {
        return state;
    }
    GstWebRTCSignalingState signaling = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(d->webrtc, "signaling-state", &signaling, nullptr);
    state.signaling = int(signaling);
    const auto text = [this](const char *property) {
        GstWebRTCSessionDescription *description = nullptr;
        g_object_get(d->webrtc, property, &description, nullptr);
        QString sdp;
        if (description) {
            gchar *raw = gst_sdp_message_as_text(description->sdp);
            sdp = QString::fromUtf8(raw);
            g_free(raw);
            gst_webrtc_session_description_free(description);
        }
        return sdp;
    };
    state.local = text("local-description");
    state.remote = text("remote-description");
    return state;
}

qint64 CallPipeline::framesEncoded() const
{
    return d->framesEncoded.load();
}

QList<QVariantMap> CallPipeline::withSendKinds(QList<QVariantMap> entries)
{
    for (QVariantMap &entry : entries) {
        if (entry.value(u"type"_s) != u"outbound-rtp"_s || !entry.contains(u"ssrc"_s)) {
            continue;
        }
        const quint32 ssrc = quint32(entry.value(u"ssrc"_s).toLongLong());
        entry.insert(u"kind"_s, ssrc == kAudioSsrc ? u"audio"_s : u"video"_s);
    }
    return entries;
}

std::optional<double> CallPipeline::localLevel() const
{
    const double level = d->localLevel.load();
    return level < 0 ? std::nullopt : std::optional<double>(level);
}

QCoro::Task<QList<QVariantMap>> CallPipeline::statistics(std::stop_token token)
{
    if (!d->webrtc) {
        co_return QList<QVariantMap>(); // stopped: nothing to read
    }
    const Private::HeldWebrtc webrtc = d->holdWebrtc();
    QList<QVariantMap> entries = co_await WebRtcStats::read(webrtc.get(), std::move(token));
    co_return entries;
}

void CallPipeline::stop()
{
    d->release();
}

} // namespace hv
