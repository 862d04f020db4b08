#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/ArcadeRecords.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"
#include "Networking/Signaling/JSONValue.h"

#include <QCoroTask>

#include <QString>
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

//! One action of a running arcade round; the game decides which it takes. Heads-up marks words, trivia takes
//! answers, quip takes entries and votes, wavelength takes the psychic's clue and the dial.
struct ArcadeAction
{
    enum class Kind { Mark, Answer, Submit, Vote, Clue, Dial };

    Kind kind = Kind::Mark;
    bool correct = false; //!< a mark: got (true) or passed (false)
    qint64 number = 0; //!< the word's index, the choice, the entry voted for or the dial's value
    QString text; //!< a quip's entry or the psychic's clue

    static ArcadeAction mark(bool correct, qint64 wordIndex) { return {Kind::Mark, correct, wordIndex, {}}; }
    static ArcadeAction answer(qint64 choice) { return {Kind::Answer, false, choice, {}}; }
    static ArcadeAction vote(qint64 entry) { return {Kind::Vote, false, entry, {}}; }
    static ArcadeAction dial(qint64 value) { return {Kind::Dial, false, value, {}}; }
    static ArcadeAction withText(Kind kind, QString text) { return {kind, false, 0, std::move(text)}; }

    bool operator==(const ArcadeAction &) const = default;
};

//! The action as the server reads it: its "type" ("mark", "answer", "submit", "vote", "clue", "dial") beside the
//! kind's own keys.
JSONValue arcadeActionJSON(const ArcadeAction &action);

//! How the arcade store plays heads-up, trivia, quip and wavelength. Replies must be "arcade_state" for the party
//! asked.
class ArcadeSignaling
{
public:
    virtual ~ArcadeSignaling() = default;

    virtual QCoro::Task<std::optional<ArcadeGameDTO>>
    startArcade(PartyID party, ArcadeGameDTO::Kind game, std::stop_token token = {}) = 0;
    virtual QCoro::Task<std::optional<ArcadeGameDTO>>
    arcadeAction(PartyID party, QUuid roundID, ArcadeAction action, std::stop_token token = {}) = 0;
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
