#include "Transport/CallMediaWarmUp.h"

#include "Media/PixelBuffer.h"
#include "Transport/Logging.h"

#include <gst/gst.h>

#include <QElapsedTimer>

namespace hv {

namespace {

//! The elements of a call's pipeline whose plugins are not loaded until first used.
constexpr const char *kCallElements[] = {
    "webrtcbin",    "rtpbin",    "nicesrc",     "dtlssrtpenc",  "srtpenc",       "vp8enc",
    "vp8dec",       "rtpvp8pay", "rtpvp8depay", "opusenc",      "opusdec",       "rtpopuspay",
    "rtpopusdepay", "webrtcdsp", "pulsesrc",    "pulsesink",    "videoconvert",  "videoscale",
    "appsrc",       "appsink",   "audiomixer",  "audioconvert", "audioresample",
};

} // namespace

bool warmUpCallMedia(std::stop_token stop)
{
    QElapsedTimer took;
    took.start();
    if (!ensureGStreamer()) {
        qCWarning(lcTransport, "warm-up: GStreamer did not start");
        return false;
    }
    const qint64 initialised = took.elapsed();
    GstRegistry *registry = gst_registry_get();
    for (const char *name : kCallElements) {
        if (stop.stop_requested()) {
            return true;
        }
        GstPluginFeature *feature = gst_registry_lookup_feature(registry, name);
        if (!feature) {
            continue; // a missing element is reported by the call that needs it
        }
        if (GstPluginFeature *loaded = gst_plugin_feature_load(feature)) {
            gst_object_unref(loaded);
        }
        gst_object_unref(feature);
    }
    const qint64 loaded = took.elapsed();
    // The first DTLS element of the process generates the key and certificate that every call's DTLS then shares
    // (an RSA key: a few hundred milliseconds on a busy machine). Made here, the first call finds them ready.
    if (stop.stop_requested()) {
        return true;
    }
    if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr)) {
        gst_object_unref(gst_object_ref_sink(dtls));
    }
    qCInfo(lcTransport,
           "warm-up: GStreamer ready in %lld ms, the call's plugins loaded in %lld ms more, the DTLS key made in %lld "
           "ms more",
           static_cast<long long>(initialised),
           static_cast<long long>(loaded - initialised),
           static_cast<long long>(took.elapsed() - loaded));
    return true;
}

CallMediaWarmUp::CallMediaWarmUp(Work work)
    : m_work(std::move(work))
{
    if (!m_work) {
        m_work = [](std::stop_token stop) {
            warmUpCallMedia(std::move(stop));
        };
    }
}

CallMediaWarmUp::~CallMediaWarmUp()
{
    finish();
}

void CallMediaWarmUp::start()
{
    if (m_finished || m_thread.joinable()) {
        return;
    }
    // A thread of its own rather than one of Qt's pool: its end is this object's to wait for, as the event loop
    // ends, not the pool's as the application object goes (after the objects the warm-up shares the process with).
    m_thread = std::jthread(m_work);
}

void CallMediaWarmUp::finish()
{
    m_finished = true;
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

} // namespace hv
