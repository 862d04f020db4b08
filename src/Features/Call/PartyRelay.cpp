/*
 * Adapts the signaling channel to the relay interface of a transport. Each request fetches the
 * channel through `signaling()`, which may throw, then awaits the reply and repacks what the
 * transport needs. Server offers take another path: `offers` opens a source channel and detaches
 * `forward`, which filters payloads through `remoteOffer` into a sink that the subscriber reads. A
 * shared stop source ties the two ends together, so ending either the sink or the subscription
 * also ends the forwarding.
 */
#include "Features/Call/PartyRelay.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"

#include <memory>

namespace hv {

// The flag keeps the outcome of the cast, because a null `m_signalingObject` alone could mean
// either a signaling that is no QObject or one already destroyed.
PartyRelay::PartyRelay(PartyID party, RtcSignaling *signaling)
    : m_party(party)
    , m_signaling(signaling)
    , m_signalingObject(dynamic_cast<QObject *>(signaling))
    , m_signalingFollowed(m_signalingObject != nullptr)
{
    Q_ASSERT(m_signaling);
}

RtcSignaling *PartyRelay::signaling() const
{
    if (m_signalingFollowed && !m_signalingObject) {
        throw CancelledError();
    }
    return m_signaling;
}

QCoro::Task<RtcInitialAnswer> PartyRelay::sendOffer(QString sdp)
{
    // Called inside the coroutine body, so a cancellation thrown by `signaling()` reaches whoever
    // awaits the task, like a failed request.
    auto request = signaling()->rtcOffer(m_party, sdp);
    RtcOfferResult result = co_await request;
    co_return RtcInitialAnswer{result.sdp, result.transportGeneration, result.trackNames};
}

QCoro::Task<RtcInitialAnswer> PartyRelay::publishTrack(QString sdp, quint64 transportGeneration)
{
    auto request = signaling()->rtcPublish(m_party, sdp, transportGeneration);
    RtcOfferResult result = co_await request;
    co_return RtcInitialAnswer{result.sdp, result.transportGeneration, result.trackNames};
}

QCoro::Task<std::optional<quint64>> PartyRelay::unpublishTracks(quint64 transportGeneration, QList<QString> trackNames)
{
    auto request = signaling()->rtcUnpublish(m_party, transportGeneration, trackNames);
    RtcUnpublishResult result = co_await request;
    co_return result.offerGeneration;
}

QCoro::Task<void> PartyRelay::reportConnected(quint64 transportGeneration)
{
    auto request = signaling()->rtcConnected(m_party, transportGeneration);
    co_await request;
}

QCoro::Task<void> PartyRelay::sendAnswer(RtcRemoteOffer offer, QString sdp)
{
    auto request = signaling()->sendRtcAnswer(m_party, sdp, offer.transportGeneration, offer.offerGeneration);
    co_await request;
}

std::optional<RtcRemoteOffer> PartyRelay::remoteOffer(const RtcPayload &payload, const PartyID &party)
{
    // Both generations must be present before they are dereferenced below, and `sendAnswer` later
    // returns the same pair to the server.
    if (payload.partyId != party || !payload.transportGeneration || !payload.offerGeneration) {
        return std::nullopt;
    }
    RtcRemoteOffer offer{payload.sdp, *payload.transportGeneration, *payload.offerGeneration, {}};
    for (const RtcRemoteTrackDTO &track : payload.remoteTracks.value_or(QList<RtcRemoteTrackDTO>())) {
        offer.remoteTracks.append(
            RtcRemoteTrack{track.mid, track.memberId, track.kind.value_or(VideoTrackKind::Camera)});
    }
    return offer;
}

QCoro::Task<RtcOfferSubscription> PartyRelay::offers()
{
    AsyncChannel<RtcPayload> source = signaling()->rtcOffers();
    // Unbounded, so offers arriving before the consumer starts to read are kept in order.
    AsyncChannel<RtcRemoteOffer> sink(Buffering::unbounded());
    auto stop = std::make_shared<std::stop_source>();
    // A consumer that stops listening stops the forwarding too, and with it the registration on the channel.
    sink.setOnTermination([stop](Termination) {
        stop->request_stop();
    });
    // `forward` is static and gets copies of the channels, party and token, so it can go on after
    // this relay is destroyed.
    detach(forward(source, sink, m_party, stop->get_token()));
    RtcOfferSubscription subscription{sink, [stop, sink]() mutable {
                                          stop->request_stop();
                                          sink.finish();
                                      }};
    co_return subscription;
}

QCoro::Task<void> PartyRelay::forward(AsyncChannel<RtcPayload> source,
                                      AsyncChannel<RtcRemoteOffer> sink,
                                      PartyID party,
                                      std::stop_token token)
{
    try {
        for (;;) {
            auto reading = source.next(token);
            std::optional<RtcPayload> payload = co_await reading;
            if (!payload) {
                break;
            }
            if (auto offer = remoteOffer(*payload, party)) {
                sink.yield(std::move(*offer));
            }
        }
    } catch (const CancelledError &) {
        source.cancel();
    }
    // Reached both when the source ends and after a cancellation, so a consumer waiting on the
    // sink is released either way.
    sink.finish();
}

} // namespace hv
