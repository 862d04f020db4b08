/*
 * Shares a screen over the running call and takes it back. A start opens the capture first and
 * then, under the negotiation lock, feeds its frames to the pipeline, has the relay publish an
 * offer and applies the answer. A stop clears the share locally, asks the relay to unpublish the
 * tracks, releases the lock and waits until renegotiation has answered the confirming offer. Other
 * calls can come in at every wait, so m_screenCapture is compared with the capture at hand before
 * it is acted on. A plain refusal by the server costs only the share; a failure that leaves the
 * negotiation in doubt costs the transport.
 */
#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Transport/CallPipeline.h"
#include "Transport/CallTransport.h"
#include "Transport/CallTransport_p.h"
#include "Transport/Logging.h"
#include "Transport/SdpRewriter.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QPointer>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// How long an unpublish waits for the server's offer that confirms it.
constexpr auto kUnpublishOfferWait = std::chrono::seconds(12);

} // namespace

using namespace call_transport;

// ---- screen share -------------------------------------------------------------------------------------------

QCoro::Task<void> CallTransport::startScreenShare()
{
    QPointer self(this);
    // A share still being unpublished is waited for first, so that a quick stop and start do not
    // overlap.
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
    // Set before the picker opens: a second start returns on seeing it, and a stop finds a capture
    // to end although m_isScreenSharing is still false.
    m_screenCapture = source;

    auto sourceStarting = source->start();
    const auto sourceStarted = co_await settled(sourceStarting);
    if (!self) {
        // The local pointer outlives the transport, so the capture can be stopped even when no
        // member holds it any more.
        co_await source->stop();
        throw CancelledError();
    }
    if (!sourceStarted || m_screenCapture != source) {
        // The picker was dismissed or failed, or the share was stopped or replaced meanwhile.
        if (m_screenCapture == source) {
            m_screenCapture.reset();
        }
        co_await source->stop();
        // Passes on the start's own failure. If the start went well but the share was dropped
        // meanwhile, the caller gets the CancelledError below.
        sourceStarted.rethrow();
        throw CancelledError();
    }

    // Taken only after the picker is done, as an open picker would otherwise hold up the answers
    // to the server's offers.
    auto locking = takeNegotiationLock(m_lifecycleGeneration, {});
    const auto locked = co_await settled(locking);
    if (!self) {
        throw CancelledError();
    }
    if (!locked) {
        if (m_screenCapture == source) {
            co_await resetScreenShare();
        }
        locked.rethrow();
    }
    auto publishing = publishScreenShare(source);
    const auto published = co_await settled(publishing);
    if (!self) {
        throw CancelledError();
    }
    // Released before the outcome is looked at, so a failed publish does not keep the lock.
    m_negotiationBusy = false;
    if (!published) {
        // After a refusal or a failed negotiation the share has been reset already and
        // m_screenCapture is empty. This catches the other ends, such as a cancellation before the
        // offer was made.
        if (m_screenCapture == source) {
            co_await resetScreenShare();
        }
        published.rethrow();
    }
}

// Runs with the negotiation lock held. What startScreenShare checked is checked again, because the
// picker and the wait for the lock lay in between. The local pointers keep one pipeline and one
// relay for the whole exchange, even if the members change.
QCoro::Task<void> CallTransport::publishScreenShare(std::shared_ptr<ScreenCaptureSource> source)
{
    if (m_screenCapture != source || !isLive() || !m_pipeline || !m_relay || !m_remoteTransportGeneration) {
        throw CancelledError();
    }
    QPointer self(this);
    const quint64 transportGeneration = *m_remoteTransportGeneration;
    const std::shared_ptr<CallPipeline> pipeline = m_pipeline;
    const std::shared_ptr<RtcRelay> relay = m_relay;

    // The result only picks the log line; the steps after it are the same for a new, a reused and
    // a replaced section.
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
    // No stride is passed: feedLoop thins out camera frames only, and each screen frame goes to
    // the pipeline.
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
    // Set before the first wait. A stop that comes during the negotiation then goes through
    // unpublishUnderLock and queues for the lock, instead of resetting the capture in the middle
    // of this exchange.
    m_isScreenSharing = true;

    // The offer is set locally only once the forwarding unit accepted it (webrtcbin cannot roll it back).
    auto offering = pipeline->screenOffer();
    const auto offer = co_await settled(offering);
    if (!self) {
        throw CancelledError();
    }
    if (!offer) {
        qCCritical(lcTransport,
                   "screen share: local offer failed; restarting transport: %s",
                   qPrintable(describe(offer.failure())));
        co_await failScreenShare();
        offer.rethrow();
    }

    auto publishing = relay->publishTrack(*offer, transportGeneration);
    const auto answer = co_await settled(publishing);
    if (!self) {
        throw CancelledError();
    }
    if (!answer) {
        co_await publishRefused(answer.failure(), pipeline, source);
        answer.rethrow();
    }
    // The answer fits only the pipeline that made the offer, so it is not applied if the transport
    // ended or got another pipeline meanwhile.
    if (!isLive() || m_pipeline != pipeline) {
        throw CancelledError();
    }

    qCInfo(lcTransport,
           "screen share: offer=%s answer=%s",
           qPrintable(SdpRewriter::summary(*offer)),
           qPrintable(SdpRewriter::summary(answer->sdp)));
    auto applying = pipeline->applyScreenAnswer(*offer, answer->sdp);
    const auto removed = co_await settled(applying);
    if (!self) {
        throw CancelledError();
    }
    if (!removed) {
        qCCritical(lcTransport,
                   "screen share: answer apply failed; restarting transport: %s",
                   qPrintable(describe(removed.failure())));
        co_await failScreenShare();
        removed.rethrow();
    }
    // Applying the answer can end remote receivers as well; they are cleaned up as after a
    // renegotiation.
    for (const ReceivedTrackInfo &info : *removed) {
        handleReceiverRemoved(info.trackId, info.isVideo);
    }
    // These names are what an unpublish later sends to the server. If the answer gives none, the
    // pipeline's own track id is used, so the list is filled after a publish and an empty one
    // means that there is nothing to unpublish.
    m_publishedScreenTrackNames =
        answer->trackNames.isEmpty() ? QList<QString>{pipeline->screenTrackId()} : answer->trackNames;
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
    // Only a SignalingFailure of kind Server fills `refusal`, even if its message is empty. Any
    // other exception ends in the catch-all and leaves it unset, which leads to the teardown
    // below.
    try {
        std::rethrow_exception(error);
    } catch (const SignalingFailure &f) {
        if (f.kind() == SignalingFailure::Kind::Server) {
            // The server's words, bounded for the log.
            refusal = f.message().left(200);
        }
    } catch (...) { }
    // Both must hold. A refusal that finds the signaling in any other state is treated like an
    // unknown outcome.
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

// The transport goes down first and the share is cleared after it. The teardown is a wait, so the
// transport may be gone by then and there is nothing left to reset.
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
    // The id belongs to one share. The late end of an earlier capture carries another id, or finds
    // none set, and cannot stop the share that runs now.
    if (!m_screenCaptureId || *m_screenCaptureId != captureId) {
        co_return;
    }
    qCInfo(lcTransport, "screen share ended from the system picker");
    // Named before the await: GCC 12 destroys a temporary made in a co_await's own expression (here the
    // conditional's string) twice.
    const QString interruption = m_screenCapture ? m_screenCapture->interruption() : QString();
    co_await endScreenShare(interruption);
}

// Clears all state before its only wait, so that code running while the capture stops already sees
// no share. Touches no member after the wait, so the transport may go away during it. It can be
// called again: the exchange leaves m_screenCapture empty, and the second call has no capture to
// stop.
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

// Tells three cases apart. With no capture nothing happens, not even an event. A capture not yet
// shared, as with an open picker, is dropped locally, and the waiting startScreenShare then ends
// with a CancelledError. A running share is unpublished at the server.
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
    // Holds back a new startScreenShare, which waits in awaitUnpublishIdle until this is cleared.
    m_screenUnpublishInFlight = true;
    std::exception_ptr failure;
    {
        // The task goes with this block: before the teardown below.
        auto unpublishing = unpublishUnderLock(interruption);
        const auto unpublished = co_await settled(unpublishing);
        failure = unpublished.failure();
    }
    if (!self) {
        co_return;
    }
    m_screenUnpublishInFlight = false;
    // An unpublish that was not carried through is settled by ending the transport, also when the
    // confirming offer did not come in time.
    if (failure) {
        qCCritical(lcTransport, "screen share unpublish failed: %s", qPrintable(describe(failure)));
        co_await teardown(TransportState::Failed);
    }
}

QCoro::Task<void> CallTransport::unpublishUnderLock(QString interruption)
{
    QPointer self(this);
    // The empty token can never be stopped, so this wait ends when the lock is free or the
    // transport is gone.
    auto locking = takeNegotiationLock(m_lifecycleGeneration, {});
    co_await locking;
    if (!self) {
        co_return;
    }
    std::optional<quint64> offerGeneration;
    {
        // The unpublish's task, with the relay it holds, goes before the wait for the confirming offer.
        auto unpublishing = unpublishScreenShare(interruption);
        auto unpublished = co_await settled(unpublishing);
        if (!self) {
            co_return;
        }
        // Released before waiting, so that the confirming offer can be answered.
        m_negotiationBusy = false;
        // get() throws if the unpublish failed, which is why the lock is released before it.
        offerGeneration = std::move(unpublished).get();
    }
    if (offerGeneration) {
        co_await awaitUnpublishOffer(*offerGeneration);
        if (!self) {
            co_return;
        }
    }
    qCInfo(lcTransport, "screen share: unpublished");
}

QCoro::Task<std::optional<quint64>> CallTransport::unpublishScreenShare(QString interruption)
{
    // Two stops can queue for the lock. The second finds the share gone and returns without
    // another event or request.
    if (!m_isScreenSharing && !m_screenCapture) {
        co_return std::nullopt;
    }
    // Copied before resetScreenShare, which clears the names. The generation and the relay are
    // taken here too, as they may change during its wait.
    const QList<QString> names = m_publishedScreenTrackNames;
    const std::optional<quint64> transportGeneration = m_remoteTransportGeneration;
    const std::shared_ptr<RtcRelay> relay = m_relay;
    QPointer self(this);
    co_await resetScreenShare();
    if (!self) {
        throw CancelledError();
    }
    emitEvent(transport_event::LocalScreenGone{interruption});
    // Without names no publish was completed, so the server is asked for nothing.
    if (names.isEmpty()) {
        co_return std::nullopt;
    }
    if (!transportGeneration || !relay) {
        throw TransportFailure(TransportError::PeerConnectionUnavailable);
    }
    // The result is the generation of the offer that will confirm the removal. If it is 12,
    // unpublishUnderLock waits until 12 is recorded as answered; without a value it does not wait.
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
    // Looks again after every sleep whether the transport is live, so that a start does not go on
    // waiting in a call that has ended.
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

// Polls until answerRenegotiation has recorded this offer. The caller must have released the
// negotiation lock, or the offer could not be answered and the wait would run into its deadline.
QCoro::Task<void> CallTransport::awaitUnpublishOffer(quint64 offerGeneration)
{
    QPointer self(this);
    const Clock::TimePoint deadline = m_clock->now() + kUnpublishOfferWait;
    while (true) {
        // Looked at before the deadline, so an answer recorded during the last sleep still counts:
        // for a wait begun at second 0, a check at second 12 returns if the record is there and
        // throws if not.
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

} // namespace hv
