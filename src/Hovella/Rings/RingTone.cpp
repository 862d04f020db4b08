#include "Hovella/Rings/RingTone.h"

#include <gst/gst.h>

#include <QByteArray>
#include <QLoggingCategory>

#include <chrono>

namespace hv {

namespace {

Q_LOGGING_CATEGORY(lcRingTone, "hv.ring.tone", QtInfoMsg)

constexpr auto kToneOn = std::chrono::seconds(2);
constexpr auto kToneOff = std::chrono::seconds(4);

// Two sine sources mixed, gated by a volume that the cadence mutes, into the sound server as a phone stream.
constexpr const char *kPipeline =
    "audiomixer name=mix ! volume name=gate ! pulsesink name=out client-name=Hovella "
    "audiotestsrc wave=sine freq=440 volume=0.12 is-live=true ! audio/x-raw,rate=48000,channels=2 ! mix. "
    "audiotestsrc wave=sine freq=480 volume=0.12 is-live=true ! audio/x-raw,rate=48000,channels=2 ! mix.";

} // namespace

RingTone::RingTone(QObject *parent)
    : QObject(parent)
{
    m_cadence.setSingleShot(true);
    connect(&m_cadence, &QTimer::timeout, this, [this] {
        setAudible(!m_audible);
    });
}

RingTone::~RingTone()
{
    stop();
}

bool RingTone::start()
{
    if (m_pipeline) {
        return true;
    }
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(kPipeline, &error);
    if (error) {
        qCWarning(lcRingTone, "cannot make the ring tone: %s", error->message);
        g_error_free(error);
        if (pipeline) {
            gst_object_unref(pipeline);
        }
        return false;
    }
    if (GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out")) {
        // The sound server's mixer shows and routes it as a phone's ring.
        const QByteArray text =
            QByteArray("props, media.role=phone, application.icon_name=dev.hovella.app, event.id=") + kEventId;
        if (GstStructure *properties = gst_structure_from_string(text.constData(), nullptr)) {
            g_object_set(out, "stream-properties", properties, nullptr);
            gst_structure_free(properties);
        }
        gst_object_unref(out);
    }
    m_pipeline = pipeline;
    m_gate = gst_bin_get_by_name(GST_BIN(pipeline), "gate");
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcRingTone, "the sound server did not take the ring tone");
        stop();
        return false;
    }
    m_audible = false;
    setAudible(true);
    return true;
}

void RingTone::stop()
{
    m_cadence.stop();
    if (!m_pipeline) {
        return;
    }
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_gate) {
        gst_object_unref(m_gate);
        m_gate = nullptr;
    }
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
}

void RingTone::setAudible(bool audible)
{
    m_audible = audible;
    if (m_gate) {
        g_object_set(m_gate, "mute", audible ? FALSE : TRUE, nullptr);
    }
    m_cadence.start(audible ? kToneOn : kToneOff);
}

} // namespace hv

#include "moc_RingTone.cpp"
