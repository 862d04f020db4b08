#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <stop_token>
#include <variant>

namespace hv {

//! The payload of "drawing_state"; no game means none runs in the party.
struct DrawingStatePayload
{
    PartyID partyId;
    std::optional<DrawingGameDTO> game;

    bool operator==(const DrawingStatePayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &DrawingStatePayload::partyId), field("game", &DrawingStatePayload::game));
    }
};

//! Another member's pen strokes, as the server relays them.
struct DrawingStrokesPayload
{
    PartyID partyId;
    QUuid roundId;
    qint64 turn = 0;
    QList<DrawingStrokeOp> ops;

    bool operator==(const DrawingStrokesPayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &DrawingStrokesPayload::partyId),
                      field("round_id", &DrawingStrokesPayload::roundId),
                      field("turn", &DrawingStrokesPayload::turn),
                      field("ops", &DrawingStrokesPayload::ops));
    }
};

//! One element of the drawing feed: a game state or another member's strokes.
struct DrawingSignal
{
    struct State
    {
        PartyID party;
        std::optional<DrawingGameDTO> game;
        bool operator==(const State &) const = default;
    };
    enum class Kind { State, Strokes };
    using Value = std::variant<State, DrawingStrokesPayload>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool operator==(const DrawingSignal &) const = default;
};

//! How the drawing game store changes the game, streams strokes and follows the game. Replies must be
//! "drawing_state" for the party asked.
class DrawingSignaling
{
public:
    virtual ~DrawingSignaling() = default;

    virtual QCoro::Task<std::optional<DrawingGameDTO>> startDrawing(PartyID party, std::stop_token token = {}) = 0;
    //! `choice` is the position of the chosen word in the state's word choices.
    virtual QCoro::Task<std::optional<DrawingGameDTO>>
    chooseDrawingWord(PartyID party, QUuid roundID, qint64 choice, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<DrawingGameDTO>>
    guessDrawing(PartyID party, QUuid roundID, QString text, std::stop_token token = {}) = 0;
    //! Tells the server that the state's next event time has passed.
    virtual QCoro::Task<std::optional<DrawingGameDTO>>
    nudgeDrawing(PartyID party, QUuid roundID, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<DrawingGameDTO>>
    endDrawing(PartyID party, QUuid roundID, std::stop_token token = {}) = 0;
    //! Queues the ops one way, in call order with the requests; nothing is sent unless connected. A lost frame
    //! is not reported.
    virtual void sendDrawingStrokes(PartyID party, QUuid roundID, qint64 turn, QList<DrawingStrokeOp> ops) = 0;
    //! A new feed of every party's drawing envelopes (newest 128); the first consumer after a quiet spell gets
    //! the newest 128 that arrived meanwhile.
    virtual AsyncChannel<DrawingSignal> drawingSignals() = 0;
};

} // namespace hv

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::DrawingStatePayload);
HV_JSON_EXTERN_RECORD(hv::DrawingStrokesPayload);
