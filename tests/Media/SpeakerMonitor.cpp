/*
 * Reads a PulseAudio sink's monitor through a GStreamer pipeline and measures each block in a pad
 * probe. The probe runs on the pipeline's streaming thread: it adds to m_span under m_mutex and
 * publishes the level and the start of silence as atomics. The waiting calls, made from the test's
 * thread, empty the span and watch it fill again, so they need a pipeline that start() has set
 * playing.
 */
#include "SpeakerMonitor.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

using namespace Qt::StringLiterals;

namespace hv::test {

SpeakerMonitor::~SpeakerMonitor()
{
    // Going to NULL stops the streaming thread, so the probe no longer runs on this object when
    // its members are destroyed.
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
}

namespace {

constexpr int kSpeakerRate = 48000;
//! One millisecond of samples: a part of a block this quiet is a gap in the stream, not a sine's zero crossing.
constexpr size_t kSpeakerPart = kSpeakerRate / 1000;

//! The share of a block's energy at `hz` (Goertzel): about 1 for a block filled with that tone, near 0 for another.
double blockToneShare(const float *samples, size_t count, double hz, double energy)
{
    // The energy is a divisor below; a silent block carries no tone.
    if (count == 0 || energy <= 0.0) {
        return 0.0;
    }
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / kSpeakerRate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double current = double(samples[i]) + coefficient * previous - beforePrevious;
        beforePrevious = std::exchange(previous, current);
    }
    // This is the squared magnitude of the block's spectrum at `hz`. A sine of amplitude A over N
    // samples has power (A·N/2)² and energy A²·N/2, so the share returned is 2·(A²·N²/4) /
    // (N·A²·N/2) = 1.
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * power / (double(count) * energy);
}

//! Whether no millisecond of the block is near silent.
bool blockSoundsThroughout(const float *samples, size_t count)
{
    // The last part may be shorter than 48 samples, so the mean is taken over its real length.
    for (size_t start = 0; start < count; start += kSpeakerPart) {
        const size_t end = std::min(count, start + kSpeakerPart);
        double sum = 0.0;
        for (size_t i = start; i < end; ++i) {
            sum += double(samples[i]) * double(samples[i]);
        }
        if (std::sqrt(sum / double(end - start)) < SpeakerMonitor::kSilent) {
            return false;
        }
    }
    return true;
}

} // namespace

bool SpeakerMonitor::start(const QByteArray &server, const QString &sink, double toneHz)
{
    m_toneHz.store(toneHz);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    const QString serverArgument = server.isEmpty() ? QString() : u"server=%1 "_s.arg(QString::fromLocal8Bit(server));
    // pulsesrc hands over 10 ms blocks by default, so a dropout shows as a quiet block.
    const QString text = u"pulsesrc %1device=%2.monitor ! audioconvert ! audioresample ! "
                         "audio/x-raw,format=F32LE,channels=1,rate=%3 ! fakesink name=out sync=false"_s
                             .arg(serverArgument, sink, QString::number(kSpeakerRate));
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(text.toUtf8().constData(), &error);
    g_clear_error(&error);
    // The parser can report a recoverable error and still return a pipeline, so only null counts
    // as failure.
    if (!m_pipeline) {
        return false;
    }
    GstElement *out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    GstPad *pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &SpeakerMonitor::onBuffer, this, nullptr);
    // Both getters returned references of our own. The pipeline keeps the element and its pad, and
    // with them the probe, alive.
    gst_object_unref(pad);
    gst_object_unref(out);
    // The change may complete later on; true means only that it was not refused at once.
    return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void SpeakerMonitor::waitUntilHeard()
{
    // Each pass judges a fresh run of at least 20 blocks, about 200 ms at 10 ms each. When too few
    // are heard the whole run is dropped and counting begins again.
    while (over(kSettleBlocks).heard < kSettleBlocks) {
    }
}

void SpeakerMonitor::waitUntilToned()
{
    while (over(kSettleBlocks).toned < kSettleBlocks) { }
}

void SpeakerMonitor::waitUntilSilent()
{
    while (over(kSettleBlocks).loudest >= kSilent) {
    }
}

SpeakerMonitor::Span SpeakerMonitor::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_span, Span{});
}

SpeakerMonitor::Span SpeakerMonitor::over(int count)
{
    // Drops what was counted before the call, including anything a caller has not yet taken. The
    // blocks counted from here on stay in m_span for a later take().
    take();
    Span span;
    waitFor([&] {
        std::lock_guard lock(m_mutex);
        span = m_span;
        return span.blocks >= count;
    });
    return span;
}

SpeakerMonitor::Span SpeakerMonitor::overWhole(int count)
{
    take();
    Span span;
    waitFor([&] {
        std::lock_guard lock(m_mutex);
        span = m_span;
        return span.whole >= count;
    });
    return span;
}

GstPadProbeReturn SpeakerMonitor::onBuffer(GstPad *, GstPadProbeInfo *info, gpointer user)
{
    auto *self = static_cast<SpeakerMonitor *>(user);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    const auto *samples = reinterpret_cast<const float *>(map.data);
    const size_t count = map.size / sizeof(float);
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        sum += double(samples[i]) * double(samples[i]);
    }
    const double rms = count ? std::sqrt(sum / double(count)) : 0.0;
    const bool heard = rms > kHeard;
    // Each test builds on the one before, so quiet or cut blocks skip the costlier work. A tone of
    // amplitude 0.2 beside another of 0.1 has a share of about 0.04 / 0.05 = 0.8 and passes the
    // 0.5 limit.
    const bool whole = heard && blockSoundsThroughout(samples, count);
    const double toneHz = self->m_toneHz.load();
    const bool toned = whole && toneHz > 0.0 && blockToneShare(samples, count, toneHz, sum) >= 0.5;
    gst_buffer_unmap(buffer, &map);
    self->m_level.store(rms);
    // Only the first quiet block of a run sets the time; later ones find it non-zero and keep it.
    // A level of exactly kSilent counts as loud, as it does in waitUntilSilent().
    if (rms >= kSilent) {
        self->m_quietSince.store(0);
    } else if (self->m_quietSince.load() == 0) {
        self->m_quietSince.store(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    std::lock_guard lock(self->m_mutex);
    self->m_span.loudest = std::max(self->m_span.loudest, rms);
    self->m_span.heard += heard ? 1 : 0;
    self->m_span.whole += whole ? 1 : 0;
    self->m_span.toned += toned ? 1 : 0;
    ++self->m_span.blocks;
    return GST_PAD_PROBE_OK;
}

} // namespace hv::test
