#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/ImposterRecords.h"
#include "CoreModels/JSONCoding.h"

#include <QCoroTask>

#include <QUuid>

#include <optional>
#include <stop_token>

namespace hv {

//! The payload of "game_state"; no game means none runs in the party.
struct GameStatePayload
{
    PartyID partyId;
    std::optional<ImposterGameDTO> game;

    bool operator==(const GameStatePayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &GameStatePayload::partyId), field("game", &GameStatePayload::game));
    }
};

//! One state of the imposter game feed.
struct GameSignal
{
    PartyID party;
    std::optional<ImposterGameDTO> game;

    bool operator==(const GameSignal &) const = default;
};

//! How the imposter game store changes and follows the game. Replies must be "game_state" for the party asked.
class GameSignaling
{
public:
    virtual ~GameSignaling() = default;

    virtual QCoro::Task<std::optional<ImposterGameDTO>> startGame(PartyID party, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<ImposterGameDTO>>
    callGameVote(PartyID party, QUuid roundID, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<ImposterGameDTO>>
    voteInGame(PartyID party, QUuid roundID, UserID votedFor, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<ImposterGameDTO>>
    endGame(PartyID party, QUuid roundID, std::stop_token token = {}) = 0;
    //! A new feed of every party's states (newest 16); the first consumer after a quiet spell gets the latest.
    virtual AsyncChannel<GameSignal> gameSignals() = 0;
};

} // namespace hv

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::GameStatePayload);
