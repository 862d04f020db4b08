/*
 * Carries a party's media negotiation over the signaling client, one request and one reply per
 * call. Each SignalingFeatures coroutine first refuses a party that is being left, then builds a
 * JSON payload, awaits the reply and checks its kind, party and transport generation before
 * returning. A reply that fails a check ends the call with SignalingFailure::badReply().
 * rtcOffer() returns the transport generation that the later calls take, so an offer has to be
 * answered before they can be made.
 */
#include "Async/Cancellation.h"
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Networking/Signaling/SignalingFeatures_p.h"

using namespace hv::signalingfeatures;

namespace hv {

// Goes by a case-sensitive prefix, and whatever matches neither prefix counts as a camera: "s-1"
// gives Screen, "a-1" gives Audio, while "S-1" and an empty name both give Camera.
VideoTrackKind videoTrackKindFromTrackName(const QString &trackName)
{
    if (trackName.startsWith(QLatin1String("s-"))) {
        return VideoTrackKind::Screen;
    }
    if (trackName.startsWith(QLatin1String("a-"))) {
        return VideoTrackKind::Audio;
    }
    return VideoTrackKind::Camera;
}

// Sends nothing and ignores its arguments. The co_return is what makes it a coroutine, so the
// caller still gets a finished task to await.
QCoro::Task<void> RtcSignaling::rtcConnected(PartyID, quint64, std::stop_token)
{
    co_return;
}

namespace {

// Keeps the order and any duplicates of `names`. An empty list becomes an empty array, so the
// field is still present in the request.
JSONValue trackNameArray(const QList<QString> &names)
{
    JSONValue::Array array;
    array.reserve(std::size_t(names.size()));
    for (const QString &name : names) {
        array.push_back(text(name));
    }
    return JSONValue::array(std::move(array));
}

JSONValue generation(quint64 value)
{
    return JSONValue::unsignedInteger(value);
}

} // namespace

// Runs before a request is built, so nothing is sent for a leaving party. Its callers are
// coroutines: the exception surfaces where their task is awaited, and its type sets a leave apart
// from a bad reply.
void SignalingFeatures::requireSeatedForMedia(const PartyID &party) const
{
    // A server offer that came just before the leave would otherwise be answered after it, and refused.
    if (m_leavingParties.contains(party)) {
        throw CancelledError();
    }
}

// The only request here that sends no transport generation, because the answer is what supplies
// it.
QCoro::Task<RtcOfferResult> SignalingFeatures::rtcOffer(PartyID party, QString sdp, std::stop_token token)
{
    requireSeatedForMedia(party);
    auto payload = JSONObjectBuilder().set("party_id", id(party.rawValue())).set("sdp", text(sdp)).build();
    auto sending = m_client->request(std::string(SignalKind::Client::kRtcOffer), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto answer = replyPayload<RtcPayload>(reply, SignalKind::Server::kRtcAnswer);
    requireThat(answer.partyId == party);
    // Has to come before the result is built, which dereferences the optional; an answer without a
    // generation is a bad reply.
    requireThat(answer.transportGeneration.has_value());
    // The first answer names no tracks of ours yet, whatever it lists.
    co_return RtcOfferResult{answer.sdp, *answer.transportGeneration, {}};
}

// Returns no value: finishing without an exception means that the server acknowledged this very
// transport.
QCoro::Task<void> SignalingFeatures::rtcConnected(PartyID party, quint64 transportGeneration, std::stop_token token)
{
    requireSeatedForMedia(party);
    auto payload = JSONObjectBuilder()
                       .set("party_id", id(party.rawValue()))
                       .set("transport_generation", generation(transportGeneration))
                       .build();
    auto sending = m_client->request(std::string(SignalKind::Client::kRtcConnected), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto ack = replyPayload<RtcConnectedAcknowledgement>(reply, SignalKind::Server::kRtcConnected);
    requireThat(ack.partyId == party);
    // The acknowledgement must echo the number sent. If 4 was sent and 3 comes back, the reply
    // speaks of another transport and the call throws.
    requireThat(ack.transportGeneration == transportGeneration);
}

// Publishes on a transport that already exists, so the caller passes its generation and the answer
// must repeat it. The kind is fixed to "screen".
QCoro::Task<RtcOfferResult>
SignalingFeatures::rtcPublish(PartyID party, QString sdp, quint64 transportGeneration, std::stop_token token)
{
    requireSeatedForMedia(party);
    auto payload = JSONObjectBuilder()
                       .set("party_id", id(party.rawValue()))
                       .set("sdp", text(sdp))
                       .set("transport_generation", generation(transportGeneration))
                       .set("kind", JSONValue::string("screen"))
                       .build();
    auto sending = m_client->request(std::string(SignalKind::Client::kRtcPublish), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto answer = replyPayload<RtcPayload>(reply, SignalKind::Server::kRtcAnswer);
    requireThat(answer.partyId == party);
    // Compares an optional with a number, so an answer that lacks the generation fails here as
    // well as one that names a different one.
    requireThat(answer.transportGeneration == transportGeneration);
    // A missing track list is accepted and becomes an empty one, unlike a missing generation.
    co_return RtcOfferResult{answer.sdp, transportGeneration, answer.trackNames.value_or(QList<QString>{})};
}

QCoro::Task<RtcUnpublishResult> SignalingFeatures::rtcUnpublish(PartyID party,
                                                                quint64 transportGeneration,
                                                                QList<QString> trackNames,
                                                                std::stop_token token)
{
    requireSeatedForMedia(party);
    auto payload = JSONObjectBuilder()
                       .set("party_id", id(party.rawValue()))
                       .set("transport_generation", generation(transportGeneration))
                       .set("track_names", trackNameArray(trackNames))
                       .build();
    auto sending = m_client->request(std::string(SignalKind::Client::kRtcUnpublish), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto ack = replyPayload<RtcUnpublishedAcknowledgement>(reply, SignalKind::Server::kRtcUnpublished);
    requireThat(ack.partyId == party);
    requireThat(ack.transportGeneration == transportGeneration);
    // The track names and the offer generation are the server's, not checked against the names
    // requested, so the caller should go by the result rather than by what it asked for.
    co_return RtcUnpublishResult{transportGeneration, ack.trackNames, ack.offerGeneration};
}

// Answers an offer made by the server, and so carries two numbers: which transport it belongs to
// and which offer on it is being answered.
QCoro::Task<void> SignalingFeatures::sendRtcAnswer(PartyID party,
                                                   QString sdp,
                                                   quint64 transportGeneration,
                                                   quint64 offerGeneration,
                                                   std::stop_token token)
{
    requireSeatedForMedia(party);
    auto payload = JSONObjectBuilder()
                       .set("party_id", id(party.rawValue()))
                       .set("sdp", text(sdp))
                       .set("transport_generation", generation(transportGeneration))
                       .set("offer_generation", generation(offerGeneration))
                       .build();
    auto sending = m_client->request(std::string(SignalKind::Client::kRtcAnswer), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    auto ack = replyPayload<RtcAnswerAcknowledgement>(reply, SignalKind::Server::kRtcAnswered);
    requireThat(ack.partyId == party);
    // Both numbers must match. For transport 2 and offer 5, an acknowledgement of transport 2 and
    // offer 4 is a bad reply.
    requireThat(ack.transportGeneration == transportGeneration && ack.offerGeneration == offerGeneration);
}

} // namespace hv
