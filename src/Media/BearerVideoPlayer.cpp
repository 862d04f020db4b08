/*
 * Plays a video from an http or https address through a GStreamer pipeline and shows its frames on
 * a Qt video sink, sending the capability as a bearer token. Decoding runs on the pipeline's
 * threads, which copy each frame into a shared one-frame slot and post to the main thread; the end
 * of the stream and errors are posted the same way. Each pipeline has a generation number, and a
 * post whose number is no longer current is ignored. Every way out of playback goes through
 * teardown, which stops the threads before it releases what they use.
 */
#include "Media/BearerVideoPlayer.h"

#include "Async/NewestValue.h"
#include "CoreModels/Notifying.h"
#include "Media/Logging.h"
#include "Media/PixelBuffer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

namespace hv {

// Qt Multimedia reads this variable when it loads its backend, so this has to run before then. A
// value already in the environment is kept.
void chooseVideoSinkBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
}

//! What the pipeline's threads share with the player. The player itself is only named as the context of calls
//! posted to the main thread: it releases the pipeline, and so stops every thread that posts, before it dies.
struct BearerVideoPlayer::Stream
{
    BearerVideoPlayer *player = nullptr;
    // Set once when the stream is made, so a post still names its own pipeline after the player
    // has moved on.
    quint64 generation = 0;
    // The whole header value, "Bearer " and the capability; empty when there is no capability.
    QByteArray authorization;
    //! The newest decoded frame not yet on the sink: a main thread that stalls costs one frame of memory, not a
    //! queue of them.
    NewestValue<QVideoFrame> waiting;

    // Called on the pipeline's threads: each posts to the player, which drops what an older pipeline posted.
    void postFrame()
    {
        // The pointer and the number are copied into the call because the stream may be released
        // before the call runs.
        QMetaObject::invokeMethod(
            player,
            [player = player, generation = generation] {
                player->onFrame(generation);
            },
            Qt::QueuedConnection);
    }
    void postEndOfStream()
    {
        QMetaObject::invokeMethod(
            player,
            [player = player, generation = generation] {
                player->onEndOfStream(generation);
            },
            Qt::QueuedConnection);
    }
    void postError(QString reason)
    {
        QMetaObject::invokeMethod(
            player,
            [player = player, generation = generation, reason = std::move(reason)] {
                player->onError(generation, reason);
            },
            Qt::QueuedConnection);
    }
};

namespace {

//! A decoded RGBx sample as a Qt frame, rows copied: the sample's memory belongs to GStreamer.
QVideoFrame copyRgbxFrame(GstSample *sample)
{
    GstVideoInfo info;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    // Each failure in here gives an invalid frame, which takeSample skips.
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        return {};
    }
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
        return {};
    }
    const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_RGBX8888));
    if (frame.map(QVideoFrame::WriteOnly)) {
        const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
        // Four bytes a pixel, so a row 640 pixels wide copies 2560 bytes. The two strides may
        // differ through padding, which is why rows are copied one by one.
        const auto rowBytes = size_t(size.width()) * 4;
        for (int row = 0; row < size.height(); ++row) {
            std::memcpy(frame.bits(0) + qsizetype(row) * frame.bytesPerLine(0),
                        from + qsizetype(row) * fromStride,
                        rowBytes);
        }
        frame.unmap();
    } else {
        // No early return here, since the GStreamer side is still mapped and is unmapped below.
        frame = {};
    }
    gst_video_frame_unmap(&mapped);
    return frame;
}

// Runs on a pipeline thread for each new sample and touches only the stream, not the player's own
// state.
GstFlowReturn takeSample(GstAppSink *appsink, gpointer user)
{
    auto *stream = static_cast<std::shared_ptr<BearerVideoPlayer::Stream> *>(user)->get();
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (!sample) {
        // No sample comes once the sink has ended or is being stopped, which is no error.
        return GST_FLOW_OK;
    }
    QVideoFrame frame = copyRgbxFrame(sample);
    gst_sample_unref(sample);
    if (!frame.isValid()) {
        // A frame that cannot be read is skipped and playback goes on.
        return GST_FLOW_OK;
    }
    if (stream->waiting.put(std::move(frame))) {
        stream->postFrame(); // otherwise the call queued already takes this frame
    }
    return GST_FLOW_OK;
}

// The sink holds a heap-made shared pointer of its own and calls this when it drops its callbacks,
// so the stream lives as long as the sink can call takeSample.
void releaseStreamRef(gpointer user)
{
    delete static_cast<std::shared_ptr<BearerVideoPlayer::Stream> *>(user);
}

//! Every request of the HTTP source carries the capability (none without one); a source of another kind is never
//! made, since only http and https addresses are played.
void setUpSource(GstElement *, GstElement *source, gpointer user)
{
    auto *stream = static_cast<BearerVideoPlayer::Stream *>(user);
    // Setting a property that an element lacks only gives a GLib warning, so the source is asked
    // for it first.
    if (stream->authorization.isEmpty() || !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "extra-headers")) {
        return;
    }
    GstStructure *headers =
        gst_structure_new("extra-headers", "Authorization", G_TYPE_STRING, stream->authorization.constData(), nullptr);
    // The property takes its own copy, so the structure made here is still ours to free.
    g_object_set(source, "extra-headers", headers, nullptr);
    gst_structure_free(headers);
}

// Runs on whichever thread posts the message, so no GLib main loop is needed to read the bus. Only
// the end of the stream and errors are passed on.
GstBusSyncReply busMessage(GstBus *, GstMessage *message, gpointer user)
{
    auto *stream = static_cast<BearerVideoPlayer::Stream *>(user);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        stream->postEndOfStream();
        break;
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        gchar *origin = gst_object_get_path_string(GST_MESSAGE_SRC(message));
        // The reason reads as the path of the element, a colon and GStreamer's message. It is
        // copied into a QString before the C strings are freed.
        stream->postError(QString::fromUtf8(origin ? origin : "?") + u": "_s
                          + QString::fromUtf8(error ? error->message : "unknown error"));
        g_free(origin);
        g_clear_error(&error);
        break;
    }
    default:
        break;
    }
    // A dropped message is ours to release; one kept on the bus would hold the element that posted it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

BearerVideoPlayer::BearerVideoPlayer(QObject *parent)
    : QObject(parent)
{ }

BearerVideoPlayer::~BearerVideoPlayer()
{
    teardown();
}

// The user sees one text for every failure; the reason itself goes to the log.
QString BearerVideoPlayer::errorMessage() const
{
    return m_state == State::Failed ? tr("Couldn't load video") : QString();
}

void BearerVideoPlayer::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink) {
        return;
    }
    // The pipeline does not know this sink, so a change during playback takes effect with the next
    // frame.
    m_sink = sink;
    Q_EMIT videoSinkChanged();
}

void BearerVideoPlayer::setSource(const QUrl &url, const QString &capability)
{
    // Stops playback even when the address is the same, because the capability may be a new one.
    // Nothing is loaded until play is called.
    teardown();
    m_capability = capability;
    if (url != m_source) {
        m_source = url;
        Q_EMIT sourceChanged();
    }
    setState(State::Idle);
}

// A paused player still has its pipeline and resumes where it was. Idle, ended and failed players
// have none, so a new one is built and plays from the beginning.
void BearerVideoPlayer::play()
{
    switch (m_state) {
    case State::Loading:
    case State::Playing:
        return;
    case State::Paused:
        if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            fail("the pipeline did not resume");
            return;
        }
        // A player paused before its first frame has nothing to show yet and goes back to loading.
        setState(m_hasFrame ? State::Playing : State::Loading);
        return;
    case State::Idle:
    case State::Ended:
    case State::Failed:
        // When start returns false it has already set the failed state, which must not be
        // overwritten here.
        if (start()) {
            setState(State::Loading);
        }
        return;
    }
}

void BearerVideoPlayer::pause()
{
    if (m_state != State::Loading && m_state != State::Playing) {
        return;
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        fail("the pipeline did not pause");
        return;
    }
    setState(State::Paused);
}

void BearerVideoPlayer::stop()
{
    teardown();
    if (m_sink) {
        // Cleared after the teardown, so a frame still posted by the old pipeline cannot bring the
        // picture back. When a video ends by itself, its last frame stays on the sink.
        m_sink->setVideoFrame(QVideoFrame());
    }
    setState(State::Idle);
}

bool BearerVideoPlayer::start()
{
    teardown();
    const QString scheme = m_source.scheme();
    if (!m_source.isValid() || m_source.host().isEmpty() || (scheme != "http"_L1 && scheme != "https"_L1)) {
        fail("not an http or https address");
        return false;
    }
    if (!ensureGStreamer()) {
        fail("GStreamer could not start");
        return false;
    }
    GstElement *pipeline = gst_element_factory_make("playbin", nullptr);
    GstElement *appsink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !appsink) {
        // Only one of the two may be missing; the one that was made has no other owner yet and is
        // released here.
        if (pipeline) {
            gst_object_unref(pipeline);
        }
        if (appsink) {
            gst_object_unref(appsink);
        }
        fail("playbin or appsink is missing");
        return false;
    }
    m_hasFrame = false;
    auto stream = std::make_shared<Stream>();
    stream->player = this;
    stream->generation = ++m_generation;
    if (!m_capability.isEmpty()) {
        stream->authorization = "Bearer " + m_capability.toUtf8();
    }

    // Fixes the pixel layout to the four bytes a pixel that copyRgbxFrame counts on.
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=RGBx");
    // With sync on, frames arrive at their presentation time. When two are already waiting, the
    // sink drops the older one and does not block the decoder.
    g_object_set(appsink, "caps", caps, "sync", TRUE, "max-buffers", 2u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &takeSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink),
                               &callbacks,
                               new std::shared_ptr<Stream>(stream),
                               &releaseStreamRef);
    // Video, audio and its volume (playbin's flags 0x1, 0x2, 0x10): subtitles and visualisations are never shown.
    const guint audioAndVideo = 0x1 | 0x2 | 0x10;
    // The pipeline becomes the owner of appsink, so releasing the pipeline later releases the sink
    // too.
    g_object_set(pipeline,
                 "uri",
                 m_source.toString(QUrl::FullyEncoded).toUtf8().constData(),
                 "video-sink",
                 appsink,
                 "flags",
                 audioAndVideo,
                 nullptr);
    // This handler and the bus handler get the bare pointer: m_stream keeps the stream alive, and
    // teardown removes both handlers before letting it go.
    g_signal_connect(pipeline, "source-setup", G_CALLBACK(&setUpSource), stream.get());
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, &busMessage, stream.get(), nullptr);
    gst_object_unref(bus);

    // Stored before the pipeline is started, so that a failure below can release both through
    // teardown.
    m_pipeline = pipeline;
    m_stream = std::move(stream);
    // Success here mostly means that loading has begun; an address that cannot be reached is
    // reported later, through the bus.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail("the pipeline did not start");
        return false;
    }
    return true;
}

// Safe to call with no pipeline. It emits no signal, so each caller sets the state that fits
// afterwards.
void BearerVideoPlayer::teardown()
{
    if (!m_pipeline) {
        m_stream.reset();
        return;
    }
    // Joins the streaming threads: no callback runs after this, and later posts of this generation are ignored.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // The handlers go before the stream because they point to it.
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    g_signal_handlers_disconnect_by_data(m_pipeline, m_stream.get());
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_stream.reset();
    // If this pipeline was started as 5, the number is now 6 and the next start takes 7, so posts
    // still queued with 5 match nothing.
    ++m_generation;
}

void BearerVideoPlayer::setState(State state)
{
    hv::setNotifying(m_state, state, this, &BearerVideoPlayer::stateChanged);
}

void BearerVideoPlayer::fail(const char *reason)
{
    // The address is logged without its query; the capability never is.
    qCWarning(lcVideoPlayer,
              "video playback failed: %s (%s)",
              reason,
              qUtf8Printable(m_source.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
    teardown();
    // The state changes last, so a receiver of the signal finds the old pipeline gone and may call
    // play again.
    setState(State::Failed);
}

void BearerVideoPlayer::onFrame(quint64 generation)
{
    // A call may have been queued before a stop or a new source and still arrive afterwards.
    if (generation != m_generation || !m_stream) {
        return;
    }
    const QVideoFrame frame = m_stream->waiting.take().value_or(QVideoFrame());
    if (m_sink) {
        m_sink->setVideoFrame(frame);
    }
    // Noted while paused as well, so that play then resumes straight into the playing state.
    m_hasFrame = true;
    if (m_state == State::Loading) {
        setState(State::Playing);
    }
}

void BearerVideoPlayer::onEndOfStream(quint64 generation)
{
    if (generation != m_generation) {
        return;
    }
    // The pipeline is released at the end of the video, not kept for a replay.
    teardown();
    setState(State::Ended);
}

void BearerVideoPlayer::onError(quint64 generation, const QString &reason)
{
    if (generation != m_generation) {
        return;
    }
    // Failing moves the generation on, so further errors from the same pipeline are ignored and
    // one breakdown is logged once.
    fail(qUtf8Printable(reason));
}

} // namespace hv

#include "moc_BearerVideoPlayer.cpp"
