#include "Transport/WebRtcDescriptions.h"

#include "Transport/FecDecoderGate.h"
#include "Transport/IcePolicy.h"
#include "Transport/TransportRecords.h"
#include "support/TestSupport.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

class WebRtcDescriptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        GstElementFactory *factory = gst_element_factory_find("webrtcbin");
        if (!factory) {
            GTEST_SKIP() << "webrtcbin is not installed";
        }
        gst_object_unref(factory);
        for (GstElement **peer : {&m_offerer, &m_answerer}) {
            *peer = gst_element_factory_make("webrtcbin", nullptr);
            gst_object_ref_sink(*peer);
            ASSERT_TRUE((IcePolicy{{u"127.0.0.1"_s}, {}}.applyTo(*peer)));
        }
        // An audio section to offer, without a source: this test is about the calls, not media.
        GstCaps *caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_signal_emit_by_name(m_offerer, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        ASSERT_NE(transceiver, nullptr);
        gst_object_unref(transceiver);
        for (GstElement *peer : {m_offerer, m_answerer}) {
            gst_element_set_state(peer, GST_STATE_READY);
        }
    }
    void TearDown() override
    {
        for (GstElement *peer : {m_offerer, m_answerer}) {
            if (peer) {
                gst_element_set_state(peer, GST_STATE_NULL);
                gst_object_unref(peer);
            }
        }
    }

    static GstWebRTCSignalingState signalingState(GstElement *peer)
    {
        GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_CLOSED;
        g_object_get(peer, "signaling-state", &state, nullptr);
        return state;
    }

    GstElement *m_offerer = nullptr;
    GstElement *m_answerer = nullptr;
};

struct Exchange
{
    QString offer;
    QString answer;
    bool resumedOnCaller = true;
};

QCoro::Task<Exchange> negotiate(GstElement *offerer, GstElement *answerer)
{
    using Type = WebRtcDescriptions::Type;
    QThread *const caller = QThread::currentThread();
    Exchange exchange;
    exchange.offer = co_await WebRtcDescriptions::createOffer(offerer);
    exchange.resumedOnCaller = exchange.resumedOnCaller && QThread::currentThread() == caller;
    co_await WebRtcDescriptions::setLocal(offerer, Type::Offer, exchange.offer);
    co_await WebRtcDescriptions::setRemote(answerer, Type::Offer, exchange.offer);
    exchange.answer = co_await WebRtcDescriptions::createAnswer(answerer);
    co_await WebRtcDescriptions::setLocal(answerer, Type::Answer, exchange.answer);
    co_await WebRtcDescriptions::setRemote(offerer, Type::Answer, exchange.answer);
    exchange.resumedOnCaller = exchange.resumedOnCaller && QThread::currentThread() == caller;
    co_return exchange;
}

QCoro::Task<bool> applyAnswer(GstElement *peer, QString sdp)
{
    co_await WebRtcDescriptions::setRemote(peer, WebRtcDescriptions::Type::Answer, std::move(sdp));
    co_return true;
}

TEST_F(WebRtcDescriptionsTest, OfferAndAnswerCompleteOnTheCallersContext)
{
    const Exchange exchange = test::runTask(negotiate(m_offerer, m_answerer));
    EXPECT_TRUE(exchange.offer.contains(u"m=audio"_s));
    EXPECT_TRUE(exchange.answer.contains(u"m=audio"_s));
    EXPECT_TRUE(exchange.resumedOnCaller);
    EXPECT_EQ(signalingState(m_offerer), GST_WEBRTC_SIGNALING_STATE_STABLE);
    EXPECT_EQ(signalingState(m_answerer), GST_WEBRTC_SIGNALING_STATE_STABLE);

    // An answer out of turn is the element's refusal, passed on with its message.
    EXPECT_THROW(test::runTask(applyAnswer(m_offerer, exchange.answer)), WebRtcError);
}

TEST_F(WebRtcDescriptionsTest, TextsThatAreNoDescriptionFailWithoutReachingTheElement)
{
    for (const QString &text : {u""_s, u"not a description"_s, u"v=0\r\ns=-\r\nt=0 0\r\n"_s}) {
        try {
            test::runTask(applyAnswer(m_offerer, text));
            ADD_FAILURE() << "accepted: " << qPrintable(text);
        } catch (const TransportFailure &failure) {
            EXPECT_EQ(failure.error(), TransportError::SdpFailed);
        }
    }
    EXPECT_EQ(signalingState(m_offerer), GST_WEBRTC_SIGNALING_STATE_STABLE);
}

//! Whether rtpbin's request for a received stream's loss repairer reaches webrtcbin, which answers each with a decoder.
bool fecDecodersOffered(GstElement *webrtc)
{
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    const bool pending =
        g_signal_has_handler_pending(rtpbin,
                                     g_signal_lookup("request-fec-decoder-full", G_OBJECT_TYPE(rtpbin)),
                                     0,
                                     FALSE);
    gst_object_unref(rtpbin);
    return pending;
}

// A received stream gets a loss repairer only while the local description negotiates ULPFEC: webrtcbin and rtpbin
// keep each one until the call ends, long after its stream did.
TEST_F(WebRtcDescriptionsTest, ReceivedStreamsGetALossRepairerOnlyWhereUlpFecIsNegotiated)
{
    ASSERT_TRUE(fecDecodersOffered(m_offerer));
    const Exchange exchange = test::runTask(negotiate(m_offerer, m_answerer));
    EXPECT_FALSE(fecDecodersOffered(m_offerer)) << "the offer negotiates no ULPFEC";
    EXPECT_FALSE(fecDecodersOffered(m_answerer)) << "nor does the answer";

    const QString withFec = exchange.offer + u"a=rtpmap:116 ulpfec/90000\r\n"_s;
    for (const auto &[sdp, offered] : std::initializer_list<std::pair<QString, bool>>{{exchange.offer, false},
                                                                                      {withFec, true},
                                                                                      {exchange.offer, false},
                                                                                      {exchange.offer, false},
                                                                                      {withFec, true}}) {
        gateFecDecoders(m_offerer, sdp);
        EXPECT_EQ(fecDecodersOffered(m_offerer), offered) << qPrintable(sdp);
    }
    EXPECT_TRUE(negotiatesUlpFec(u"m=video 9 UDP/TLS/RTP/SAVPF 96 116\r\na=rtpmap:116 ULPFEC/90000\r\n"_s));
    EXPECT_FALSE(negotiatesUlpFec(u"m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"_s));
}

} // namespace
} // namespace hv
