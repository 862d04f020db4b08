#include "Transport/CallAudioDevices_p.h"
#include "Transport/CallPipelineBranches_p.h"
#include "Transport/CallPipelineJobs_p.h"
#include "Transport/Logging.h"
#include "Transport/PipelineHeld_p.h"

#include <gst/app/gstappsrc.h>

using namespace Qt::StringLiterals;

namespace hv::pipeline {

namespace {

constexpr const char *kRoleKey = "hv-audio-device-role";
// The speaker's source holds what the speaker's own delay keeps waiting, and at most this much (ns); a device that
// stalls loses the oldest.
constexpr qint64 kSpeakerFeedMaxNs = 1000 * 1000 * 1000;

const char *roleName(int role)
{
    return role == 0 ? "microphone" : "speaker";
}

//! The device role of the bin `object` belongs to (1 + role), or 0 for an element of no device.
int roleOf(GstObject *object)
{
    GstObject *current = object ? GST_OBJECT(gst_object_ref(object)) : nullptr;
    int role = 0;
    while (current && role == 0) {
        role = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(current), kRoleKey));
        GstObject *parent = gst_object_get_parent(current);
        gst_object_unref(current);
        current = parent;
    }
    if (current) {
        gst_object_unref(current);
    }
    return role;
}

} // namespace

std::shared_ptr<AudioDevices> AudioDevices::install(GstElement *pipeline, QString source, QString sink)
{
    return holdOnPipeline(pipeline, kKey, std::make_shared<AudioDevices>(pipeline, std::move(source), std::move(sink)));
}

std::shared_ptr<AudioDevices> AudioDevices::of(GstElement *pipeline)
{
    return heldByPipeline<AudioDevices>(pipeline, kKey);
}

AudioDevices::AudioDevices(GstElement *pipeline, QString source, QString sink)
    : m_pipeline(pipeline)
    , m_source(std::move(source))
    , m_sink(std::move(sink))
{ }

AudioDevices::~AudioDevices()
{
    release();
}

GstElement *AudioDevices::makeBin(Role role, QString *error) const
{
    GError *parseError = nullptr;
    GstElement *bin = nullptr;
    if (role == Microphone) {
        const QString text =
            m_source
            + u" ! audioconvert ! audioresample ! capsfilter caps=\"audio/x-raw,rate=48000,channels=1,format=S16LE\""_s;
        bin = gst_parse_bin_from_description_full(text.toUtf8().constData(),
                                                  TRUE,
                                                  nullptr,
                                                  GST_PARSE_FLAG_NONE,
                                                  &parseError);
        if (!bin && error) {
            *error = u"microphone: "_s + QString::fromUtf8(parseError ? parseError->message : "unknown error");
        }
        g_clear_error(&parseError);
    } else {
        GstElement *speaker = gst_parse_launch_full(m_sink.toUtf8().constData(), nullptr, GST_PARSE_FLAG_NONE, &parseError);
        g_clear_error(&parseError);
        if (speaker && GST_IS_BIN(speaker)) {
            // One element is expected: a description of several comes back as a pipeline of its own.
            gst_object_unref(gst_object_ref_sink(speaker));
            speaker = nullptr;
        }
        const QString feed =
            u"appsrc name=speaker_feed is-live=true format=time max-bytes=0 max-buffers=0 max-time=%1 "
            "leaky-type=downstream ! audioconvert ! audioresample name=speaker_in"_s.arg(kSpeakerFeedMaxNs);
        bin = speaker ? gst_parse_bin_from_description_full(feed.toUtf8().constData(),
                                                            FALSE,
                                                            nullptr,
                                                            GST_PARSE_FLAG_NONE,
                                                            &parseError)
                      : nullptr;
        g_clear_error(&parseError);
        bool linked = false;
        if (bin) {
            gst_element_set_name(speaker, "speaker");
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(speaker), "async")) {
                g_object_set(speaker, "async", FALSE, nullptr);
            }
            gst_bin_add(GST_BIN(bin), speaker);
            GstElement *in = gst_bin_get_by_name(GST_BIN(bin), "speaker_in");
            linked = in && gst_element_link(in, speaker);
            if (in) {
                gst_object_unref(in);
            }
        } else if (speaker) {
            gst_object_unref(gst_object_ref_sink(speaker));
        }
        if (!linked) {
            if (bin) {
                gst_object_unref(gst_object_ref_sink(bin));
                bin = nullptr;
            }
            if (error) {
                *error = u"the audio sink %1 is not one element"_s.arg(m_sink);
            }
        }
    }
    if (bin) {
        gst_object_ref_sink(bin);
        g_object_set_data(G_OBJECT(bin), kRoleKey, GINT_TO_POINTER(int(role) + 1));
    }
    return bin;
}

//! Opens the device: the sound server is reached when the bin gets ready. Apart from the pipeline, so that what it
//! reports on the way goes nowhere, and a server that is not there costs no log line.
bool AudioDevices::open(GstElement *bin)
{
    if (gst_element_set_state(bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(bin, GST_STATE_NULL);
        return false;
    }
    return true;
}

bool AudioDevices::insert(Role role, GstElement *bin, bool syncState)
{
    gst_bin_add(GST_BIN(m_pipeline), bin);
    bool linked = false;
    if (role == Microphone) {
        GstPad *out = gst_element_get_static_pad(bin, "src");
        GstPad *mixerPad = m_micMixer ? gst_element_request_pad_simple(m_micMixer, "sink_%u") : nullptr;
        linked = out && mixerPad && gst_pad_link_maybe_ghosting(out, mixerPad);
        if (linked) {
            // A microphone that fails ends its stream: the mixer would end the call's audio with it.
            gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, dropEndOfStream, nullptr, nullptr);
        }
        if (mixerPad) {
            if (!linked) {
                gst_element_release_request_pad(m_micMixer, mixerPad);
            }
            gst_object_unref(mixerPad);
        }
        if (out) {
            gst_object_unref(out);
        }
    } else {
        linked = true;
    }
    if (!linked) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), bin);
        return false;
    }
    if (syncState) {
        gst_element_sync_state_with_parent(bin);
    }
    std::lock_guard lock(m_lock);
    m_slots[role] = {GST_ELEMENT(gst_object_ref(bin)), true};
    if (role == Speaker) {
        m_feed = gst_bin_get_by_name(GST_BIN(bin), "speaker_feed");
    }
    return true;
}

bool AudioDevices::build(GstElement *micMixer, GstElement *playbackTap, QString *error)
{
    m_micMixer = GST_ELEMENT(gst_object_ref(micMixer));
    m_tap = GST_ELEMENT(gst_object_ref(playbackTap));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onPlayback;
    using Held = std::shared_ptr<AudioDevices>;
    gst_app_sink_set_callbacks(GST_APP_SINK(m_tap), &callbacks, new Held(shared_from_this()), [](gpointer data) {
        delete static_cast<Held *>(data);
    });
    for (const Role role : {Microphone, Speaker}) {
        GstElement *bin = makeBin(role, error);
        if (!bin) {
            return false;
        }
        if (!open(bin)) {
            qCWarning(lcTransport, "pipeline: the %s cannot be opened; the call goes on without it", roleName(role));
        } else if (!insert(role, bin, false)) {
            gst_object_unref(bin);
            if (error) {
                *error = u"the %1 does not link"_s.arg(QString::fromLatin1(roleName(role)));
            }
            return false;
        }
        gst_object_unref(bin);
    }
    std::lock_guard lock(m_lock);
    m_told = LocalAudioDevices{m_slots[Microphone].up, m_slots[Speaker].up};
    return true;
}

LocalAudioDevices AudioDevices::state() const
{
    std::lock_guard lock(m_lock);
    return {m_slots[Microphone].up, m_slots[Speaker].up};
}

void AudioDevices::setNotify(std::function<void(LocalAudioDevices)> notify)
{
    std::lock_guard lock(m_lock);
    m_notify = std::move(notify);
}

void AudioDevices::notify()
{
    std::function<void(LocalAudioDevices)> notify;
    LocalAudioDevices now;
    {
        std::lock_guard lock(m_lock);
        now = {m_slots[Microphone].up, m_slots[Speaker].up};
        if (m_told == now) {
            return;
        }
        m_told = now;
        notify = m_notify;
    }
    if (notify) {
        notify(now);
    }
}

void AudioDevices::markDown(Role role)
{
    std::lock_guard lock(m_lock);
    m_slots[role].up = false;
    if (role == Speaker && m_feed) {
        gst_object_unref(std::exchange(m_feed, nullptr));
    }
}

bool AudioDevices::noteMessage(GstMessage *message)
{
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_WARNING) {
        return false;
    }
    const int tagged = roleOf(GST_MESSAGE_SRC(message));
    if (tagged == 0) {
        return false;
    }
    const auto role = Role(tagged - 1);
    {
        std::lock_guard lock(m_lock);
        if (!m_slots[role].up) {
            return true; // told already: a failed device goes on reporting as it is taken down
        }
    }
    if (type == GST_MESSAGE_WARNING) {
        return false;
    }
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    qCWarning(lcTransport,
              "pipeline: the %s failed (%s); the call goes on without it until it opens again",
              roleName(role),
              error ? error->message : "");
    g_clear_error(&error);
    markDown(role);
    // Not on the posting thread: that is the failed device's own streaming thread.
    PipelineJobs::callAsync(m_pipeline, removeFailed, nullptr, nullptr);
    notify();
    return true;
}

void AudioDevices::takeOut(Role role, GstElement *bin)
{
    if (role == Microphone) {
        if (GstPad *out = gst_element_get_static_pad(bin, "src")) {
            releaseMixerInput(out);
            gst_object_unref(out);
        }
    }
    gst_element_set_state(bin, GST_STATE_NULL);
    if (GST_OBJECT_PARENT(bin) == GST_OBJECT(m_pipeline)) {
        gst_bin_remove(GST_BIN(m_pipeline), bin);
    }
    gst_object_unref(bin);
}

bool AudioDevices::dropFailed()
{
    GstElement *failed[2] = {nullptr, nullptr};
    {
        std::lock_guard lock(m_lock);
        for (const Role role : {Microphone, Speaker}) {
            if (!m_slots[role].up && m_slots[role].bin) {
                failed[role] = std::exchange(m_slots[role].bin, nullptr);
            }
        }
    }
    bool any = false;
    for (const Role role : {Microphone, Speaker}) {
        if (failed[role]) {
            takeOut(role, failed[role]);
            any = true;
        }
    }
    return any;
}

void AudioDevices::removeFailed(GstElement *pipeline, gpointer)
{
    const std::shared_ptr<AudioDevices> self = of(pipeline);
    if (!self) {
        return;
    }
    // Under the state lock: the pipeline's own stop changes the same bin's state otherwise.
    GST_STATE_LOCK(pipeline);
    self->dropFailed();
    GST_STATE_UNLOCK(pipeline);
}

void AudioDevices::reopen()
{
    {
        std::lock_guard lock(m_lock);
        if (m_slots[Microphone].up && m_slots[Speaker].up) {
            return;
        }
    }
    const std::shared_ptr<PipelineJobs> jobs = PipelineJobs::of(m_pipeline);
    if (!jobs || m_reopening.exchange(true)) {
        return;
    }
    jobs->post([self = shared_from_this()](PipelineJobs &jobs) {
        self->reopenMissing(jobs);
    });
}

void AudioDevices::reopenMissing(PipelineJobs &jobs)
{
    bool speakerBack = false;
    for (const Role role : {Microphone, Speaker}) {
        {
            std::lock_guard lock(m_lock);
            if (m_slots[role].up || m_slots[role].bin || !m_micMixer) {
                continue; // up, or its failed bin is still being taken out, or the pipeline was let go
            }
        }
        GstElement *bin = makeBin(role, nullptr);
        if (!bin) {
            continue;
        }
        // Opened without the pipeline: a sound server that hangs holds up this thread only, and the call's end
        // does not wait for it.
        if (open(bin)) {
            bool handled = false;
            jobs.use([&](GstElement *pipeline) {
                if (!lockRunningPipeline(pipeline)) {
                    return;
                }
                if (insert(role, bin, true)) {
                    qCInfo(lcTransport, "pipeline: the %s is back", roleName(role));
                    speakerBack = speakerBack || role == Speaker;
                }
                handled = true; // in, or stopped and taken out again by insert
                GST_STATE_UNLOCK(pipeline);
            });
            if (!handled) {
                gst_element_set_state(bin, GST_STATE_NULL);
            }
        }
        gst_object_unref(bin);
    }
    m_reopening.store(false);
    if (speakerBack) {
        // The new speaker takes its delay from the voices before it.
        jobs.use([](GstElement *pipeline) {
            gst_element_post_message(pipeline, gst_message_new_latency(GST_OBJECT(pipeline)));
        });
    }
    notify();
}

//! The speaker's source starts a branch of its own, which would count no delay before it: the pipeline would then
//! play each block the moment it comes out of the playback mixer, and a block a little late would be dropped. It
//! reports the delay of the branch that feeds it instead, as a speaker at the end of that branch would see it.
void AudioDevices::matchFeedLatency()
{
    GstElement *feed = nullptr;
    GstPad *tapIn = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (!m_feed || !m_tap) {
            return;
        }
        feed = GST_ELEMENT(gst_object_ref(m_feed));
        tapIn = gst_element_get_static_pad(m_tap, "sink");
    }
    GstQuery *query = gst_query_new_latency();
    if (tapIn && gst_pad_peer_query(tapIn, query)) {
        gboolean live = FALSE;
        GstClockTime min = 0;
        GstClockTime max = GST_CLOCK_TIME_NONE;
        gst_query_parse_latency(query, &live, &min, &max);
        g_object_set(feed, "min-latency", gint64(min), nullptr);
    }
    gst_query_unref(query);
    if (tapIn) {
        gst_object_unref(tapIn);
    }
    gst_object_unref(feed);
}

GstFlowReturn AudioDevices::onPlayback(GstAppSink *sink, gpointer user)
{
    AudioDevices &self = **static_cast<std::shared_ptr<AudioDevices> *>(user);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample) {
        return GST_FLOW_OK;
    }
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstCaps *caps = gst_sample_get_caps(sample);
    const GstSegment *segment = gst_sample_get_segment(sample);
    std::lock_guard lock(self.m_lock);
    if (self.m_feed && buffer && caps) {
        GstCaps *current = gst_app_src_get_caps(GST_APP_SRC(self.m_feed));
        if (!current || !gst_caps_is_equal(current, caps)) {
            gst_app_src_set_caps(GST_APP_SRC(self.m_feed), caps);
        }
        if (current) {
            gst_caps_unref(current);
        }
        // The source's segment starts at zero: each block is stamped with the running time it had.
        GstBuffer *block = gst_buffer_make_writable(gst_buffer_ref(buffer));
        if (segment && GST_BUFFER_PTS_IS_VALID(block)) {
            GST_BUFFER_PTS(block) = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(block));
        }
        GST_BUFFER_DTS(block) = GST_CLOCK_TIME_NONE;
        // A speaker that failed refuses it; it is taken out on its own error.
        gst_app_src_push_buffer(GST_APP_SRC(self.m_feed), block);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstPadProbeReturn AudioDevices::dropEndOfStream(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    return event && GST_EVENT_TYPE(event) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void AudioDevices::release()
{
    GstElement *bins[2] = {nullptr, nullptr};
    GstElement *mixer = nullptr;
    GstElement *tap = nullptr;
    GstElement *feed = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_notify = nullptr;
        for (const Role role : {Microphone, Speaker}) {
            bins[role] = std::exchange(m_slots[role].bin, nullptr);
            m_slots[role].up = false;
        }
        mixer = std::exchange(m_micMixer, nullptr);
        tap = std::exchange(m_tap, nullptr);
        feed = std::exchange(m_feed, nullptr);
    }
    for (GstElement *element : {bins[0], bins[1], mixer, tap, feed}) {
        if (element) {
            gst_object_unref(element);
        }
    }
}

} // namespace hv::pipeline
