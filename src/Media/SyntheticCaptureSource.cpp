/*
 * Draws a test picture thirty times a second on a thread of its own and delivers it as a camera
 * would. Each tick copies the camera state under the mutex, then draws into a pooled GStreamer
 * buffer without holding it and hands the sample to the subscribers it found. Position, zoom and
 * focus just change fields that the next tick reads. The destructor joins the thread before it
 * releases the pool.
 */
#include "Media/SyntheticCaptureSource.h"

#include "Media/CameraMapping.h"
#include "Media/Logging.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <time.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Integer division gives 33,333,333 ns, a third of a nanosecond short of the exact interval.
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

std::int64_t monotonicNs()
{
    // The monotonic clock does not jump when the wall clock is set, so timestamps never run
    // backwards.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The caller owns the returned caps and has to unref them. The pool and tick() both use these, so
// buffer size and mapping agree.
GstCaps *frameCaps()
{
    return gst_caps_new_simple("video/x-raw",
                               "format",
                               G_TYPE_STRING,
                               "BGRA",
                               "width",
                               G_TYPE_INT,
                               SyntheticFrameRenderer::kWidth,
                               "height",
                               G_TYPE_INT,
                               SyntheticFrameRenderer::kHeight,
                               "framerate",
                               GST_TYPE_FRACTION,
                               30,
                               1,
                               nullptr);
}

// A pool of fixed size and format; none when GStreamer refuses it (then no frames are produced).
GstBufferPool *makePool()
{
    if (!ensureGStreamer()) {
        return nullptr;
    }
    GstCaps *caps = frameCaps();
    GstVideoInfo info;
    gst_video_info_from_caps(&info, caps);
    GstBufferPool *pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    // A minimum and maximum of 0 mean that nothing is allocated ahead and the pool may grow
    // without limit, so consumers that hold on to buffers do not make the timer thread wait. One
    // frame is 1280 × 720 × 4 = 3,686,400 bytes.
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), 0, 0);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_caps_unref(caps);
    // gst_buffer_pool_set_config takes ownership of config even when it fails, so only the pool is
    // released here.
    if (!gst_buffer_pool_set_config(pool, config) || !gst_buffer_pool_set_active(pool, TRUE)) {
        gst_object_unref(pool);
        return nullptr;
    }
    return pool;
}

void releasePool(GstBufferPool *pool)
{
    if (pool) {
        // Buffers still out with consumers are freed when they come back.
        gst_buffer_pool_set_active(pool, FALSE);
        gst_object_unref(pool);
    }
}

} // namespace

// The colour comes from m_label and not from the parameter, which has been moved from. This relies
// on m_label being declared before m_color.
SyntheticCaptureSource::SyntheticCaptureSource(QString label)
    : m_label(std::move(label))
    , m_color(SyntheticFrameRenderer::colorForLabel(m_label))
    , m_plainFrames(qgetenv("HOVELLA_SYNTH_CAM_PLAIN") == "1")
{ }

// The timer thread uses this object's members, so it has to be joined before the pool is released.
SyntheticCaptureSource::~SyntheticCaptureSource()
{
    stopSync();
    releasePool(m_pool);
}

CameraPosition SyntheticCaptureSource::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}

FrameStream SyntheticCaptureSource::frames()
{
    return m_subscriptions->open();
}

// Starting twice changes nothing. The coroutines of this class contain no co_await, so a lock held
// up to co_return never spans a suspension.
QCoro::Task<void> SyntheticCaptureSource::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_running) {
        startLocked();
    }
    co_return;
}

// Call with m_mutex held. The new thread's first tick needs the same mutex, so it sees the running
// flag and the pool already set.
void SyntheticCaptureSource::startLocked()
{
    m_running = true;
    // stopSync() leaves the pool in place, so the one from the last run is released here. Should
    // the new one be null, the thread still runs, but its ticks return at once.
    releasePool(std::exchange(m_pool, makePool()));
    m_timer = std::jthread([this](std::stop_token token) {
        runTimer(token);
    });
}

QCoro::Task<void> SyntheticCaptureSource::stop()
{
    stopSync();
    co_return;
}

void SyntheticCaptureSource::stopSync()
{
    std::jthread timer;
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        // Moving the thread out lets a repeated call, such as the destructor's after stop(), find
        // nothing to join.
        timer = std::move(m_timer);
    }
    m_subscriptions->finishAll();
    // The timer thread takes the lock only briefly; joining outside it lets a tick in progress finish.
    if (timer.joinable()) {
        // The stop request also wakes the wait in runTimer(), so joining does not have to sit out
        // the rest of an interval.
        timer.request_stop();
        timer.join();
    }
}

QCoro::Task<void> SyntheticCaptureSource::setPosition(CameraPosition position)
{
    std::lock_guard lock(m_mutex);
    if (position != m_position) {
        m_position = position;
        // The sides have different ranges: 0.5 is valid at the back but not at the front. Both
        // contain 1, so a change of side goes back to that; setting the same side again keeps the
        // zoom.
        m_zoom = 1.0;
    }
    co_return;
}

ZoomInfo SyntheticCaptureSource::zoomTable(CameraPosition position, double current)
{
    if (position == CameraPosition::Back) {
        return {current, {0.5, 6.0}, {0.5, 1.0, 2.0}};
    }
    return {current, {1.0, 3.0}, {1.0, 2.0, 3.0}};
}

QCoro::Task<std::optional<ZoomInfo>> SyntheticCaptureSource::zoomInfo()
{
    std::lock_guard lock(m_mutex);
    co_return zoomTable(m_position, m_zoom);
}

QCoro::Task<std::optional<ZoomInfo>> SyntheticCaptureSource::setZoom(double factor)
{
    std::lock_guard lock(m_mutex);
    // Out-of-range factors are clamped, not refused: at the front 0.5 becomes 1 and 5 becomes 3,
    // while the back keeps both.
    m_zoom = zoomTable(m_position, m_zoom).range.clamp(factor);
    co_return zoomTable(m_position, m_zoom);
}

QCoro::Task<std::optional<FocusOutcome>> SyntheticCaptureSource::focus(FocusRequest request)
{
    std::lock_guard lock(m_mutex);
    const bool front = m_position == CameraPosition::Front;
    // The front picture is shown mirrored, so a tap maps to the mirrored point.
    const auto point =
        CameraFocusMapping::devicePoint(request.location,
                                        request.viewportSize,
                                        QSizeF(SyntheticFrameRenderer::kWidth, SyntheticFrameRenderer::kHeight),
                                        0,
                                        front);
    if (!point) {
        co_return std::nullopt;
    }
    // A new tap replaces the earlier spot and its deadline; a tap that could not be mapped has
    // returned above and leaves the earlier spot alone. tick() does the drawing and drops the spot
    // once it expires.
    m_pulse = Pulse{*point, std::chrono::system_clock::now() + kPulseLifetime};
    co_return front ? FocusOutcome::ExposureOnly : FocusOutcome::FocusAndExposure;
}

void SyntheticCaptureSource::runTimer(std::stop_token token)
{
    // Absolute deadlines, the first one now: the rate does not drift with the time a tick takes.
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    auto deadline = std::chrono::steady_clock::now();
    while (!token.stop_requested()) {
        tick();
        // After a tick longer than the interval the deadline is already past, so the next ticks
        // follow without a pause until they have caught up.
        deadline += kFrameInterval;
        std::unique_lock lock(sleepMutex);
        // The predicate is always false, so a spurious wake-up goes back to sleep; the wait ends
        // at the deadline or on a stop request. The local mutex is there because the wait needs
        // one and guards no data.
        sleeper.wait_until(lock, token, deadline, [] {
            return false;
        });
    }
}

void SyntheticCaptureSource::tick()
{
    SyntheticFrameState state;
    GstBufferPool *pool = nullptr;
    std::vector<FrameSubscriptions::Sink> sinks;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running || !m_pool) {
            return;
        }
        // Counted before the check for subscribers, so the picture's clock also advances while
        // nobody is watching.
        state.index = m_frameIndex++;
        if (m_pulse && m_pulse->until < std::chrono::system_clock::now()) {
            m_pulse.reset();
        }
        state.position = m_position;
        state.zoom = m_zoom;
        if (m_pulse) {
            state.pulsePoint = m_pulse->point;
        }
        // Our own reference keeps the pool alive once the lock is gone, even if a restart swaps
        // m_pool meanwhile. A pool deactivated by then refuses the acquire below, and the tick is
        // skipped.
        pool = GST_BUFFER_POOL(gst_object_ref(m_pool));
        sinks = m_subscriptions->snapshot();
    }
    if (sinks.empty()) {
        gst_object_unref(pool);
        return;
    }
    GstBuffer *buffer = nullptr;
    const bool acquired = gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) == GST_FLOW_OK;
    // An acquired buffer holds its own reference to the pool, so ours can go on either outcome.
    gst_object_unref(pool);
    if (!acquired) {
        return;
    }
    GstCaps *caps = frameCaps();
    GstVideoInfo info;
    gst_video_info_from_caps(&info, caps);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) {
        // The image wraps the mapped memory without copying, so drawing lands directly in the
        // buffer. The stride is taken from the frame because rows may be padded.
        QImage image(static_cast<uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                     SyntheticFrameRenderer::kWidth,
                     SyntheticFrameRenderer::kHeight,
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                     QImage::Format_ARGB32_Premultiplied); // BGRA in memory on little-endian machines
        SyntheticFrameRenderer::draw(image, m_label, m_color, m_plainFrames, state);
        gst_video_frame_unmap(&frame);
    }
    const std::int64_t now = monotonicNs();
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(now);
    // The sample takes its own references to buffer and caps, so ours are dropped below. The
    // buffer returns to the pool once its last reference goes.
    CapturedFrame captured{PixelBuffer::adopt(gst_sample_new(buffer, caps, nullptr, nullptr)),
                           now,
                           CaptureOrientation::LandscapeLeft};
    gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    m_subscriptions->deliver(sinks, captured, FrameSubscriptions::OnTerminatedYield::Remove);
}

} // namespace hv
