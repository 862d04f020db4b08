// The floor under the app in a call: a bare webrtcbin peer (the test probe) that publishes what the app publishes
// (Opus and a three-layer VP8 camera of the same size and rate) through the devserver's forwarding unit, decodes each
// other member's camera as the app does and shows it, with its own camera's preview, in a bare Qt Quick window on
// the renderer the environment chooses. Nothing else: no app, no chrome. With one other member its camera fills the
// window and the own preview lies in a corner; with more, every member's tile (its own last) lies in the app's grid:
// two columns of portrait tiles of the app's size, centred where the app's grid lies.
//   hv_bare_call_peer --url URL --token TOKEN --user ID --party ID [--width 640] [--height 360] [--fps 30]
//                     [--synthetic-camera LABEL] [--sound-server] [--publish-only]
// --synthetic-camera takes the app's own synthetic camera (the same pictures, size and rate) in place of a test
// pattern, scaled and converted once before it splits, as the app does. --sound-server does the app's sound work:
// the sound server's microphone through echo cancellation and noise suppression, and the received voices mixed,
// live from the start, into the sound server's speaker (otherwise a generated tone is sent and the voices are only
// counted). --publish-only makes a further member of a bigger call: it publishes, counts what it receives, decodes
// and draws nothing, and opens no window.
// Its window is paced as the app's are: where the swap does not wait for the display (software GL on a display of its
// own), the render thread waits out the rest of the refresh after each swap, so that both draw at most one frame a
// refresh and their costs per drawn frame compare like for like.
// Prints "connected" once its media flows; then, with a window, "tiles N window ID self X Y W H remote X Y W H …"
// (its window's id and where its own preview and each other member's camera lie in it, for whoever reads its pixels
// from the display) at once and whenever another member's camera comes, and once a second
// "pictures D:S D:S … self D:S" (for each other member's tile, then its own preview: the pictures delivered to it and
// how many of them a drawn frame took; a picture replaced by a newer one before the window synchronised is never
// drawn) followed by "frames N remote M" (frames its window has drawn, pictures of the other members' cameras it
// received), until it is terminated or the signaling fails (exit 1).
#include "Async/Detach.h"
#include "Hovella/Windows/FramePacer.h"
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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

//! One tile's pictures: delivered by the decoder, and taken by a synchronisation of the window into a drawn frame.
struct TileCount
{
    std::atomic<long long> delivered{0};
    std::atomic<long long> shown{0};
    //! A picture was handed to the tile's sink since the window last synchronised.
    std::atomic<bool> waiting{false};
};

//! Pictures of the other members' cameras received so far.
std::atomic<long long> s_remotePictures{0};
//! The other members' cameras whose streams have come, each shown in a tile of its own up to kMostRemotes.
std::atomic<int> s_remoteStreams{0};
constexpr std::size_t kMostRemotes = 3;
//! The other members' tiles, then the own preview's.
std::array<TileCount, kMostRemotes + 1> s_tiles;
constexpr std::size_t kOwnTile = kMostRemotes;

//! Where an appsink's pictures go.
struct SinkTarget
{
    QVideoSink *sink = nullptr;
    std::size_t tile = 0;
};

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
            const auto *target = static_cast<const SinkTarget *>(user);
            const std::size_t tile = target->tile;
            s_tiles.at(tile).delivered.fetch_add(1, std::memory_order_relaxed);
            const QPointer<QVideoSink> sink = target->sink;
            QMetaObject::invokeMethod(
                sink.data(),
                [sink, frame, tile] {
                    if (sink) {
                        sink->setVideoFrame(frame);
                        s_tiles.at(tile).waiting.store(true, std::memory_order_relaxed);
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

GstFlowReturn toRemoteSink(GstAppSink *appsink, gpointer user)
{
    s_remotePictures.fetch_add(1, std::memory_order_relaxed);
    return toSink(appsink, user);
}

//! An appsink that shows its pictures in `sink`, counted as `tile`'s (kOwnTile: the own preview).
GstElement *appSinkInto(QVideoSink *sink, std::size_t tile)
{
    GstElement *element = gst_element_factory_make("appsink", nullptr);
    g_object_set(element, "sync", FALSE, "async", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = tile == kOwnTile ? &toSink : &toRemoteSink;
    gst_app_sink_set_callbacks(GST_APP_SINK(element), &callbacks, new SinkTarget{sink, tile}, [](gpointer target) {
        delete static_cast<SinkTarget *>(target);
    });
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
    const QCommandLineOption publish(u"publish-only"_s, u"publish without decoding, drawing or a window"_s);
    parser.addOptions({url, token, user, party, width, height, fps, camera, soundServer, publish});
    parser.process(app);
    if (!parser.isSet(url) || !parser.isSet(token) || !parser.isSet(user) || !parser.isSet(party)) {
        std::fprintf(stderr, "hv_bare_call_peer: --url, --token, --user and --party are required\n");
        return 2;
    }
    gst_init(nullptr, nullptr);

    const bool publishOnly = parser.isSet(publish);
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    std::array<QVideoSink *, kMostRemotes> remotes{};
    QVideoSink *self = nullptr;
    if (!publishOnly) {
        engine.loadData(R"(
import QtQuick
import QtMultimedia
Window {
    id: root
    width: 1180; height: 760; visible: true; color: "black"
    // Other members whose camera has come; their tiles and the own lie in the grid from two on, as the app's do.
    property int remotes: 1
    readonly property bool grid: remotes > 1
    readonly property int tiles: remotes + 1
    readonly property int columns: remotes <= 3 ? 2 : 3
    readonly property int rows: Math.ceil(tiles / columns)
    readonly property real spacing: 8
    // The app's call stage lies under its menu bar and toolbar; its grid lies between the stage's top inset and its
    // bottom controls.
    readonly property real stageTop: 78
    readonly property real band: Math.max(height - stageTop - 64 - 122, 0)
    readonly property real aspect: columns === 2 ? 0.75 : 1
    readonly property real tileWidth: Math.min((band - spacing * (rows - 1)) / rows * aspect,
                                               (width - 16 - spacing * (columns - 1)) / columns)
    readonly property real tileHeight: tileWidth / aspect
    function cellX(i) {
        return width / 2 - (columns * tileWidth + (columns - 1) * spacing) / 2 + (i % columns) * (tileWidth + spacing)
    }
    function cellY(i) {
        return stageTop + 64 + band / 2 - (rows * tileHeight + (rows - 1) * spacing) / 2
               + Math.floor(i / columns) * (tileHeight + spacing)
    }
    component RemoteTile: VideoOutput {
        required property int slot
        objectName: "remote" + slot
        visible: slot < root.remotes
        x: root.grid ? root.cellX(slot) : 0
        y: root.grid ? root.cellY(slot) : 0
        width: root.grid ? root.tileWidth : root.width
        height: root.grid ? root.tileHeight : root.height
        fillMode: VideoOutput.PreserveAspectCrop
    }
    RemoteTile { slot: 0 }
    RemoteTile { slot: 1 }
    RemoteTile { slot: 2 }
    VideoOutput {
        objectName: "self"
        x: root.grid ? root.cellX(root.remotes) : root.width - width - 16
        y: root.grid ? root.cellY(root.remotes) : root.height - height - 96
        width: root.grid ? root.tileWidth : 240
        height: root.grid ? root.tileHeight : 135
        fillMode: VideoOutput.PreserveAspectCrop
    }
}
)");
        if (engine.rootObjects().isEmpty()) {
            std::fprintf(stderr, "hv_bare_call_peer: the window did not load\n");
            return 1;
        }
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        const auto sinkOf = [window](const QString &name) {
            auto *output = window->findChild<QQuickItem *>(name);
            return output ? output->property("videoSink").value<QVideoSink *>() : nullptr;
        };
        for (std::size_t i = 0; i < remotes.size(); ++i) {
            remotes.at(i) = sinkOf(u"remote%1"_s.arg(i));
        }
        self = sinkOf(u"self"_s);
        if (!self || std::count(remotes.begin(), remotes.end(), nullptr) > 0) {
            std::fprintf(stderr, "hv_bare_call_peer: the window has no video outputs\n");
            return 1;
        }
    }
    qint64 frames = 0;
    if (window) {
        new hv::FramePacer(window);
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&frames] {
            ++frames;
        });
        // The synchronisation takes each tile's newest picture into the frame it starts; the main thread is blocked
        // meanwhile, so no picture is handed over between the look and the take.
        QObject::connect(
            window,
            &QQuickWindow::beforeSynchronizing,
            window,
            [] {
                for (TileCount &tile : s_tiles) {
                    if (tile.waiting.exchange(false, std::memory_order_relaxed)) {
                        tile.shown.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            },
            Qt::DirectConnection);
    }
    // Where the own preview and each other member's camera lie in the window, as it is laid out now.
    const auto printTiles = [window] {
        const auto rectOf = [window](const QString &name) {
            auto *output = window->findChild<QQuickItem *>(name);
            const QRect rect = output->mapRectToScene(QRectF(0, 0, output->width(), output->height())).toRect();
            return u"%1 %2 %3 %4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
        };
        const int shown = window->property("remotes").toInt();
        QString line = u"tiles %1 window %2 self %3"_s.arg(shown + 1).arg(window->winId()).arg(rectOf(u"self"_s));
        for (int i = 0; i < shown; ++i) {
            line += u" remote "_s + rectOf(u"remote%1"_s.arg(i));
        }
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };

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
    if (!publishOnly) {
        // Each other member's camera gets the next tile as its stream comes (on a streaming thread); the grid
        // grows to hold it.
        options.videoSink = [remotes, self, window, printTiles](bool local) {
            if (local) {
                return appSinkInto(self, kOwnTile);
            }
            const int next = s_remoteStreams.fetch_add(1, std::memory_order_relaxed);
            if (next >= int(remotes.size())) {
                GstElement *spare = gst_element_factory_make("fakesink", nullptr);
                g_object_set(spare, "sync", FALSE, "async", FALSE, nullptr);
                return spare;
            }
            QMetaObject::invokeMethod(
                window,
                [window, next, printTiles] {
                    if (window->property("remotes").toInt() < next + 1) {
                        window->setProperty("remotes", next + 1);
                        printTiles();
                    }
                },
                Qt::QueuedConnection);
            return appSinkInto(remotes.at(std::size_t(next)), std::size_t(next));
        };
    }
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &app, [&frames, window] {
        // Both lines in one write, so that whoever reads a "frames" line has the tiles' counts of the same moment.
        QString text = u"pictures"_s;
        const auto counts = [](const TileCount &tile) {
            return u" %1:%2"_s.arg(tile.delivered.load(std::memory_order_relaxed))
                .arg(tile.shown.load(std::memory_order_relaxed));
        };
        const int shown = window ? window->property("remotes").toInt() : 0;
        for (int i = 0; i < std::min(shown, int(kMostRemotes)); ++i) {
            text.append(counts(s_tiles.at(std::size_t(i))));
        }
        text.append(u" self"_s).append(counts(s_tiles.at(kOwnTile)));
        std::printf("%s\nframes %lld remote %lld\n",
                    qPrintable(text),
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
            std::printf("connected\n");
            std::fflush(stdout);
            if (window) {
                printTiles();
            }
            report.start(1000);
        }
    });
    probe.start(options);
    return app.exec();
}
