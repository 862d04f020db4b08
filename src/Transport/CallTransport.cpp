#include "Transport/CallTransport.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/SerialExecutor.h"
#include "Async/Sleep.h"
#include "Async/SystemClock.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Transport/CallPipeline.h"
#include "Transport/Logging.h"
#include "Transport/MediaConnectedReport.h"
#include "Transport/SdpRewriter.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QPointer>
#include <QThread>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(20);
// How often a missing microphone or speaker is tried again: a sound server that comes back is heard within this.
constexpr auto kAudioDeviceRetry = std::chrono::seconds(2);
// How long an unpublish waits for the server's offer that confirms it.
constexpr auto kUnpublishOfferWait = std::chrono::seconds(12);

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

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

CallTransport::CallTransport(std::shared_ptr<CaptureSource> capture,
                             Options options,
                             std::shared_ptr<MicrophonePermissionAuthorizing> microphonePermission,
                             std::shared_ptr<CallAudioSessionManaging> audioSession,
                             QObject *parent)
    : QObject(parent)
    , m_capture(std::move(capture))
    , m_options(std::move(options))
    , m_microphonePermission(std::move(microphonePermission))
    , m_audioSession(std::move(audioSession))
    , m_memberText(m_options.selfMember.toString(QUuid::WithoutBraces))
{
    // Process-wide: a media-connected report that was waiting when the transport went away still wakes on it.
    static SystemClock systemClock;
    m_clock = m_options.clock ? m_options.clock : &systemClock;
}

CallTransport::~CallTransport()
{
    m_lifetime.request_stop();
    m_feedTask.cancel();
    m_offerTask.cancel();
    m_screenFeedTask.cancel();
    m_connectedReport.cancel();
    m_audioDeviceRetry.cancel();
    if (m_offerSubscription) {
        m_offerSubscription->cancel();
    }
    {
        std::lock_guard lock(m_mute->lock);
        m_mute->pipeline.reset();
    }
    if (m_pipeline) {
        m_pipeline->stop();
    }
}

TransportState CallTransport::currentState() const
{
    std::lock_guard lock(m_stateLock);
    return m_stateSnapshot;
}

bool CallTransport::isCurrent(quint64 generation) const
{
    return generation == m_lifecycleGeneration && m_state != TransportState::Failed
           && m_state != TransportState::Closed;
}

void CallTransport::checkCurrent(quint64 generation, const std::stop_token &token) const
{
    if (token.stop_requested() || !isCurrent(generation)) {
        throw CancelledError();
    }
}

void CallTransport::setState(TransportState state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    {
        std::lock_guard lock(m_stateLock);
        m_stateSnapshot = state;
    }
    emitEvent(transport_event::State{state});
}

void CallTransport::emitEvent(TransportEvent event)
{
    m_events.yield(std::move(event));
}

// ---- start, negotiation, stop -------------------------------------------------------------------------------

QCoro::Task<void> CallTransport::start(std::shared_ptr<RtcRelay> relay)
{
    if (m_state != TransportState::Idle) {
        co_return;
    }
    const quint64 generation = ++m_lifecycleGeneration;
    setState(TransportState::Connecting);
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await connect(std::move(relay), generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) {
            co_await teardown(TransportState::Failed);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> CallTransport::ensureMicrophonePermission()
{
    if (!m_microphonePermission) {
        co_return;
    }
    const auto status = co_await m_microphonePermission->status();
    if (status == MicrophonePermissionStatus::Authorized) {
        co_return;
    }
    if (status == MicrophonePermissionStatus::NotDetermined) {
        const auto asked = co_await m_microphonePermission->requestAccess();
        if (asked == MicrophonePermissionStatus::Authorized) {
            co_return;
        }
    }
    throw TransportFailure(TransportError::MicrophonePermissionDenied);
}

QCoro::Task<void> CallTransport::connect(std::shared_ptr<RtcRelay> relay, quint64 generation)
{
    QPointer self(this);
    m_relay = relay;
    co_await ensureMicrophonePermission();
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);

    auto pipeline = std::make_shared<CallPipeline>();
    CallPipeline::Options options;
    options.member = m_memberText;
    options.config = m_options.config;
    options.ice = m_options.ice;
    options.audioSource = m_options.audioSource;
    options.audioSink = m_options.audioSink;
    options.voiceProcessing = m_options.voiceProcessing;
    if (!pipeline->build(options)) {
        setState(TransportState::Failed);
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    m_pipeline = pipeline;
    // Without a sound server the call goes on with video and chat; the devices are tried again meanwhile.
    pipeline->setAudioDeviceHandler(this, [this](LocalAudioDevices devices) {
        noteAudioDevices(devices);
    });
    noteAudioDevices(pipeline->audioDevices());
    // webrtcbin's callbacks arrive here in the order it made them (each is posted to this thread) and are
    // handled one after another, each without waiting on the network (a teardown aside).
    QPointer<CallTransport> weak(this);
    m_peerEvents = std::make_unique<OrderedEventDispatcher<PeerEvent>>(
        [weak, generation](PeerEvent event, std::stop_token token) {
            return dispatchPeerEvent(weak, std::move(event), generation, std::move(token));
        });
    pipeline->setRemoteTrackHandler(this,
                                    [this](const ReceivedTrackInfo &info, const std::shared_ptr<RemoteFeed> &feed) {
                                        if (m_peerEvents) {
                                            m_peerEvents->yield(PeerReceiverAdded{info, feed});
                                        }
                                    });
    pipeline->setIceStateHandler(this, [this](int state) {
        if (m_peerEvents) {
            m_peerEvents->yield(PeerIceState{state});
        }
    });

    try {
        co_await m_audioSession->activate(m_audioBalance);
    } catch (...) {
        throw TransportFailure(TransportError::AudioSessionFailed);
    }
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);
    m_audioSessionActive = true;

    // A mute asked for before the microphone existed applies from its first sample.
    {
        std::lock_guard lock(m_mute->lock);
        m_mute->pipeline = pipeline;
        pipeline->setMuted(m_mute->muted);
    }

    // The camera starts beside the negotiation: the offer's video section exists without it, and its frames flow
    // once the pipeline plays. Waiting for it here would hold the first remote picture back by the camera's start.
    if (m_cameraEnabled) {
        detach(startCameraAlongside(QPointer(this), generation));
    }

    RtcOfferSubscription subscription = co_await relay->offers();
    if (!self) {
        subscription.cancel();
        throw CancelledError();
    }
    if (!isCurrent(generation)) {
        subscription.cancel();
        throw CancelledError();
    }
    m_offerSubscription = subscription;

    const QString offer = co_await pipeline->offer();
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);
    qCInfo(lcTransport, "start: offer created (%lld chars)", qint64(offer.size()));
    qCInfo(lcTransport, "start: local description set");
    const RtcInitialAnswer answer = co_await relay->sendOffer(offer);
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);
    m_remoteTransportGeneration = answer.transportGeneration;
    qCInfo(lcTransport, "start: SFU answered (%lld chars)", qint64(answer.sdp.size()));
    co_await pipeline->applyAnswer(answer.sdp);
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);
    qCInfo(lcTransport, "start: negotiated");
    m_offerTask.start([this, subscription, relay, generation](std::stop_token token) {
        return offerLoop(subscription, relay, generation, std::move(token));
    });
}

QCoro::Task<void> CallTransport::stop()
{
    if (m_state == TransportState::Closed) {
        co_return;
    }
    if (m_state == TransportState::Failed && !m_teardownRunning) {
        setState(TransportState::Closed);
        co_return;
    }
    co_await teardown(TransportState::Closed);
}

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
    std::exception_ptr failure;
    try {
        co_await self->startCameraFeed(generation);
    } catch (...) {
        failure = std::current_exception();
    }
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
        m_feedTask.cancel();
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
    std::exception_ptr failure;
    try {
        co_await startCameraFeed(m_lifecycleGeneration);
    } catch (...) {
        failure = std::current_exception();
    }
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

// ---- screen share -------------------------------------------------------------------------------------------

QCoro::Task<void> CallTransport::startScreenShare()
{
    QPointer self(this);
    co_await awaitUnpublishIdle();
    if (!self) {
        throw CancelledError();
    }
    if (!isLive()) {
        throw TransportFailure(TransportError::SdpFailed);
    }
    if (m_isScreenSharing || m_screenCapture) {
        co_return; // shared already, or the picker is open
    }
    if (!m_pipeline || !m_relay || !m_remoteTransportGeneration) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    if (!m_options.makeScreenCapture) {
        throw ScreenCaptureSource::Failure(ScreenCaptureSource::Failure::Kind::StartFailed);
    }
    const std::shared_ptr<ScreenCaptureSource> source = m_options.makeScreenCapture();
    if (!source) {
        throw ScreenCaptureSource::Failure(ScreenCaptureSource::Failure::Kind::StartFailed);
    }
    m_screenCapture = source;

    std::exception_ptr failure;
    try {
        co_await source->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_await source->stop();
        throw CancelledError();
    }
    if (failure || m_screenCapture != source) {
        // The picker was dismissed or failed, or the share was stopped or replaced meanwhile.
        if (m_screenCapture == source) {
            m_screenCapture.reset();
        }
        co_await source->stop();
        if (failure) {
            std::rethrow_exception(failure);
        }
        throw CancelledError();
    }

    try {
        co_await takeNegotiationLock(m_lifecycleGeneration, {});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    if (failure) {
        if (m_screenCapture == source) {
            co_await resetScreenShare();
        }
        std::rethrow_exception(failure);
    }
    try {
        co_await publishScreenShare(source);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    m_negotiationBusy = false;
    if (failure) {
        if (m_screenCapture == source) {
            co_await resetScreenShare();
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> CallTransport::publishScreenShare(std::shared_ptr<ScreenCaptureSource> source)
{
    if (m_screenCapture != source || !isLive() || !m_pipeline || !m_relay || !m_remoteTransportGeneration) {
        throw CancelledError();
    }
    QPointer self(this);
    const quint64 transportGeneration = *m_remoteTransportGeneration;
    const std::shared_ptr<CallPipeline> pipeline = m_pipeline;
    const std::shared_ptr<RtcRelay> relay = m_relay;

    const CallPipeline::ScreenSection section = pipeline->prepareScreenSection(m_options.config.maxBitrateBps);
    if (section == CallPipeline::ScreenSection::Reused) {
        qCInfo(lcTransport, "screen share: reusing sender and transceiver");
    } else if (section == CallPipeline::ScreenSection::Replaced) {
        qCInfo(lcTransport, "screen share: replacing remotely stopped transceiver");
    }
    pipeline->setScreenEnabled(true);

    // Subscribed before the offer, so the first frames wait for the section to be negotiated.
    const QUuid captureId = QUuid::createUuid();
    m_screenCaptureId = captureId;
    auto frames = std::make_shared<FrameStream>(source->frames());
    m_screenFeedTask.start([this, source, frames, pipeline, captureId](std::stop_token token) {
        return feedLoop(FeedKind::Screen,
                        source,
                        frames,
                        pipeline,
                        nullptr,
                        QPointer(this),
                        captureId,
                        std::move(token));
    });
    m_isScreenSharing = true;

    // The offer is set locally only once the forwarding unit accepted it (webrtcbin cannot roll it back).
    QString offer;
    std::exception_ptr failure;
    try {
        offer = co_await pipeline->screenOffer();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    if (failure) {
        qCCritical(lcTransport,
                   "screen share: local offer failed; restarting transport: %s",
                   qPrintable(describe(failure)));
        co_await failScreenShare();
        std::rethrow_exception(failure);
    }

    RtcInitialAnswer answer;
    try {
        answer = co_await relay->publishTrack(offer, transportGeneration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    if (failure) {
        co_await publishRefused(failure, pipeline, source);
        std::rethrow_exception(failure);
    }
    if (!isLive() || m_pipeline != pipeline) {
        throw CancelledError();
    }

    qCInfo(lcTransport,
           "screen share: offer=%s answer=%s",
           qPrintable(SdpRewriter::summary(offer)),
           qPrintable(SdpRewriter::summary(answer.sdp)));
    QList<ReceivedTrackInfo> removed;
    try {
        removed = co_await pipeline->applyScreenAnswer(offer, answer.sdp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancelledError();
    }
    if (failure) {
        qCCritical(lcTransport,
                   "screen share: answer apply failed; restarting transport: %s",
                   qPrintable(describe(failure)));
        co_await failScreenShare();
        std::rethrow_exception(failure);
    }
    for (const ReceivedTrackInfo &info : std::as_const(removed)) {
        handleReceiverRemoved(info.trackId, info.isVideo);
    }
    m_publishedScreenTrackNames =
        answer.trackNames.isEmpty() ? QList<QString>{pipeline->screenTrackId()} : answer.trackNames;
    emitEvent(transport_event::LocalScreen{
        VideoStreamHandle(m_options.selfMember, true, VideoTrackKind::Screen, pipeline->localScreenTrack())});
    qCInfo(lcTransport, "screen share: published");
}

QCoro::Task<void> CallTransport::publishRefused(std::exception_ptr error,
                                                std::shared_ptr<CallPipeline> pipeline,
                                                std::shared_ptr<ScreenCaptureSource> source)
{
    Q_UNUSED(source);
    // The server's own no (the unit was renegotiating, or it would not take this offer) is a refusal it never
    // acted on: the call goes on without the share. Anything else (no answer, a closed socket) leaves unknown what
    // the unit holds, and only a new transport settles that.
    std::optional<QString> refusal;
    try {
        std::rethrow_exception(error);
    } catch (const SignalingFailure &f) {
        if (f.kind() == SignalingFailure::Kind::Server) {
            // The server's words, bounded for the log.
            refusal = f.message().left(200);
        }
    } catch (...) { }
    if (refusal && pipeline->negotiationState().signaling == GST_WEBRTC_SIGNALING_STATE_STABLE) {
        // Nothing to roll back: the offer was never set locally. A section built for it waits, unfed, for
        // the next share.
        pipeline->discardUnnegotiatedScreen();
        qCInfo(lcTransport, "screen share: refused offer rolled back: %s", qPrintable(*refusal));
        co_await resetScreenShare();
        co_return;
    }
    if (refusal) {
        qCCritical(lcTransport,
                   "screen share: offer rollback failed: %s",
                   qPrintable(describe(std::make_exception_ptr(TransportFailure(TransportError::SdpFailed)))));
    } else {
        qCCritical(lcTransport,
                   "screen share: ambiguous publish failure; restarting transport: %s",
                   qPrintable(describe(error)));
    }
    co_await failScreenShare();
}

QCoro::Task<void> CallTransport::failScreenShare()
{
    QPointer self(this);
    co_await teardown(TransportState::Failed);
    if (self) {
        co_await resetScreenShare();
    }
}

QCoro::Task<void> CallTransport::handleScreenCaptureEnded(QUuid captureId)
{
    if (!m_screenCaptureId || *m_screenCaptureId != captureId) {
        co_return;
    }
    qCInfo(lcTransport, "screen share ended from the system picker");
    // Named before the await: GCC 12 destroys a temporary made in a co_await's own expression (here the
    // conditional's string) twice.
    const QString interruption = m_screenCapture ? m_screenCapture->interruption() : QString();
    co_await endScreenShare(interruption);
}

QCoro::Task<void> CallTransport::resetScreenShare()
{
    m_screenCaptureId.reset();
    m_screenFeedTask.cancel();
    const std::shared_ptr<ScreenCaptureSource> capture = std::exchange(m_screenCapture, nullptr);
    if (m_pipeline) {
        m_pipeline->setScreenEnabled(false);
    }
    m_publishedScreenTrackNames.clear();
    m_isScreenSharing = false;
    if (capture) {
        co_await capture->stop();
    }
}

QCoro::Task<void> CallTransport::stopScreenShare()
{
    const QString none; // a stop of ours is told by no sentence
    co_await endScreenShare(none);
}

QCoro::Task<void> CallTransport::endScreenShare(QString interruption)
{
    QPointer self(this);
    if (!m_isScreenSharing) {
        if (m_screenCapture) {
            co_await resetScreenShare();
            if (self) {
                emitEvent(transport_event::LocalScreenGone{interruption});
            }
        }
        co_return;
    }
    m_screenUnpublishInFlight = true;
    std::exception_ptr failure;
    try {
        co_await takeNegotiationLock(m_lifecycleGeneration, {});
        if (!self) {
            co_return;
        }
        std::optional<quint64> offerGeneration;
        std::exception_ptr unpublishFailure;
        try {
            offerGeneration = co_await unpublishScreenShare(interruption);
        } catch (...) {
            unpublishFailure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        // Released before waiting, so that the confirming offer can be answered.
        m_negotiationBusy = false;
        if (unpublishFailure) {
            std::rethrow_exception(unpublishFailure);
        }
        if (offerGeneration) {
            co_await awaitUnpublishOffer(*offerGeneration);
            if (!self) {
                co_return;
            }
        }
        qCInfo(lcTransport, "screen share: unpublished");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_screenUnpublishInFlight = false;
    if (failure) {
        qCCritical(lcTransport, "screen share unpublish failed: %s", qPrintable(describe(failure)));
        co_await teardown(TransportState::Failed);
    }
}

QCoro::Task<std::optional<quint64>> CallTransport::unpublishScreenShare(QString interruption)
{
    if (!m_isScreenSharing && !m_screenCapture) {
        co_return std::nullopt;
    }
    const QList<QString> names = m_publishedScreenTrackNames;
    const std::optional<quint64> transportGeneration = m_remoteTransportGeneration;
    const std::shared_ptr<RtcRelay> relay = m_relay;
    QPointer self(this);
    co_await resetScreenShare();
    if (!self) {
        throw CancelledError();
    }
    emitEvent(transport_event::LocalScreenGone{interruption});
    if (names.isEmpty()) {
        co_return std::nullopt;
    }
    if (!transportGeneration || !relay) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    std::optional<quint64> confirming = co_await relay->unpublishTracks(*transportGeneration, names);
    qCInfo(lcTransport,
           "screen share: unpublish of %s confirmed by %s",
           qPrintable(names.join(u", "_s)),
           confirming ? qPrintable(u"offer %1"_s.arg(*confirming)) : "no offer");
    co_return confirming;
}

QCoro::Task<void> CallTransport::awaitUnpublishIdle()
{
    QPointer self(this);
    while (m_screenUnpublishInFlight) {
        if (!isLive()) {
            throw TransportFailure(TransportError::PeerConnectionUnavailable);
        }
        co_await sleepFor(kLockPoll, m_lifetime.get_token(), *m_clock);
        if (!self) {
            throw CancelledError();
        }
    }
}

QCoro::Task<void> CallTransport::awaitUnpublishOffer(quint64 offerGeneration)
{
    QPointer self(this);
    const Clock::TimePoint deadline = m_clock->now() + kUnpublishOfferWait;
    while (true) {
        if (m_remoteOfferAnswers.take(offerGeneration)) {
            co_return;
        }
        if (!isLive()) {
            throw TransportFailure(TransportError::PeerConnectionUnavailable);
        }
        if (m_clock->now() >= deadline) {
            qCCritical(lcTransport,
                       "screen share: timed out waiting for unpublish offer %llu",
                       static_cast<unsigned long long>(offerGeneration));
            throw TransportFailure(TransportError::SdpFailed);
        }
        co_await sleepFor(kLockPoll, m_lifetime.get_token(), *m_clock);
        if (!self) {
            throw CancelledError();
        }
    }
}

// ---- server renegotiation -----------------------------------------------------------------------------------

QCoro::Task<void> CallTransport::offerLoop(RtcOfferSubscription subscription,
                                           std::shared_ptr<RtcRelay> relay,
                                           quint64 generation,
                                           std::stop_token token)
{
    QPointer self(this);
    while (true) {
        std::optional<RtcRemoteOffer> offer;
        try {
            offer = co_await subscription.stream.next(token);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!offer || token.stop_requested() || !self) {
            co_return;
        }
        co_await renegotiate(std::move(*offer), relay, generation, token);
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<void> CallTransport::takeNegotiationLock(quint64 generation, std::stop_token token)
{
    QPointer self(this);
    while (m_negotiationBusy) {
        if (token.stop_requested()) {
            throw CancelledError();
        }
        co_await sleepFor(kLockPoll, token, *m_clock);
        if (!self) {
            throw CancelledError();
        }
    }
    Q_UNUSED(generation);
    m_negotiationBusy = true;
}

QCoro::Task<void> CallTransport::renegotiate(RtcRemoteOffer offer,
                                             std::shared_ptr<RtcRelay> relay,
                                             quint64 generation,
                                             std::stop_token token)
{
    if (generation != m_lifecycleGeneration || m_state == TransportState::Closed || !m_remoteTransportGeneration
        || *m_remoteTransportGeneration != offer.transportGeneration || !m_pipeline) {
        co_return;
    }
    const std::shared_ptr<CallPipeline> pipeline = m_pipeline;
    const CallPipeline::NegotiationState before = pipeline->negotiationState();
    qCInfo(lcTransport,
           "renegotiate: SFU offer received (%lld chars) signaling=%d incoming=%s local=%s remote=%s",
           qint64(offer.sdp.size()),
           before.signaling,
           qPrintable(SdpRewriter::summary(offer.sdp)),
           qPrintable(SdpRewriter::summary(before.local)),
           qPrintable(SdpRewriter::summary(before.remote)));
    QPointer self(this);
    bool locked = false;
    std::exception_ptr failure;
    try {
        co_await takeNegotiationLock(generation, token);
        locked = true;
        checkCurrent(generation, token);
        m_binder.setRemoteTracks(offer.remoteTracks);
        const CallPipeline::ServerAnswer answer = co_await pipeline->answerServerOffer(offer.sdp);
        if (!self) {
            co_return;
        }
        checkCurrent(generation, token);
        co_await relay->sendAnswer(offer, answer.sdp);
        if (!self) {
            co_return;
        }
        checkCurrent(generation, token);
        m_remoteOfferAnswers.record(offer.offerGeneration);
        for (const ReceivedTrackInfo &removed : answer.removed) {
            handleReceiverRemoved(removed.trackId, removed.isVideo);
        }
        qCInfo(lcTransport, "renegotiate: answered");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (locked) {
        m_negotiationBusy = false;
    }
    if (!failure) {
        co_return;
    }
    if (isCancellation(failure)) {
        // The call is being left or this transport replaced: whoever stops it takes it down.
        qCInfo(lcTransport, "renegotiate: given up, the call is ending");
        co_return;
    }
    qCWarning(lcTransport,
              "renegotiate failed: %s signaling=%d",
              qPrintable(describe(failure)),
              pipeline->negotiationState().signaling);
    if (generation == m_lifecycleGeneration && m_state != TransportState::Closed) {
        co_await teardown(TransportState::Failed);
    }
}

// ---- remote tracks and ICE ----------------------------------------------------------------------------------

void CallTransport::handleRemoteTrack(const ReceivedTrackInfo &info,
                                      const std::shared_ptr<RemoteFeed> &feed,
                                      quint64 generation)
{
    if (!isCurrent(generation) || !m_pipeline) {
        return;
    }
    std::optional<RemoteTrackBinder::Binding> binding =
        m_binder.receiverAdded(info.trackId, info.streamIds, info.isVideo);
    if (!binding && !m_binder.memberOf(info.trackId) && !info.mid.isEmpty()) {
        binding = m_binder.receiverStarted(info.trackId, info.mid, info.isVideo);
    }
    if (binding) {
        attachRemoteTrack(*binding, feed, generation);
    }
}

void CallTransport::attachRemoteTrack(const RemoteTrackBinder::Binding &binding,
                                      const std::shared_ptr<RemoteFeed> &feed,
                                      quint64 generation)
{
    // The binder has logged "receiver added" for it.
    m_remoteFeeds.insert(binding.trackId, feed);
    if (!binding.isVideo) {
        feed->setVolume(callAudioBalanceRemoteVolume(m_audioBalance));
        return;
    }
    auto track = std::make_shared<VideoTrack>(binding.trackId);
    feed->bind(track);
    // The first frame arrives on a streaming thread; the note is posted to the executor.
    QPointer<CallTransport> self(this);
    const QUuid member = binding.member;
    const QString trackId = binding.trackId;
    auto onFirstFrame = [self, member, trackId, generation] {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, member, trackId, generation] {
                    if (self) {
                        self->noteFirstRemoteFrame(member, trackId, generation);
                    }
                },
                Qt::QueuedConnection);
        }
    };
    emitEvent(transport_event::RemoteVideo{VideoStreamHandle(member, false, binding.kind, track, onFirstFrame)});
}

void CallTransport::handleReceiverRemoved(const QString &trackId, bool isVideo)
{
    if (const auto feed = m_remoteFeeds.take(trackId); feed && feed->isVideo) {
        feed->bind(nullptr);
    }
    if (const auto gone = m_binder.receiverRemoved(trackId, isVideo)) {
        emitEvent(transport_event::RemoteVideoGone{gone->member, gone->kind});
    }
}

void CallTransport::noteFirstRemoteFrame(QUuid member, QString trackId, quint64 generation)
{
    if (generation != m_lifecycleGeneration || m_binder.memberOf(trackId) != member) {
        return;
    }
    if (m_binder.firstFrame(member, trackId)) {
        emitEvent(transport_event::FirstRemoteVideoFrame{member});
    }
}

QCoro::Task<void> CallTransport::dispatchPeerEvent(QPointer<CallTransport> self,
                                                 PeerEvent event,
                                                 quint64 generation,
                                                 std::stop_token token)
{
    if (!self) {
        co_return;
    }
    try {
        co_await self->handlePeerEvent(std::move(event), generation, std::move(token));
    } catch (const std::exception &e) {
        qCWarning(lcTransport, "peer event failed: %s", e.what());
    }
}

QCoro::Task<void> CallTransport::handlePeerEvent(PeerEvent event, quint64 generation, std::stop_token token)
{
    if (!isCurrent(generation) || !m_pipeline || token.stop_requested()) {
        co_return;
    }
    if (const auto *added = std::get_if<PeerReceiverAdded>(&event)) {
        handleRemoteTrack(added->info, added->feed, generation);
        co_return;
    }
    const int state = std::get<PeerIceState>(event).state;
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) {
        co_await teardown(TransportState::Failed);
        co_return;
    }
    qCInfo(lcTransport, "ICE state → %d", state);
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
        setState(TransportState::Connected);
        if (!m_connectedGenerationReported || m_connectedGenerationReported != m_remoteTransportGeneration) {
            // Not awaited: the report waits until our own media flows (seconds on a busy machine, up to its limit),
            // and the received tracks queued behind it would reach the screen only then. It claims its transport
            // generation before its first wait, so a second ICE event does not start another.
            m_connectedReport.start([this, generation](std::stop_token stop) {
                return reportMediaConnected(generation, std::move(stop));
            });
        }
    }
}

QCoro::Task<void> CallTransport::reportMediaConnected(quint64 generation, std::stop_token token)
{
    if (generation != m_lifecycleGeneration || !m_remoteTransportGeneration || !m_relay || !m_pipeline) {
        co_return;
    }
    const quint64 transportGeneration = *m_remoteTransportGeneration;
    if (m_connectedGenerationReported == transportGeneration) {
        co_return;
    }
    m_connectedGenerationReported = transportGeneration;
    const std::shared_ptr<RtcRelay> relay = m_relay;
    const std::shared_ptr<CallPipeline> pipeline = m_pipeline;
    QPointer self(this);

    MediaConnectedReport::Hooks hooks;
    hooks.read = [this, pipeline](std::stop_token stop) {
        return readLocalMedia(pipeline, std::move(stop));
    };
    hooks.reportConnected = [relay](quint64 t) {
        return relay->reportConnected(t);
    };
    hooks.stillWanted = [self, generation, transportGeneration, token] {
        return self && !token.stop_requested() && self->isCurrent(generation)
               && self->m_connectedGenerationReported == transportGeneration;
    };
    hooks.stillCurrent = [self, generation, token] {
        return self && !token.stop_requested() && generation == self->m_lifecycleGeneration
               && self->m_state != TransportState::Closed;
    };
    hooks.stop = token;
    const auto outcome = co_await MediaConnectedReport::run(hooks, transportGeneration, m_clock);
    if (!self || token.stop_requested()) {
        co_return;
    }
    if (outcome == MediaConnectedReport::Outcome::LocalRtpNotReady
        || outcome == MediaConnectedReport::Outcome::ReportFailed) {
        if (m_connectedGenerationReported == transportGeneration) {
            m_connectedGenerationReported.reset();
        }
        if (generation == m_lifecycleGeneration && m_state != TransportState::Closed) {
            co_await teardown(TransportState::Failed);
        }
    }
}

QCoro::Task<LocalMediaReading> CallTransport::readLocalMedia(std::shared_ptr<CallPipeline> pipeline,
                                                             std::stop_token token)
{
    QPointer self(this);
    const QList<QVariantMap> entries = co_await pipeline->statistics(std::move(token));
    LocalMediaReading reading;
    if (!self) {
        co_return reading;
    }
    reading.peerConnected = m_state == TransportState::Connected;
    reading.peerState = int(m_state);
    reading.videoExpected = m_cameraCaptureId.has_value() || m_isScreenSharing;
    reading.snapshot = OutboundMediaSnapshot::fromStatistics(CallPipeline::withSendKinds(entries));
    reading.snapshot.videoFramesEncoded = pipeline->framesEncoded();
    co_return reading;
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

// ---- teardown -----------------------------------------------------------------------------------------------

QCoro::Task<void> CallTransport::teardown(TransportState terminal)
{
    if (m_state == TransportState::Closed) {
        co_return;
    }
    if (m_requestedTerminalState != TransportState::Closed) {
        m_requestedTerminalState = terminal;
    }
    QPointer self(this);
    if (m_teardownRunning) {
        auto joined = std::make_shared<OneShot<void>>();
        m_teardownJoiners.push_back(joined);
        try {
            co_await joined->wait();
        } catch (const CancelledError &) { }
        co_return;
    }
    ++m_lifecycleGeneration;
    m_cameraCaptureId.reset();
    m_cameraStarting = false;
    m_feedTask.cancel();
    m_screenCaptureId.reset();
    m_screenFeedTask.cancel();
    const std::shared_ptr<ScreenCaptureSource> screenCapture = std::exchange(m_screenCapture, nullptr);
    m_isScreenSharing = false;
    m_publishedScreenTrackNames.clear();
    m_screenUnpublishInFlight = false;
    m_offerTask.cancel();
    m_connectedReport.cancel();
    m_audioDeviceRetry.cancel();
    m_audioDevices.reset();
    if (m_peerEvents) {
        m_peerEvents->finish();
        m_peerEvents.reset();
    }
    if (m_offerSubscription) {
        m_offerSubscription->cancel();
        m_offerSubscription.reset();
    }
    m_remoteOfferAnswers.clear();
    m_relay.reset();
    std::shared_ptr<CallPipeline> pipeline = std::exchange(m_pipeline, nullptr);
    {
        std::lock_guard lock(m_mute->lock);
        m_mute->pipeline.reset();
    }
    m_negotiationBusy = false;
    m_remoteTransportGeneration.reset();
    m_connectedGenerationReported.reset();
    m_binder.clear();
    m_remoteFeeds.clear();
    const bool sessionWasActive = std::exchange(m_audioSessionActive, false);
    if (pipeline) {
        pipeline->stop();
        pipeline.reset();
    }
    if (sessionWasActive) {
        m_audioSession->deactivate();
    }
    const quint64 token = ++m_teardownToken;
    m_teardownRunning = token;
    if (m_capture) {
        const std::shared_ptr<CaptureSource> capture = m_capture;
        co_await capture->stop();
    }
    if (screenCapture) {
        co_await screenCapture->stop();
    }
    if (!self) {
        co_return;
    }
    finishEvents(token);
}

void CallTransport::finishEvents(quint64 token)
{
    if (m_teardownRunning != token) {
        return;
    }
    m_teardownRunning.reset();
    const TransportState terminal = m_requestedTerminalState.value_or(TransportState::Closed);
    m_requestedTerminalState.reset();
    setState(terminal);
    m_events.finish();
    for (const auto &joiner : std::exchange(m_teardownJoiners, {})) {
        joiner->resolve();
    }
}

} // namespace hv

#include "moc_CallTransport.cpp"
