/*
 * Defines a plain value struct for each game, the envelope around them, and their conversion to
 * and from JSON. Each record lists its keys in jsonFields() as pairs of key and member pointer,
 * and the EnumStrings specialisations supply the texts of the enums. Coding<ArcadeGameDTO> ties
 * these together: it reads the envelope, chooses the payload type by kind and decodes that type
 * from the same object, and encoding goes the other way. The structs hold state without game
 * logic, so relations between fields, such as a phase and the optional that belongs to it, are
 * left to the reader of the record.
 */
#pragma once

// The state of the four arcade games as the back end pushes it to one member. An arcade game arrives as one
// flat JSON object: the envelope's keys and the keys of the game named by "kind" side by side.

#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace hv {

// ---- heads-up -----------------------------------------------------------------------------------------------

struct HeadsUpGameDTO
{
    // The JSON texts of these values stand in EnumStrings<HeadsUpGameDTO::Phase> further down; a
    // new phase needs its pair there too.
    enum class Phase { Ready, Playing, TurnEnd, Podium };

    // One word that has been dealt with in a turn. A word still in play has no entry of this type,
    // since the flag knows only got and passed.
    struct WordResult
    {
        QString word;
        bool correct = false; //!< got (true) or passed (false)

        bool operator==(const WordResult &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("word", &WordResult::word), field("correct", &WordResult::correct));
        }
    };

    // The initial values make a default-constructed record well defined; they are not a state the
    // back end has sent.
    Phase phase = Phase::Ready;
    qint64 turn = 0;
    qint64 turnCount = 0;
    UserID guesserUserID;
    // Specific to the member who receives the record, so two members' copies of the same game can
    // differ here and compare unequal.
    bool youAreGuesser = false;
    QString category;
    std::optional<QString> word; //!< the guesser's copy may include it, but the guesser's panel never shows it
    qint64 wordIndex = 0;
    qint64 turnPoints = 0;
    QList<WordResult> results;

    bool operator==(const HeadsUpGameDTO &) const = default;

    // A function rather than a data member, because the member pointers can be formed here while
    // the struct is still being defined.
    static auto jsonFields()
    {
        using namespace hv::json;
        // The order differs from that of the members above. Each key is tied to its member by
        // pointer, so either order can change without the other.
        return fields(field("phase", &HeadsUpGameDTO::phase),
                      field("turn", &HeadsUpGameDTO::turn),
                      field("category", &HeadsUpGameDTO::category),
                      field("word", &HeadsUpGameDTO::word),
                      field("results", &HeadsUpGameDTO::results),
                      field("turn_count", &HeadsUpGameDTO::turnCount),
                      field("guesser_user_id", &HeadsUpGameDTO::guesserUserID),
                      field("you_are_guesser", &HeadsUpGameDTO::youAreGuesser),
                      field("word_index", &HeadsUpGameDTO::wordIndex),
                      field("turn_points", &HeadsUpGameDTO::turnPoints));
    }
};

// ---- trivia -------------------------------------------------------------------------------------------------

struct TriviaGameDTO
{
    enum class Phase { Question, Reveal, Podium };

    // Says only that a player has answered, not what; the choice itself stands in PlayerResult.
    struct AnswerFlag
    {
        UserID userID;
        bool answered = false;

        // Gives the user as the row's identity, under the same name as in the other per-player
        // rows, so generic code can call id() on any of them.
        const UserID &id() const { return userID; }
        bool operator==(const AnswerFlag &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &AnswerFlag::userID), field("answered", &AnswerFlag::answered));
        }
    };

    // A player's outcome for one question. The row exists even without an answer, so choice has to
    // be tested before it is read.
    struct PlayerResult
    {
        UserID userID;
        std::optional<qint64> choice; //!< absent when the player gave no answer
        bool correct = false;
        // Kept apart from the running total, which is the score in the envelope's Player.
        qint64 gained = 0;

        const UserID &id() const { return userID; }
        bool operator==(const PlayerResult &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &PlayerResult::userID),
                          field("choice", &PlayerResult::choice),
                          field("correct", &PlayerResult::correct),
                          field("gained", &PlayerResult::gained));
        }
    };

    // Shares its name with Phase::Reveal. The two do not clash because Phase is a scoped enum and
    // its values need the prefix.
    struct Reveal
    {
        qint64 correctChoice = 0; //!< an index into options, not checked against it
        QList<PlayerResult> results;

        bool operator==(const Reveal &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("correct_choice", &Reveal::correctChoice), field("results", &Reveal::results));
        }
    };

    Phase phase = Phase::Question;
    qint64 question = 0;
    qint64 questionCount = 0;
    QString category;
    QString prompt;
    QList<QString> options;
    // Empty means no choice. Test the optional and not the number, because 0 is a valid index: it
    // selects the first option.
    std::optional<qint64> yourChoice;
    qint64 yourStreak = 0;
    // A list of flags and not of user identifiers: a player can be in it with answered false, so
    // its size is not the number of answers.
    QList<AnswerFlag> answered;
    // Separate from phase, and nothing in this record ties the two together; test the optional
    // before reading it, even when phase is Reveal.
    std::optional<Reveal> reveal;

    bool operator==(const TriviaGameDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("phase", &TriviaGameDTO::phase),
                      field("question", &TriviaGameDTO::question),
                      field("category", &TriviaGameDTO::category),
                      field("prompt", &TriviaGameDTO::prompt),
                      field("options", &TriviaGameDTO::options),
                      field("answered", &TriviaGameDTO::answered),
                      field("reveal", &TriviaGameDTO::reveal),
                      field("question_count", &TriviaGameDTO::questionCount),
                      field("your_choice", &TriviaGameDTO::yourChoice),
                      field("your_streak", &TriviaGameDTO::yourStreak));
    }
};

// ---- quip ---------------------------------------------------------------------------------------------------

struct QuipGameDTO
{
    enum class Phase { Writing, Voting, Results, Podium };

    // The two flags are independent values; the record does not require submitted to be true when
    // voted is.
    struct PlayerStatus
    {
        UserID userID;
        bool submitted = false;
        bool voted = false;

        const UserID &id() const { return userID; }
        bool operator==(const PlayerStatus &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &PlayerStatus::userID),
                          field("submitted", &PlayerStatus::submitted),
                          field("voted", &PlayerStatus::voted));
        }
    };

    //! An answer to vote on; entries carry no author.
    struct Entry
    {
        // A data member here, while EntryResult offers id() as a method, so code written for one
        // form does not compile with the other.
        qint64 id = 0;
        QString text;
        // The one sign by which a member can recognise their own answer, as there is no author to
        // compare with.
        bool mine = false;

        bool operator==(const Entry &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("id", &Entry::id), field("text", &Entry::text), field("mine", &Entry::mine));
        }
    };

    // An answer after the vote. It repeats the text and adds the author and the voters, so it can
    // be shown without looking up the matching Entry.
    struct EntryResult
    {
        // The JSON key is "entry_id", whereas Entry uses "id" for its own number.
        qint64 entryID = 0;
        UserID authorUserID;
        QString text;
        QList<UserID> voterUserIDs;
        qint64 gained = 0;
        // A flag on each row, so the record allows several top entries, as in a tie, or none.
        bool top = false;

        qint64 id() const { return entryID; }
        bool operator==(const EntryResult &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("entry_id", &EntryResult::entryID),
                          field("author_user_id", &EntryResult::authorUserID),
                          field("voter_user_ids", &EntryResult::voterUserIDs),
                          field("text", &EntryResult::text),
                          field("gained", &EntryResult::gained),
                          field("top", &EntryResult::top));
        }
    };

    Phase phase = Phase::Writing;
    QString prompt;
    qint64 promptNumber = 0;
    qint64 promptCount = 0;
    // Empty and present-but-blank are different values: an optional holding "" still counts as
    // set.
    std::optional<QString> yourText;
    std::optional<qint64> yourVote;
    QList<PlayerStatus> status;
    std::optional<QList<Entry>> entries; //!< absent and empty are different states
    std::optional<QList<EntryResult>> results; //!< absent and empty are different states

    bool operator==(const QuipGameDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("phase", &QuipGameDTO::phase),
                      field("prompt", &QuipGameDTO::prompt),
                      field("status", &QuipGameDTO::status),
                      field("entries", &QuipGameDTO::entries),
                      field("results", &QuipGameDTO::results),
                      field("prompt_number", &QuipGameDTO::promptNumber),
                      field("prompt_count", &QuipGameDTO::promptCount),
                      field("your_text", &QuipGameDTO::yourText),
                      field("your_vote", &QuipGameDTO::yourVote));
    }
};

// ---- wavelength ---------------------------------------------------------------------------------------------

//! Dial positions run from 0 at the left label to 100 at the right one; the record takes any integer.
struct WavelengthGameDTO
{
    enum class Phase { Clue, Guessing, Reveal, Podium };

    // Tells whether a player has locked, without the dial position; positions of other players
    // come with GuessResult.
    struct LockFlag
    {
        UserID userID;
        bool locked = false;

        const UserID &id() const { return userID; }
        bool operator==(const LockFlag &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &LockFlag::userID), field("locked", &LockFlag::locked));
        }
    };

    struct GuessResult
    {
        UserID userID;
        // A plain number without an optional, so 0 here is a position at the far left and not a
        // missing guess.
        qint64 guess = 0;
        qint64 gained = 0;

        const UserID &id() const { return userID; }
        bool operator==(const GuessResult &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &GuessResult::userID),
                          field("guess", &GuessResult::guess),
                          field("gained", &GuessResult::gained));
        }
    };

    // Carries the guesses and the gains but not the target, which stays in the enclosing record's
    // own field.
    struct Reveal
    {
        QList<GuessResult> results;
        // Held beside the list because the psychic's gain comes without a guess, and a GuessResult
        // row would have to invent one.
        qint64 psychicGained = 0;

        bool operator==(const Reveal &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("results", &Reveal::results), field("psychic_gained", &Reveal::psychicGained));
        }
    };

    Phase phase = Phase::Clue;
    qint64 turn = 0;
    qint64 turnCount = 0;
    UserID psychicUserID;
    bool youArePsychic = false;
    QString left;
    QString right;
    std::optional<qint64> target; //!< only the psychic sees it before the reveal
    std::optional<QString> clue;
    // An optional, since 0 is a real position on the dial and could not also stand for "no guess
    // yet".
    std::optional<qint64> yourGuess;
    QList<LockFlag> locked;
    std::optional<Reveal> reveal;

    bool operator==(const WavelengthGameDTO &) const = default;

    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("phase", &WavelengthGameDTO::phase),
                      field("turn", &WavelengthGameDTO::turn),
                      field("left", &WavelengthGameDTO::left),
                      field("right", &WavelengthGameDTO::right),
                      field("target", &WavelengthGameDTO::target),
                      field("clue", &WavelengthGameDTO::clue),
                      field("locked", &WavelengthGameDTO::locked),
                      field("reveal", &WavelengthGameDTO::reveal),
                      field("turn_count", &WavelengthGameDTO::turnCount),
                      field("psychic_user_id", &WavelengthGameDTO::psychicUserID),
                      field("you_are_psychic", &WavelengthGameDTO::youArePsychic),
                      field("your_guess", &WavelengthGameDTO::yourGuess));
    }
};

// ---- the envelope -------------------------------------------------------------------------------------------

//! One arcade game of a party as the receiving member sees it. Made by decoding, which guarantees that the
//! payload's alternative is the one `kind` names.
struct ArcadeGameDTO
{
    //! Also the names by which a start request asks for a game.
    enum class Kind { HeadsUp, Trivia, Quip, Wavelength };

    //! The alternatives stand in the order of Kind.
    using Payload = std::variant<HeadsUpGameDTO, TriviaGameDTO, QuipGameDTO, WavelengthGameDTO>;

    // One row of the score list. The games' own records refer to people by user identifier alone;
    // the display name is found here, through player().
    struct Player
    {
        UserID userID;
        QString displayName;
        qint64 score = 0;

        const UserID &id() const { return userID; }
        bool operator==(const Player &) const = default;

        static auto jsonFields()
        {
            using namespace hv::json;
            return fields(field("user_id", &Player::userID),
                          field("display_name", &Player::displayName),
                          field("score", &Player::score));
        }
    };

    // The default agrees with the default payload, because a variant starts with its first
    // alternative, HeadsUpGameDTO. Code that sets kind by hand must set the matching payload too,
    // as neither follows the other.
    Kind kind = Kind::HeadsUp;
    QUuid roundID;
    SessionID sessionID;
    UserID startedBy;
    bool youArePlayer = false;
    QList<Player> players;
    std::optional<quint64> deadlineMs; //!< back-end clock, ms since 1970
    std::optional<quint64> nextEventMs; //!< back-end clock, ms since 1970
    // Gives the two times above a reference on the same clock: with deadlineMs 10000 and
    // serverNowMs 4000, 6000 ms were left when the state was made. The values are unsigned, so
    // compare before subtracting; 4000 minus 10000 would wrap to a huge number.
    quint64 serverNowMs = 0; //!< back-end clock when the state was made
    Payload payload;

    //! The first player with this user identifier.
    std::optional<Player> player(const UserID &userID) const
    {
        // A linear search that returns a copy: changing the result does not change the list, and
        // the result stays valid when the list goes away.
        for (const Player &candidate : players) {
            if (candidate.userID == userID) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    // Takes in serverNowMs, so two states that differ only in the time they were made are unequal.
    bool operator==(const ArcadeGameDTO &) const = default;

    //! The envelope's own keys; the payload's keys sit beside them in the same object.
    static auto jsonFields()
    {
        using namespace hv::json;
        // The payload has no entry, because its keys depend on kind; Coding<ArcadeGameDTO> handles
        // it separately.
        return fields(field("kind", &ArcadeGameDTO::kind),
                      field("round_id", &ArcadeGameDTO::roundID),
                      field("session_id", &ArcadeGameDTO::sessionID),
                      field("started_by", &ArcadeGameDTO::startedBy),
                      field("you_are_player", &ArcadeGameDTO::youArePlayer),
                      field("players", &ArcadeGameDTO::players),
                      field("deadline_ms", &ArcadeGameDTO::deadlineMs),
                      field("next_event_ms", &ArcadeGameDTO::nextEventMs),
                      field("server_now_ms", &ArcadeGameDTO::serverNowMs));
    }
};

} // namespace hv

namespace hv::json {

// These specialisations come before the codings that use them, as the language requires an
// explicit specialisation to be declared before its first implicit instantiation.
template <> struct EnumStrings<HeadsUpGameDTO::Phase>
{
    using P = HeadsUpGameDTO::Phase;
    static constexpr std::string_view typeName = "HeadsUpGameDTO.Phase";
    // Spelling out string_view fixes the element type of the deduced array; a bare literal would
    // make the second half of each pair a const char pointer.
    static constexpr std::array values{std::pair{P::Ready, std::string_view("ready")},
                                       std::pair{P::Playing, std::string_view("playing")},
                                       std::pair{P::TurnEnd, std::string_view("turn_end")},
                                       std::pair{P::Podium, std::string_view("podium")}};
};

template <> struct EnumStrings<TriviaGameDTO::Phase>
{
    using P = TriviaGameDTO::Phase;
    static constexpr std::string_view typeName = "TriviaGameDTO.Phase";
    // "reveal" here is the text of the phase; the object under the key "reveal" is a different
    // thing with the same name.
    static constexpr std::array values{std::pair{P::Question, std::string_view("question")},
                                       std::pair{P::Reveal, std::string_view("reveal")},
                                       std::pair{P::Podium, std::string_view("podium")}};
};

template <> struct EnumStrings<QuipGameDTO::Phase>
{
    using P = QuipGameDTO::Phase;
    static constexpr std::string_view typeName = "QuipGameDTO.Phase";
    // "results" is likewise both a phase text and a key of the same record.
    static constexpr std::array values{std::pair{P::Writing, std::string_view("writing")},
                                       std::pair{P::Voting, std::string_view("voting")},
                                       std::pair{P::Results, std::string_view("results")},
                                       std::pair{P::Podium, std::string_view("podium")}};
};

template <> struct EnumStrings<WavelengthGameDTO::Phase>
{
    using P = WavelengthGameDTO::Phase;
    static constexpr std::string_view typeName = "WavelengthGameDTO.Phase";
    // These texts are the wire format, so renaming an enumerator leaves the JSON unchanged, while
    // editing a string changes it.
    static constexpr std::array values{std::pair{P::Clue, std::string_view("clue")},
                                       std::pair{P::Guessing, std::string_view("guessing")},
                                       std::pair{P::Reveal, std::string_view("reveal")},
                                       std::pair{P::Podium, std::string_view("podium")}};
};

// The text under "kind" decides which payload type is decoded. A new game needs an enumerator, a
// pair here, an alternative in Payload and a case in decode().
template <> struct EnumStrings<ArcadeGameDTO::Kind>
{
    using K = ArcadeGameDTO::Kind;
    static constexpr std::string_view typeName = "ArcadeGameDTO.Kind";
    static constexpr std::array values{std::pair{K::HeadsUp, std::string_view("heads_up")},
                                       std::pair{K::Trivia, std::string_view("trivia")},
                                       std::pair{K::Quip, std::string_view("quip")},
                                       std::pair{K::Wavelength, std::string_view("wavelength")}};
};

//! The envelope's table, then the payload of the named kind read from the same object; encoding merges the two.
template <> struct Coding<ArcadeGameDTO>
{
    static constexpr std::string_view typeName = "ArcadeGameDTO";

    // Reads in two passes over one object. The first must come first, because it fills in the kind
    // that the switch depends on.
    static ArcadeGameDTO decode(const Json &value)
    {
        ObjectReader reader(value, typeName);
        ArcadeGameDTO game;
        // Unpacks the tuple of fields and reads them one by one; the comma fold keeps them in the
        // order of the table.
        std::apply(
            [&](const auto &...f) {
                (detail::readField(reader, game, f), ...);
            },
            ArcadeGameDTO::jsonFields());
        // There is no default case, so a compiler with switch warnings on can point here when Kind
        // gains a value.
        switch (game.kind) {
        case ArcadeGameDTO::Kind::HeadsUp:
            // Receives the whole object and not a nested one. Assigning the result also selects
            // the variant's alternative: for "trivia" the payload's index becomes 1.
            game.payload = Coding<HeadsUpGameDTO>::decode(value);
            break;
        case ArcadeGameDTO::Kind::Trivia:
            game.payload = Coding<TriviaGameDTO>::decode(value);
            break;
        case ArcadeGameDTO::Kind::Quip:
            game.payload = Coding<QuipGameDTO>::decode(value);
            break;
        case ArcadeGameDTO::Kind::Wavelength:
            game.payload = Coding<WavelengthGameDTO>::decode(value);
            break;
        }
        return game;
    }

    // Follows kind for the text and the held alternative for the keys, so the two must agree
    // before a game is encoded.
    static OrderedJson encode(const ArcadeGameDTO &game)
    {
        ObjectWriter writer;
        std::apply(
            [&](const auto &...f) {
                (detail::writeField(writer, game, f), ...);
            },
            ArcadeGameDTO::jsonFields());
        // take() is called on an rvalue, so the writer gives up its object and must not be used
        // afterwards.
        OrderedJson object = std::move(writer).take();
        // The visitor is instantiated for each alternative, so encodeValue() sees the concrete
        // record type and no switch is needed here.
        OrderedJson payload = std::visit(
            [](const auto &record) {
                return encodeValue(record);
            },
            game.payload);
        for (auto &[key, member] : payload.items()) {
            // emplace() does not overwrite: if a game's key had the same name as an envelope key,
            // the envelope's value would stay and the game's would be lost. The present tables
            // share no key, and new ones must keep it so.
            object.emplace(key, std::move(member));
        }
        return object;
    }
};

} // namespace hv::json

// Compiled once, in CoreModels/RecordCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::HeadsUpGameDTO::WordResult);
// In each group the nested records stand ahead of the record that contains them.
HV_JSON_EXTERN_RECORD(hv::HeadsUpGameDTO);
HV_JSON_EXTERN_RECORD(hv::TriviaGameDTO::AnswerFlag);
HV_JSON_EXTERN_RECORD(hv::TriviaGameDTO::PlayerResult);
HV_JSON_EXTERN_RECORD(hv::TriviaGameDTO::Reveal);
HV_JSON_EXTERN_RECORD(hv::TriviaGameDTO);
HV_JSON_EXTERN_RECORD(hv::QuipGameDTO::PlayerStatus);
HV_JSON_EXTERN_RECORD(hv::QuipGameDTO::Entry);
HV_JSON_EXTERN_RECORD(hv::QuipGameDTO::EntryResult);
HV_JSON_EXTERN_RECORD(hv::QuipGameDTO);
HV_JSON_EXTERN_RECORD(hv::WavelengthGameDTO::LockFlag);
HV_JSON_EXTERN_RECORD(hv::WavelengthGameDTO::GuessResult);
HV_JSON_EXTERN_RECORD(hv::WavelengthGameDTO::Reveal);
HV_JSON_EXTERN_RECORD(hv::WavelengthGameDTO);
// The last line is Player and not ArcadeGameDTO, because the envelope has its own hand-written
// Coding above.
HV_JSON_EXTERN_RECORD(hv::ArcadeGameDTO::Player);
