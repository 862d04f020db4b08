#pragma once

// The call pipeline's own pieces, shared by its sources: constants, the received streams' branches and the
// GStreamer callbacks. Nothing outside src/Transport/CallPipeline*.cpp includes this.

#include "Transport/CallPipeline.h"
#include "Transport/PipelineHeld_p.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hv::pipeline {

// Fixed SSRCs: the audio one is written into the offer, which webrtcbin sends before its caps settle.
inline constexpr quint32 kAudioSsrc = 1001;
inline constexpr quint32 kFirstVideoSsrc = 2001;
inline constexpr quint32 kFirstScreenSsrc = 3001; // each new screen section takes the next
// The screen is one layer, capped whatever the transport's own bitrate.
inline constexpr qint64 kScreenMaxBitrateBps = 1500000;
inline constexpr int kScreenMaxFramerate = 15;
// How much longer than the received voices' own delay the playback mixer waits for them.
inline constexpr qint64 kMixerLatencyNs = 40 * 1000 * 1000;
// How much longer than the microphone's own delay its mixer waits for it before it sends silence.
inline constexpr qint64 kMicMixerLatencyNs = 20 * 1000 * 1000;
// A received stream starts once this many packets came in sequence (see onNewJitterBuffer).
inline constexpr guint kJitterBufferFastStartPackets = 3;
// The longest side a received picture is kept and drawn at: what the app itself sends at most (a shared screen,
// 1920 × 1080), and what a tile shows on most screens. A larger picture is scaled down on the decoder's thread, aspect
// kept, before it is converted for drawing: an 8K camera would otherwise take every viewer hundreds of megabytes.
inline constexpr int kLargestShownSide = 1920;
// The largest picture a received stream is decoded at: 8K. The decoder keeps several pictures of the stream's own size
// (some 250 MB at 8K), and a VP8 stream may declare up to 16383 × 16383, gigabytes in every viewer; the frames of a
// larger stream are dropped before the decoder until a keyframe of an allowed size comes.
inline constexpr int kLargestDecodedSide = 8192;
inline constexpr qint64 kLargestDecodedArea = qint64(7680) * 4320;
// webrtcdsp finds its echo probe by name, process-wide: each pipeline names its own.
inline std::atomic<int> s_probeCounter{0};

//! The RTP session and source a received stream's branch decodes, kept on the branch for its retirement.
struct ReceivedSource
{
    guint session = 0;
    guint ssrc = 0;
};

inline constexpr const char *kReceivedSourceKey = "hv-received-source";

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
        return holdOnPipeline(pipeline, kKey, std::make_shared<ForgottenSources>());
    }

    //! The one of `pipeline`, or null when it has none.
    static std::shared_ptr<ForgottenSources> of(GstElement *pipeline)
    {
        return heldByPipeline<ForgottenSources>(pipeline, kKey);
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

//! Linear RMS of interleaved 32-bit float samples.
double rmsOf(GstBuffer *buffer);

GstFlowReturn onRemoteSample(GstAppSink *sink, gpointer user);

//! Bounds a received video branch's decoder, the element named "decoder" in `branch`: see kLargestDecodedSide.
void limitDecodedSize(GstElement *branch);

GstFlowReturn onLocalSample(GstAppSink *sink, gpointer user);

GstPadProbeReturn onRemoteAudio(GstPad *pad, GstPadProbeInfo *info, gpointer user);

void releaseFeed(gpointer user);

//! Whether the pipeline is on its way up or playing, not being stopped. The caller holds its object lock.
bool runningLocked(GstElement *pipeline);
//! Unlinks a branch's output `out` from the mixer it feeds (through a ghost pad or not) and releases the mixer's input.
void releaseMixerInput(GstPad *out);
//! Whether the pipeline runs; takes its state lock when it does, which the caller releases.
bool lockRunningPipeline(GstElement *pipeline);

//! The session and source behind one of webrtcbin's received pads: it ghosts rtpbin's "recv_rtp_src_<session>_<ssrc>_
//! <payload type>". Without that name, the SSRC of its caps in the one session of a bundle; null without either.
std::optional<ReceivedSource> receivedSourceOf(GstPad *pad, std::optional<quint32> capsSsrc);

//! The first element inside `bin`, at any depth, that `factory` made (a reference), or null.
GstElement *findMadeBy(GstBin *bin, const char *factory);

//! Retires the sources of sections the forwarding unit ended. The end reaches a stream's branch as its end of
//! stream only where webrtcbin had made a pad for it when the section ended: a stream whose jitter buffer had not yet
//! let its first packets through (a member who left at once), or whose reports came but no packet, has none, and its
//! jitter buffer and demultiplexer would stay until the call ends; one whose pad came later gets no end. Each source is
//! forgotten, so that no branch is made for it from here on, and its branch retired when it has one. On a thread of
//! GStreamer's own, under the pipeline's state lock.
void retireEndedSources(GstElement *pipeline, gpointer user);

//! A received stream ends when the forwarding unit makes its section inactive: webrtcbin sends the end down the
//! section's pad, and the stream's branch is retired. A voice's end must not reach the mixer: an aggregator whose
//! inputs have all ended ends its output for good, so the voice of whoever joins next would wait at the mixer
//! forever, back up through its queue into webrtcbin, and the next description change that ends a section would
//! block on that stream. A video's branch would otherwise keep its decoder and sink until the call ends.
GstPadProbeReturn onBranchEvent(GstPad *pad, GstPadProbeInfo *info, gpointer user);

//! A jitter buffer holds the first packet of a stream for its whole latency (200 ms) in case an earlier one is still
//! on its way: every member who joins would show and sound that much later. A few packets in sequence tell the same,
//! so the stream starts on them; its latency for what follows stays as it was.
void onNewJitterBuffer(GstElement *rtpbin, GstElement *jitterBuffer, guint session, guint ssrc, gpointer user);

//! Every message of the pipeline passes here, on the thread that posts it; none is kept on the bus, where nobody
//! reads them. A changed latency is distributed again: a received voice adds its jitter buffer's delay, and the
//! speaker and the mixer must wait for it or they drop the voice as late.
//! A dropped message is ours to release: state changes hold the element that posted them, the pipeline among them,
//! and one kept would keep the whole pipeline (webrtcbin, its threads and its sockets) after the call.
GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer user);

} // namespace hv::pipeline
