#include "SpeakerMonitor.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace hv::test {

SpeakerMonitor::~SpeakerMonitor()
{
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
}

bool SpeakerMonitor::start(const QByteArray &server, const QString &sink)
{
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    const QString serverArgument = server.isEmpty() ? QString() : u"server=%1 "_s.arg(QString::fromLocal8Bit(server));
    // pulsesrc hands over 10 ms blocks by default, so a dropout shows as a quiet block.
    const QString text = u"pulsesrc %1device=%2.monitor ! audioconvert ! "
                          "audio/x-raw,format=F32LE,channels=1 ! fakesink name=out sync=false"_s.arg(serverArgument, sink);
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(text.toUtf8().constData(), &error);
    g_clear_error(&error);
    if (!m_pipeline) {
        return false;
    }
    GstElement *out = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
    GstPad *pad = gst_element_get_static_pad(out, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &SpeakerMonitor::onBuffer, this, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
    return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void SpeakerMonitor::waitUntilHeard()
{
    while (over(kSettleBlocks).heard < kSettleBlocks) {
    }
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
    take();
    Span span;
    waitFor([&] {
        std::lock_guard lock(m_mutex);
        span = m_span;
        return span.blocks >= count;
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
    gst_buffer_unmap(buffer, &map);
    const double rms = count ? std::sqrt(sum / double(count)) : 0.0;
    self->m_level.store(rms);
    std::lock_guard lock(self->m_mutex);
    self->m_span.loudest = std::max(self->m_span.loudest, rms);
    self->m_span.heard += rms > kHeard ? 1 : 0;
    ++self->m_span.blocks;
    return GST_PAD_PROBE_OK;
}

} // namespace hv::test
