#include "Media/GstScreenStream.h"

#include "Media/Logging.h"
#include "Media/X11Desktop.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <mutex>

#include <X11/Xlib.h>
#include <time.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kWindowCheckInterval = std::chrono::milliseconds(250);

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ximagesrc talks to the X server through Xlib, whose default error handler ends the process. A shared window
// that closes makes the capture's next requests fail (BadWindow, BadDrawable, and BadDamage from the damage
// extension while the element shuts down); none of that may take the call down, and the window watch reports the
// end of the share. Only ximagesrc uses Xlib in this process (Qt speaks xcb), so errors are logged and ignored.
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

QByteArray sourceDescription(const ScreenContent &content, const QByteArray &display)
{
    if (content.pipeWireNode != 0) {
        return "pipewiresrc name=src do-timestamp=true always-copy=true fd=" + QByteArray::number(content.pipeWireFd)
               + " path=" + QByteArray::number(content.pipeWireNode);
    }
    QByteArray description = "ximagesrc name=src show-pointer=true use-damage=false";
    if (!display.isEmpty()) {
        description += " display-name=" + display;
    }
    if (content.windowID != 0) {
        description += " xid=" + QByteArray::number(content.windowID);
    } else if (!content.area.isEmpty()) {
        description += " startx=" + QByteArray::number(content.area.left()) + " starty="
                       + QByteArray::number(content.area.top()) + " endx=" + QByteArray::number(content.area.right())
                       + " endy=" + QByteArray::number(content.area.bottom());
    }
    return description;
}

} // namespace

GstScreenStream::GstScreenStream(ScreenContent content,
                                 QSize size,
                                 ScreenCaptureBackend::FrameHandler onFrame,
                                 std::function<void()> onStopped,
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
    if (m_content.pipeWireNode == 0) {
        installXErrorHandler();
    }
    const QByteArray description =
        sourceDescription(m_content, m_display)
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
        static_cast<GstScreenStream *>(userdata)->stopped();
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
                static_cast<GstScreenStream *>(userdata)->stopped();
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
    if (m_content.windowID != 0) {
        m_watcher = std::thread([this] {
            watchWindow();
        });
    }
    return true;
}

void GstScreenStream::stop()
{
    m_live = false;
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_watchMutex);
            m_watchStop = true;
        }
        m_watchWake.notify_all();
        m_watcher.join();
    }
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL); // joins the streaming threads: no callback after this
        GstBus *bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        if (m_content.pipeWireNode == 0) {
            // ximagesrc (1.22) never frees the display name it was given; clearing it frees it.
            GstElement *source = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
            g_object_set(source, "display-name", nullptr, nullptr);
            gst_object_unref(source);
        }
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
}

void GstScreenStream::stopped()
{
    if (m_live.exchange(false) && m_onStopped) {
        m_onStopped();
    }
}

void GstScreenStream::watchWindow()
{
    const auto desktop = X11Desktop::connect(m_display);
    std::unique_lock lock(m_watchMutex);
    while (!m_watchStop) {
        if (!desktop || !desktop->isWindowViewable(m_content.windowID)) {
            qCInfo(lcScreen, "shared window closed");
            lock.unlock();
            stopped();
            return;
        }
        m_watchWake.wait_for(lock, kWindowCheckInterval);
    }
}

} // namespace hv
