/*
 * Describes one round of the imposter game as JSON records: a snapshot with its players, the votes
 * and an optional outcome. Each struct lists its own keys in jsonFields(), and the snapshot
 * reaches the nested records through its players and reveal entries. The phase is an enum whose
 * wire words stand in the EnumStrings table. Nothing here ties the phase to the optional members,
 * so code that reads them must test each one.
 */
#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace hv {

//! A snapshot of the imposter game as the receiving member sees it.
struct ImposterGameDTO
{
    enum class Phase { Clues, Voting, Reveal };

    struct Player
    {
        UserID userID;
        QString displayName;
        bool hasVoted = false;

        // The reference points into this Player and lasts no longer than it does.
        const UserID &id() const { return userID; }
        bool operator==(const Player &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &Player::userID),
                          field("display_name", &Player::displayName),
                          field("has_voted", &Player::hasVoted));
        }
    };

    // Both members have the same type, so the compiler does not notice when voter and choice are
    // swapped.
    struct Vote
    {
        UserID voterUserID;
        UserID voteUserID;

        bool operator==(const Vote &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("voter_user_id", &Vote::voterUserID), field("vote_user_id", &Vote::voteUserID));
        }
    };

    // Phase is a scoped enum, so its enumerator Reveal and this struct can share a name.
    struct Reveal
    {
        UserID imposterUserID;
        QString secretWord;
        QList<Vote> votes;
        bool crewWon = false;

        bool operator==(const Reveal &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("imposter_user_id", &Reveal::imposterUserID),
                          field("secret_word", &Reveal::secretWord),
                          field("votes", &Reveal::votes),
                          field("crew_won", &Reveal::crewWon));
        }
    };

    QUuid roundID;
    SessionID sessionID;
    Phase phase = Phase::Clues;
    QString category;
    UserID startedBy;
    bool youArePlayer = false;
    bool youAreImposter = false;
    // Optional, so that "no word" stays distinct from an empty word, and "no vote" from a vote
    // holding the nil UUID.
    std::optional<QString> yourWord;
    std::optional<UserID> yourVote;
    QList<Player> players;
    // std::optional needs the complete type, so Reveal must be defined above this member.
    std::optional<Reveal> reveal;

    bool operator==(const ImposterGameDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        // Each entry pairs a key with a member pointer, so the order here need not follow the
        // declarations: "players" and "reveal" come before "started_by", though their members are
        // declared after it.
        return fields(field("round_id", &ImposterGameDTO::roundID),
                      field("session_id", &ImposterGameDTO::sessionID),
                      field("phase", &ImposterGameDTO::phase),
                      field("category", &ImposterGameDTO::category),
                      field("players", &ImposterGameDTO::players),
                      field("reveal", &ImposterGameDTO::reveal),
                      field("started_by", &ImposterGameDTO::startedBy),
                      field("you_are_player", &ImposterGameDTO::youArePlayer),
                      field("you_are_imposter", &ImposterGameDTO::youAreImposter),
                      field("your_word", &ImposterGameDTO::yourWord),
                      field("your_vote", &ImposterGameDTO::yourVote));
    }
};

} // namespace hv

namespace hv::json {

// Pairs each phase with its wire word. The list is written by hand, so a new enumerator needs a
// pair here as well.
template <> struct EnumStrings<ImposterGameDTO::Phase>
{
    using P = ImposterGameDTO::Phase;
    static constexpr std::string_view typeName = "ImposterGameDTO.Phase";
    static constexpr std::array values{std::pair{P::Clues, std::string_view("clues")},
                                       std::pair{P::Voting, std::string_view("voting")},
                                       std::pair{P::Reveal, std::string_view("reveal")}};
};

} // namespace hv::json

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::ImposterGameDTO::Player);
HV_JSON_EXTERN_RECORD(hv::ImposterGameDTO::Vote);
HV_JSON_EXTERN_RECORD(hv::ImposterGameDTO::Reveal);
HV_JSON_EXTERN_RECORD(hv::ImposterGameDTO);
