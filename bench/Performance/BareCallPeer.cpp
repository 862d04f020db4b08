// The floor under the app in a two-member call: a bare webrtcbin peer (the test probe) that publishes what the app
// publishes (Opus and a three-layer VP8 camera of the same size and rate) through the devserver's forwarding unit,
// decodes the other member's camera as the app does and shows it, with its own camera's preview in a corner, in a
// bare Qt Quick window on the renderer the environment chooses. Nothing else: no app, no chrome.
//   hv_bare_call_peer --url URL --token TOKEN --user ID --party ID [--width 640] [--height 360] [--fps 30]
//                     [--synthetic-camera LABEL] [--sound-server]
// --synthetic-camera takes the app's own synthetic camera (the same pictures, size and rate) in place of a test
// pattern, scaled and converted once before it splits, as the app does. --sound-server does the app's sound work:
// the sound server's microphone through echo cancellation and noise suppression, and the received voices mixed,
// live from the start, into the sound server's speaker (otherwise a generated tone is sent and the voices are only
// counted).
// Prints "connected" once its media flows, with its window's id and where the two outputs lie in it
// ("connected window ID remote X Y W H self X Y W H", for whoever reads its pixels from the display), then
// "frames N remote M" (frames its window has drawn, pictures of the other member's camera it received) once a second,
// until it is terminated or the signaling fails (exit 1).
#include "Async/Detach.h"
#include "Media/SyntheticCaptureSource.h"
#include "Transport/FrameLease.h"
#include "support/WebRtcProbe.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

//! Hands each decoded I420 sample to a Qt video sink on the main thread, planes copied row by row.
GstFlowReturn toSink(GstAppSink *appsink, gpointer user)
{
    GstSample *sample = gst_app_sink_pull_sample(appsink);
    if (!sample) {
        return GST_FLOW_OK;
    }
    GstVideoInfo info;
    GstVideoFrame mapped;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        && gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        QVideoFrame frame(QVideoFrameFormat(QSize(info.width, info.height), QVideoFrameFormat::Format_YUV420P));
        if (frame.map(QVideoFrame::WriteOnly)) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, plane);
                const int bytes = GST_VIDEO_FRAME_COMP_WIDTH(&mapped, plane);
                for (int row = 0; row < rows; ++row) {
                    std::memcpy(frame.bits(plane) + row * frame.bytesPerLine(plane),
                                static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane))
                                    + row * GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane),
                                size_t(bytes));
                }
            }
            frame.unmap();
            const QPointer<QVideoSink> sink = static_cast<QVideoSink *>(user);
            QMetaObject::invokeMethod(
                sink.data(),
                [sink, frame] {
                    if (sink) {
                        sink->setVideoFrame(frame);
                    }
                },
                Qt::QueuedConnection);
        }
        gst_video_frame_unmap(&mapped);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

//! Pushes the camera's frames into `appsrc` until the camera stops, as the app pushes them: each frame leased, not
//! copied (so the camera's pool gets it back whole), and stamped again on arrival.
QCoro::Task<void> feedCamera(std::shared_ptr<hv::SyntheticCaptureSource> camera, GstElement *appsrc)
{
    co_await camera->start();
    hv::FrameStream frames = camera->frames();
    bool capsSet = false;
    while (const std::optional<hv::CapturedFrame> frame = co_await frames.next()) {
        GstSample *sample = frame->pixelBuffer.sample();
        if (!sample) {
            continue;
        }
        if (!std::exchange(capsSet, true)) {
            gst_app_src_set_caps(GST_APP_SRC(appsrc), gst_sample_get_caps(sample));
        }
        if (GstBuffer *lease = hv::leaseFrame(gst_sample_get_buffer(sample))) {
            gst_app_src_push_buffer(GST_APP_SRC(appsrc), lease);
        }
    }
    gst_object_unref(appsrc);
}

//! Pictures of the other member's camera received so far.
std::atomic<long long> s_remotePictures{0};

GstFlowReturn toRemoteSink(GstAppSink *appsink, gpointer user)
{
    s_remotePictures.fetch_add(1, std::memory_order_relaxed);
    return toSink(appsink, user);
}

GstElement *appSinkInto(QVideoSink *sink, bool remote)
{
    GstElement *element = gst_element_factory_make("appsink", nullptr);
    g_object_set(element, "sync", FALSE, "async", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = remote ? &toRemoteSink : &toSink;
    gst_app_sink_set_callbacks(GST_APP_SINK(element), &callbacks, sink, nullptr);
    return element;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption url(u"url"_s, u"devserver base URL"_s, u"url"_s);
    const QCommandLineOption token(u"token"_s, u"bearer token of the member"_s, u"token"_s);
    const QCommandLineOption user(u"user"_s, u"the member's user id (lower case)"_s, u"id"_s);
    const QCommandLineOption party(u"party"_s, u"party id (lower case)"_s, u"id"_s);
    const QCommandLineOption width(u"width"_s, u"camera width"_s, u"n"_s, u"640"_s);
    const QCommandLineOption height(u"height"_s, u"camera height"_s, u"n"_s, u"360"_s);
    const QCommandLineOption fps(u"fps"_s, u"camera frames per second"_s, u"n"_s, u"30"_s);
    const QCommandLineOption camera(u"synthetic-camera"_s,
                                    u"the app's synthetic camera, with this label"_s,
                                    u"label"_s);
    const QCommandLineOption soundServer(u"sound-server"_s, u"capture and play through the sound server"_s);
    parser.addOptions({url, token, user, party, width, height, fps, camera, soundServer});
    parser.process(app);
    if (!parser.isSet(url) || !parser.isSet(token) || !parser.isSet(user) || !parser.isSet(party)) {
        std::fprintf(stderr, "hv_bare_call_peer: --url, --token, --user and --party are required\n");
        return 2;
    }
    gst_init(nullptr, nullptr);

    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtMultimedia
Window {
    width: 1180; height: 760; visible: true; color: "black"
    VideoOutput { objectName: "remote"; anchors.fill: parent; fillMode: VideoOutput.PreserveAspectCrop }
    VideoOutput {
        objectName: "self"; width: 240; height: 135; x: parent.width - width - 16; y: parent.height - height - 96
        fillMode: VideoOutput.PreserveAspectCrop
    }
}
)");
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "hv_bare_call_peer: the window did not load\n");
        return 1;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    const auto sinkOf = [window](const char *name) {
        auto *output = window->findChild<QQuickItem *>(QLatin1String(name));
        return output ? output->property("videoSink").value<QVideoSink *>() : nullptr;
    };
    QVideoSink *remote = sinkOf("remote");
    QVideoSink *self = sinkOf("self");
    if (!remote || !self) {
        std::fprintf(stderr, "hv_bare_call_peer: the window has no video outputs\n");
        return 1;
    }
    qint64 frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&frames] {
        ++frames;
    });

    hv::test::WebRtcProbe probe;
    hv::test::WebRtcProbe::Options options;
    options.baseUrl = QUrl(parser.value(url));
    options.token = parser.value(token).toUtf8();
    options.userId = parser.value(user);
    options.partyId = parser.value(party);
    options.width = parser.value(width).toInt();
    options.height = parser.value(height).toInt();
    options.framerate = parser.value(fps).toInt();
    std::shared_ptr<hv::SyntheticCaptureSource> synthetic;
    if (parser.isSet(camera)) {
        synthetic = std::make_shared<hv::SyntheticCaptureSource>(parser.value(camera));
        // The app's camera source, as the app's pipeline takes it: live, stamped on arrival, two frames at most.
        options.camera = [synthetic] {
            GstElement *appsrc = gst_element_factory_make("appsrc", nullptr);
            g_object_set(appsrc,
                         "is-live",
                         TRUE,
                         "format",
                         GST_FORMAT_TIME,
                         "do-timestamp",
                         TRUE,
                         "max-bytes",
                         guint64(0),
                         "max-buffers",
                         guint64(2),
                         nullptr);
            gst_app_src_set_leaky_type(GST_APP_SRC(appsrc), GST_APP_LEAKY_TYPE_DOWNSTREAM);
            hv::detach(feedCamera(synthetic, GST_ELEMENT(gst_object_ref(appsrc))));
            return appsrc;
        };
    }
    if (parser.isSet(soundServer)) {
        options.pulseSource = u"@DEFAULT_SOURCE@"_s;
        options.voiceProcessing = true;
        options.speaker = u"pulsesink"_s;
    }
    // A member with several cameras would get a sink each; a two-member call has one.
    options.videoSink = [remote, self](bool local) {
        return appSinkInto(local ? self : remote, !local);
    };
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &app, [&frames] {
        std::printf("frames %lld remote %lld\n",
                    static_cast<long long>(frames),
                    s_remotePictures.load(std::memory_order_relaxed));
        std::fflush(stdout);
    });
    QObject::connect(&probe, &hv::test::WebRtcProbe::stageChanged, &app, [&] {
        using Stage = hv::test::WebRtcProbe::Stage;
        if (probe.stage() == Stage::Failed) {
            std::fprintf(stderr, "hv_bare_call_peer: %s\n", qPrintable(probe.error()));
            app.exit(1);
        } else if (probe.stage() == Stage::Connected) {
            const auto rectOf = [window](const char *name) {
                auto *output = window->findChild<QQuickItem *>(QLatin1String(name));
                const QRect rect = output->mapRectToScene(QRectF(0, 0, output->width(), output->height())).toRect();
                return u"%1 %2 %3 %4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
            };
            std::printf("connected window %llu remote %s self %s\n",
                        static_cast<unsigned long long>(window->winId()),
                        qPrintable(rectOf("remote")),
                        qPrintable(rectOf("self")));
            std::fflush(stdout);
            report.start(1000);
        }
    });
    probe.start(options);
    return app.exec();
}
