#pragma once

#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"

#include <variant>

namespace hv {

//! The payload of "party_state": the party as the server sees it.
struct PartyStatePayload
{
    PartyDTO party;

    bool operator==(const PartyStatePayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party", &PartyStatePayload::party));
    }
};

//! One element of the signaling client's event feed: party state, rings and the connection's edges.
struct SignalingEvent
{
    struct Connected
    {
        bool operator==(const Connected &) const = default;
    };
    //! Events were lost; the consumer must fetch the state again and then acknowledge.
    struct ResyncRequired
    {
        bool operator==(const ResyncRequired &) const = default;
    };
    struct Disconnected
    {
        bool operator==(const Disconnected &) const = default;
    };

    enum class Kind { PartyState, Ring, RingCancel, RingState, Connected, ResyncRequired, Disconnected };
    using Value =
        std::variant<PartyDTO, RingEventDTO, RingCancelDTO, RingStateDTO, Connected, ResyncRequired, Disconnected>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool isConnectionEdge() const { return kind() == Kind::Connected || kind() == Kind::Disconnected; }
    bool operator==(const SignalingEvent &) const = default;

    static SignalingEvent connected() { return {Connected{}}; }
    static SignalingEvent resyncRequired() { return {ResyncRequired{}}; }
    static SignalingEvent disconnected() { return {Disconnected{}}; }
};

} // namespace hv

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::PartyStatePayload);
