/*
 * Describes the drawing game's state and its canvas operations as records that convert to and from
 * JSON. A DrawingGameDTO is one complete snapshot, holding the players, the guess feed and, when
 * present, the summary of a turn; the drawing itself travels apart from it as DrawingStrokeOp
 * values. Each record ties its members to their JSON keys in jsonFields, and the EnumStrings
 * specialisations near the end give the spelling of the two enums. Those must be declared before
 * anything instantiates the coding of a record that uses them.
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

//! A snapshot of the drawing game as the receiving member sees it. Times ending in Ms are back-end clock
//! milliseconds since 1970.
struct DrawingGameDTO
{
    // Travels as the strings listed in EnumStrings below, so the order and numeric values of the
    // enumerators do not affect the JSON.
    enum class Phase { Choosing, Drawing, TurnEnd, Podium };

    // One member's standing in the game. The other records here refer to people by user ID alone,
    // so a display name has to be looked up in the snapshot's players.
    struct Player
    {
        UserID userID;
        QString displayName;
        // The zero serves objects built in code. It is no JSON default: jsonFields gives no
        // defaultsTo for this key, so a player without "score" does not decode. The same holds for
        // the other initialised members in this file.
        qint64 score = 0;
        qint64 turnPoints = 0;
        bool guessedThisTurn = false;

        // Returns a reference into this player, valid only as long as the player itself.
        const UserID &id() const { return userID; }
        bool operator==(const Player &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &Player::userID),
                          field("display_name", &Player::displayName),
                          field("score", &Player::score),
                          field("turn_points", &Player::turnPoints),
                          field("guessed_this_turn", &Player::guessedThisTurn));
        }
    };

    struct FeedEntry
    {
        // Spelt for JSON by the second EnumStrings below; a new enumerator needs an entry there
        // too.
        enum class Kind { Guess, Close, Correct };

        quint64 id = 0;
        UserID userID;
        Kind kind = Kind::Guess;
        QString text;

        bool operator==(const FeedEntry &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("id", &FeedEntry::id),
                          field("kind", &FeedEntry::kind),
                          field("text", &FeedEntry::text),
                          field("user_id", &FeedEntry::userID));
        }
    };

    // Points credited to one user, listed in a TurnSummary. It holds no running total; that is the
    // player's score.
    struct Award
    {
        UserID userID;
        qint64 points = 0;

        bool operator==(const Award &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &Award::userID), field("points", &Award::points));
        }
    };

    // Repeats the word and the drawer instead of relying on the outer fields of the same names, so
    // the summary can be read without them.
    struct TurnSummary
    {
        QString word;
        UserID drawerUserID;
        QList<Award> awards;

        bool operator==(const TurnSummary &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("word", &TurnSummary::word),
                          field("awards", &TurnSummary::awards),
                          field("drawer_user_id", &TurnSummary::drawerUserID));
        }
    };

    QUuid roundID;
    SessionID sessionID;
    UserID startedBy;
    Phase phase = Phase::Choosing;
    qint64 turn = 0;
    qint64 turnCount = 0;
    UserID drawerUserID;
    bool youArePlayer = false;
    bool youAreDrawer = false;
    // An absent list and an empty one are different values and compare unequal. Test for presence
    // before using a position.
    std::optional<QList<QString>> wordChoices; //!< the drawer answers with a position in this list
    // This and maskedWord are optional independently of each other; the type allows both, either
    // or neither, so test each before reading it.
    std::optional<QString> word;
    std::optional<QString> maskedWord;
    // Measure it against serverNowMs, which is on the same clock, and not against the device's
    // time: a deadline of 95000 with a serverNowMs of 80000 leaves 15000 ms. Both are unsigned, so
    // compare before subtracting; 5000 minus 7000 would wrap to a huge number instead of giving
    // -2000.
    std::optional<quint64> deadlineMs;
    std::optional<quint64> nextEventMs;
    quint64 serverNowMs = 0;
    QList<Player> players;
    QList<FeedEntry> feed;
    std::optional<TurnSummary> turnSummary;

    // Compares serverNowMs as well, so two snapshots of an unchanged game taken at different
    // moments are not equal.
    bool operator==(const DrawingGameDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        // Keys are bound through member pointers, so the members above may be reordered without
        // changing which key fills which. Renaming a key, however, changes the JSON format.
        return fields(field("phase", &DrawingGameDTO::phase),
                      field("turn", &DrawingGameDTO::turn),
                      field("word", &DrawingGameDTO::word),
                      field("players", &DrawingGameDTO::players),
                      field("feed", &DrawingGameDTO::feed),
                      field("round_id", &DrawingGameDTO::roundID),
                      field("session_id", &DrawingGameDTO::sessionID),
                      field("started_by", &DrawingGameDTO::startedBy),
                      field("turn_count", &DrawingGameDTO::turnCount),
                      field("drawer_user_id", &DrawingGameDTO::drawerUserID),
                      field("you_are_player", &DrawingGameDTO::youArePlayer),
                      field("you_are_drawer", &DrawingGameDTO::youAreDrawer),
                      field("word_choices", &DrawingGameDTO::wordChoices),
                      field("masked_word", &DrawingGameDTO::maskedWord),
                      field("deadline_ms", &DrawingGameDTO::deadlineMs),
                      field("next_event_ms", &DrawingGameDTO::nextEventMs),
                      field("server_now_ms", &DrawingGameDTO::serverNowMs),
                      field("turn_summary", &DrawingGameDTO::turnSummary));
    }
};

//! One canvas operation of the drawing game: "s" starts a stroke, "p" continues one, "u" undoes the newest, "x"
//! clears. The letter is free text: an unknown one still decodes and a receiving canvas ignores it. Points are
//! coded on the grid of StrokePointGrid.
struct DrawingStrokeOp
{
    QString t;
    std::optional<quint64> id;
    std::optional<qint64> c;
    std::optional<qint64> w;
    std::optional<QList<qint64>> p;

    // An absent optional differs from a present zero or empty list, so two operations are equal
    // only if they also carry the same set of values.
    bool operator==(const DrawingStrokeOp &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("t", &DrawingStrokeOp::t),
                      field("id", &DrawingStrokeOp::id),
                      field("c", &DrawingStrokeOp::c),
                      field("w", &DrawingStrokeOp::w),
                      field("p", &DrawingStrokeOp::p));
    }
};

} // namespace hv

namespace hv::json {

// The spellings are written out, not derived from the enumerator names: TurnEnd is "turn_end". The
// array takes its length from the list, so a forgotten enumerator causes no compile error here.
template <> struct EnumStrings<DrawingGameDTO::Phase>
{
    using P = DrawingGameDTO::Phase;
    static constexpr std::string_view typeName = "DrawingGameDTO.Phase";
    static constexpr std::array values{std::pair{P::Choosing, std::string_view("choosing")},
                                       std::pair{P::Drawing, std::string_view("drawing")},
                                       std::pair{P::TurnEnd, std::string_view("turn_end")},
                                       std::pair{P::Podium, std::string_view("podium")}};
};

template <> struct EnumStrings<DrawingGameDTO::FeedEntry::Kind>
{
    using K = DrawingGameDTO::FeedEntry::Kind;
    static constexpr std::string_view typeName = "DrawingGameDTO.FeedEntry.Kind";
    // The explicit string_view matters to type deduction: bare literals would make these pairs of
    // const char pointers.
    static constexpr std::array values{std::pair{K::Guess, std::string_view("guess")},
                                       std::pair{K::Close, std::string_view("close")},
                                       std::pair{K::Correct, std::string_view("correct")}};
};

} // namespace hv::json

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::DrawingGameDTO::Player);
HV_JSON_EXTERN_RECORD(hv::DrawingGameDTO::FeedEntry);
HV_JSON_EXTERN_RECORD(hv::DrawingGameDTO::Award);
HV_JSON_EXTERN_RECORD(hv::DrawingGameDTO::TurnSummary);
HV_JSON_EXTERN_RECORD(hv::DrawingGameDTO);
// Each record in this header that has jsonFields, nested ones included, has its own line in this
// list; a new record needs one as well, with its counterpart in RecordCodings.cpp.
HV_JSON_EXTERN_RECORD(hv::DrawingStrokeOp);
