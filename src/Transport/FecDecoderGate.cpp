#include "Transport/FecDecoderGate.h"

#include <gst/gst.h>

#include <QRegularExpression>

using namespace Qt::StringLiterals;

// rtpbin asks for a loss repairer for every stream it receives, and webrtcbin 1.22 answers each time with a new
// ULPFEC decoder, negotiated or not: without ULPFEC it only passes packets on. rtpbin and webrtcbin each keep every
// decoder they were given until the call ends, long after its stream ended, so a member who stays in a call kept two
// elements with their pads and events for every member who ever joined. Where the local description negotiates no
// ULPFEC (our answers keep one format per section, our offers offer none), webrtcbin's answer is held back and rtpbin
// links the stream without a decoder; where it does, webrtcbin answers as before.

namespace hv {

namespace {

constexpr const char *kFecDecodersBlockedKey = "hv-fec-decoders-blocked";

} // namespace

bool negotiatesUlpFec(const QString &sdp)
{
    static const QRegularExpression rtpmap(u"^a=rtpmap:\\d+\\s+ulpfec/"_s,
                                           QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::MultilineOption);
    return rtpmap.match(sdp).hasMatch();
}

void gateFecDecoders(GstElement *webrtc, const QString &localSdp)
{
    if (!webrtc || !GST_IS_BIN(webrtc)) {
        return;
    }
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin) {
        return;
    }
    const guint request = g_signal_lookup("request-fec-decoder-full", G_OBJECT_TYPE(rtpbin));
    const bool blocked = g_object_get_data(G_OBJECT(webrtc), kFecDecodersBlockedKey) != nullptr;
    const bool wanted = negotiatesUlpFec(localSdp);
    // Blocks nest: each block is undone by one unblock, and webrtcbin's handler is the one whose data it is.
    const auto matching = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    if (request && !wanted && !blocked) {
        if (g_signal_handlers_block_matched(rtpbin, matching, request, 0, nullptr, nullptr, webrtc) > 0) {
            g_object_set_data(G_OBJECT(webrtc), kFecDecodersBlockedKey, GINT_TO_POINTER(1));
        }
    } else if (request && wanted && blocked) {
        g_signal_handlers_unblock_matched(rtpbin, matching, request, 0, nullptr, nullptr, webrtc);
        g_object_set_data(G_OBJECT(webrtc), kFecDecodersBlockedKey, nullptr);
    }
    gst_object_unref(rtpbin);
}

} // namespace hv
