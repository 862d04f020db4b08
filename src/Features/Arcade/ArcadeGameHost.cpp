/*
 * Adapts the arcade's store to the generic game host, which drives it through the static functions
 * of ArcadeGameFamily. Picker kinds are mapped to arcade kinds before a game starts, and the
 * store's current game is reduced to a symbol and two optional keys. Nothing is kept here: each
 * answer is worked out again from the store.
 */
#include "Features/Arcade/ArcadeGameHost.h"

#include "Features/Arcade/GameKinds.h"

namespace hv {

using namespace Qt::StringLiterals;

bool ArcadeGameFamily::starts(PartyGameKind kind)
{
    return arcadeKind(kind).has_value();
}

QCoro::Task<void> ArcadeGameFamily::start(ArcadeStore &store, PartyGameKind kind)
{
    const std::optional<ArcadeGameDTO::Kind> arcade = arcadeKind(kind);
    // Callers check starts() first. Where assertions are compiled out, a kind outside the arcade
    // starts Heads Up instead of reading an empty optional.
    Q_ASSERT(arcade);
    return store.start(arcade.value_or(ArcadeGameDTO::Kind::HeadsUp));
}

QString ArcadeGameFamily::activeSymbol(const ArcadeStore &store)
{
    return store.game() ? QString::fromLatin1(arcadeKindLook(store.game()->kind).symbol) : QString();
}

// The order is fixed: the round first, then the viewer's moment. Without a game both are empty.
std::array<std::optional<QString>, 2> ArcadeGameFamily::moments(const ArcadeStore &store)
{
    const std::optional<ArcadeGameDTO> &game = store.game();
    std::optional<QString> round;
    if (game) {
        round = game->roundID.toString(QUuid::WithoutBraces);
    }
    return {round, attentionKey(game, store.viewer())};
}

// The turn or prompt number makes each moment distinct: a guesser getting ready in turn 3 gives
// "headsup-3", and in turn 4 "headsup-4". Voting has no check on the viewer, so everyone gets that
// key; Trivia never gives one.
std::optional<QString> ArcadeGameFamily::attentionKey(const std::optional<ArcadeGameDTO> &game, const UserID &viewer)
{
    if (!game) {
        return std::nullopt;
    }
    if (const auto *headsUp = std::get_if<HeadsUpGameDTO>(&game->payload)) {
        if (headsUp->guesserUserID == viewer && headsUp->phase == HeadsUpGameDTO::Phase::Ready) {
            return u"headsup-"_s + QString::number(headsUp->turn);
        }
    } else if (const auto *quip = std::get_if<QuipGameDTO>(&game->payload)) {
        if (quip->phase == QuipGameDTO::Phase::Voting) {
            return u"quip-vote-"_s + QString::number(quip->promptNumber);
        }
    } else if (const auto *wavelength = std::get_if<WavelengthGameDTO>(&game->payload)) {
        if (wavelength->psychicUserID == viewer && wavelength->phase == WavelengthGameDTO::Phase::Clue) {
            return u"wavelength-"_s + QString::number(wavelength->turn);
        }
    }
    return std::nullopt;
}

GameStoreMaker arcadeGameMaker(UserID viewer,
                               ArcadeSignaling &signaling,
                               std::shared_ptr<Clock> clock,
                               ArcadeStore::CalibratedOffset calibratedOffset)
{
    // The reference is taken before the pointer is moved from. It does not keep the clock alive;
    // the shared pointer handed over as the first argument does. The signaling channel is passed
    // by reference too, so it must outlive the maker.
    Clock &ticks = *clock;
    return gameHostMaker<ArcadeGameFamily>(std::move(clock),
                                           std::move(viewer),
                                           std::ref(signaling),
                                           std::ref(ticks),
                                           std::move(calibratedOffset));
}

} // namespace hv
