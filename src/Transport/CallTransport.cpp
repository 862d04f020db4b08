/*
 * Takes one call attempt from permission check to negotiated peer connection, and takes it down
 * again. start runs connect, which checks the microphone permission, builds the pipeline, opens
 * the sound session and negotiates over the relay; a failure in it ends in teardown, and so does
 * stop. The steps share a lifecycle generation: start and teardown raise it, and a step that
 * resumes from a wait with an older number throws a cancellation. Pipeline callbacks are queued as
 * peer events, which teardown cuts off. Teardowns that overlap merge into one, and finishEvents
 * settles the final state and ends the event channel.
 */
#include "Transport/CallTransport.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Async/SystemClock.h"
#include "Transport/CallPipeline.h"
#include "Transport/Logging.h"

#include <QPointer>

namespace hv {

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
    // The option's clock is held as a bare pointer, so its owner has to keep it alive for as long
    // as this transport uses it.
    m_clock = m_options.clock ? m_options.clock : &systemClock;
}

// A destructor cannot await, so the capture sources and the sound session are not stopped here;
// that is teardown's work. Tasks are cancelled before the pipeline is stopped.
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
        // The box is shared and setMuted may come from any thread, hence the lock. Left in place,
        // this reference could keep the pipeline alive past the transport.
        std::lock_guard lock(m_mute->lock);
        m_mute->pipeline.reset();
    }
    if (m_pipeline) {
        m_pipeline->stop();
    }
}

TransportState CallTransport::currentState() const
{
    // Other threads read this copy; m_state itself is read without a lock on the executor.
    std::lock_guard lock(m_stateLock);
    return m_stateSnapshot;
}

// Example: start makes the generation 1 and its steps carry 1; teardown makes it 2, so those steps
// are stale at once, although the state still reads Connecting until finishEvents.
bool CallTransport::isCurrent(quint64 generation) const
{
    return generation == m_lifecycleGeneration && m_state != TransportState::Failed
           && m_state != TransportState::Closed;
}

// Meant for the moment after a wait. It reads members, so a coroutine that may have outlived the
// transport tests its QPointer first.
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
    // State and snapshot change before the event goes out, so a reader that reacts to the event
    // finds the new value in currentState. Setting the same state again sends nothing.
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
    // A second start, or one after a stop or failure, returns quietly and leaves its relay unused.
    if (m_state != TransportState::Idle) {
        co_return;
    }
    const quint64 generation = ++m_lifecycleGeneration;
    setState(TransportState::Connecting);
    QPointer self(this);
    // The failure is carried out of the block as a value because co_await is not allowed inside a
    // catch handler, and teardown has to be awaited.
    std::exception_ptr failure;
    {
        // The task, with the relay it was handed, goes with this block: before the teardown below.
        auto connecting = connect(std::move(relay), generation);
        const auto connected = co_await settled(connecting);
        failure = connected.failure();
    }
    if (failure) {
        // The caller gets the original error once teardown is over. If the transport was destroyed
        // meanwhile, there is nothing left to tear down and only the rethrow remains.
        if (self) {
            co_await teardown(TransportState::Failed);
        }
        std::rethrow_exception(failure);
    }
}

// Without an authorizer the permission counts as given. The user is asked only while the status is
// undetermined; any other status than authorized, before or after asking, throws.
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
    // The object may be destroyed during a wait, so `self` is tested before any member is touched.
    // The same pair of checks follows the later waits.
    if (!self) {
        throw CancelledError();
    }
    checkCurrent(generation);
    const std::shared_ptr<CallPipeline> pipeline = buildPipeline(generation);
    // Each step's task is made outside the co_await expression: GCC 12 mishandles temporaries inside one.
    auto activating = activateAudio(pipeline, generation);
    co_await activating;
    // The camera starts beside the negotiation: the offer's video section exists without it, and its frames flow
    // once the pipeline plays. Waiting for it here would hold the first remote picture back by the camera's start.
    if (m_cameraEnabled) {
        detach(startCameraAlongside(QPointer(this), generation));
    }
    auto negotiating = negotiate(std::move(relay), pipeline, generation);
    co_await negotiating;
}

std::shared_ptr<CallPipeline> CallTransport::buildPipeline(quint64 generation)
{
    auto pipeline = std::make_shared<CallPipeline>();
    CallPipeline::Options options;
    options.member = m_memberText;
    options.config = m_options.config;
    options.ice = m_options.ice;
    options.audioSource = m_options.audioSource;
    options.audioSink = m_options.audioSink;
    options.voiceProcessing = m_options.voiceProcessing;
    // The state turns Failed before the throw, which already makes this generation stale.
    // m_pipeline is set only after a successful build, so a pipeline that failed to build is never
    // stored.
    if (!pipeline->build(options)) {
        setState(TransportState::Failed);
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    m_pipeline = pipeline;
    // Without a sound server the call goes on with video and chat; the devices are tried again meanwhile.
    pipeline->setAudioDeviceHandler(this, [this](LocalAudioDevices devices) {
        noteAudioDevices(devices);
    });
    // Tells the devices as the build left them; the handler above covers what is reported later.
    noteAudioDevices(pipeline->audioDevices());
    // webrtcbin's callbacks arrive here in the order it made them (each is posted to this thread) and are
    // handled one after another, each without waiting on the network (a teardown aside).
    QPointer<CallTransport> weak(this);
    m_peerEvents =
        std::make_unique<OrderedEventDispatcher<PeerEvent>>([weak, generation](PeerEvent event, std::stop_token token) {
            return dispatchPeerEvent(weak, std::move(event), generation, std::move(token));
        });
    pipeline->setRemoteTrackHandler(this,
                                    [this](const ReceivedTrackInfo &info, const std::shared_ptr<RemoteFeed> &feed) {
                                        // Teardown resets the dispatcher, so a callback that
                                        // arrives after it is dropped here.
                                        if (m_peerEvents) {
                                            m_peerEvents->yield(PeerReceiverAdded{info, feed});
                                        }
                                    });
    pipeline->setIceStateHandler(this, [this](int state) {
        if (m_peerEvents) {
            m_peerEvents->yield(PeerIceState{state});
        }
    });
    return pipeline;
}

QCoro::Task<void> CallTransport::activateAudio(std::shared_ptr<CallPipeline> pipeline, quint64 generation)
{
    QPointer self(this);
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
    std::lock_guard lock(m_mute->lock);
    // Storing the pipeline and reading the flag under one lock leaves no gap in which a mute
    // changed under that lock could be missed.
    m_mute->pipeline = pipeline;
    pipeline->setMuted(m_mute->muted);
}

QCoro::Task<void>
CallTransport::negotiate(std::shared_ptr<RtcRelay> relay, std::shared_ptr<CallPipeline> pipeline, quint64 generation)
{
    QPointer self(this);
    RtcOfferSubscription subscription = co_await relay->offers();
    if (!self) {
        // Not yet stored in m_offerSubscription, so neither teardown nor the destructor can cancel
        // it; this path has to do it itself.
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
    // Begins only once the answer is applied, though the subscription was opened before our offer
    // was sent. The lambda is no coroutine itself: offerLoop takes its arguments by value into its
    // own frame and does not depend on the lambda's captures.
    m_offerTask.start([this, subscription, relay, generation](std::stop_token token) {
        return offerLoop(subscription, relay, generation, std::move(token));
    });
}

QCoro::Task<void> CallTransport::stop()
{
    if (m_state == TransportState::Closed) {
        co_return;
    }
    // With the failed teardown over, only the state moves on. While it still runs, the call below
    // joins it and turns its outcome into Closed.
    if (m_state == TransportState::Failed && !m_teardownRunning) {
        setState(TransportState::Closed);
        co_return;
    }
    co_await teardown(TransportState::Closed);
}

// ---- teardown -----------------------------------------------------------------------------------------------

QCoro::Task<void> CallTransport::teardown(TransportState terminal)
{
    if (m_state == TransportState::Closed) {
        co_return;
    }
    // Closed, once requested, sticks. Example: a failed start requests Failed, stop then requests
    // Closed while the capture is still stopping, and the first teardown ends as Closed. The other
    // way round, a later Failed does not replace it.
    if (m_requestedTerminalState != TransportState::Closed) {
        m_requestedTerminalState = terminal;
    }
    QPointer self(this);
    // A joiner only waits for finishEvents to resolve it; a cancelled wait returns normally.
    if (m_teardownRunning) {
        auto joined = std::make_shared<OneShot<void>>();
        m_teardownJoiners.push_back(joined);
        try {
            co_await joined->wait();
        } catch (const CancelledError &) { }
        co_return;
    }
    // Raised first, so steps suspended in start find themselves stale when they resume.
    ++m_lifecycleGeneration;
    m_cameraCaptureId.reset();
    m_cameraStarting = false;
    m_feedTask.cancel();
    m_screenCaptureId.reset();
    m_screenFeedTask.cancel();
    // Moved to a local: the field is empty from here on, while the source lives until its stop has
    // been awaited below.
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
    // The pipeline stops before the sound session it plays and records in is given up.
    if (pipeline) {
        pipeline->stop();
        pipeline.reset();
    }
    if (sessionWasActive) {
        m_audioSession->deactivate();
    }
    // No co_await lies between the check of m_teardownRunning and this mark, so no second teardown
    // can slip in on the executor. From here on, later ones join.
    const quint64 token = ++m_teardownToken;
    m_teardownRunning = token;
    if (m_capture) {
        // The local copy keeps the source alive through its stop even if the transport is
        // destroyed during the wait.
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
    // Only the teardown that set the mark may finish: with mark 1, token 1 passes, and a cleared
    // mark or another number returns.
    if (m_teardownRunning != token) {
        return;
    }
    m_teardownRunning.reset();
    const TransportState terminal = m_requestedTerminalState.value_or(TransportState::Closed);
    m_requestedTerminalState.reset();
    // The final state enters the channel before the channel is finished, so readers can still
    // receive it.
    setState(terminal);
    m_events.finish();
    // The list is emptied before the first joiner is resolved, so a caller that resumes at once
    // cannot disturb the loop.
    for (const auto &joiner : std::exchange(m_teardownJoiners, {})) {
        joiner->resolve();
    }
}

} // namespace hv

#include "moc_CallTransport.cpp"
