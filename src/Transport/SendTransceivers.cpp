/*
 * Builds caps text for the send side and applies it to webrtcbin. The two caps functions only
 * produce strings; addSendOnly parses one, requests a sink pad and stores the caps on the
 * transceiver behind that pad. Nothing is remembered between calls.
 */
#include "Transport/SendTransceivers.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QStringList>

using namespace Qt::StringLiterals;

namespace hv {

QString SendTransceivers::audioCaps()
{
    return u"application/x-rtp,media=audio,encoding-name=OPUS,payload=%1,clock-rate=48000,"
           u"encoding-params=(string)2,extmap-%2=(string)%3"_s.arg(kAudioPayload)
        .arg(kMidExtension)
        .arg(QLatin1StringView(kMidUri));
}

QString SendTransceivers::videoCaps(const QList<CameraEncoding> &encodings)
{
    QString caps = u"application/x-rtp,media=video,encoding-name=VP8,payload=%1,clock-rate=90000,"
                   u"rtcp-fb-nack-pli=(boolean)true,extmap-%2=(string)%3"_s.arg(kVideoPayload)
                       .arg(kMidExtension)
                       .arg(QLatin1StringView(kMidUri));
    QStringList rids;
    for (const CameraEncoding &encoding : encodings) {
        if (!encoding.rid.isEmpty()) {
            rids.append(encoding.rid);
        }
    }
    // One rid alone is no simulcast, so these fields start at two layers. Rids q, h and f give
    // rid-q, rid-h and rid-f, then a-simulcast "send q;h;f"; the inner quotes matter, since a bare
    // semicolon would end the caps structure.
    if (rids.size() > 1) {
        caps += u",extmap-%1=(string)%2"_s.arg(kRidExtension).arg(QLatin1StringView(kRidUri));
        for (const QString &rid : std::as_const(rids)) {
            caps += u",rid-%1=(string)send"_s.arg(rid);
        }
        caps += u",a-simulcast=(string)\"send %1\""_s.arg(rids.join(u';'));
    }
    return caps;
}

GstPad *SendTransceivers::addSendOnly(GstElement *webrtc, const QString &caps, const QString &streamId)
{
    // Parsed before the pad is requested, so bad caps leave nothing on webrtcbin to undo.
    GstCaps *preferences = gst_caps_from_string(caps.toUtf8().constData());
    if (!preferences) {
        return nullptr;
    }
    GstPad *pad = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (!pad) {
        gst_caps_unref(preferences);
        return nullptr;
    }
    g_object_set(pad, "msid", streamId.toUtf8().constData(), nullptr);
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (!transceiver) {
        gst_caps_unref(preferences);
        // Releasing takes the pad off webrtcbin; the unref then drops the reference that the
        // request returned.
        gst_element_release_request_pad(webrtc, pad);
        gst_object_unref(pad);
        return nullptr;
    }
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                 preferences, nullptr);
    // The transceiver holds its own reference to the caps by now, so ours goes.
    gst_caps_unref(preferences);
    gst_object_unref(transceiver);
    return pad;
}

} // namespace hv
