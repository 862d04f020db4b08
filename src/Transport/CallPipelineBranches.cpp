#include "Transport/CallAudioDevices_p.h"
#include "Transport/CallPipelineBranches_p.h"
#include "Transport/CallPipelineJobs_p.h"
#include "Transport/FrameLease.h"
#include "Transport/HeapArenas.h"
#include "Transport/Logging.h"
#include "Transport/SdpRewriter.h"
#include "Transport/SendTransceivers.h"
#include "Transport/VideoTrack.h"
#include "Transport/WebRtcDescriptions.h"
#include "Transport/WebRtcStats.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrameFormat>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv::pipeline {

//! Whether `rows` rows of `bytes` bytes each, `stride` apart from `start`, lie within the `size` bytes from `base`.
static bool rowsFit(const uchar *base, qsizetype size, const uchar *start, qsizetype stride, int rows, int bytes)
{
    if (!base || !start || start < base || rows < 1 || bytes < 1 || stride < bytes) {
        return false;
    }
    const qsizetype offset = start - base;
    return offset <= size && stride * (rows - 1) + bytes <= size - offset;
}

//! An I420 sample as a Qt video frame, planes copied: the sample's memory belongs to GStreamer. The frame is the
//! sample's picture rounded down to even sides (a last odd row or column is left out): each chroma sample covers two
//! rows and two columns, and Qt lays its planes out for even sizes only, so an odd height would overrun its last
//! plane and a height of one divides by zero as it maps the frame. A picture under 2 × 2, or whose planes do not lie
//! within the sample's memory, gives no frame: it is not shown.
static QVideoFrame toVideoFrame(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) {
        return {};
    }
    const QSize size(GST_VIDEO_INFO_WIDTH(&info) & ~1, GST_VIDEO_INFO_HEIGHT(&info) & ~1);
    if (size.width() < 2 || size.height() < 2) {
        return {};
    }
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, buffer, GST_MAP_READ)) {
        return {};
    }
    // With a video meta each plane is mapped from the memory that holds it; without, all lie in the first mapping.
    const bool planeMaps = gst_buffer_get_video_meta(buffer) != nullptr;
    QVideoFrame frame(QVideoFrameFormat(size, kCallVideoPixelFormat));
    bool copied = frame.map(QVideoFrame::WriteOnly) && frame.planeCount() == 3;
    for (int plane = 0; copied && plane < 3; ++plane) {
        const int rows = plane == 0 ? size.height() : size.height() / 2;
        const int width = plane == 0 ? size.width() : size.width() / 2;
        const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
        const GstMapInfo &mapped = source.map[planeMaps ? plane : 0];
        uchar *to = frame.bits(plane);
        const int toStride = frame.bytesPerLine(plane);
        copied = rowsFit(mapped.data, qsizetype(mapped.size), from, fromStride, rows, width)
                 && rowsFit(to, frame.mappedBytes(plane), to, toStride, rows, width);
        for (int row = 0; copied && row < rows; ++row) {
            std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride, size_t(width));
        }
    }
    if (frame.isMapped()) {
        frame.unmap();
    }
    gst_video_frame_unmap(&source);
    if (!copied) {
        return {};
    }
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        frame.setStartTime(qint64(GST_BUFFER_PTS(buffer) / 1000));
    }
    return frame;
}

//! Linear RMS of interleaved 32-bit float samples.
double rmsOf(GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return 0.0;
    }
    const auto *samples = reinterpret_cast<const float *>(map.data);
    const size_t count = map.size / sizeof(float);
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        sum += double(samples[i]) * double(samples[i]);
    }
    gst_buffer_unmap(buffer, &map);
    return count ? std::min(1.0, std::sqrt(sum / double(count))) : 0.0;
}

GstFlowReturn onRemoteSample(GstAppSink *sink, gpointer user)
{
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (sample) {
        (*static_cast<std::shared_ptr<RemoteFeed> *>(user))->deliver(toVideoFrame(sample));
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

//! The picture size a VP8 keyframe declares (RFC 6386, 9.1): a three-byte frame tag whose lowest bit is clear, the
//! start code 9d 01 2a, then the width and the height in 14 bits each. None for a frame that is not a keyframe.
static std::optional<QSize> keyframeSize(GstBuffer *buffer)
{
    guint8 head[10];
    if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || (head[0] & 1) != 0 || head[3] != 0x9d
        || head[4] != 0x01 || head[5] != 0x2a) {
        return std::nullopt;
    }
    return QSize((head[6] | head[7] << 8) & 0x3fff, (head[8] | head[9] << 8) & 0x3fff);
}

//! On the decoder's streaming thread, the only one to use `user`: whether the stream's newest keyframe was too large.
static GstPadProbeReturn onEncodedPicture(GstPad *, GstPadProbeInfo *info, gpointer user)
{
    auto *refusing = static_cast<bool *>(user);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (const std::optional<QSize> size = buffer ? keyframeSize(buffer) : std::nullopt) {
        const bool tooLarge = size->width() > kLargestDecodedSide || size->height() > kLargestDecodedSide
                              || qint64(size->width()) * size->height() > kLargestDecodedArea;
        if (tooLarge && !*refusing) {
            qCWarning(lcTransport,
                      "pipeline: a received video of %dx%d is too large to decode",
                      size->width(),
                      size->height());
        }
        *refusing = tooLarge;
    }
    return *refusing ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void limitDecodedSize(GstElement *branch)
{
    GstElement *decoder = gst_bin_get_by_name(GST_BIN(branch), "decoder");
    GstPad *in = decoder ? gst_element_get_static_pad(decoder, "sink") : nullptr;
    if (in) {
        gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, onEncodedPicture, new bool(false), [](gpointer refusing) {
            delete static_cast<bool *>(refusing);
        });
        gst_object_unref(in);
    }
    if (decoder) {
        gst_object_unref(decoder);
    }
}

GstFlowReturn onLocalSample(GstAppSink *sink, gpointer user)
{
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (sample) {
        static_cast<VideoTrack *>(user)->deliver(toVideoFrame(sample));
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

GstPadProbeReturn onRemoteAudio(GstPad *, GstPadProbeInfo *info, gpointer user)
{
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        (*static_cast<std::shared_ptr<RemoteFeed> *>(user))->setLevel(rmsOf(buffer));
    }
    return GST_PAD_PROBE_OK;
}

void releaseFeed(gpointer user)
{
    delete static_cast<std::shared_ptr<RemoteFeed> *>(user);
}

//! Whether the pipeline is on its way up or playing, not being stopped. The caller holds its object lock.
bool runningLocked(GstElement *pipeline)
{
    return GST_STATE_TARGET(pipeline) >= GST_STATE_PAUSED && GST_STATE(pipeline) >= GST_STATE_READY;
}

//! The session and source behind one of webrtcbin's received pads: it ghosts rtpbin's "recv_rtp_src_<session>_<ssrc>_
//! <payload type>". Without that name, the SSRC of its caps in the one session of a bundle; null without either.
std::optional<ReceivedSource> receivedSourceOf(GstPad *pad, std::optional<quint32> capsSsrc)
{
    std::optional<ReceivedSource> source;
    if (capsSsrc) {
        source = ReceivedSource{0, *capsSsrc};
    }
    GstPad *target = GST_IS_GHOST_PAD(pad) ? gst_ghost_pad_get_target(GST_GHOST_PAD(pad)) : nullptr;
    if (target) {
        gchar *name = gst_pad_get_name(target);
        guint session = 0, ssrc = 0, pt = 0;
        if (name && std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3) {
            source = ReceivedSource{session, ssrc};
        }
        g_free(name);
        gst_object_unref(target);
    }
    return source;
}

//! The first element inside `bin`, at any depth, that `factory` made (a reference), or null.
GstElement *findMadeBy(GstBin *bin, const char *factory)
{
    GstIterator *it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    GstElement *found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *made = gst_element_get_factory(element);
        if (made && g_strcmp0(GST_OBJECT_NAME(made), factory) == 0) {
            found = GST_ELEMENT(gst_object_ref(element));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

std::vector<GstElement *> ForgottenSources::branchesOf(GstElement *pipeline, guint ssrc)
{
    std::vector<GstElement *> branches;
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            const auto *source =
                static_cast<const ReceivedSource *>(g_object_get_data(G_OBJECT(element), kReceivedSourceKey));
            if (source && source->ssrc == ssrc) {
                branches.push_back(GST_ELEMENT(gst_object_ref(element)));
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC: // the pipeline's children changed meanwhile: walk them again
            for (GstElement *branch : branches) {
                gst_object_unref(branch);
            }
            branches.clear();
            gst_iterator_resync(it);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return branches;
}

//! The inputs of the session's packet store and of its readers, the loss repairers behind each received stream:
//! every use of the store runs under one of their stream locks. References, the store's first.
static std::vector<GstPad *> packetStoreUsers(GstElement *rtpbin, GstElement *storage)
{
    std::vector<GstPad *> inputs;
    if (GstPad *in = gst_element_get_static_pad(storage, "sink")) {
        inputs.push_back(in);
    }
    GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(rtpbin), "rtpulpfecdec");
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        if (GstPad *in = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "sink")) {
            inputs.push_back(in);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return inputs;
}

//! Empties the session's packet store. It keeps the last quarter second of every source it ever saw for repairing
//! losses, and lets go of a source's packets only when newer ones of the same source arrive: those of a source that
//! ended stay until the call ends. It can drop a single source only by dropping all of them; the live ones fill it
//! again within that quarter second.
static void dropStoredPackets(GstElement *rtpbin, guint session)
{
    GstElement *storage = nullptr;
    g_signal_emit_by_name(rtpbin, "get-storage", session, &storage);
    if (!storage) {
        return;
    }
    guint64 kept = 0;
    g_object_get(storage, "size-time", &kept, nullptr);
    if (kept > 0) {
        // A size of zero empties it, and the size it had is given back at once. The store finds a source under its
        // lock but uses it after releasing that: emptied in between, the source would be used after it was freed. So
        // no packet enters and no repair reads meanwhile. No streaming thread holds two of these locks at once.
        const std::vector<GstPad *> inputs = packetStoreUsers(rtpbin, storage);
        for (GstPad *in : inputs) {
            GST_PAD_STREAM_LOCK(in);
        }
        g_object_set(storage, "size-time", guint64(0), nullptr);
        g_object_set(storage, "size-time", kept, nullptr);
        for (auto in = inputs.rbegin(); in != inputs.rend(); ++in) {
            GST_PAD_STREAM_UNLOCK(*in);
            gst_object_unref(*in);
        }
    }
    gst_object_unref(storage);
}

//! Removes rtpbin's outputs of a cleared source, "recv_rtp_src_<session>_<ssrc>_<payload type>": it removes the
//! decoding behind them but not these, which would stay, each with an inner pad, until the call ends.
static void removeSourcePads(GstElement *rtpbin, const ReceivedSource &source)
{
    std::vector<GstPad *> stale;
    GstIterator *it = gst_element_iterate_src_pads(rtpbin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *pad = GST_PAD(g_value_get_object(&item));
        guint session = 0, ssrc = 0, pt = 0;
        if (std::sscanf(GST_OBJECT_NAME(pad), "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3
            && session == source.session && ssrc == source.ssrc) {
            stale.push_back(GST_PAD(gst_object_ref(pad)));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    for (GstPad *pad : stale) {
        gst_pad_set_active(pad, FALSE);
        gst_element_remove_pad(rtpbin, pad);
        gst_object_unref(pad);
    }
}

//! The RTP sessions rtpbin receives in: its inputs "recv_rtp_sink_<session>".
static std::vector<guint> receivingSessions(GstElement *rtpbin)
{
    std::vector<guint> sessions;
    GstIterator *it = gst_element_iterate_sink_pads(rtpbin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        guint session = 0;
        if (std::sscanf(GST_OBJECT_NAME(g_value_get_object(&item)), "recv_rtp_sink_%u", &session) == 1) {
            sessions.push_back(session);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return sessions;
}

//! Makes the call forget a received source that ForgottenSources already filters: rtpbin's jitter buffer (two
//! threads and its packets), the demultiplexing behind it and its outputs, the source's last packets in the session's
//! store, and the SRTP decoder's cipher context (about 50 kB with its keys; libsrtp frees it only with the correction
//! in SrtpStreamRemoval.cpp) stay otherwise until the call ends, one set for every member who ever joined. webrtcbin
//! 1.22 removes none of them when a section ends, and rtpbin drops a source by itself only after a BYE or a timeout.
//! A source that never reached a branch has no known session: it is cleared in each.
static void clearReceivedSource(GstElement *pipeline, guint ssrc, std::optional<guint> session)
{
    if (GstElement *rtpbin = findMadeBy(GST_BIN(pipeline), "rtpbin")) {
        const std::vector<guint> sessions = session ? std::vector<guint>{*session} : receivingSessions(rtpbin);
        for (const guint in : sessions) {
            g_signal_emit_by_name(rtpbin, "clear-ssrc", in, ssrc);
            removeSourcePads(rtpbin, ReceivedSource{in, ssrc});
            dropStoredPackets(rtpbin, in);
        }
        gst_object_unref(rtpbin);
    }
    if (GstElement *srtpdec = findMadeBy(GST_BIN(pipeline), "srtpdec")) {
        g_signal_emit_by_name(srtpdec, "remove-key", ssrc);
        gst_object_unref(srtpdec);
    }
}

//! Removes the pad of webrtcbin that fed a retired branch. webrtcbin 1.22 adds one for every received stream and
//! removes none, though a section that ended never receives again: each would stay, with its caps and events, until
//! the call ends.
static void removeReceivedPad(GstElement *branch)
{
    GstPad *in = gst_element_get_static_pad(branch, "sink");
    GstPad *received = in ? gst_pad_get_peer(in) : nullptr;
    GstElement *webrtc = received ? gst_pad_get_parent_element(received) : nullptr;
    GstElementFactory *factory = webrtc ? gst_element_get_factory(webrtc) : nullptr;
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "webrtcbin") == 0) {
        gst_pad_unlink(received, in);
        gst_pad_set_active(received, FALSE);
        gst_element_remove_pad(webrtc, received);
    }
    if (webrtc) {
        gst_object_unref(webrtc);
    }
    if (received) {
        gst_object_unref(received);
    }
    if (in) {
        gst_object_unref(in);
    }
}

//! Unlinks a branch's output from the mixer it feeds and gives the mixer's input back.
void releaseMixerInput(GstPad *out)
{
    if (GstPad *peer = gst_pad_get_peer(out)) {
        gst_pad_unlink(out, peer);
        // The mixer sits in a bin of its own: the branch feeds it through a ghost pad of that bin.
        GstPad *mixerPad =
            GST_IS_GHOST_PAD(peer) ? gst_ghost_pad_get_target(GST_GHOST_PAD(peer)) : GST_PAD(gst_object_ref(peer));
        if (GST_IS_GHOST_PAD(peer)) {
            if (GstElement *holder = gst_pad_get_parent_element(peer)) {
                gst_element_remove_pad(holder, peer);
                gst_object_unref(holder);
            }
        }
        if (mixerPad) {
            if (GstElement *mixer = gst_pad_get_parent_element(mixerPad)) {
                gst_element_release_request_pad(mixer, mixerPad);
                gst_object_unref(mixer);
            }
            gst_object_unref(mixerPad);
        }
        gst_object_unref(peer);
    }
}

//! Takes a received stream's branch out of the pipeline, under the pipeline's state lock while it runs: a voice's mixer
//! input is released, and the branch is stopped and removed, with the decoder and the sink of a video.
static void retireBranchLocked(GstElement *pipeline, GstElement *branch)
{
    if (GstPad *out = gst_element_get_static_pad(branch, "src")) {
        releaseMixerInput(out);
        gst_object_unref(out);
    }
    gst_element_set_state(branch, GST_STATE_NULL);
    // Stopped first: nothing of the branch may wait on the jitter buffer being removed. Filtered before it is
    // cleared, so that no packet in between builds it again.
    const auto *source = static_cast<const ReceivedSource *>(g_object_get_data(G_OBJECT(branch), kReceivedSourceKey));
    const std::shared_ptr<ForgottenSources> forgotten = ForgottenSources::of(pipeline);
    if (source && forgotten) {
        for (GstElement *found : forgotten->forget(pipeline, source->ssrc)) {
            gst_object_unref(found);
        }
        clearReceivedSource(pipeline, source->ssrc, source->session);
    }
    removeReceivedPad(branch);
    gst_bin_remove(GST_BIN(pipeline), branch);
}

//! Whether the pipeline runs and still holds `branch` (null: any branch); takes the state lock when it does, which the
//! caller releases. A retirement that comes after the stop began leaves the branch to the stop.
static bool lockRunning(GstElement *pipeline, GstElement *branch)
{
    GST_STATE_LOCK(pipeline);
    GST_OBJECT_LOCK(pipeline);
    const bool mine = runningLocked(pipeline) && (!branch || GST_OBJECT_PARENT(branch) == GST_OBJECT(pipeline));
    GST_OBJECT_UNLOCK(pipeline);
    if (!mine) {
        GST_STATE_UNLOCK(pipeline);
    }
    return mine;
}

bool lockRunningPipeline(GstElement *pipeline)
{
    return lockRunning(pipeline, nullptr);
}

//! Takes an ended received stream's branch out of the pipeline. Runs on a thread of GStreamer's own, never on the
//! streaming thread that carried the end.
//! It holds the pipeline's state lock throughout: a stop of the pipeline meanwhile would change the states of the
//! same branch and of the mixer from two threads at once, and one waits for the other's streaming thread for good.
static void retireBranch(GstElement *pipeline, gpointer user)
{
    auto *branch = static_cast<GstElement *>(user);
    if (!lockRunning(pipeline, branch)) {
        return; // the pipeline stops, or let go of it already
    }
    retireBranchLocked(pipeline, branch);
    GST_STATE_UNLOCK(pipeline);
    returnFreedHeap();
}

//! Retires the sources of sections the forwarding unit ended. The end reaches a stream's branch as its end of
//! stream only where webrtcbin had made a pad for it when the section ended: a stream whose jitter buffer had not yet
//! let its first packets through (a member who left at once), or whose reports came but no packet, has none, and its
//! jitter buffer and demultiplexer would stay until the call ends; one whose pad came later gets no end. Each source is
//! forgotten, so that no branch is made for it from here on, and its branch retired when it has one. On a thread of
//! GStreamer's own, under the pipeline's state lock.
void retireEndedSources(GstElement *pipeline, gpointer user)
{
    const auto &ended = *static_cast<const std::vector<guint> *>(user);
    const std::shared_ptr<ForgottenSources> forgotten = ForgottenSources::of(pipeline);
    if (!forgotten || !lockRunning(pipeline, nullptr)) {
        return;
    }
    for (const guint ssrc : ended) {
        const std::vector<GstElement *> branches = forgotten->forget(pipeline, ssrc);
        for (GstElement *branch : branches) {
            retireBranchLocked(pipeline, branch); // clears the source
            gst_object_unref(branch);
        }
        if (branches.empty()) {
            clearReceivedSource(pipeline, ssrc, std::nullopt);
        }
    }
    GST_STATE_UNLOCK(pipeline);
    returnFreedHeap();
}

//! A received stream ends when the forwarding unit makes its section inactive: webrtcbin sends the end down the
//! section's pad, and the stream's branch is retired. A voice's end must not reach the mixer: an aggregator whose
//! inputs have all ended ends its output for good, so the voice of whoever joins next would wait at the mixer
//! forever, back up through its queue into webrtcbin, and the next description change that ends a section would
//! block on that stream. A video's branch would otherwise keep its decoder and sink until the call ends.
GstPadProbeReturn onBranchEvent(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS) {
        return GST_PAD_PROBE_OK;
    }
    // The pipeline outlives this streaming thread; the call holds it until the branch is retired.
    if (GstElement *branch = gst_pad_get_parent_element(pad)) {
        if (GstObject *pipeline = gst_object_get_parent(GST_OBJECT(branch))) {
            PipelineJobs::callAsync(GST_ELEMENT(pipeline), retireBranch, branch, gst_object_unref);
            gst_object_unref(pipeline);
        } else {
            gst_object_unref(branch);
        }
    }
    return GST_PAD_PROBE_DROP;
}

//! A jitter buffer holds the first packet of a stream for its whole latency (200 ms) in case an earlier one is still
//! on its way: every member who joins would show and sound that much later. A few packets in sequence tell the same,
//! so the stream starts on them; its latency for what follows stays as it was.
void onNewJitterBuffer(GstElement *, GstElement *jitterBuffer, guint, guint, gpointer)
{
    g_object_set(jitterBuffer, "faststart-min-packets", kJitterBufferFastStartPackets, nullptr);
}

static void recalculateLatency(GstElement *pipeline, gpointer)
{
    if (const std::shared_ptr<AudioDevices> devices = AudioDevices::of(pipeline)) {
        devices->matchFeedLatency();
    }
    gst_bin_recalculate_latency(GST_BIN(pipeline));
}

//! Every message of the pipeline passes here, on the thread that posts it; none is kept on the bus, where nobody
//! reads them. A changed latency is distributed again: a received voice adds its jitter buffer's delay, and the
//! speaker and the mixer must wait for it or they drop the voice as late.
//! A dropped message is ours to release: state changes hold the element that posted them, the pipeline among them,
//! and one kept would keep the whole pipeline (webrtcbin, its threads and its sockets) after the call.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer user)
{
    auto *pipeline = static_cast<GstElement *>(user);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_LATENCY:
        // Not on the posting thread: recalculating queries and configures the streaming threads' elements.
        PipelineJobs::callAsync(pipeline, recalculateLatency, nullptr, nullptr);
        break;
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        // A sound device's failure takes it out of the call and is told once, however much it reports after.
        if (const std::shared_ptr<AudioDevices> devices = AudioDevices::of(pipeline);
            devices && devices->noteMessage(message)) {
            break;
        }
        GError *error = nullptr;
        gchar *detail = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &detail);
        } else {
            gst_message_parse_warning(message, &error, &detail);
        }
        qCWarning(lcTransport,
                  "pipeline: %s from %s: %s",
                  GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? "error" : "warning",
                  GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                  error ? error->message : "");
        g_clear_error(&error);
        g_free(detail);
        break;
    }
    default:
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace hv::pipeline

namespace hv {

using namespace pipeline;

RemoteFeed::~RemoteFeed()
{
    if (m_volume) {
        gst_object_unref(m_volume);
    }
}

void RemoteFeed::bind(std::shared_ptr<VideoTrack> track)
{
    // Delivered under the lock, as every frame is, so a newer frame from the streaming thread cannot come first.
    std::lock_guard lock(m_mutex);
    m_track = std::move(track);
    std::optional<QVideoFrame> kept = std::exchange(m_unbound, std::nullopt);
    if (m_track && kept) {
        m_track->deliver(*kept);
    }
}

std::shared_ptr<VideoTrack> RemoteFeed::track() const
{
    std::lock_guard lock(m_mutex);
    return m_track;
}

void RemoteFeed::setVolume(double volume)
{
    std::lock_guard lock(m_mutex);
    if (m_volume) {
        g_object_set(m_volume, "volume", volume, nullptr);
    }
}

void RemoteFeed::deliver(const QVideoFrame &frame)
{
    if (!frame.isValid()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_track) {
        m_track->deliver(frame);
    } else {
        m_unbound = frame;
    }
}

void RemoteFeed::setVolumeElement(GstElement *volume, double initial)
{
    std::lock_guard lock(m_mutex);
    m_volume = GST_ELEMENT(gst_object_ref(volume));
    g_object_set(m_volume, "volume", initial, nullptr);
}

} // namespace hv
