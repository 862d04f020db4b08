#include "../Media/ElementCensus.h"
#include "Transport/CallPipeline.h"
#include "Transport/VideoStreamHandle.h"
#include "Transport/VideoTrack.h"
#include "Transport/WebRtcDescriptions.h"
#include "support/TestSupport.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! A pipeline on loopback with a silent microphone and no speaker.
CallPipeline::Options silentLoopbackOptions()
{
    CallPipeline::Options options;
    options.member = u"0b4c7f5e-41a4-4a55-8f0b-7a1d2c3e4f50"_s;
    options.ice = {{u"127.0.0.1"_s}, {}};
    options.audioSource = u"audiotestsrc is-live=true wave=silence"_s;
    options.audioSink = u"fakesink"_s;
    return options;
}

//! Counts GLib criticals and warnings from any library while it lives.
class GLibComplaints
{
public:
    GLibComplaints() { m_previous = g_log_set_default_handler(&GLibComplaints::onLog, this); }
    ~GLibComplaints() { g_log_set_default_handler(m_previous, nullptr); }
    int count() const { return m_count.load(); }

private:
    static void onLog(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer user)
    {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
            static_cast<GLibComplaints *>(user)->m_count.fetch_add(1);
        }
        g_log_default_handler(domain, level, message, nullptr);
    }

    GLogFunc m_previous = nullptr;
    std::atomic<int> m_count{0};
};

//! Whether this machine's GStreamer has the element `name`.
bool haveElement(const char *name)
{
    gst_init(nullptr, nullptr);
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory) {
        return false;
    }
    gst_object_unref(factory);
    return true;
}

//! An offer of a receive-only audio section, as another peer would make it.
QCoro::Task<QString> remoteOffer(GstElement *peer)
{
    const QString offer = co_await WebRtcDescriptions::createOffer(peer);
    co_return offer;
}

QCoro::Task<void> answerCatching(CallPipeline *pipeline, QString offer, std::shared_ptr<std::exception_ptr> error,
                                 std::shared_ptr<bool> done)
{
    try {
        co_await pipeline->answerServerOffer(std::move(offer));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

// The transport stops a pipeline while a server offer is being applied (the call ends as the forwarding unit
// renegotiates): the step ends with the peer connection gone and touches nothing that was released.
TEST(CallPipelineTest, StoppingWhileAServerOfferIsAppliedEndsTheAnswerCleanly)
{
    if (!haveElement("webrtcbin")) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    GstElement *peer = gst_element_factory_make("webrtcbin", nullptr);
    gst_object_ref_sink(peer);
    ASSERT_TRUE((IcePolicy{{u"127.0.0.1"_s}, {}}.applyTo(peer)));
    GstCaps *caps = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(peer, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
    gst_caps_unref(caps);
    ASSERT_NE(transceiver, nullptr);
    gst_object_unref(transceiver);
    gst_element_set_state(peer, GST_STATE_READY);
    const QString offer = test::runTask(remoteOffer(peer));

    CallPipeline pipeline;
    CallPipeline::Options options = silentLoopbackOptions();
    options.videoSource = u"videotestsrc is-live=true ! video/x-raw,framerate=15/1"_s;
    options.voiceProcessing = false;
    ASSERT_TRUE(pipeline.build(options)) << pipeline.error().toStdString();

    GLibComplaints complaints;
    auto error = std::make_shared<std::exception_ptr>();
    auto done = std::make_shared<bool>(false);
    auto running = answerCatching(&pipeline, offer, error, done);
    // Without turning the event loop: webrtcbin applies the offer on its own thread and replies, and the answer's
    // next step is only queued when the pipeline stops.
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    while (state != GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER) {
        QThread::msleep(5);
        g_object_get(pipeline.webrtc(), "signaling-state", &state, nullptr);
    }
    QThread::msleep(100);
    pipeline.stop();
    test::waitFor([&] { return *done; });

    // PeerConnectionUnavailable when webrtcbin replied before the stop, as it does but on a stalled machine; a
    // request the stop dropped fails as SdpFailed.
    ASSERT_TRUE(*error);
    try {
        std::rethrow_exception(*error);
    } catch (const TransportFailure &) {
    } catch (...) {
        ADD_FAILURE() << "the answer failed otherwise";
    }
    EXPECT_EQ(complaints.count(), 0);

    gst_element_set_state(peer, GST_STATE_NULL);
    gst_object_unref(peer);
}

QCoro::Task<void> offerOnly(CallPipeline *pipeline)
{
    co_await pipeline->offer();
}

// A call that played and stopped leaves nothing of its pipeline: not the pipeline, not webrtcbin, not one element
// of its branches. Each state change the pipeline posted holds it until released, so a single message kept by the
// bus's handler would keep all of it, with webrtcbin's threads and sockets.
TEST(CallPipelineTest, AStoppedPipelineLeavesNoElementAlive)
{
    if (!haveElement("webrtcbin")) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    CallPipeline::Options options = silentLoopbackOptions();
    for (const bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "camera frames pushed in" : "a camera source element");
        options.videoSource = pushed ? QString() : u"videotestsrc is-live=true ! video/x-raw,framerate=15/1"_s;
        test::ElementCensus census;
        auto pipeline = std::make_unique<CallPipeline>();
        ASSERT_TRUE(pipeline->build(options)) << pipeline->error().toStdString();
        GWeakRef whole;
        GstObject *top = gst_element_get_parent(pipeline->webrtc());
        ASSERT_TRUE(top);
        g_weak_ref_init(&whole, top);
        gst_object_unref(top);
        test::runTask(offerOnly(pipeline.get()));
        // Playing, with the encoders and the local view working, before it stops.
        if (pushed) {
            EXPECT_FALSE(census.alive("appsrc").isEmpty());
        } else {
            EXPECT_TRUE(test::runUntil(
                [&] {
                    return pipeline->framesEncoded() > 0;
                },
                std::chrono::seconds(30)));
        }
        EXPECT_GT(census.alive("webrtcbin").size(), 0);
        pipeline->stop();
        EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
        GObject *left = static_cast<GObject *>(g_weak_ref_get(&whole));
        EXPECT_EQ(left, nullptr);
        if (left) {
            g_object_unref(left);
        }
        g_weak_ref_clear(&whole);
        pipeline.reset();
    }
}

//! The video format on a pad's negotiated caps, GST_VIDEO_FORMAT_UNKNOWN before it negotiated.
GstVideoFormat negotiatedFormat(GstElement *element, const char *padName)
{
    GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
    GstPad *pad = gst_element_get_static_pad(element, padName);
    if (!pad) {
        return format;
    }
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        GstVideoInfo info;
        if (gst_video_info_from_caps(&info, caps)) {
            format = GST_VIDEO_INFO_FORMAT(&info);
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    return format;
}

//! The pipeline's video converters and scalers by element name: those that change the pixel format, and those
//! that have not negotiated both sides yet.
struct Converters
{
    QStringList converting;
    QStringList unsettled;
};

Converters videoConverters(GstElement *webrtc)
{
    Converters found;
    GstObject *top = gst_element_get_parent(webrtc);
    if (!top) {
        return found;
    }
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(top));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        const QString kind = factory ? QString::fromUtf8(GST_OBJECT_NAME(factory)) : QString();
        if (kind == u"videoconvert"_s || kind == u"videoscale"_s || kind == u"videoconvertscale"_s) {
            const GstVideoFormat in = negotiatedFormat(element, "sink");
            const GstVideoFormat out = negotiatedFormat(element, "src");
            const QString name = QString::fromUtf8(GST_OBJECT_NAME(element));
            if (in == GST_VIDEO_FORMAT_UNKNOWN || out == GST_VIDEO_FORMAT_UNKNOWN) {
                found.unsettled.append(name);
            } else if (in != out) {
                found.converting.append(name);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    gst_object_unref(top);
    return found;
}

//! Counts the frames it is given and keeps the size and format of the newest.
class FrameShapes final : public VideoRenderer
{
public:
    struct Seen
    {
        int count = 0;
        QSize size;
        QVideoFrameFormat::PixelFormat format = QVideoFrameFormat::Format_Invalid;
    };

    void renderFrame(const QVideoFrame &frame) override
    {
        std::lock_guard lock(m_mutex);
        m_seen = {m_seen.count + 1, frame.size(), frame.pixelFormat()};
    }
    Seen seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    Seen m_seen;
};

// A camera of 32-bit pixels at twice the call's size, as the synthetic camera and many webcams give: its pictures
// change format once, on their way in, and the preview and every layer take them as I420 from there; only the
// smaller layers scale again. The preview shows what the full layer sends.
TEST(CallPipelineTest, TheCameraIsConvertedOnceForThePreviewAndEveryLayer)
{
    if (!haveElement("webrtcbin")) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    CallPipeline::Options options = silentLoopbackOptions();
    options.config = TransportConfig{.simulcast = true, .maxBitrateBps = 1200000};
    options.videoSource = u"videotestsrc is-live=true ! video/x-raw,format=BGRx,width=1280,height=720,framerate=15/1"_s;
    CallPipeline pipeline;
    ASSERT_TRUE(pipeline.build(options)) << pipeline.error().toStdString();
    auto preview = std::make_shared<FrameShapes>();
    pipeline.localVideoTrack()->addRenderer(preview);
    test::runTask(offerOnly(&pipeline));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return pipeline.framesEncoded() > 3 && preview->seen().count > 3
                   && videoConverters(pipeline.webrtc()).unsettled.isEmpty();
        },
        std::chrono::seconds(30)))
        << videoConverters(pipeline.webrtc()).unsettled.join(u", "_s).toStdString();

    const QStringList converting = videoConverters(pipeline.webrtc()).converting;
    EXPECT_EQ(converting.size(), 1) << converting.join(u", "_s).toStdString();
    const FrameShapes::Seen seen = preview->seen();
    EXPECT_EQ(seen.size, QSize(640, 360));
    EXPECT_EQ(seen.format, QVideoFrameFormat::Format_YUV420P);
    pipeline.localVideoTrack()->removeRenderer(preview.get());
    pipeline.stop();
}

//! A grey camera picture of the call's size, as pushed frames come from a capture.
PixelBuffer greyCameraFrame(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(120, 120, 120));
    GstBuffer *buffer = gst_buffer_new_memdup(picture.constBits(), gsize(picture.sizeInBytes()));
    const QByteArray description =
        QStringLiteral("video/x-raw,format=BGRx,width=%1,height=%2,framerate=30/1").arg(width).arg(height).toUtf8();
    GstCaps *caps = gst_caps_from_string(description.constData());
    PixelBuffer frame = PixelBuffer::adopt(gst_sample_new(buffer, caps, nullptr, nullptr));
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    return frame;
}

// The camera's feed runs on a thread of its own: a frame it had in hand when the camera was switched off reached
// the encoders after the black picture, and the others saw the camera live again for a moment (and the placeholder
// flicker). From the black picture on, camera frames are refused until the feed starts again.
TEST(CallPipelineTest, ACameraFrameAfterTheBlackPictureIsNotSentUntilTheCameraResumes)
{
    if (!haveElement("webrtcbin")) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    const CallPipeline::Options options = silentLoopbackOptions();
    CallPipeline pipeline;
    ASSERT_TRUE(pipeline.build(options)) << pipeline.error().toStdString();
    auto preview = std::make_shared<VideoFrameReceipt>(nullptr);
    pipeline.localVideoTrack()->addRenderer(preview);
    test::runTask(offerOnly(&pipeline));
    const PixelBuffer grey = greyCameraFrame(options.width, options.height);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return pipeline.pushCameraFrame(grey) && preview->frameCount() > 0;
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(preview->showsCameraOff());

    ASSERT_TRUE(pipeline.pushCameraOffFrame());
    EXPECT_FALSE(pipeline.pushCameraFrame(grey)) << "a camera frame went out after the black picture";
    ASSERT_TRUE(test::runUntil(
        [&] {
            return preview->showsCameraOff();
        },
        std::chrono::seconds(30)))
        << "the black picture never reached the preview";

    pipeline.resumeCameraFrames();
    const std::uint64_t framesWhenResumed = preview->frameCount();
    EXPECT_TRUE(pipeline.pushCameraFrame(grey));
    ASSERT_TRUE(test::runUntil(
        [&] {
            return preview->frameCount() > framesWhenResumed;
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(preview->showsCameraOff());
    pipeline.localVideoTrack()->removeRenderer(preview.get());
    pipeline.stop();
}

//! A sound server that takes connections and never answers: a client waits on it (libpulse for half a minute) until
//! it closes, when the waiting connections fail.
class HungSoundServer
{
public:
    HungSoundServer() = default;
    ~HungSoundServer() { close(); }
    HungSoundServer(const HungSoundServer &) = delete;
    HungSoundServer &operator=(const HungSoundServer &) = delete;

    //! Where libpulse finds it; nothing is there until listen().
    QString address() const { return u"unix:"_s + path(); }
    bool listen()
    {
        const QByteArray name = QFile::encodeName(path());
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof where.sun_path) {
            return false;
        }
        std::memcpy(where.sun_path, name.constData(), size_t(name.size()));
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0
               && ::listen(m_socket, 8) == 0;
    }
    //! Whether a client connected (and now waits in the queue, never taken) within `limit`.
    bool waitForCaller(std::chrono::milliseconds limit) const
    {
        pollfd ready{m_socket, POLLIN, 0};
        return m_socket >= 0 && ::poll(&ready, 1, int(limit.count())) == 1;
    }
    void close()
    {
        if (m_socket >= 0) {
            ::close(std::exchange(m_socket, -1));
        }
    }

private:
    QString path() const { return m_dir.filePath(u"native"_s); }

    QTemporaryDir m_dir;
    int m_socket = -1;
};

// A microphone being opened again on a sound server that hangs when the call ends: the owner's stop does not wait
// for the server, and the pipeline goes with its owner all the same, on the owner's thread. The open had held the
// pipeline and, when it gave up, took it down on its own thread after the call had ended (by then, maybe, beside the
// process's exit).
TEST(CallPipelineTest, APipelineGoesWithItsOwnerWhileAMicrophoneIsBeingOpenedAgain)
{
    if (!haveElement("webrtcbin")) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    if (!haveElement("pulsesrc")) {
        GTEST_SKIP() << "the PulseAudio elements are not installed";
    }
    HungSoundServer server; // not there yet: the microphone does not open with the call
    CallPipeline::Options options = silentLoopbackOptions();
    options.audioSource = u"pulsesrc server="_s + server.address();
    test::ElementCensus census;
    auto pipeline = std::make_unique<CallPipeline>();
    ASSERT_TRUE(pipeline->build(options)) << pipeline->error().toStdString();
    EXPECT_EQ(pipeline->audioDevices(), (LocalAudioDevices{false, true}));
    GWeakRef whole;
    GstObject *top = gst_element_get_parent(pipeline->webrtc());
    ASSERT_TRUE(top);
    g_weak_ref_init(&whole, top);
    gst_object_unref(top);

    ASSERT_TRUE(server.listen());
    pipeline->reopenAudioDevices();
    ASSERT_TRUE(server.waitForCaller(std::chrono::seconds(10))) << "the microphone is not being opened again";
    pipeline.reset();
    GObject *left = static_cast<GObject *>(g_weak_ref_get(&whole));
    EXPECT_EQ(left, nullptr) << "the pipeline outlived its owner";
    if (left) {
        g_object_unref(left);
    }
    g_weak_ref_clear(&whole);
    // The open fails, and its thread lets go of the microphone it was opening.
    server.close();
    EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
}

} // namespace
} // namespace hv
