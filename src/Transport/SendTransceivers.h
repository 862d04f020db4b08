#pragma once

#include "Transport/TransportRecords.h"

#include <QString>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace hv {

//! The send-only sections a transport offers. webrtcbin has no send-encodings interface: simulcast
//! layers, header extensions and the VP8 format are declared as caps fields of the transceiver's
//! codec preferences, and each layer is its own encoder chain feeding the one sink pad.
class SendTransceivers
{
public:
    static constexpr int kAudioPayload = 111;
    static constexpr int kVideoPayload = 96;
    //! Header extension ids: every packet carries its mid, every camera layer its rid.
    static constexpr int kMidExtension = 1;
    static constexpr int kRidExtension = 2;
    static constexpr const char *kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
    static constexpr const char *kRidUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";

    //! Opus at 48 kHz with the mid extension.
    static QString audioCaps();
    //! VP8 with PLI feedback and the mid extension; with several encodings also the rid extension,
    //! "rid-<rid>=send" per layer and "send q;h;f" simulcast, in the encodings' order.
    static QString videoCaps(const QList<CameraEncoding> &encodings);

    //! Requests a sink pad on webrtcbin and makes its transceiver send-only with these caps, the
    //! stream id written as its msid. Returns the pad (owned by the caller), or null when webrtcbin
    //! refused a pad or the caps do not parse.
    static GstPad *addSendOnly(GstElement *webrtc, const QString &caps, const QString &streamId);
};

} // namespace hv
