#include "Transport/SendTransceivers.h"

#include "Transport/IcePolicy.h"
#include "Transport/SdpRewriter.h"
#include "Transport/WebRtcDescriptions.h"
#include "support/TestSupport.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

const QString kSender = u"0b4c7f5e-41a4-4a55-8f0b-7a1d2c3e4f50"_s;

//! Offers, names the tracks as the transport does (sections in the order the transceivers were
//! added: audio, then camera) and sets the result as the local description.
QCoro::Task<QString> offerAndSetLocal(GstElement *webrtc)
{
    const QString raw = co_await WebRtcDescriptions::createOffer(webrtc);
    const QList<SdpSection> sections = SdpRewriter::sections(raw);
    if (sections.size() != 2) {
        co_return raw;
    }
    const QString named = SdpRewriter::withTrackIdentities(
        raw,
        kSender,
        {{sections[0].mid, u"a-"_s + kSender, 1001u}, {sections[1].mid, u"v-"_s + kSender, std::nullopt}});
    const QString offer = SdpRewriter::preferVp8(named).sdp;
    co_await WebRtcDescriptions::setLocal(webrtc, WebRtcDescriptions::Type::Offer, offer);
    co_return offer;
}

TEST(SendTransceiversTest, VideoCapsDeclareSimulcastOnlyWithSeveralLayers)
{
    const QString simulcast = SendTransceivers::videoCaps(makeCameraEncodings({true, 1200000}));
    EXPECT_TRUE(simulcast.contains(u"rid-q=(string)send,rid-h=(string)send,rid-f=(string)send"_s));
    EXPECT_TRUE(simulcast.contains(u"a-simulcast=(string)\"send q;h;f\""_s));
    EXPECT_TRUE(simulcast.contains(u"extmap-2=(string)urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"_s));

    const QString single = SendTransceivers::videoCaps(makeCameraEncodings({false, 1200000}));
    EXPECT_FALSE(single.contains(u"rid-"_s));
    EXPECT_FALSE(single.contains(u"simulcast"_s));
    EXPECT_TRUE(single.contains(u"encoding-name=VP8"_s));
}

// The offer the forwarding unit gets: Opus and a three-layer VP8 camera, both send-only, each
// section naming the member as stream and its own track id, accepted by webrtcbin once rewritten.
TEST(SendTransceiversTest, OfferCarriesThreeRidsAndTheMembersTrackIdentities)
{
    gst_init(nullptr, nullptr);
    GstElement *webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!webrtc) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    gst_object_ref_sink(webrtc);
    ASSERT_TRUE((IcePolicy{{u"127.0.0.1"_s}, {}}.applyTo(webrtc)));
    GstPad *audio = SendTransceivers::addSendOnly(webrtc, SendTransceivers::audioCaps(), kSender);
    GstPad *video = SendTransceivers::addSendOnly(webrtc,
                                                  SendTransceivers::videoCaps(makeCameraEncodings({true, 1200000})),
                                                  kSender);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    gst_element_set_state(webrtc, GST_STATE_READY);

    const QString offer = test::runTask(offerAndSetLocal(webrtc));
    const QList<SdpSection> sections = SdpRewriter::sections(offer);
    ASSERT_EQ(sections.size(), 2) << qPrintable(offer);
    EXPECT_EQ(sections[0].kind, u"audio"_s);
    EXPECT_EQ(sections[0].direction, u"sendonly"_s);
    EXPECT_EQ(sections[0].msidStream, kSender);
    EXPECT_EQ(sections[0].msidTrack, u"a-"_s + kSender);
    EXPECT_EQ(sections[1].kind, u"video"_s);
    EXPECT_EQ(sections[1].direction, u"sendonly"_s);
    EXPECT_EQ(sections[1].rids, (QStringList{u"q"_s, u"h"_s, u"f"_s}));
    EXPECT_TRUE(offer.contains(u"a=simulcast:send q;h;f"_s)) << qPrintable(offer);
    EXPECT_EQ(sections[1].msidStream, kSender);
    EXPECT_EQ(sections[1].msidTrack, u"v-"_s + kSender);
    EXPECT_FALSE(offer.contains(u"webrtctransceiver"_s));

    for (GstPad *pad : {audio, video}) {
        gst_element_release_request_pad(webrtc, pad);
        gst_object_unref(pad);
    }
    gst_element_set_state(webrtc, GST_STATE_NULL);
    gst_object_unref(webrtc);
}

} // namespace
} // namespace hv
