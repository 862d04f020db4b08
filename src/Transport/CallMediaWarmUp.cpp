#include "Transport/CallMediaWarmUp.h"

#include "Transport/Logging.h"

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QThreadPool>
#include <QVideoSink>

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

bool warmUpCallMedia()
{
    QElapsedTimer took;
    took.start();
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        qCWarning(lcTransport, "warm-up: GStreamer did not start");
        return false;
    }
    const qint64 initialised = took.elapsed();
    GstRegistry *registry = gst_registry_get();
    for (const char *name : kCallElements) {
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
    warmUpVideoSinks();
    qCInfo(
        lcTransport,
        "warm-up: GStreamer ready in %lld ms, the call's plugins loaded in %lld ms more, video sinks (%s) in %lld ms "
        "more",
        static_cast<long long>(initialised),
        static_cast<long long>(loaded - initialised),
        qUtf8Printable(qEnvironmentVariable("QT_MEDIA_BACKEND", QStringLiteral("default"))),
        static_cast<long long>(took.elapsed() - loaded));
    return true;
}

void chooseVideoSinkBackend()
{
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) {
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }
}

void warmUpVideoSinks()
{
    // Qt's multimedia backend is made once per process, under its own lock, by the first video sink. Made here, a
    // sink the call screen makes later finds it ready. This sink lives and dies on this thread.
    QVideoSink sink;
}

void warmUpCallMediaInBackground()
{
    QThreadPool::globalInstance()->start([] {
        warmUpCallMedia();
    });
}

} // namespace hv
