#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/SerialExecutor.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Transport/CallPipeline.h"
#include "Transport/CallTransport.h"
#include "Transport/Logging.h"

#include <QPointer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// How often a missing microphone or speaker is tried again: a sound server that comes back is heard within this.
constexpr auto kAudioDeviceRetry = std::chrono::seconds(2);

// A camera switched off during a call sends black pictures: a few close together, which bring the encoders from the
// last picture to black, then one a second, for members who join later. A camera that never ran sends nothing: the
// others never had its picture, and a member without a camera publishes no camera stream.
constexpr int kCameraOffBurst = 5;
constexpr auto kCameraOffBurstGap = std::chrono::milliseconds(40);
constexpr auto kCameraOffGap = std::chrono::seconds(1);

//! Camera frames go to the encoders from a thread of their own. Read on the main thread, every frame waited behind
//! whatever that thread was doing (building a screen, a burst of signaling when a member joins): the encoders got
//! nothing meanwhile, so a member who had just joined saw our picture hundreds of milliseconds after our voice. One
//! thread serves every call of the process; it is made with the first call and kept until the process ends.
const SerialExecutor &cameraFeedExecutor()
{
    static const SerialExecutor *const executor = [] {
        auto *thread = new QThread;
        thread->setObjectName(u"hv-camera-feed"_s);
        thread->start();
        return new SerialExecutor(thread);
    }();
    return *executor;
}

//! On the camera feed's executor: pushes frames until the capture ends (true) or `token` stops (CancelledError).
//! The caller keeps the stream, the pipeline and the stride alive until this ends.
QCoro::Task<bool>
pumpCameraFrames(FrameStream *frames, CallPipeline *pipeline, CaptureStride *stride, std::stop_token token)
{
    while (true) {
        std::optional<CapturedFrame> frame = co_await frames->next(token);
        if (!frame) {
            co_return true;
        }
        if (stride->admit()) {
            pipeline->pushCameraFrame(frame->pixelBuffer);
        }
    }
}

} // namespace

// ---- local media --------------------------------------------------------------------------------------------

void CallTransport::setMuted(bool muted)
{
    bool hasTrack = false;
    bool enabled = false;
    {
        std::lock_guard lock(m_mute->lock);
        m_mute->muted = muted;
        if (m_mute->pipeline) {
            m_mute->pipeline->setMuted(muted);
            hasTrack = true;
            enabled = !muted;
        }
    }
    qCInfo(lcMute, "transport.setMuted(%d) hasAudioTrack=%d trackEnabled=%d", int(muted), int(hasTrack), int(enabled));
}

QCoro::Task<void> CallTransport::setAudioBalance(CallAudioBalance balance)
{
    m_audioBalance = balance;
    const double volume = callAudioBalanceRemoteVolume(balance);
    for (const auto &feed : std::as_const(m_remoteFeeds)) {
        if (!feed->isVideo) {
            feed->setVolume(volume);
        }
    }
    if (m_audioSessionActive) {
        m_audioSession->setAudioBalance(balance);
    }
    co_return;
}

void CallTransport::setCaptureStride(int stride)
{
    const int stored = m_stride->set(stride);
    qCInfo(lcTransport, "capture stride → %d", stored);
}

QCoro::Task<void> CallTransport::startCameraAlongside(QPointer<CallTransport> self, quint64 generation)
{
    self->m_cameraStarting = true;
    auto feeding = self->startCameraFeed(generation);
    const auto fed = co_await settled(feeding);
    const std::exception_ptr &failure = fed.failure();
    if (!self || !self->isCurrent(generation)) {
        co_return;
    }
    self->m_cameraStarting = false;
    if (!failure) {
        co_return;
    }
    CaptureError error = CaptureError::noCamera();
    try {
        std::rethrow_exception(failure);
    } catch (const CaptureError &e) {
        error = e;
    } catch (...) { }
    self->disableCamera();
    self->emitEvent(transport_event::LocalCameraUnavailable{error});
    qCCritical(lcTransport, "start: camera unavailable; continuing audio-only: %s", qPrintable(error.description()));
}

void CallTransport::disableCamera()
{
    m_cameraEnabled = false;
    m_cameraCaptureId.reset();
    m_feedTask.cancel();
}

void CallTransport::startCameraOffFrames()
{
    if (!m_pipeline) {
        m_feedTask.cancel();
        return;
    }
    m_feedTask.start([pipeline = m_pipeline, clock = m_clock](std::stop_token token) {
        return cameraOffLoop(pipeline, clock, std::move(token));
    });
}

QCoro::Task<void>
CallTransport::cameraOffLoop(std::shared_ptr<CallPipeline> pipeline, Clock *clock, std::stop_token token)
{
    try {
        for (int sent = 0;; ++sent) {
            pipeline->pushCameraOffFrame();
            co_await sleepFor(sent < kCameraOffBurst ? kCameraOffBurstGap : kCameraOffGap, token, *clock);
        }
    } catch (const CancelledError &) {
        co_return;
    }
}

QCoro::Task<void> CallTransport::setCameraPosition(CameraPosition position)
{
    m_desiredCameraPosition = position;
    if (m_cameraEnabled && m_cameraCaptureId && m_capture) {
        co_await m_capture->setPosition(position);
    }
}

QCoro::Task<void> CallTransport::setCameraEnabled(bool enabled)
{
    m_cameraEnabled = enabled;
    if (m_state != TransportState::Connecting && m_state != TransportState::Connected) {
        co_return;
    }
    QPointer self(this);
    if (!enabled) {
        m_cameraCaptureId.reset();
        startCameraOffFrames();
        if (m_capture) {
            co_await m_capture->stop();
        }
        if (!self) {
            co_return;
        }
        emitEvent(transport_event::LocalVideoGone{});
        qCInfo(lcTransport, "camera stopped; call remains audio-only");
        co_return;
    }
    if (m_cameraCaptureId || m_cameraStarting) {
        co_return; // the feed runs or is starting: the track is on again
    }
    auto feeding = startCameraFeed(m_lifecycleGeneration);
    const auto fed = co_await settled(feeding);
    const std::exception_ptr &failure = fed.failure();
    if (!failure || !self) {
        co_return;
    }
    m_cameraEnabled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const CaptureError &) {
        throw;
    } catch (...) {
        throw CaptureError::noCamera();
    }
}

QCoro::Task<void> CallTransport::startCameraFeed(quint64 generation)
{
    if (!m_pipeline || !m_capture) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    QPointer self(this);
    const std::shared_ptr<CaptureSource> capture = m_capture;
    // Subscribed before starting, so the first frame is not missed.
    auto frames = std::make_shared<FrameStream>(capture->frames());
    co_await capture->setPosition(m_desiredCameraPosition);
    co_await capture->start();
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);
    if (!m_cameraEnabled) {
        co_await capture->stop();
        co_return;
    }
    const QUuid captureId = QUuid::createUuid();
    m_cameraCaptureId = captureId;
    if (m_pipeline) {
        m_pipeline->resumeCameraFrames();
    }
    m_feedTask.start([this, capture, frames, captureId](std::stop_token token) {
        return feedLoop(FeedKind::Camera,
                        capture,
                        frames,
                        m_pipeline,
                        m_stride,
                        QPointer(this),
                        captureId,
                        std::move(token));
    });
    emitEvent(transport_event::LocalVideo{
        VideoStreamHandle(m_options.selfMember, true, VideoTrackKind::Camera, m_pipeline->localVideoTrack())});
    qCInfo(lcTransport, "camera capture running");
}

QCoro::Task<void> CallTransport::feedLoop(FeedKind kind,
                                          std::shared_ptr<void> source,
                                          std::shared_ptr<FrameStream> frames,
                                          std::shared_ptr<CallPipeline> pipeline,
                                          std::shared_ptr<CaptureStride> stride,
                                          QPointer<CallTransport> self,
                                          QUuid captureId,
                                          std::stop_token token)
{
    Q_UNUSED(source);
    if (kind == FeedKind::Camera) {
        // The frame keeps the stream, the pipeline and the stride for the pump. The task is made outside the
        // co_await expression: GCC 12 mishandles temporaries inside one.
        auto pump = [frames = frames.get(), pipeline = pipeline.get(), stride = stride.get(), token] {
            return pumpCameraFrames(frames, pipeline, stride, token);
        };
        QCoro::Task<bool> pumping = runOn(cameraFeedExecutor(), std::move(pump));
        bool ended = false;
        try {
            ended = co_await std::move(pumping);
        } catch (const CancelledError &) {
            co_return;
        }
        if (ended && self && !token.stop_requested()) {
            detach(self->cameraFeedEnded(captureId));
        }
        co_return;
    }
    while (true) {
        std::optional<CapturedFrame> frame;
        try {
            frame = co_await frames->next(token);
        } catch (const CancelledError &) {
            co_return;
        }
        if (token.stop_requested()) {
            co_return;
        }
        if (!frame) {
            break;
        }
        pipeline->pushScreenFrame(frame->pixelBuffer);
    }
    // The capture ended by itself (the camera went away, the shared window closed, the desktop ended the share).
    if (self && !token.stop_requested()) {
        detach(self->handleScreenCaptureEnded(captureId));
    }
}

QCoro::Task<void> CallTransport::cameraFeedEnded(QUuid captureId)
{
    if (!m_cameraCaptureId || *m_cameraCaptureId != captureId) {
        co_return;
    }
    m_cameraCaptureId.reset();
    m_cameraEnabled = false;
    startCameraOffFrames();
    QPointer self(this);
    co_await m_capture->stop();
    if (!self) {
        co_return;
    }
    emitEvent(transport_event::LocalCameraUnavailable{CaptureError::noCamera()});
    qCCritical(lcTransport, "camera capture ended; call remains audio-only");
}

QCoro::Task<std::optional<ZoomInfo>> CallTransport::zoomInfo()
{
    if (!m_capture) {
        co_return std::nullopt;
    }
    const std::shared_ptr<CaptureSource> capture = m_capture;
    std::optional<ZoomInfo> info = co_await capture->zoomInfo();
    co_return info;
}

QCoro::Task<std::optional<ZoomInfo>> CallTransport::setZoom(double factor)
{
    if (!m_capture) {
        co_return std::nullopt;
    }
    const std::shared_ptr<CaptureSource> capture = m_capture;
    std::optional<ZoomInfo> info = co_await capture->setZoom(factor);
    co_return info;
}

QCoro::Task<std::optional<FocusOutcome>> CallTransport::focus(FocusRequest request)
{
    if (!m_capture) {
        co_return std::nullopt;
    }
    const std::shared_ptr<CaptureSource> capture = m_capture;
    std::optional<FocusOutcome> outcome = co_await capture->focus(request);
    co_return outcome;
}

QCoro::Task<CallAudioLevels> CallTransport::audioLevels()
{
    CallAudioLevels levels;
    if (m_state != TransportState::Connected || !m_pipeline) {
        co_return levels;
    }
    levels.local = m_pipeline->localLevel();
    for (auto it = m_remoteFeeds.cbegin(); it != m_remoteFeeds.cend(); ++it) {
        if (it.value()->isVideo) {
            continue;
        }
        if (const auto member = m_binder.memberOf(it.key())) {
            levels.remote.insert(*member, std::max(levels.remote.value(*member), it.value()->level()));
        }
    }
    co_return levels;
}

// ---- sound devices ------------------------------------------------------------------------------------------

void CallTransport::noteAudioDevices(LocalAudioDevices devices)
{
    if (!m_pipeline || m_audioDevices == devices) {
        return;
    }
    const bool first = !m_audioDevices;
    m_audioDevices = devices;
    if (!first || !devices.complete()) {
        qCInfo(lcTransport,
               "sound devices: microphone %s, speaker %s",
               devices.microphone ? "open" : "missing",
               devices.speaker ? "open" : "missing");
    }
    emitEvent(transport_event::LocalAudio{devices});
    if (devices.complete()) {
        m_audioDeviceRetry.cancel();
    } else {
        m_audioDeviceRetry.start([this, pipeline = m_pipeline](std::stop_token token) {
            return reopenAudioDevices(pipeline, std::move(token));
        });
    }
}

QCoro::Task<void> CallTransport::reopenAudioDevices(std::shared_ptr<CallPipeline> pipeline, std::stop_token token)
{
    while (true) {
        co_await sleepFor(kAudioDeviceRetry, token, *m_clock);
        pipeline->reopenAudioDevices();
    }
}

} // namespace hv
