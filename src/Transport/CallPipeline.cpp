#include "Transport/CallPipeline.h"

#include "Transport/FrameLease.h"
#include "Transport/HeapArenas.h"
#include "Transport/Logging.h"
#include "Transport/SdpRewriter.h"
#include "Transport/SendTransceivers.h"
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
#include <QVideoFrameFormat>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv {

namespace {
// Fixed SSRCs: the audio one is written into the offer, which webrtcbin sends before its caps settle.
constexpr quint32 kAudioSsrc = 1001;
constexpr quint32 kFirstVideoSsrc = 2001;
constexpr quint32 kFirstScreenSsrc = 3001; // each new screen section takes the next
// The screen is one layer, capped whatever the transport's own bitrate.
constexpr qint64 kScreenMaxBitrateBps = 1500000;
constexpr int kScreenMaxFramerate = 15;
// How much longer than the received voices' own delay the playback mixer waits for them.
constexpr qint64 kMixerLatencyNs = 40 * 1000 * 1000;
// A received stream starts once this many packets came in sequence (see onNewJitterBuffer).
constexpr guint kJitterBufferFastStartPackets = 3;
// webrtcdsp finds its echo probe by name, process-wide: each pipeline names its own.
std::atomic<int> s_probeCounter{0};

//! An I420 sample as a Qt video frame, planes copied: the sample's memory belongs to GStreamer.
QVideoFrame toVideoFrame(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420) {
        return {};
    }
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, buffer, GST_MAP_READ)) {
        return {};
    }
    const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_YUV420P));
    if (frame.map(QVideoFrame::WriteOnly)) {
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? size.height() : (size.height() + 1) / 2;
            const int width = plane == 0 ? size.width() : (size.width() + 1) / 2;
            const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
            const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
            uchar *to = frame.bits(plane);
            const int toStride = frame.bytesPerLine(plane);
            for (int row = 0; row < rows; ++row) {
                std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride, size_t(width));
            }
        }
        frame.unmap();
    } else {
        frame = {};
    }
    gst_video_frame_unmap(&source);
    if (frame.isValid() && GST_BUFFER_PTS_IS_VALID(buffer)) {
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

//! The RTP session and source a received stream's branch decodes, kept on the branch for its retirement.
struct ReceivedSource
{
    guint session = 0;
    guint ssrc = 0;
};
constexpr const char *kReceivedSourceKey = "hv-received-source";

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

//! The sources the call was told to forget, and the filters that keep them forgotten: in front of the SRTP decoders
//! and of rtpbin's demultiplexers. A forwarding unit may go on sending sender reports of a stream it no longer
//! forwards; each packet of an unknown source would make the SRTP decoder build that source a cipher context again,
//! and rtpbin a jitter buffer.
//! It also decides between a received stream's new branch and that stream's end, which come on different threads:
//! either the branch is made first and the end finds it, or the end comes first and no branch is made.
class ForgottenSources : public std::enable_shared_from_this<ForgottenSources>
{
public:
    static constexpr const char *kKey = "hv-forgotten-sources";

    //! Made with the pipeline, before any stream comes; the pipeline holds it.
    static std::shared_ptr<ForgottenSources> install(GstElement *pipeline)
    {
        using Held = std::shared_ptr<ForgottenSources>;
        auto sources = std::make_shared<ForgottenSources>();
        g_object_set_data_full(G_OBJECT(pipeline), kKey, new Held(sources), [](gpointer data) {
            delete static_cast<Held *>(data);
        });
        return sources;
    }

    //! The one of `pipeline`, or null when it has none.
    static std::shared_ptr<ForgottenSources> of(GstElement *pipeline)
    {
        using Held = std::shared_ptr<ForgottenSources>;
        const auto *held = static_cast<Held *>(g_object_get_data(G_OBJECT(pipeline), kKey));
        return held ? *held : nullptr;
    }

    //! Forgets `ssrc`, filtering its packets from here on (the filters are put in place the first time, once the
    //! session's elements exist), and returns the branches already made for it (references). Runs under the
    //! pipeline's state lock.
    std::vector<GstElement *> forget(GstElement *pipeline, guint ssrc)
    {
        filterOnce(pipeline);
        std::lock_guard branching(m_branching);
        {
            std::lock_guard lock(m_mutex);
            if (std::find(m_ssrcs.begin(), m_ssrcs.end(), ssrc) == m_ssrcs.end()) {
                m_ssrcs.push_back(ssrc);
            }
        }
        return branchesOf(pipeline, ssrc);
    }

    //! Runs `make`, which makes the branch of a stream of `ssrc`, unless the source was forgotten; false then.
    template <typename Make> bool branchUnlessForgotten(std::optional<guint> ssrc, Make make)
    {
        std::lock_guard branching(m_branching);
        if (ssrc) {
            std::lock_guard lock(m_mutex);
            if (std::find(m_ssrcs.begin(), m_ssrcs.end(), *ssrc) != m_ssrcs.end()) {
                return false;
            }
        }
        make();
        return true;
    }

private:
    enum class Carried { Rtp, Rtcp, Either };

    struct Probe
    {
        std::shared_ptr<ForgottenSources> sources;
        Carried carried;
    };

    //! Received streams' branches carry the source they decode (see kReceivedSourceKey).
    static std::vector<GstElement *> branchesOf(GstElement *pipeline, guint ssrc);

    void filterOnce(GstElement *pipeline)
    {
        if (m_filtering) {
            return;
        }
        m_filtering = true;
        GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory *factory = gst_element_get_factory(element);
            const gchar *made = factory ? GST_OBJECT_NAME(factory) : nullptr;
            if (g_strcmp0(made, "rtpssrcdemux") == 0) {
                filter(element, "sink", Carried::Rtp);
                filter(element, "rtcp_sink", Carried::Rtcp);
            } else if (g_strcmp0(made, "srtpdec") == 0) {
                // A bundle multiplexes RTP and RTCP on one pad.
                filter(element, "rtp_sink", Carried::Either);
                filter(element, "rtcp_sink", Carried::Either);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }

    void filter(GstElement *element, const char *padName, Carried carried)
    {
        if (GstPad *pad = gst_element_get_static_pad(element, padName)) {
            gst_pad_add_probe(pad,
                              GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              &ForgottenSources::onPackets,
                              new Probe{shared_from_this(), carried},
                              [](gpointer data) {
                                  delete static_cast<Probe *>(data);
                              });
            gst_object_unref(pad);
        }
    }

    //! Where a packet names its source: the RTP header's SSRC, and the sender of an RTCP packet's first report,
    //! which is what the demultiplexer routes by. Both are in the clear in SRTP and SRTCP. Multiplexed, an RTCP
    //! packet type (192 to 223) tells RTCP from RTP.
    static gsize ssrcOffset(GstBuffer *buffer, Carried carried)
    {
        constexpr gsize kRtp = 8;
        constexpr gsize kRtcp = 4;
        if (carried != Carried::Either) {
            return carried == Carried::Rtp ? kRtp : kRtcp;
        }
        guint8 type = 0;
        gst_buffer_extract(buffer, 1, &type, 1);
        return type >= 192 && type <= 223 ? kRtcp : kRtp;
    }

    bool forgotten(GstBuffer *buffer, Carried carried)
    {
        guint8 bytes[4];
        if (gst_buffer_extract(buffer, ssrcOffset(buffer, carried), bytes, sizeof bytes) != sizeof bytes) {
            return false;
        }
        const guint ssrc = GST_READ_UINT32_BE(bytes);
        std::lock_guard lock(m_mutex);
        return std::find(m_ssrcs.begin(), m_ssrcs.end(), ssrc) != m_ssrcs.end();
    }

    // On the streaming threads of the session's receiving side.
    static GstPadProbeReturn onPackets(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        const auto *probe = static_cast<const Probe *>(user);
        if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
            return probe->sources->forgotten(buffer, probe->carried) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        }
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        if (!list) {
            return GST_PAD_PROBE_OK;
        }
        list = gst_buffer_list_make_writable(list);
        GST_PAD_PROBE_INFO_DATA(info) = list;
        gst_buffer_list_foreach(
            list,
            [](GstBuffer **buffer, guint, gpointer data) -> gboolean {
                const auto *probe = static_cast<const Probe *>(data);
                if (probe->sources->forgotten(*buffer, probe->carried)) {
                    gst_buffer_unref(*buffer);
                    *buffer = nullptr; // removes it from the list
                }
                return TRUE;
            },
            user);
        return gst_buffer_list_length(list) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }

    std::mutex m_mutex;
    std::vector<guint> m_ssrcs; //!< a few per member who left: a list is enough
    std::mutex m_branching; //!< held while a branch is made, and while a source is forgotten
    bool m_filtering = false; //!< under the pipeline's state lock
};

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
std::vector<GstPad *> packetStoreUsers(GstElement *rtpbin, GstElement *storage)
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
void dropStoredPackets(GstElement *rtpbin, guint session)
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
void removeSourcePads(GstElement *rtpbin, const ReceivedSource &source)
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
std::vector<guint> receivingSessions(GstElement *rtpbin)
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
void clearReceivedSource(GstElement *pipeline, guint ssrc, std::optional<guint> session)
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
void removeReceivedPad(GstElement *branch)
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

//! Takes a received stream's branch out of the pipeline, under the pipeline's state lock while it runs: a voice's mixer
//! input is released, and the branch is stopped and removed, with the decoder and the sink of a video.
void retireBranchLocked(GstElement *pipeline, GstElement *branch)
{
    if (GstPad *out = gst_element_get_static_pad(branch, "src")) {
        if (GstPad *peer = gst_pad_get_peer(out)) {
            gst_pad_unlink(out, peer);
            // The mixer sits in a bin of its own: the branch feeds it through a ghost pad of that bin.
            GstPad *mixerPad = GST_IS_GHOST_PAD(peer) ? gst_ghost_pad_get_target(GST_GHOST_PAD(peer))
                                                      : GST_PAD(gst_object_ref(peer));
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
bool lockRunning(GstElement *pipeline, GstElement *branch)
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

//! Takes an ended received stream's branch out of the pipeline. Runs on a thread of GStreamer's own, never on the
//! streaming thread that carried the end.
//! It holds the pipeline's state lock throughout: a stop of the pipeline meanwhile would change the states of the
//! same branch and of the mixer from two threads at once, and one waits for the other's streaming thread for good.
void retireBranch(GstElement *pipeline, gpointer user)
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
            gst_element_call_async(GST_ELEMENT(pipeline), retireBranch, branch, gst_object_unref);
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

void recalculateLatency(GstElement *pipeline, gpointer)
{
    gst_bin_recalculate_latency(GST_BIN(pipeline));
}

//! Marks a pipeline whose microphone or speaker could not be opened (no sound server, a device gone): the call
//! then fails as audio that is unavailable, which the user is told about, instead of as a connection that is
//! retried for ever.
constexpr char kAudioDeviceFailed[] = "hv-audio-device-failed";

bool isAudioDevice(GstObject *source)
{
    if (!GST_IS_ELEMENT(source)) {
        return false;
    }
    GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(source));
    const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass) {
        return false;
    }
    const QByteArray kinds(klass);
    return kinds.contains("Audio") && (kinds.contains("Sink") || kinds.contains("Source"));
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
        gst_element_call_async(pipeline, recalculateLatency, nullptr, nullptr);
        break;
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        GError *error = nullptr;
        gchar *detail = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &detail);
            if (error && error->domain == GST_RESOURCE_ERROR && isAudioDevice(GST_MESSAGE_SRC(message))) {
                g_object_set_data(G_OBJECT(pipeline), kAudioDeviceFailed, GINT_TO_POINTER(1));
            }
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

} // namespace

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

struct CallPipeline::Private
{
    Options options;
    QString error;
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstPad *audioPad = nullptr;
    GstPad *videoPad = nullptr;
    GstRTPHeaderExtension *audioMid = nullptr;
    std::vector<GstRTPHeaderExtension *> videoMids;
    QString dtlsRole;
    QString audioMidValue;
    QString videoMidValue;
    RemoteTrackMapper mapper;
    QPointer<QObject> handlerContext;
    std::function<void(ReceivedTrackInfo, std::shared_ptr<RemoteFeed>)> handler;
    QPointer<QObject> iceContext;
    std::function<void(int)> iceHandler;
    std::shared_ptr<VideoTrack> localVideo;
    GstElement *micVolume = nullptr;
    GstElement *playback = nullptr; //!< the mixer every remote voice joins
    GstElement *cameraSource = nullptr; //!< the appsrc of pushed camera frames, when there is one
    //! Held while a camera frame goes in, from the camera feed's thread, and while the release takes the appsrc away.
    std::mutex cameraLock;
    std::atomic<double> localLevel{-1.0};
    std::atomic<qint64> framesEncoded{0};

    //! The screen's send branch: appsrc → encoder → its own webrtcbin sink pad.
    struct ScreenBranch
    {
        GstElement *bin = nullptr; //!< inside the pipeline
        GstPad *pad = nullptr; //!< webrtcbin's request pad (our reference)
        GstElement *source = nullptr; //!< the appsrc (our reference)
        GstRTPHeaderExtension *mid = nullptr;
        QString midValue; //!< empty until a local description carried the section
        quint32 ssrc = 0;
    };
    std::optional<ScreenBranch> screen;
    //! The branch of a refused publish, receive-only and unfed, kept for the next share (see
    //! discardUnnegotiatedScreen).
    std::optional<ScreenBranch> parkedScreen;
    std::vector<ScreenBranch> retiredScreens; //!< stopped sections: webrtcbin keeps their transceivers
    std::atomic<int> screensBuilt{0};
    bool keyframeRouting = false;
    std::shared_ptr<VideoTrack> localScreen;
    mutable std::mutex screenLock; //!< guards screenSource and the two flags for pushes from any thread
    GstElement *screenSource = nullptr;
    bool screenEnabled = false;
    bool screenNegotiated = false;
    // Posted announcements hold this weakly: one that arrives after the pipeline is gone is dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::shared_ptr<ForgottenSources> forgotten; //!< the pipeline's, made with it

    // On a streaming thread: only reads the pad, links it to a sink and posts what it found.
    static void onPadAdded(GstElement *, GstPad *pad, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
            return;
        }
        std::optional<quint32> ssrc;
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            guint value = 0;
            if (gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &value)) {
                ssrc = value;
            }
            gst_caps_unref(caps);
        }
        QString mid;
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            gchar *text = nullptr;
            g_object_get(transceiver, "mid", &text, nullptr);
            mid = QString::fromUtf8(text);
            g_free(text);
            gst_object_unref(transceiver);
        }
        bool isVideo = false;
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
            isVideo = media && std::strcmp(media, "video") == 0;
            gst_caps_unref(caps);
        }
        // A stream that arrives while the pipeline stops gets no branch: one added now could miss the stop and keep
        // playing, with its streaming thread, in a pipeline about to be destroyed.
        GST_OBJECT_LOCK(self->pipeline);
        const bool running = runningLocked(self->pipeline);
        GST_OBJECT_UNLOCK(self->pipeline);
        if (!running) {
            return;
        }
        auto feed = std::make_shared<RemoteFeed>(isVideo);
        const std::optional<ReceivedSource> source = receivedSourceOf(pad, ssrc);
        bool linked = false;
        // A stream whose section ended before its first packets came through gets no branch.
        const bool wanted =
            self->forgotten->branchUnlessForgotten(source ? std::optional<guint>(source->ssrc) : std::nullopt, [&] {
                linked = self->linkRemote(pad, feed, source);
            });
        if (!wanted) {
            return;
        }
        if (!linked) {
            qCWarning(lcTransport, "pipeline: a received %s stream has no decoder", isVideo ? "video" : "audio");
            return;
        }
        if (self->handlerContext) {
            const std::weak_ptr<bool> alive = self->alive;
            QMetaObject::invokeMethod(
                self->handlerContext.data(),
                [self, alive, ssrc, mid, feed] {
                    if (alive.expired()) {
                        return;
                    }
                    if (const auto info = self->mapper.resolve(ssrc, mid); info && self->handler) {
                        self->handler(*info, feed);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    //! Decodes a received stream on a streaming thread: video into an appsink whose frames go to the feed,
    //! audio through a level probe and its own volume into the playback mixer.
    bool linkRemote(GstPad *pad, const std::shared_ptr<RemoteFeed> &feed, std::optional<ReceivedSource> source)
    {
        const char *description =
            feed->isVideo
                ? "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
                  "appsink name=frames sync=false async=false max-buffers=2 drop=true"
                : "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                  "audio/x-raw,format=F32LE,rate=48000,channels=1 ! identity name=levels ! volume name=volume";
        GError *error = nullptr;
        GstElement *bin = gst_parse_bin_from_description(description, TRUE, &error);
        if (!bin) {
            g_clear_error(&error);
            return false;
        }
        if (feed->isVideo) {
            GstElement *sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onRemoteSample;
            // The branch holds the feed until it is destroyed with the pipeline.
            gst_app_sink_set_callbacks(GST_APP_SINK(sink),
                                       &callbacks,
                                       new std::shared_ptr<RemoteFeed>(feed),
                                       releaseFeed);
            gst_object_unref(sink);
        } else {
            GstElement *levels = gst_bin_get_by_name(GST_BIN(bin), "levels");
            GstPad *levelPad = gst_element_get_static_pad(levels, "src");
            gst_pad_add_probe(levelPad,
                              GST_PAD_PROBE_TYPE_BUFFER,
                              onRemoteAudio,
                              new std::shared_ptr<RemoteFeed>(feed),
                              releaseFeed);
            gst_object_unref(levelPad);
            gst_object_unref(levels);
            GstElement *volume = gst_bin_get_by_name(GST_BIN(bin), "volume");
            feed->setVolumeElement(volume, 1.0);
            gst_object_unref(volume);
        }
        if (source) {
            g_object_set_data_full(G_OBJECT(bin), kReceivedSourceKey, new ReceivedSource(*source), [](gpointer data) {
                delete static_cast<ReceivedSource *>(data);
            });
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        bool linked = false;
        if (GstPad *sinkPad = gst_element_get_static_pad(bin, "sink")) {
            linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
            if (linked && feed->isVideo) {
                gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onBranchEvent, nullptr, nullptr);
            }
            gst_object_unref(sinkPad);
        }
        if (!feed->isVideo && linked) {
            GstPad *out = gst_element_get_static_pad(bin, "src");
            GstPad *mixerPad = gst_element_request_pad_simple(playback, "sink_%u");
            // The mixer sits inside the media bin: the link needs a ghost pad across the bins.
            linked = out && mixerPad && gst_pad_link_maybe_ghosting(out, mixerPad);
            if (linked) {
                gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onBranchEvent, nullptr, nullptr);
                // The voice comes through webrtcbin's jitter buffer, later than anything the mixer waited for.
                gst_element_post_message(playback, gst_message_new_latency(GST_OBJECT(playback)));
            }
            if (out) {
                gst_object_unref(out);
            }
            if (mixerPad) {
                gst_object_unref(mixerPad);
            }
        }
        gst_element_sync_state_with_parent(bin);
        return linked;
    }

    static void onIceState(GObject *webrtc, GParamSpec *, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "ice-connection-state", &state, nullptr);
        if (!self->iceContext) {
            return;
        }
        const std::weak_ptr<bool> alive = self->alive;
        QMetaObject::invokeMethod(
            self->iceContext.data(),
            [self, alive, state] {
                if (!alive.expired() && self->iceHandler) {
                    self->iceHandler(int(state));
                }
            },
            Qt::QueuedConnection);
    }

    static GstPadProbeReturn onEncodedFrame(GstPad *, GstPadProbeInfo *, gpointer user)
    {
        static_cast<Private *>(user)->framesEncoded.fetch_add(1);
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onMicrophone(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
            static_cast<Private *>(user)->localLevel.store(rmsOf(buffer));
        }
        return GST_PAD_PROBE_OK;
    }

    //! The local controls and taps inside the media bin: mute, the microphone level, our own
    //! view of the camera, and the speaker behind the playback mixer.
    bool wireLocalMedia(GstElement *media, GstElement *speakerBin)
    {
        micVolume = gst_bin_get_by_name(GST_BIN(media), "mic_volume");
        playback = gst_bin_get_by_name(GST_BIN(speakerBin), "playback");
        GstElement *level = gst_bin_get_by_name(GST_BIN(media), "mic_level");
        GstElement *view = gst_bin_get_by_name(GST_BIN(media), "local_view");
        GstElement *playbackOut = gst_bin_get_by_name(GST_BIN(speakerBin), "playback_out");
        cameraSource = gst_bin_get_by_name(GST_BIN(media), "camera_src");
        bool ok = micVolume && playback && level && view && playbackOut;
        if (ok) {
            GstPad *levelPad = gst_element_get_static_pad(level, "src");
            gst_pad_add_probe(levelPad, GST_PAD_PROBE_TYPE_BUFFER, &Private::onMicrophone, this, nullptr);
            gst_object_unref(levelPad);
            localVideo = std::make_shared<VideoTrack>(u"v-"_s + options.member);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onLocalSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(view), &callbacks, localVideo.get(), nullptr);
            // The speaker is an element of its own so that tests can swap it; it plays whenever voices come and
            // must not hold the pipeline back while there are none.
            GError *parseError = nullptr;
            GstElement *speaker = gst_parse_launch_full(options.audioSink.toUtf8().constData(),
                                                        nullptr,
                                                        GST_PARSE_FLAG_NONE,
                                                        &parseError);
            g_clear_error(&parseError);
            if (speaker && GST_IS_BIN(speaker)) {
                // One element is expected: a description of several comes back as a pipeline of its own.
                gst_object_unref(gst_object_ref_sink(speaker));
                speaker = nullptr;
            }
            if (speaker) {
                gst_element_set_name(speaker, "speaker");
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(speaker), "async")) {
                    g_object_set(speaker, "async", FALSE, nullptr);
                }
                gst_bin_add(GST_BIN(speakerBin), speaker);
                ok = gst_element_link(playbackOut, speaker);
            } else {
                ok = false;
            }
        }
        for (GstElement *e : {level, view, playbackOut}) {
            if (e) {
                gst_object_unref(e);
            }
        }
        return ok || fail(u"the local media controls are missing (audio sink %1)"_s.arg(options.audioSink));
    }

    bool fail(const QString &why)
    {
        error = why;
        qCWarning(lcTransport, "pipeline: %s", qPrintable(why));
        return false;
    }

    //! webrtcbin 1.22 bundles every send section through a funnel of its own, which routes a receiver's
    //! keyframe request by SSRC but knows none of our layers' (our own funnel puts several SSRCs on one
    //! pad), so it drops the request. A probe above it hands each request to the payloader of that SSRC,
    //! which passes it up to its encoder.
    void routeKeyframeRequests()
    {
        if (keyframeRouting) {
            return;
        }
        GstElement *funnel = findMadeBy(GST_BIN(webrtc), "rtpfunnel");
        if (!funnel) {
            qCWarning(lcTransport, "pipeline: webrtcbin has no bundle funnel; keyframe requests go unrouted");
            return;
        }
        if (GstPad *src = gst_element_get_static_pad(funnel, "src")) {
            gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Private::onUpstreamEvent, this, nullptr);
            gst_object_unref(src);
            keyframeRouting = true;
        }
        gst_object_unref(funnel);
    }

    // On the RTP session's thread.
    static GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer user)
    {
        auto *self = static_cast<Private *>(user);
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        guint ssrc = 0;
        if (!event || !gst_video_event_is_force_key_unit(event)
            || !gst_structure_get_uint(gst_event_get_structure(event), "ssrc", &ssrc)) {
            return GST_PAD_PROBE_OK;
        }
        QByteArray name;
        if (ssrc >= kFirstVideoSsrc && ssrc < kFirstVideoSsrc + 8) {
            name = "pay_video" + QByteArray::number(ssrc - kFirstVideoSsrc);
        } else if (ssrc >= kFirstScreenSsrc && ssrc < kFirstScreenSsrc + quint32(self->screensBuilt)) {
            name = "screen_pay" + QByteArray::number(ssrc - kFirstScreenSsrc);
        } else {
            return GST_PAD_PROBE_OK;
        }
        GstElement *pay = self->pipeline ? gst_bin_get_by_name(GST_BIN(self->pipeline), name.constData()) : nullptr;
        if (!pay) {
            return GST_PAD_PROBE_OK;
        }
        if (GstPad *out = gst_element_get_static_pad(pay, "src")) {
            gst_pad_send_event(out, gst_event_ref(event));
            gst_object_unref(out);
        }
        gst_object_unref(pay);
        return GST_PAD_PROBE_DROP;
    }

    //! The identities of every section we send in, for rewriting local descriptions.
    QList<SdpRewriter::SendTrack> sendTracks() const
    {
        const QString member = options.member;
        QList<SdpRewriter::SendTrack> tracks{{audioMidValue, u"a-"_s + member, kAudioSsrc},
                                             {videoMidValue, u"v-"_s + member, std::nullopt}};
        if (screen && !screen->midValue.isEmpty()) {
            tracks.append({screen->midValue, u"s-"_s + member, screen->ssrc});
        }
        return tracks;
    }

    //! Whether the remote description still takes the screen section: webrtcbin 1.22 has no stopped
    //! transceivers, so port 0, inactive or a vanished section say it.
    bool screenStoppedRemotely() const
    {
        if (!screen || screen->midValue.isEmpty()) {
            return false;
        }
        GstWebRTCSessionDescription *description = nullptr;
        g_object_get(webrtc, "current-remote-description", &description, nullptr);
        if (!description) {
            return false;
        }
        gchar *raw = gst_sdp_message_as_text(description->sdp);
        const QString remote = QString::fromUtf8(raw);
        g_free(raw);
        gst_webrtc_session_description_free(description);
        for (const SdpSection &section : SdpRewriter::sections(remote)) {
            if (section.mid == screen->midValue) {
                return section.port == u"0"_s || section.direction == u"inactive"_s;
            }
        }
        return true;
    }

    //! The transceiver behind a send pad (a reference) while it is unassociated: no description gave it a mid
    //! or a media index. Null once one did.
    static GstWebRTCRTPTransceiver *unassociatedTransceiver(GstPad *pad)
    {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (!transceiver) {
            return nullptr;
        }
        gchar *mid = nullptr;
        guint mline = 0;
        g_object_get(transceiver, "mid", &mid, "mlineindex", &mline, nullptr);
        const bool associated = mid || mline != G_MAXUINT;
        g_free(mid);
        if (associated) {
            gst_object_unref(transceiver);
            return nullptr;
        }
        return transceiver;
    }

    //! Builds a new screen branch and its send-only section; false (with nothing added) when it fails.
    bool buildScreen(qint64 maxBitrateBps)
    {
        const quint32 ssrc = kFirstScreenSsrc + quint32(screensBuilt);
        const int n = screensBuilt;
        const QString text =
            u"appsrc name=screen_src%1 is-live=true format=time do-timestamp=true max-bytes=0 max-buffers=2 "
            "leaky-type=downstream ! videoconvert ! video/x-raw,format=I420 ! tee name=screen_tee%1 "
            "screen_tee%1. ! queue leaky=downstream max-size-buffers=2 ! "
            "appsink name=screen_view%1 sync=false async=false max-buffers=2 drop=true "
            "screen_tee%1. ! queue leaky=downstream max-size-buffers=2 ! videorate drop-only=true max-rate=%2 ! "
            "vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 target-bitrate=%3 ! "
            "rtpvp8pay name=screen_pay%1 pt=%4 ssrc=%5 mtu=1200 ! queue name=screen_out%1"_s.arg(n)
                .arg(kScreenMaxFramerate)
                .arg(std::min(maxBitrateBps, kScreenMaxBitrateBps))
                .arg(SendTransceivers::kVideoPayload)
                .arg(ssrc);
        GError *parseError = nullptr;
        GstElement *bin = gst_parse_bin_from_description_full(text.toUtf8().constData(),
                                                              TRUE,
                                                              nullptr,
                                                              GST_PARSE_FLAG_NONE,
                                                              &parseError);
        if (!bin) {
            qCWarning(lcTransport,
                      "pipeline: screen branch: %s",
                      parseError ? parseError->message : "unknown error");
            g_clear_error(&parseError);
            return false;
        }
        ScreenBranch branch;
        branch.ssrc = ssrc;
        branch.source = gst_bin_get_by_name(GST_BIN(bin), u"screen_src%1"_s.arg(n).toUtf8().constData());
        GstElement *view = gst_bin_get_by_name(GST_BIN(bin), u"screen_view%1"_s.arg(n).toUtf8().constData());
        GstElement *pay = gst_bin_get_by_name(GST_BIN(bin), u"screen_pay%1"_s.arg(n).toUtf8().constData());
        if (!localScreen) {
            localScreen = std::make_shared<VideoTrack>(u"s-"_s + options.member);
        }
        if (view) {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onLocalSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(view), &callbacks, localScreen.get(), nullptr);
            gst_object_unref(view);
        }
        if (pay) {
            GstPad *encoded = gst_element_get_static_pad(pay, "sink");
            gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, &Private::onEncodedFrame, this, nullptr);
            gst_object_unref(encoded);
            branch.mid = addExtension(pay, SendTransceivers::kMidUri, SendTransceivers::kMidExtension);
            gst_object_unref(pay);
        }
        gst_bin_add(GST_BIN(pipeline), bin);
        branch.bin = bin;
        if (branch.source && branch.mid && view) {
            branch.pad = SendTransceivers::addSendOnly(webrtc, SendTransceivers::videoCaps({}), options.member);
        }
        bool linked = false;
        if (branch.pad) {
            GstPad *out = gst_element_get_static_pad(bin, "src");
            linked = out && gst_pad_link(out, branch.pad) == GST_PAD_LINK_OK;
            if (out) {
                gst_object_unref(out);
            }
        }
        if (!linked) {
            if (branch.pad) {
                gst_element_release_request_pad(webrtc, branch.pad);
            }
            gst_element_set_state(bin, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), bin);
            releaseScreen(branch);
            qCWarning(lcTransport, "pipeline: the screen branch does not link to webrtcbin");
            return false;
        }
        gst_element_sync_state_with_parent(bin);
        ++screensBuilt;
        screen = branch;
        return true;
    }

    //! Pushes a captured frame into one of our appsrcs, once the pipeline plays.
    bool pushTo(GstElement *source, const PixelBuffer &frame, const char *what)
    {
        // Frames before playing would be stamped with no running time yet.
        GstState state = GST_STATE_NULL;
        gst_element_get_state(pipeline, &state, nullptr, 0);
        if (state != GST_STATE_PLAYING) {
            return false;
        }
        GstSample *sample = frame.sample();
        GstCaps *caps = gst_sample_get_caps(sample);
        GstBuffer *original = gst_sample_get_buffer(sample);
        if (!caps || !original) {
            return false;
        }
        GstCaps *current = gst_app_src_get_caps(GST_APP_SRC(source));
        if (!current || !gst_caps_is_equal(current, caps)) {
            gst_app_src_set_caps(GST_APP_SRC(source), caps);
        }
        if (current) {
            gst_caps_unref(current);
        }
        // Capture stamps frames on its own clock; the pipeline stamps them again on arrival, in its running time.
        // A lease rather than a copy: capture's pool gets its frame back whole, to reuse.
        GstBuffer *buffer = leaseFrame(original);
        if (!buffer) {
            return false;
        }
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
        const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
        if (pushed != GST_FLOW_OK) {
            qCInfo(lcTransport, "%s frame refused: %s", what, gst_flow_get_name(pushed));
        }
        return pushed == GST_FLOW_OK;
    }

    //! webrtcbin, held for one negotiation step. The transport may stop the pipeline while a step waits for
    //! webrtcbin; the step must then neither use what was released nor go on with a pipeline built since.
    using HeldWebrtc = std::shared_ptr<GstElement>;
    HeldWebrtc holdWebrtc() const
    {
        if (!webrtc) {
            throw TransportFailure(TransportError::PeerConnectionUnavailable);
        }
        return HeldWebrtc(GST_ELEMENT(gst_object_ref(webrtc)), [](GstElement *element) {
            gst_object_unref(element);
        });
    }
    //! Throws when the pipeline that `held` belongs to was released while a step waited.
    void stillCurrent(const HeldWebrtc &held) const
    {
        if (webrtc != held.get()) {
            throw TransportFailure(TransportError::PeerConnectionUnavailable);
        }
    }

    //! webrtcbin 1.22 offers a receive-only section again only with fixed caps, and takes a received
    //! section's caps from its decoder, which accepts a range: our own offers (a screen publish) would
    //! then fail. Each receiving transceiver without preferences is given the format the remote offer
    //! put first for its section.
    void pinReceiveCodecs(const QString &remoteOffer)
    {
        if (!webrtc) {
            return;
        }
        GstSDPMessage *sdp = nullptr;
        if (gst_sdp_message_new_from_text(remoteOffer.toUtf8().constData(), &sdp) != GST_SDP_OK) {
            return;
        }
        GArray *transceivers = nullptr;
        g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
        for (guint i = 0; transceivers && i < transceivers->len; ++i) {
            GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
            // Its mid is still unset right after the description; its media index is known.
            guint mline = G_MAXUINT;
            GstCaps *preferences = nullptr;
            g_object_get(transceiver, "mlineindex", &mline, "codec-preferences", &preferences, nullptr);
            if (preferences) {
                gst_caps_unref(preferences);
                continue;
            }
            if (mline >= gst_sdp_message_medias_len(sdp)) {
                continue;
            }
            const GstSDPMedia *media = gst_sdp_message_get_media(sdp, mline);
            if (gst_sdp_media_formats_len(media) == 0) {
                continue;
            }
            const int pt = std::atoi(gst_sdp_media_get_format(media, 0));
            if (GstCaps *caps = gst_sdp_media_get_caps_from_media(media, pt)) {
                gst_structure_set_name(gst_caps_get_structure(caps, 0), "application/x-rtp");
                g_object_set(transceiver, "codec-preferences", caps, nullptr);
                gst_caps_unref(caps);
            }
        }
        if (transceivers) {
            g_array_unref(transceivers);
        }
        gst_sdp_message_free(sdp);
    }

    //! Hands the sources of the sections the remote description just applied ended to a thread of GStreamer's own.
    void retireEndedSourcesLater()
    {
        const QList<quint32> ended = mapper.endedSources();
        if (ended.isEmpty() || !pipeline) {
            return;
        }
        gst_element_call_async(pipeline,
                               retireEndedSources,
                               new std::vector<guint>(ended.begin(), ended.end()),
                               [](gpointer data) {
                                   delete static_cast<std::vector<guint> *>(data);
                               });
    }

    static void releaseScreen(ScreenBranch &branch)
    {
        if (branch.source) {
            gst_object_unref(branch.source);
        }
        if (branch.pad) {
            gst_object_unref(branch.pad);
        }
        if (branch.mid) {
            gst_object_unref(branch.mid);
        }
        branch = {};
    }

    GstRTPHeaderExtension *addExtension(GstElement *pay, const char *uri, int id)
    {
        GstRTPHeaderExtension *ext = gst_rtp_header_extension_create_from_uri(uri);
        if (!ext) {
            return nullptr;
        }
        gst_rtp_header_extension_set_id(ext, guint(id));
        g_signal_emit_by_name(pay, "add-extension", ext);
        return ext;
    }

    bool link(GstElement *from, GstPad *sink)
    {
        GstPad *src = gst_element_get_static_pad(from, "src");
        const bool ok = src && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
        if (src) {
            gst_object_unref(src);
        }
        return ok;
    }

    //! A received stream's branch added while the stop went on may have missed it; once the stop is done no
    //! streaming thread adds another, and every element is taken down before the pipeline goes.
    void stopLeftovers()
    {
        GstIterator *it = gst_bin_iterate_elements(GST_BIN(pipeline));
        // Setting NULL again is a no-op for whatever the stop already took down; a resync visits elements twice.
        gst_iterator_foreach(
            it,
            [](const GValue *item, gpointer) {
                gst_element_set_state(GST_ELEMENT(g_value_get_object(item)), GST_STATE_NULL);
            },
            nullptr);
        gst_iterator_free(it);
    }

    void release()
    {
        {
            // A frame being pushed finishes first; none comes after.
            std::lock_guard lock(cameraLock);
            if (cameraSource) {
                gst_object_unref(std::exchange(cameraSource, nullptr));
            }
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            stopLeftovers();
        }
        // Handlers posted before the release must find the pipeline gone.
        alive = std::make_shared<bool>(true);
        forgotten.reset();
        keyframeRouting = false;
        {
            std::lock_guard lock(screenLock);
            screenSource = nullptr;
            screenEnabled = false;
            screenNegotiated = false;
        }
        for (std::optional<ScreenBranch> *branch : {&screen, &parkedScreen}) {
            if (*branch) {
                retiredScreens.push_back(**branch);
                branch->reset();
            }
        }
        for (ScreenBranch &branch : retiredScreens) {
            releaseScreen(branch);
        }
        retiredScreens.clear();
        for (GstElement **element : {&micVolume, &playback, &cameraSource}) {
            if (*element) {
                gst_object_unref(*element);
                *element = nullptr;
            }
        }
        for (GstPad **pad : {&audioPad, &videoPad}) {
            if (*pad) {
                gst_object_unref(*pad);
                *pad = nullptr;
            }
        }
        if (audioMid) {
            gst_object_unref(audioMid);
            audioMid = nullptr;
        }
        for (GstRTPHeaderExtension *ext : videoMids) {
            gst_object_unref(ext);
        }
        videoMids.clear();
        if (webrtc) {
            g_signal_handlers_disconnect_by_data(webrtc, this);
            gst_object_unref(webrtc);
            webrtc = nullptr;
        }
        if (pipeline) {
            GstBus *bus = gst_element_get_bus(pipeline);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(pipeline);
            pipeline = nullptr;
            returnFreedHeap();
        }
    }
};

CallPipeline::CallPipeline()
    : d(std::make_unique<Private>())
{ }

CallPipeline::~CallPipeline()
{
    d->release();
}

bool CallPipeline::audioDeviceFailed() const
{
    return d->pipeline && g_object_get_data(G_OBJECT(d->pipeline), kAudioDeviceFailed);
}

QString CallPipeline::error() const
{
    return d->error;
}

GstElement *CallPipeline::webrtc() const
{
    return d->webrtc;
}

bool CallPipeline::build(const Options &options)
{
    d->release();
    d->options = options;
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    d->pipeline = gst_pipeline_new(nullptr);
    d->forgotten = ForgottenSources::install(d->pipeline);
    d->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!d->webrtc) {
        return d->fail(u"webrtcbin is missing"_s);
    }
    gst_object_ref(d->webrtc);
    GstBus *bus = gst_element_get_bus(d->pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, d->pipeline, nullptr);
    gst_object_unref(bus);
    g_object_set(d->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(d->pipeline), d->webrtc);
    g_signal_connect(d->webrtc, "pad-added", G_CALLBACK(&Private::onPadAdded), d.get());
    g_signal_connect(d->webrtc, "notify::ice-connection-state", G_CALLBACK(&Private::onIceState), d.get());
    if (!options.ice.applyTo(d->webrtc)) {
        return d->fail(u"the ICE agent refused the policy"_s);
    }
    if (GstElement *rtpbin = findMadeBy(GST_BIN(d->webrtc), "rtpbin")) {
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(onNewJitterBuffer), nullptr);
        gst_object_unref(rtpbin);
    }

    const QList<CameraEncoding> encodings = makeCameraEncodings(options.config);
    const QString probe = u"hv_echo_probe_%1"_s.arg(s_probeCounter.fetch_add(1));
    // The voice processor cancels what the playback plays (its probe sits before the speaker) and suppresses
    // noise; it works on 48 kHz 16-bit mono in 10 ms blocks.
    const QString voice = options.voiceProcessing
                              ? u"webrtcdsp probe=%1 echo-cancel=true noise-suppression=true ! "_s.arg(probe)
                              : QString();
    QString text =
        options.audioSource + u" ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1,format=S16LE ! "_s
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
    GError *parseError = nullptr;
    GstElement *media = gst_parse_bin_from_description_full(text.toUtf8().constData(),
                                                            FALSE,
                                                            nullptr,
                                                            GST_PARSE_FLAG_NONE,
                                                            &parseError);
    if (!media) {
        const QString why = QString::fromUtf8(parseError ? parseError->message : "unknown error");
        g_clear_error(&parseError);
        return d->fail(u"media branches: "_s + why);
    }
    gst_bin_add(GST_BIN(d->pipeline), media);
    // The speaker's branch is a bin of its own: received voices flow from webrtcbin into it, and inside the
    // media bin that would close a loop of bins.
    // The mixer keeps to the clock from the start, live with no input yet: it mixes silence on its own timeout
    // (no silent source and its thread waking a hundred times a second), plays whether or not a voice came, never
    // waits for a voice that stalls, and the echo probe hears the speaker continuously. Its latency (in ns) leaves
    // room for decoding on a busy machine before a voice counts as late; its format is fixed, as no input names one.
    const QString speakerText = u"audiomixer name=playback force-live=true latency=%1 ! "
                                "audio/x-raw,format=F32LE,rate=48000,channels=1 ! audioconvert ! audioresample ! "
                                "audio/x-raw,format=S16LE,rate=48000 ! "_s.arg(kMixerLatencyNs)
                                + (options.voiceProcessing ? u"webrtcechoprobe name=%1 ! "_s.arg(probe) : QString())
                                + u"audioconvert ! queue name=playback_out"_s;
    GstElement *speakerBin = gst_parse_bin_from_description_full(speakerText.toUtf8().constData(),
                                                                 FALSE,
                                                                 nullptr,
                                                                 GST_PARSE_FLAG_NONE,
                                                                 &parseError);
    if (!speakerBin) {
        const QString why = QString::fromUtf8(parseError ? parseError->message : "unknown error");
        g_clear_error(&parseError);
        return d->fail(u"playback branch: "_s + why);
    }
    gst_bin_add(GST_BIN(d->pipeline), speakerBin);
    if (!d->wireLocalMedia(media, speakerBin)) {
        return false;
    }

    d->audioPad = SendTransceivers::addSendOnly(d->webrtc, SendTransceivers::audioCaps(), options.member);
    d->videoPad = SendTransceivers::addSendOnly(d->webrtc, SendTransceivers::videoCaps(encodings), options.member);
    if (!d->audioPad || !d->videoPad) {
        return d->fail(u"webrtcbin refused a send-only section"_s);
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
        linked = gst_pad_link(aGhost, d->audioPad) == GST_PAD_LINK_OK
                 && gst_pad_link(vGhost, d->videoPad) == GST_PAD_LINK_OK;
        gst_object_unref(aSrc);
        gst_object_unref(vSrc);
    }
    if (audioOut) {
        gst_object_unref(audioOut);
    }
    if (videoOut) {
        gst_object_unref(videoOut);
    }
    if (!linked) {
        return d->fail(u"the media branches do not link to webrtcbin"_s);
    }

    // Every packet carries its mid and every camera layer its rid: the offer names no SSRC for the
    // layers, so the forwarding unit maps them by these.
    GstElement *audioPay = gst_bin_get_by_name(GST_BIN(media), "pay_audio");
    d->audioMid =
        audioPay ? d->addExtension(audioPay, SendTransceivers::kMidUri, SendTransceivers::kMidExtension) : nullptr;
    if (audioPay) {
        gst_object_unref(audioPay);
    }
    if (!d->audioMid) {
        return d->fail(u"rtphdrextmid is missing"_s);
    }
    for (qsizetype i = 0; i < encodings.size(); ++i) {
        GstElement *pay = gst_bin_get_by_name(GST_BIN(media), u"pay_video%1"_s.arg(i).toUtf8().constData());
        if (pay) {
            GstPad *encoded = gst_element_get_static_pad(pay, "sink");
            gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, &Private::onEncodedFrame, d.get(), nullptr);
            gst_object_unref(encoded);
        }
        GstRTPHeaderExtension *mid =
            pay ? d->addExtension(pay, SendTransceivers::kMidUri, SendTransceivers::kMidExtension) : nullptr;
        if (mid) {
            d->videoMids.push_back(mid);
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
            return d->fail(u"rtphdrextmid or rtphdrextstreamid is missing"_s);
        }
    }
    // webrtcbin offers correctly only before it plays; it plays once the mids are known.
    if (gst_element_set_state(d->pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        return d->fail(u"the pipeline does not start"_s);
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
    if (gst_element_set_state(d->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw TransportFailure(audioDeviceFailed() ? TransportError::AudioSessionFailed
                                                   : TransportError::PeerConnectionUnavailable);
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
            qCWarning(lcTransport, "pipeline: the offer has no new screen section: %s", qPrintable(SdpRewriter::summary(raw)));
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
    if (!source || frame.isNull()) {
        return false;
    }
    return d->pushTo(source, frame, "camera");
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
