#pragma once

#include "CoreModels/Identifier.h"

#include <QHash>

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace hv {

//! A request that belongs to one join of a party: it is not written once a newer join or abandon of that party
//! has begun.
struct SignalingJoinEpoch
{
    PartyID party;
    std::uint64_t epoch = 0;
};

//! What a signaling client keeps of the parties joined over it: each party's latest join epoch, the socket each
//! party was joined on (forgotten when that socket closes), and the count of "party_state" envelopes received,
//! with the count each reply that carried one saw, so that a join can order its result against pushed states.
class SignalingPartyBindings
{
public:
    QHash<PartyID, std::uint64_t> &latestJoinEpochs() { return m_latestJoinEpoch; }
    QHash<PartyID, std::uint64_t> &boundSocketGenerations() { return m_boundSocketGeneration; }
    //! Forgets on which socket `party` was joined.
    void invalidate(const PartyID &party) { m_boundSocketGeneration.remove(party); }
    //! Whether `join` is still the party's latest join.
    bool isLatest(const SignalingJoinEpoch &join) const;
    //! Forgets the parties joined on socket `socketGeneration`, which has closed.
    void forgetSocket(std::uint64_t socketGeneration);

    //! How many decodable "party_state" envelopes have arrived since construction.
    std::uint64_t partyStateGeneration() const { return m_partyStateGeneration; }
    //! Counts one decodable "party_state" envelope; `replySeq` is its seq when it answered a request.
    void countPartyState(std::optional<std::uint64_t> replySeq);
    //! The count taken when the reply `replySeq` arrived, once (the join takes it).
    std::optional<std::uint64_t> takeCorrelatedPartyStateGeneration(std::uint64_t replySeq);

private:
    QHash<PartyID, std::uint64_t> m_latestJoinEpoch;
    QHash<PartyID, std::uint64_t> m_boundSocketGeneration;
    std::uint64_t m_partyStateGeneration = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> m_correlatedPartyStateGenerations;
};

} // namespace hv
