#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"
#include "Networking/Signaling/JSONValue.h"

#include <QCoroTask>

#include <QUuid>

#include <optional>
#include <stop_token>

namespace hv {

//! The payload of "arcade_state"; no game means none runs in the party.
struct ArcadeStatePayload
{
    PartyID partyId;
    std::optional<ArcadeGameDTO> game;

    bool operator==(const ArcadeStatePayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &ArcadeStatePayload::partyId), field("game", &ArcadeStatePayload::game));
    }
};

//! One state of the arcade feed.
struct ArcadeSignal
{
    PartyID party;
    std::optional<ArcadeGameDTO> game;

    bool operator==(const ArcadeSignal &) const = default;
};

//! How the arcade store plays heads-up, trivia, quip and wavelength. Replies must be "arcade_state" for the party
//! asked.
class ArcadeSignaling
{
public:
    virtual ~ArcadeSignaling() = default;

    virtual QCoro::Task<std::optional<ArcadeGameDTO>>
    startArcade(PartyID party, ArcadeGameDTO::Kind game, std::stop_token token = {}) = 0;
    //! `action` goes out as it is; the game defines its shape.
    virtual QCoro::Task<std::optional<ArcadeGameDTO>>
    arcadeAction(PartyID party, QUuid roundID, JSONValue action, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<ArcadeGameDTO>>
    nudgeArcade(PartyID party, QUuid roundID, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<ArcadeGameDTO>>
    endArcade(PartyID party, QUuid roundID, std::stop_token token = {}) = 0;
    //! A new feed of every party's states (newest 16); the first consumer after a quiet spell gets the latest.
    virtual AsyncChannel<ArcadeSignal> arcadeSignals() = 0;
};

} // namespace hv

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::ArcadeStatePayload);
