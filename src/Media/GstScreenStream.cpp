#include "Media/GstScreenStream.h"

#include "Media/Logging.h"
#include "Media/X11WindowCapture.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <variant>

#include <X11/Xlib.h>
#include <time.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// A window's pictures are taken at the stream's highest rate.
constexpr auto kWindowFrameInterval = std::chrono::microseconds(1'000'000 / 15);

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ximagesrc talks to the X server through Xlib, whose default error handler ends the process; none of its errors
// (a screen resized under it, the server going) may take the call down, and its pipeline's error ends the share.
// Only ximagesrc uses Xlib in this process (Qt and the window capture speak xcb), so errors are logged and ignored.
int tolerateXErrors(Display *, XErrorEvent *event)
{
    qCInfo(lcScreen,
           "X error %d on request %d.%d ignored",
           static_cast<int>(event->error_code),
           static_cast<int>(event->request_code),
           static_cast<int>(event->minor_code));
    return 0;
}

void installXErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(&tolerateXErrors);
    });
}

QByteArray windowCaps(QSize size)
{
    return "video/x-raw,format=BGRx,width=" + QByteArray::number(size.width())
           + ",height=" + QByteArray::number(size.height()) + ",framerate=15/1,pixel-aspect-ratio=1/1";
}

QByteArray sourceDescription(const ScreenContent &content, const QByteArray &display, QSize windowSize)
{
    if (content.pipeWireNode != 0) {
        return "pipewiresrc name=src do-timestamp=true always-copy=true fd=" + QByteArray::number(content.pipeWireFd)
               + " path=" + QByteArray::number(content.pipeWireNode);
    }
    if (content.windowID != 0) {
        // The newest pictures only: a slow encoder drops the older ones rather than falling behind.
        return "appsrc name=src is-live=true format=time do-timestamp=true max-buffers=2 leaky-type=downstream caps=\""
               + windowCaps(windowSize) + "\"";
    }
    QByteArray description = "ximagesrc name=src show-pointer=true use-damage=false";
    if (!display.isEmpty()) {
        description += " display-name=" + display;
    }
    if (!content.area.isEmpty()) {
        description += " startx=" + QByteArray::number(content.area.left()) + " starty="
                       + QByteArray::number(content.area.top()) + " endx=" + QByteArray::number(content.area.right())
                       + " endy=" + QByteArray::number(content.area.bottom());
    }
    return description;
}

// Hands a picture to GStreamer without copying it: the buffer owns the image.
GstBuffer *wrapPicture(QImage picture)
{
    auto *owned = new QImage(std::move(picture));
    const auto bytes = static_cast<gsize>(owned->sizeInBytes());
    return gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                       const_cast<uchar *>(owned->constBits()),
                                       bytes,
                                       0,
                                       bytes,
                                       owned,
                                       [](gpointer image) {
                                           delete static_cast<QImage *>(image);
                                       });
}

ScreenStreamEnd endOf(X11WindowCapture::Loss loss)
{
    switch (loss) {
    case X11WindowCapture::Loss::WindowClosed:
        return ScreenStreamEnd::WindowClosed;
    case X11WindowCapture::Loss::WindowHidden:
        return ScreenStreamEnd::WindowHidden;
    case X11WindowCapture::Loss::Failed:
        break;
    }
    return ScreenStreamEnd::CaptureFailed;
}

} // namespace

GstScreenStream::GstScreenStream(ScreenContent content,
                                 QSize size,
                                 ScreenCaptureBackend::FrameHandler onFrame,
                                 ScreenCaptureBackend::StopHandler onStopped,
                                 QByteArray x11Display)
    : m_content(std::move(content))
    , m_size(size)
    , m_onFrame(std::move(onFrame))
    , m_onStopped(std::move(onStopped))
    , m_display(std::move(x11Display))
{ }

GstScreenStream::~GstScreenStream()
{
    stop();
}

bool GstScreenStream::start()
{
    if (m_pipeline || !ensureGStreamer()) {
        return false;
    }
    std::unique_ptr<X11WindowCapture> window;
    if (m_content.windowID != 0) {
        // Read no larger than it is sent: a window of 8192 x 8192 would otherwise be copied, converted and kept at
        // a quarter of a gigabyte a picture.
        window = X11WindowCapture::open(m_display, m_content.windowID, m_size);
        if (!window) {
            return false;
        }
    } else if (m_content.pipeWireNode == 0) {
        installXErrorHandler();
    }
    const QByteArray description =
        sourceDescription(m_content, m_display, window ? window->size() : QSize())
        + " ! videoconvert ! videoscale add-borders=true ! videorate max-rate=15 drop-only=true ! "
          "video/x-raw,format=NV12,width="
        + QByteArray::number(m_size.width()) + ",height=" + QByteArray::number(m_size.height())
        + ",pixel-aspect-ratio=1/1 ! appsink name=sink max-buffers=4 drop=true sync=false";
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description.constData(), &error);
    if (!m_pipeline) {
        qCWarning(lcScreen, "screen pipeline: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    g_clear_error(&error);

    GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer userdata) -> GstFlowReturn {
        auto *self = static_cast<GstScreenStream *>(userdata);
        if (GstSample *sample = gst_app_sink_pull_sample(appsink)) {
            self->m_onFrame(PixelBuffer::adopt(sample), monotonicNs());
        }
        return GST_FLOW_OK;
    };
    callbacks.eos = [](GstAppSink *, gpointer userdata) {
        static_cast<GstScreenStream *>(userdata)->stopped(ScreenStreamEnd::EndedByDesktop);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);

    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer userdata) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                qCInfo(lcScreen, "screen stream error: %s", error ? error->message : "unknown");
                g_clear_error(&error);
                static_cast<GstScreenStream *>(userdata)->stopped(ScreenStreamEnd::CaptureFailed);
            }
            // A dropped message is ours to release; one kept holds the element that posted it, and so the pipeline.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        this,
        nullptr);
    gst_object_unref(bus);

    m_live = true;
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_live = false;
        return false;
    }
    if (window) {
        m_pump = std::thread([this, capture = std::move(window)]() mutable {
            pumpWindow(std::move(capture));
        });
    }
    return true;
}

void GstScreenStream::stop()
{
    m_live = false;
    if (m_pump.joinable()) {
        {
            std::lock_guard lock(m_pumpMutex);
            m_pumpStop = true;
        }
        m_pumpWake.notify_all();
        m_pump.join(); // releases the window's pixmap and the redirection with the capture
    }
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL); // joins the streaming threads: no callback after this
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        if (m_content.pipeWireNode == 0 && m_content.windowID == 0) {
            // ximagesrc (1.22) never frees the display name it was given; clearing it frees it.
            GstElement *source = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
            g_object_set(source, "display-name", nullptr, nullptr);
            gst_object_unref(source);
        }
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
}

void GstScreenStream::stopped(ScreenStreamEnd why)
{
    if (m_live.exchange(false) && m_onStopped) {
        m_onStopped(why);
    }
}

void GstScreenStream::pumpWindow(std::unique_ptr<X11WindowCapture> capture)
{
    GstElement *source = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
    QSize size = capture->size();
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_pumpMutex);
    while (!m_pumpStop) {
        lock.unlock();
        auto grabbed = capture->grab();
        if (auto *loss = std::get_if<X11WindowCapture::Loss>(&grabbed)) {
            qCInfo(lcScreen,
                   "shared window %s",
                   *loss == X11WindowCapture::Loss::WindowClosed   ? "closed"
                   : *loss == X11WindowCapture::Loss::WindowHidden ? "hidden"
                                                                   : "could not be captured");
            capture.reset();
            stopped(endOf(*loss));
            lock.lock();
            break;
        }
        QImage &picture = std::get<QImage>(grabbed);
        if (picture.size() != size) {
            // The scaler keeps the stream's size; only the source's caps follow the window.
            size = picture.size();
            GstCaps *caps = gst_caps_from_string(windowCaps(size).constData());
            gst_app_src_set_caps(GST_APP_SRC(source), caps);
            gst_caps_unref(caps);
        }
        gst_app_src_push_buffer(GST_APP_SRC(source), wrapPicture(std::move(picture)));
        next = std::max(next + kWindowFrameInterval, std::chrono::steady_clock::now());
        lock.lock();
        m_pumpWake.wait_until(lock, next, [this] {
            return m_pumpStop;
        });
    }
    lock.unlock();
    gst_object_unref(source);
}

} // namespace hv
