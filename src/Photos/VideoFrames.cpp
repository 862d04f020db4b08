/*
 * Uses GStreamer for two blocking jobs on local video files: probing length and displayed size,
 * and taking one still picture. The still comes from a pipeline that is only paused, never played:
 * it decodes up to a first frame, seeks if the video is long enough, and the waiting frame is
 * pulled from the sink. The grab's flag and bus pointer are shared with the cancelling thread; the
 * flag stops steps not yet begun, and a message on the bus wakes a wait in progress.
 */
#include "Photos/VideoFrames.h"

#include "Photos/Logging.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QFile>

#include <memory>

namespace hv::photos {

namespace {

constexpr GstClockTime kDiscoverTimeout = 5 * GST_SECOND;
// Applies to each wait separately: a grab waits once for the first frame and perhaps once more for
// the seek, so up to 20 seconds in all.
constexpr GstClockTime kStepTimeout = 10 * GST_SECOND;

void ensureGstreamer()
{
    if (!gst_is_initialized()) {
        // As the call's media does (Media/PixelBuffer.cpp): a fault in any thread while a plugin loads is a crash,
        // not GStreamer's exit() from its signal handler.
        gst_segtrap_set_enabled(FALSE);
        gst_init(nullptr, nullptr);
    }
}

// The discoverer and its answers are plain GObjects, not GstObjects.
struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

std::optional<std::string> fileUri(const QString &path)
{
    GError *error = nullptr;
    gchar *uri = gst_filename_to_uri(QFile::encodeName(path).constData(), &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

bool isQuarterTurn(const GstTagList *tags)
{
    gchar *orientation = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation)) {
        return false;
    }
    const std::string value(orientation);
    g_free(orientation);
    // Matches "rotate-90" and "rotate-270" as well as their "flip-" forms, which all swap width
    // and height; "rotate-180" holds neither number and keeps them.
    return value.find("90") != std::string::npos || value.find("270") != std::string::npos;
}

// decodebin names its pads only once it has seen the stream: link the first video pad to the converter.
void linkVideoPad(GstElement *, GstPad *pad, gpointer converter)
{
    // A pad has current caps only once its format is negotiated; before that, the formats it could
    // carry are asked for instead. Caps without a structure count as no video, which keeps the
    // lookup of structure 0 valid.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const bool video = caps && gst_caps_get_size(caps) > 0
                       && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps) {
        gst_caps_unref(caps);
    }
    if (!video) {
        return;
    }
    GstPad *sink = gst_element_get_static_pad(GST_ELEMENT(converter), "sink");
    // With several video tracks, later pads find the converter taken and stay unlinked.
    if (!gst_pad_is_linked(sink)) {
        gst_pad_link(pad, sink);
    }
    gst_object_unref(sink);
}

// Waits for the pipeline to settle after a state change or seek; false on an error, a time-out or a cancellation
// (posted to the bus as an application message).
bool waitForAsyncDone(GstBus *bus)
{
    const auto types = GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION);
    // Messages of other types are discarded while waiting. One posted before this call is still in
    // the queue and is seen here.
    GstMessage *message = gst_bus_timed_pop_filtered(bus, kStepTimeout, types);
    if (!message) {
        return false;
    }
    const bool done = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
    gst_message_unref(message);
    return done;
}

} // namespace

std::optional<VideoFacts> readVideoFacts(const QString &path)
{
    ensureGstreamer();
    const auto uri = fileUri(path);
    if (!uri) {
        return std::nullopt;
    }
    GError *error = nullptr;
    GObjectPtr<GstDiscoverer> discoverer(gst_discoverer_new(kDiscoverTimeout, &error));
    if (!discoverer) {
        g_clear_error(&error);
        return std::nullopt;
    }
    GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer.get(), uri->c_str(), &error);
    // An error can come together with a usable info, so the info and its result decide, not the
    // error.
    g_clear_error(&error);
    if (!info) {
        return std::nullopt;
    }
    GObjectPtr<GstDiscovererInfo> owned(info);
    const GstDiscovererResult result = gst_discoverer_info_get_result(info);
    GList *streams = gst_discoverer_info_get_video_streams(info);
    // Missing plugins are accepted because length and size can be known even where no decoder is
    // installed.
    if ((result != GST_DISCOVERER_OK && result != GST_DISCOVERER_MISSING_PLUGINS) || !streams) {
        gst_discoverer_stream_info_list_free(streams);
        return std::nullopt;
    }
    VideoFacts facts;
    facts.durationSeconds = double(gst_discoverer_info_get_duration(info)) / double(GST_SECOND);
    auto *video = GST_DISCOVERER_VIDEO_INFO(streams->data);
    const int width = int(gst_discoverer_video_info_get_width(video));
    const int height = int(gst_discoverer_video_info_get_height(video));
    if (width > 0 && height > 0) {
        // A 1920 × 1080 stream tagged "rotate-90" is reported as 1080 × 1920. When either side is
        // unknown (0), the size stays absent.
        const bool turned = isQuarterTurn(gst_discoverer_stream_info_get_tags(GST_DISCOVERER_STREAM_INFO(video)));
        facts.size = turned ? QSize(height, width) : QSize(width, height);
    }
    // `video` points into this list, so the list is freed only after the last read from it.
    gst_discoverer_stream_info_list_free(streams);
    return facts;
}

void VideoFrameGrab::cancel()
{
    // The flag is set before the lock is taken. If `run` has not published its bus yet, it sees
    // the flag in its check afterwards; if it has, the message reaches the bus. Either way the
    // cancellation is noticed.
    m_cancelled = true;
    std::lock_guard lock(m_mutex);
    if (m_bus) {
        gst_bus_post(m_bus, gst_message_new_application(nullptr, gst_structure_new_empty("hovella-cancel")));
    }
}

std::optional<QImage> VideoFrameGrab::run(const QString &path, double atSeconds, int side)
{
    ensureGstreamer();
    // The flag is not reset, so a cancelled grab cannot be used again.
    if (m_cancelled) {
        return std::nullopt;
    }
    GstElement *pipeline = gst_pipeline_new("hovella-poster");
    GstElement *source = gst_element_factory_make("filesrc", nullptr);
    GstElement *decode = gst_element_factory_make("decodebin", nullptr);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *flip = gst_element_factory_make("videoflip", nullptr);
    GstElement *convertAgain = gst_element_factory_make("videoconvert", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || !source || !decode || !convert || !flip || !convertAgain || !sink) {
        qCWarning(lcPhotos, "video posters need the GStreamer base and good plugins (decodebin, videoflip, appsink)");
        for (GstElement *element : {pipeline, source, decode, convert, flip, convertAgain, sink}) {
            if (element) {
                // A new element has only a floating reference; sinking it first makes it an
                // ordinary one that the unref can release.
                gst_object_unref(gst_object_ref_sink(element));
            }
        }
        return std::nullopt;
    }
    g_object_set(source, "location", QFile::encodeName(path).constData(), nullptr);
    // "auto" turns the picture as the file's orientation tag says, as a player shows it.
    gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    // RGBA in the sink's caps has to agree with the QImage format used below, which reads four
    // bytes per pixel in that order.
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1, nullptr);
    gst_caps_unref(caps);
    // The bin takes over the elements, so releasing the pipeline at the end releases them too.
    gst_bin_add_many(GST_BIN(pipeline), source, decode, convert, flip, convertAgain, sink, nullptr);
    gst_element_link(source, decode);
    gst_element_link_many(convert, flip, convertAgain, sink, nullptr);
    // Closes the gap between decoder and converter, and must be connected before the state change,
    // during which the pads appear.
    g_signal_connect(decode, "pad-added", G_CALLBACK(linkVideoPad), convert);

    GstBus *bus = gst_element_get_bus(pipeline);
    {
        std::lock_guard lock(m_mutex);
        m_bus = bus;
    }
    std::optional<QImage> frame;
    // Paused is enough for the sink to receive one frame. The flag is checked again because a
    // cancellation before the bus was published posted nothing.
    if (!m_cancelled && gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE
        && waitForAsyncDone(bus)) {
        gint64 duration = -1;
        const auto at = gint64(atSeconds * double(GST_SECOND));
        bool settled = true;
        // For 0.1 seconds `at` is 100,000,000 ns. A video no longer than that, or of unknown
        // length, skips the seek and keeps the first frame.
        if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > at) {
            // The flush drops the frame already waiting and brings a second "async done"; the
            // accurate flag aims at the exact time, not the nearest key frame.
            settled = gst_element_seek_simple(pipeline,
                                              GST_FORMAT_TIME,
                                              GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                              at)
                      && waitForAsyncDone(bus);
        }
        // No waiting is needed: once the pipeline has settled, the frame is already at the sink.
        GstSample *sample = settled && !m_cancelled ? gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), 0) : nullptr;
        if (sample) {
            GstCaps *sampleCaps = gst_sample_get_caps(sample);
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            const GstStructure *structure = sampleCaps ? gst_caps_get_structure(sampleCaps, 0) : nullptr;
            int width = 0;
            int height = 0;
            GstMapInfo map;
            if (structure && buffer && gst_structure_get_int(structure, "width", &width)
                && gst_structure_get_int(structure, "height", &height) && width > 0 && height > 0
                && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // Row length is derived from the buffer: 921,600 bytes over 360 rows give 2560,
                // exactly 640 pixels of 4 bytes. A shorter row would make the image read past the
                // data, so it is refused.
                const int stride = int(map.size / size_t(height));
                if (stride >= width * 4) {
                    const QImage view(map.data, width, height, stride, QImage::Format_RGBA8888);
                    frame = view.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                    // Small pictures are not enlarged: 100 × 50 with a side of 200 scales to 200 ×
                    // 100, so the original size is used instead.
                    if (frame->width() > width || frame->height() > height) {
                        frame = view.copy();
                    }
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }
    // GStreamer requires an element to be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    {
        // Cleared under the lock before the unref, so that `cancel` cannot post to a released bus.
        std::lock_guard lock(m_mutex);
        m_bus = nullptr;
    }
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    if (m_cancelled) {
        return std::nullopt;
    }
    return frame;
}

} // namespace hv::photos
