/*
 * Answers whether a join is still current, drops bindings to a closed socket, and numbers party
 * states so that a reply can be placed among them.
 */
#include "Networking/Signaling/SignalingPartyBindings.h"

namespace hv {

bool SignalingPartyBindings::isLatest(const SignalingJoinEpoch &join) const
{
    auto it = m_latestJoinEpoch.constFind(join.party);
    // A party with no recorded join has no latest one, so the result is false.
    return it != m_latestJoinEpoch.cend() && it.value() == join.epoch;
}

void SignalingPartyBindings::forgetSocket(std::uint64_t socketGeneration)
{
    for (auto it = m_boundSocketGeneration.begin(); it != m_boundSocketGeneration.end();) {
        if (it.value() == socketGeneration) {
            it = m_boundSocketGeneration.erase(it);
        } else {
            ++it;
        }
    }
}

void SignalingPartyBindings::countPartyState(std::optional<std::uint64_t> replySeq)
{
    // Counted first, so the stored number includes this envelope: after 4 states, reply 9 is
    // stored with 5.
    m_partyStateGeneration += 1;
    if (replySeq) {
        m_correlatedPartyStateGenerations[*replySeq] = m_partyStateGeneration;
    }
}

std::optional<std::uint64_t> SignalingPartyBindings::takeCorrelatedPartyStateGeneration(std::uint64_t replySeq)
{
    auto it = m_correlatedPartyStateGenerations.find(replySeq);
    if (it == m_correlatedPartyStateGenerations.end()) {
        return std::nullopt;
    }
    const auto generation = it->second;
    // Erased on reading, so a second call for the same reply finds nothing.
    m_correlatedPartyStateGenerations.erase(it);
    return generation;
}

} // namespace hv
