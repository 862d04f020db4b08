/*
 * Answers the offers the server sends during a call. offerLoop takes them one at a time and asks
 * for the next only when renegotiate is done. renegotiate takes the negotiation lock, which
 * publishing and unpublishing a screen share use too, and answerRenegotiation makes the answer,
 * sends it and records the offer's generation. An unpublish in progress waits for that record. A
 * failure other than a cancellation tears the transport down.
 */
#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Transport/CallPipeline.h"
#include "Transport/CallTransport.h"
#include "Transport/CallTransport_p.h"
#include "Transport/Logging.h"
#include "Transport/SdpRewriter.h"

#include <QPointer>

namespace hv {

using namespace call_transport;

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

// A lock made of a flag and polling. The flag is tested and set with no wait in between, so of the
// coroutines that share the transport's thread only one gets it. Whoever takes it must clear
// m_negotiationBusy, also after a failure.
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
    // The generation plays no part in taking the lock; answerRenegotiation compares it once the
    // lock is held.
    Q_UNUSED(generation);
    m_negotiationBusy = true;
}

QCoro::Task<void> CallTransport::renegotiate(RtcRemoteOffer offer,
                                             std::shared_ptr<RtcRelay> relay,
                                             quint64 generation,
                                             std::stop_token token)
{
    // An offer counts only for the transport generation in use: with 4 current, an offer that
    // carries 3 is dropped without an answer.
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
    // Tells whether the flag is ours to clear. When the wait for the lock failed, another
    // negotiation may still hold it.
    bool locked = false;
    std::exception_ptr failure;
    {
        // The steps' tasks, with the relay and the pipeline handed to them, go with this block: before the teardown
        // below.
        auto locking = takeNegotiationLock(generation, token);
        const auto lockTaken = co_await settled(locking);
        failure = lockTaken.failure();
        if (lockTaken) {
            locked = true;
            auto answering = answerRenegotiation(offer, pipeline, relay, generation, token);
            // settled keeps a failure as a value, so the code below runs and releases the lock on
            // success and failure alike.
            const auto answered = co_await settled(answering);
            failure = answered.failure();
        }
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
    // The failure of an old offer must not end a newer lifecycle.
    if (generation == m_lifecycleGeneration && m_state != TransportState::Closed) {
        co_await teardown(TransportState::Failed);
    }
}

// Runs with the negotiation lock held. After each wait it looks again whether the transport exists
// and the generation still holds, before it touches a member.
QCoro::Task<void> CallTransport::answerRenegotiation(RtcRemoteOffer offer,
                                                     std::shared_ptr<CallPipeline> pipeline,
                                                     std::shared_ptr<RtcRelay> relay,
                                                     quint64 generation,
                                                     std::stop_token token)
{
    QPointer self(this);
    checkCurrent(generation, token);
    // Must come before the pipeline takes the offer: handleRemoteTrack can give the new receivers
    // a member only from what the binder knows.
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
    // Recorded only when the answer has been sent, since awaitUnpublishOffer takes the record as
    // proof that this offer was answered.
    m_remoteOfferAnswers.record(offer.offerGeneration);
    for (const ReceivedTrackInfo &removed : answer.removed) {
        handleReceiverRemoved(removed.trackId, removed.isVideo);
    }
    qCInfo(lcTransport, "renegotiate: answered");
}

} // namespace hv
