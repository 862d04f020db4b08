#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Networking/Signaling/SignalingFeatures_p.h"

using namespace hv::signalingfeatures;

namespace hv {

namespace {

// The ring join and the decline name the attempt in upper case, the way the back end stores it.
JSONValue ringPayload(const RingEventDTO &ring)
{
    return JSONObjectBuilder()
        .set("party_id", id(ring.partyID.rawValue()))
        .set("session_id", id(ring.sessionID.rawValue()))
        .set("attempt_id", JSONValue::string(uuidUpperText(ring.attemptID)))
        .build();
}

} // namespace

QCoro::Task<SignalingPartyResult>
SignalingFeatures::requestPartyState(std::string kind, PartyID party, std::stop_token token)
{
    QPointer self(this);
    if (kind == SignalKind::Client::kJoin) {
        m_leavingParties.remove(party);
    } else if (kind == SignalKind::Client::kLeave || kind == SignalKind::Client::kAbandon) {
        m_leavingParties.insert(party);
    }
    auto sending = m_client->request(std::move(kind), partyPayload(party), std::nullopt, std::move(token));
    const SignalEnvelope reply = co_await std::move(sending);
    if (!self || !m_client) {
        throw CancelledError();
    }
    auto payload = replyPayload<PartyStatePayload>(reply, SignalKind::Server::kPartyState);
    auto generation = m_client->parties().takeCorrelatedPartyStateGeneration(reply.seq);
    requireThat(generation.has_value());
    co_return SignalingPartyResult{std::move(payload.party), *generation};
}

QCoro::Task<SignalingPartyResult> SignalingFeatures::joinPartyVersioned(PartyID party, std::stop_token token)
{
    QPointer self(this);
    // Noted before the first suspension, so that the bookkeeping belongs to this join alone.
    const std::uint64_t socketGeneration = m_client->socketGeneration();
    const auto &bound = m_client->parties().boundSocketGenerations();
    const bool alreadyBound = bound.contains(party) && bound.value(party) == socketGeneration;
    const std::uint64_t epoch = ++m_nextJoinEpoch;
    m_client->parties().latestJoinEpochs().insert(party, epoch);

    auto joining = requestPartyState(std::string(SignalKind::Client::kJoin), party, token);
    auto result = co_await settled(joining);
    if (!self || !m_client) {
        throw CancelledError();
    }
    std::exception_ptr error = result.failure();
    if (!error) {
        if (token.stop_requested()) {
            // The server answered, but the caller no longer wants the party: the join's outcome is left to
            // the stale abandon below.
            error = std::make_exception_ptr(CancelledError());
        } else if (m_client->socketGeneration() != socketGeneration || !m_client->hasSocket()) {
            error = std::make_exception_ptr(SignalingFailure::notConnected());
        } else {
            m_client->parties().boundSocketGenerations().insert(party, socketGeneration);
            co_return std::move(*result);
        }
    }
    // A join that may have taken effect on the server is undone, unless the party was already ours on this
    // socket (then the server's state is what it was) or a newer join or abandon has begun by then.
    if (!alreadyBound && SignalingClient::isTransientFailure(error)) {
        detach(abandonStaleJoin(QPointer(this), party, socketGeneration, epoch));
    }
    std::rethrow_exception(error);
}

QCoro::Task<PartyDTO> SignalingFeatures::joinParty(PartyID party, std::stop_token token)
{
    auto joining = joinPartyVersioned(std::move(party), std::move(token));
    SignalingPartyResult result = co_await std::move(joining);
    co_return std::move(result.party);
}

QCoro::Task<void> SignalingFeatures::abandonStaleJoin(QPointer<SignalingFeatures> self,
                                                      PartyID party,
                                                      std::uint64_t socketGeneration,
                                                      std::uint64_t epoch)
{
    if (!self || !self->m_client) {
        co_return;
    }
    const auto isLatest = [&] {
        return self->m_client->parties().isLatest(SignalingJoinEpoch{party, epoch});
    };
    if (!isLatest() || self->m_client->socketGeneration() != socketGeneration || !self->m_client->hasSocket()) {
        co_return;
    }
    self->m_leavingParties.insert(party);
    try {
        // The epoch is checked again right before the frame is written: a join or abandon begun meanwhile
        // keeps this one off the wire.
        auto sending = self->m_client->request(std::string(SignalKind::Client::kAbandon),
                                               partyPayload(party),
                                               SignalingClient::JoinEpochRequirement{party, epoch});
        co_await std::move(sending);
    } catch (...) {
        // Best effort: nobody waits for this abandon.
    }
    if (!self || !self->m_client) {
        co_return;
    }
    if (isLatest()) {
        self->m_client->parties().boundSocketGenerations().remove(party);
    }
}

QCoro::Task<PartyDTO> SignalingFeatures::requestAbandon(PartyID party)
{
    QPointer self(this);
    // Supersedes every stale abandon of the party that has not been written yet.
    m_client->parties().latestJoinEpochs().insert(party, ++m_nextJoinEpoch);
    auto abandoning = requestPartyState(std::string(SignalKind::Client::kAbandon), party, {});
    SignalingPartyResult result = co_await std::move(abandoning);
    if (!self || !m_client) {
        throw CancelledError();
    }
    m_client->parties().boundSocketGenerations().remove(party);
    co_return std::move(result.party);
}

QCoro::Task<void> SignalingFeatures::runExplicitAbandon(QPointer<SignalingFeatures> self,
                                                        PartyID party,
                                                        std::shared_ptr<OneShot<PartyDTO>> outcome)
{
    if (!self || !self->m_client) {
        outcome->fail(CancelledError());
        co_return;
    }
    try {
        auto abandoning = self->requestAbandon(std::move(party));
        PartyDTO result = co_await std::move(abandoning);
        outcome->resolve(std::move(result));
    } catch (...) {
        outcome->fail(std::current_exception());
    }
}

QCoro::Task<PartyDTO> SignalingFeatures::abandonParty(PartyID party, std::stop_token token)
{
    // Giving a party up must reach the server even when the caller goes away: the abandon runs on its own, and
    // the caller waits for it whatever its token says.
    (void)token;
    auto outcome = std::make_shared<OneShot<PartyDTO>>();
    detach(runExplicitAbandon(QPointer(this), std::move(party), outcome));
    auto waiting = outcome->wait();
    PartyDTO result = co_await std::move(waiting);
    co_return result;
}

QCoro::Task<PartyDTO> SignalingFeatures::leaveParty(PartyID party, std::stop_token token)
{
    QPointer self(this);
    auto leaving = requestPartyState(std::string(SignalKind::Client::kLeave), party, std::move(token));
    SignalingPartyResult result = co_await std::move(leaving);
    if (!self || !m_client) {
        throw CancelledError();
    }
    m_client->parties().boundSocketGenerations().remove(party);
    co_return std::move(result.party);
}

QCoro::Task<PartyDTO> SignalingFeatures::answerRing(RingEventDTO ring, std::stop_token token)
{
    QPointer self(this);
    m_leavingParties.remove(ring.partyID);
    auto sending =
        m_client->request(std::string(SignalKind::Client::kJoin), ringPayload(ring), std::nullopt, std::move(token));
    const SignalEnvelope reply = co_await std::move(sending);
    if (!self || !m_client) {
        throw CancelledError();
    }
    auto payload = replyPayload<PartyStatePayload>(reply, SignalKind::Server::kPartyState);
    // A ring join reports no generation; the correlation is dropped so that it does not pile up.
    m_client->parties().takeCorrelatedPartyStateGeneration(reply.seq);
    m_client->parties().boundSocketGenerations().insert(ring.partyID, m_client->socketGeneration());
    co_return std::move(payload.party);
}

QCoro::Task<void> SignalingFeatures::ringMember(PartyID party, SessionID session, UserID user, std::stop_token token)
{
    auto payload = JSONObjectBuilder()
                       .set("party_id", id(party.rawValue()))
                       .set("session_id", id(session.rawValue()))
                       .set("user_id", id(user.rawValue()))
                       .build();
    auto sending = m_client->request(std::string(SignalKind::Client::kRingMember), payload, std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    requireThat(reply.kind == SignalKind::Server::kRingState);
}

QCoro::Task<void> SignalingFeatures::declineRing(RingEventDTO ring, std::stop_token token)
{
    auto sending =
        m_client->request(std::string(SignalKind::Client::kRingDecline), ringPayload(ring), std::nullopt, token);
    const SignalEnvelope reply = co_await std::move(sending);
    requireThat(reply.kind == SignalKind::Server::kRingCancel);
}

} // namespace hv
