#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "Networking/Signaling/SignalingEvent.h"

#include <QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! The party of a join's reply, with the party-state generation counted right after that reply arrived, so the
//! caller can order the result against pushed party states.
struct SignalingPartyResult
{
    PartyDTO party;
    std::uint64_t stateGeneration = 0;

    bool operator==(const SignalingPartyResult &) const = default;
};

//! What the parties store and the ring handling use of the signaling channel: the connection, the event feed,
//! and the party and ring requests. Requests fail with SignalingFailure, CancelledError or a socket error.
class SignalingConnecting
{
public:
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    virtual ~SignalingConnecting() = default;

    //! The current event feed; take it again after `start`.
    virtual AsyncChannel<SignalingEvent> eventStream() = 0;
    //! The consumer has finished the resynchronisation that a `resyncRequired` event asked for.
    virtual void acknowledgeResync() = 0;
    //! How many decodable "party_state" envelopes have arrived so far.
    virtual std::uint64_t partyStateGeneration() = 0;
    //! Forgets on which socket the party was joined; a later failed join of it then counts as a fresh one.
    virtual void invalidatePartyBinding(const PartyID &party) = 0;
    virtual void start(TokenProvider tokenProvider) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual bool isConnected() = 0;
    //! The socket generation while connected, else none.
    virtual std::optional<std::uint64_t> connectionGeneration() = 0;

    virtual QCoro::Task<PartyDTO> joinParty(PartyID party, std::stop_token token = {}) = 0;
    //! Joins the ring's live session by answering the ring.
    virtual QCoro::Task<PartyDTO> answerRing(RingEventDTO ring, std::stop_token token = {}) = 0;
    virtual QCoro::Task<SignalingPartyResult> joinPartyVersioned(PartyID party, std::stop_token token = {}) = 0;
    virtual QCoro::Task<PartyDTO> leaveParty(PartyID party, std::stop_token token = {}) = 0;
    //! Gives the party up. Runs to its end even when `token` is stopped; the caller still waits for its outcome.
    virtual QCoro::Task<PartyDTO> abandonParty(PartyID party, std::stop_token token = {}) = 0;
    virtual QCoro::Task<void> ringMember(PartyID party, SessionID session, UserID user, std::stop_token token = {}) = 0;
    virtual QCoro::Task<void> declineRing(RingEventDTO ring, std::stop_token token = {}) = 0;
};

} // namespace hv
