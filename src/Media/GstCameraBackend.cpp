/*
 * Lists V4L2 cameras through a GStreamer device monitor and captures NV12 pictures of 1280 × 720
 * from a chosen one. A camera is reached twice: a device handle keeps the node open for focus and
 * exposure controls, while a session builds its own pipeline on the same path. Frames, loss
 * reports and plugging events arrive on GStreamer's threads through callbacks that hold bare
 * pointers, so session and backend detach them before they are destroyed. A session needs a
 * successful setInput() before startRunning() can succeed.
 */
#include "Media/GstCameraBackend.h"

#include "Media/CaptureError.h"
#include "Media/Logging.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// UVC 1.5 region of interest, as uvcvideo exposes it from Linux 6.0 (Debian 12's headers predate it).
constexpr std::uint32_t kRoiRect = V4L2_CID_USER_BASE + 0x11e0 + 1;
constexpr std::uint32_t kRoiAuto = V4L2_CID_USER_BASE + 0x11e0 + 2;
constexpr std::int32_t kRoiAutoExposure = 1 << 0;
constexpr std::int32_t kRoiAutoFocus = 1 << 3;
constexpr std::uint32_t kCtrlTypeRect = 0x0107;

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2'000'000'005.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

QString structureString(const GstStructure *s, const char *field)
{
    // A missing structure, a missing field and a field that is not a string all end as an empty
    // QString.
    const char *value = s ? gst_structure_get_string(s, field) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// A stable ID: the /dev/v4l/by-id link that points at the node (it names vendor, model and serial), else the
// bus position and card, else the node itself.
QString stableID(const QString &path, const QString &busInfo, const QString &card)
{
    const QDir byId(u"/dev/v4l/by-id"_s);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out.
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // The canonical path is empty for a path that does not exist; without the first test, such
        // a path would match any dangling link.
        if (!canonical.isEmpty() && link.canonicalFilePath() == canonical) {
            return link.fileName();
        }
    }
    if (!busInfo.isEmpty()) {
        // Two nodes with the same bus position and card get the same ID here, and devices() then
        // lists only the first.
        return busInfo + u'/' + card;
    }
    return path;
}

// Asks the driver about one control. `out` is meaningful only when this returns true; a control
// that exists but is disabled counts as absent.
bool queryControl(int fd, std::uint32_t id, v4l2_query_ext_ctrl *out)
{
    std::memset(out, 0, sizeof(*out));
    out->id = id;
    return ioctl(fd, VIDIOC_QUERY_EXT_CTRL, out) == 0 && !(out->flags & V4L2_CTRL_FLAG_DISABLED);
}

// Holds the node open for its controls only; pictures come through the session's pipeline.
class V4l2DeviceHandle final : public CameraDeviceHandle
{
public:
    // Takes ownership of `fd`, which the destructor closes, and probes the controls once, so the
    // support getters need no further ioctl.
    V4l2DeviceHandle(CameraDescriptor descriptor, int fd)
        : m_descriptor(std::move(descriptor))
        , m_fd(fd)
    {
        v4l2_query_ext_ctrl control;
        const bool rect = queryControl(m_fd, kRoiRect, &control) && control.type == kCtrlTypeRect;
        const bool autoBits = queryControl(m_fd, kRoiAuto, &control);
        // The maximum of a bit mask control is the set of bits it accepts: 9 offers exposure (1)
        // and focus (8), while 1 offers exposure only.
        const std::int64_t autoMax = autoBits ? control.maximum : 0;
        m_exposurePoint = rect && autoBits && (autoMax & kRoiAutoExposure);
        m_focusPoint =
            rect && autoBits && (autoMax & kRoiAutoFocus) && queryControl(m_fd, V4L2_CID_FOCUS_AUTO, &control);
    }
    ~V4l2DeviceHandle() override { ::close(m_fd); }

    const CameraDescriptor &descriptor() const override { return m_descriptor; }
    bool supportsFocusPoint() const override { return m_focusPoint; }
    bool supportsExposurePoint() const override { return m_exposurePoint; }

    // Takes the point as fractions of the picture, 0 to 1 on each axis. Returns false when the
    // driver refuses the request.
    bool applyPointOfInterest(QPointF point, bool focus, bool exposure) override
    {
        // A region of a tenth of the 1280 × 720 picture around the point, kept inside the picture.
        constexpr int w = 128, h = 72;
        v4l2_rect rect{};
        rect.width = w;
        rect.height = h;
        // The centre (0.5, 0.5) gives left 640 - 64 = 576 and top 360 - 36 = 324. The corner (1,
        // 1) gives 1216 and 684, which are clamped to 1152 and 648 so that the whole rectangle
        // stays inside.
        rect.left = std::clamp(static_cast<int>(point.x() * 1280) - w / 2, 0, 1280 - w);
        rect.top = std::clamp(static_cast<int>(point.y() * 720) - h / 2, 0, 720 - h);
        v4l2_ext_control controls[2]{};
        controls[0].id = kRoiRect;
        // A control passed by pointer must state its size, or the kernel does not read the
        // rectangle; the mode below is a plain value and needs none.
        controls[0].size = sizeof(rect);
        controls[0].ptr = &rect;
        controls[1].id = kRoiAuto;
        controls[1].value = (exposure ? kRoiAutoExposure : 0) | (focus ? kRoiAutoFocus : 0);
        v4l2_ext_controls request{};
        request.which = V4L2_CTRL_WHICH_CUR_VAL;
        // The rectangle and the automatic modes that use it travel in one request.
        request.count = 2;
        request.controls = controls;
        if (ioctl(m_fd, VIDIOC_S_EXT_CTRLS, &request) != 0) {
            qCInfo(lcCamera, "region of interest refused: %s", std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    CameraDescriptor m_descriptor;
    int m_fd;
    bool m_focusPoint = false;
    bool m_exposurePoint = false;
};

// Owns one pipeline for one camera at a time. `m_running` is what the caller asked for and
// survives a change of input; `m_live` tells whether a loss should be reported. The methods take
// no lock, so calls must not overlap; of the state that changes while frames flow, only `m_live`
// is also touched by GStreamer's threads.
class GstCameraSession final : public CameraSession
{
public:
    GstCameraSession(FrameHandler onFrame, std::function<void()> onLost)
        : m_onFrame(std::move(onFrame))
        , m_onLost(std::move(onLost))
    { }
    ~GstCameraSession() override { teardown(); }

    CameraDeviceHandle *input() const override { return m_input.get(); }

    // Replaces the camera. The old pipeline goes first, so on failure no input is left and a
    // caller that wants the previous camera must set it again. `m_running` is not changed by a
    // failure: if it was true, the next successful call starts playing at once.
    bool setInput(std::shared_ptr<CameraDeviceHandle> device) override
    {
        teardown();
        m_input.reset();
        if (!build(device->descriptor().devicePath)) {
            return false;
        }
        // The session can take the camera when v4l2src can open it and read its formats.
        if (gst_element_set_state(m_pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            teardown();
            return false;
        }
        // Stored only once the device has opened, so input() does not name a camera that failed to
        // open.
        m_input = std::move(device);
        if (m_running && !play()) {
            teardown();
            m_input.reset();
            return false;
        }
        if (!m_running) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL); // closed while stopped
        }
        return true;
    }

    void clearInput() override
    {
        teardown();
        m_input.reset();
    }

    bool isRunning() const override { return m_running; }

    bool startRunning() override
    {
        // Without an input there is no pipeline to play, and the answer is false.
        if (!m_pipeline || !play()) {
            return false;
        }
        m_running = true;
        return true;
    }

    void stopRunning() override
    {
        m_running = false;
        // Cleared before the state change, so a message posted while stopping is not taken for a
        // lost camera. The pipeline itself is kept for the next startRunning().
        m_live = false;
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
        }
    }

private:
    // Builds the pipeline without opening the camera; that happens when setInput() moves it to
    // READY. `m_pipeline` is set only at the end, so a failed build leaves it null.
    bool build(const QString &devicePath)
    {
        if (!ensureGStreamer()) {
            return false;
        }
        // Many cameras give 1280 × 720 only as MJPEG; prefer that size in either form, take what there is
        // otherwise and scale.
        const QByteArray description =
            "v4l2src name=src ! capsfilter caps=\"image/jpeg,width=1280,height=720;video/x-raw,width=1280,height=720;"
            "image/jpeg;video/x-raw\" ! decodebin ! videoconvert ! videoscale ! "
            "video/x-raw,format=NV12,width=1280,height=720,pixel-aspect-ratio=1/1 ! "
            "appsink name=sink max-buffers=1 drop=true sync=false";
        GError *error = nullptr;
        GstElement *pipeline = gst_parse_launch(description.constData(), &error);
        if (!pipeline) {
            qCWarning(lcCamera, "camera pipeline: %s", error ? error->message : "unknown error");
            g_clear_error(&error);
            return false;
        }
        // The parser can return a pipeline and still set an error for something it recovered from,
        // so the error is released here too.
        g_clear_error(&error);
        GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        // Set as a property rather than written into the description, so the path needs no
        // quoting.
        g_object_set(src, "device", devicePath.toLocal8Bit().constData(), nullptr);
        gst_object_unref(src);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &GstCameraSession::newSample;
        // `this` is passed without a reference, so teardown() has to run before the session's
        // memory goes.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
        GstBus *bus = gst_element_get_bus(pipeline);
        // A sync handler runs on the thread that posts the message, so no main loop is needed to
        // hear of a lost camera.
        gst_bus_set_sync_handler(bus, &GstCameraSession::busMessage, this, nullptr);
        gst_object_unref(bus);
        m_pipeline = pipeline;
        return true;
    }

    bool play()
    {
        // Only an outright failure counts as false. A live source such as a camera usually answers
        // NO_PREROLL, and a change may also finish later; both count as playing.
        const bool ok = gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        m_live = ok;
        return ok;
    }

    void teardown()
    {
        // Cleared before the early return and the shutdown, so messages from a closing pipeline do
        // not reach `m_onLost`.
        m_live = false;
        if (!m_pipeline) {
            return;
        }
        gst_element_set_state(m_pipeline, GST_STATE_NULL); // joins the streaming thread: no callback after this
        GstBus *bus = gst_element_get_bus(m_pipeline);
        // Removed while `this` is still valid, in case something else keeps the bus alive after
        // the pipeline is released.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }

    // Runs on the streaming thread for each new picture, so a slow `m_onFrame` holds up the
    // pipeline; the sink keeps one sample and drops older ones meanwhile.
    static GstFlowReturn newSample(GstAppSink *sink, gpointer userdata)
    {
        auto *self = static_cast<GstCameraSession *>(userdata);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        // Null when the sink has stopped or reached the end of the stream: there is no picture to
        // hand on, and that is no error.
        if (!sample) {
            return GST_FLOW_OK;
        }
        // Running time plus base time is the pipeline clock's time, which is the monotonic clock.
        std::int64_t timestampNs = monotonicNs();
        // Borrowed from the sample, so it is not released here, unlike the parent below, which
        // comes with a reference of its own.
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstElement *pipeline = GST_ELEMENT(gst_object_get_parent(GST_OBJECT(sink)));
        if (buffer && pipeline && GST_BUFFER_PTS_IS_VALID(buffer)) {
            // A base time of 5'000'000'000 and a buffer time of 33'000'000 give 5'033'000'000 ns.
            // A buffer without a valid time keeps the time read above.
            timestampNs = static_cast<std::int64_t>(gst_element_get_base_time(pipeline) + GST_BUFFER_PTS(buffer));
        }
        if (pipeline) {
            gst_object_unref(pipeline);
        }
        // The sample's reference is not released here; it is passed on to adopt().
        self->m_onFrame(PixelBuffer::adopt(sample), timestampNs);
        return GST_FLOW_OK;
    }

    // Runs on the posting thread, often the streaming thread. `m_onLost` must therefore pass the
    // news to another thread rather than stop the session itself: stopping waits for the streaming
    // thread to end.
    static GstBusSyncReply busMessage(GstBus *, GstMessage *message, gpointer userdata)
    {
        auto *self = static_cast<GstCameraSession *>(userdata);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            GError *error = nullptr;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                gst_message_parse_error(message, &error, nullptr);
            }
            qCInfo(lcCamera, "camera stream ended: %s", error ? error->message : "end of stream");
            g_clear_error(&error);
            // Errors while a camera is being tried are the caller's answer already; only a playing input is lost.
            if (self->m_live.exchange(false) && self->m_onLost) {
                // The exchange lets one message through per play(), so several errors from one
                // unplugged camera are reported once.
                self->m_onLost();
            }
        }
        // A dropped message is ours to release; one kept holds the element that posted it, and so the pipeline.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    FrameHandler m_onFrame;
    std::function<void()> m_onLost;
    std::shared_ptr<CameraDeviceHandle> m_input;
    GstElement *m_pipeline = nullptr;
    bool m_running = false;
    std::atomic<bool> m_live = false; // playing; read on the streaming thread
};

} // namespace

GstCameraBackend::GstCameraBackend()
{
    if (!ensureGStreamer()) {
        qCWarning(lcCamera, "GStreamer could not start: no cameras");
        return;
    }
    m_monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(m_monitor, "Video/Source", nullptr);
    GstBus *bus = gst_device_monitor_get_bus(m_monitor);
    // Observers are called from here, on whichever thread posts the device message, not on the one
    // that registered them.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer userdata) {
            const auto type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED) {
                static_cast<GstCameraBackend *>(userdata)->notifyObservers();
            }
            gst_message_unref(message); // it holds the device it announces
            return GST_BUS_DROP;
        },
        this,
        nullptr);
    gst_object_unref(bus);
    if (!gst_device_monitor_start(m_monitor)) {
        qCInfo(lcCamera, "camera monitor did not start; cameras are listed without plugging events");
    }
}

GstCameraBackend::~GstCameraBackend()
{
    // The monitor stops and loses its handler while the observers still exist, since the handler
    // calls notifyObservers() through a bare pointer.
    if (m_monitor) {
        gst_device_monitor_stop(m_monitor);
        GstBus *bus = gst_device_monitor_get_bus(m_monitor);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_monitor);
    }
}

// Lists the cameras present now, each ID once. The list, its devices and each property structure
// belong to this method and are released before it returns.
std::vector<CameraDescriptor> GstCameraBackend::devices()
{
    std::vector<CameraDescriptor> cameras;
    if (!m_monitor) {
        return cameras;
    }
    GList *list = gst_device_monitor_get_devices(m_monitor);
    for (GList *item = list; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        GstStructure *properties = gst_device_get_properties(device);
        // Only V4L2 nodes: a PipeWire provider may list the same cameras again.
        QString path = structureString(properties, "api.v4l2.path");
        if (path.isEmpty() && structureString(properties, "device.api") == u"v4l2"_s) {
            path = structureString(properties, "device.path");
        }
        if (!path.isEmpty()) {
            gchar *displayName = gst_device_get_display_name(device);
            QString name = QString::fromUtf8(displayName);
            g_free(displayName);
            const QString card = structureString(properties, "api.v4l2.cap.card");
            if (name.isEmpty()) {
                name = card;
            }
            const QString id = stableID(path, structureString(properties, "api.v4l2.cap.bus_info"), card);
            // The first node with an ID wins, so a camera reported by two providers appears once.
            if (std::none_of(cameras.begin(), cameras.end(), [&](const CameraDescriptor &c) {
                    return c.id == id;
                })) {
                cameras.push_back({id, name, path});
            }
        }
        if (properties) {
            gst_structure_free(properties);
        }
    }
    g_list_free_full(list, gst_object_unref);
    return cameras;
}

std::optional<QString> GstCameraBackend::defaultDeviceID()
{
    // Names no default, which leaves the choice to the caller.
    return std::nullopt;
}

std::shared_ptr<CameraDeviceHandle> GstCameraBackend::open(const CameraDescriptor &device)
{
    return openNode(device);
}

// Opens the node for its controls and checks that it can capture. V4L2 lets a node be opened more
// than once, so this descriptor can stay open while v4l2src streams through its own.
std::shared_ptr<CameraDeviceHandle> GstCameraBackend::openNode(const CameraDescriptor &device)
{
    const int fd = ::open(device.devicePath.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        if (error == EACCES || error == EPERM) {
            throw CaptureError::permissionDenied();
        }
        throw CameraOpenError(std::string("cannot open camera: ") + std::strerror(error));
    }
    v4l2_capability capability{};
    const std::uint32_t wanted = V4L2_CAP_VIDEO_CAPTURE;
    // `capabilities` describes the whole device and `device_caps` this node alone, so the latter
    // is used when the driver fills it. A webcam's metadata node is thus refused, although the
    // camera as a whole can capture video.
    if (ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0
        || !(((capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities)
             & wanted)) {
        ::close(fd);
        throw CameraOpenError("not a video capture device");
    }
    return std::make_shared<V4l2DeviceHandle>(device, fd);
}

std::unique_ptr<CameraSession> GstCameraBackend::makeSession(CameraSession::FrameHandler onFrame,
                                                             std::function<void()> onLost)
{
    return std::make_unique<GstCameraSession>(std::move(onFrame), std::move(onLost));
}

int GstCameraBackend::addObserver(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    // The counter only goes up, so removing an observer does not free its number for another.
    m_observers[++m_nextObserver] = std::move(handler);
    return m_nextObserver;
}

void GstCameraBackend::removeObserver(int id)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

void GstCameraBackend::notifyObservers()
{
    std::map<int, std::function<void()>> observers;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that handlers run without the lock and may add or remove observers themselves;
        // such changes count from the next notification.
        observers = m_observers;
    }
    for (auto &[id, handler] : observers) {
        handler();
    }
}

} // namespace hv
