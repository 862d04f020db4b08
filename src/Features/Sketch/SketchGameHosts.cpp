/*
 * Tells the shared game host code how to treat the drawing and Imposter games, and builds their
 * store makers. Each family gives a symbol while its store has a game, and a key whose change
 * marks a new moment.
 */
#include "Features/Sketch/SketchGameHosts.h"

#include "Features/Arcade/GameKinds.h"

namespace hv {

using namespace Qt::StringLiterals;

QString DrawingGameFamily::activeSymbol(const DrawingGameStore &store)
{
    return store.hasGame() ? QString::fromLatin1(partyGameInfo(PartyGameKind::Sketch).symbol) : QString();
}

std::array<std::optional<QString>, 1> DrawingGameFamily::moments(const DrawingGameStore &store)
{
    // A new turn (or round) is a moment everyone looks at: who draws, and then the board.
    if (!store.game()) {
        return {};
    }
    // The key comes from the drawing store itself, so a moment changes exactly when its canvas key
    // does.
    return {DrawingGameStore::makeCanvasKey(store.game())};
}

QString ImposterGameFamily::activeSymbol(const GameStore &store)
{
    return store.hasGame() ? QString::fromLatin1(partyGameInfo(PartyGameKind::Imposter).symbol) : QString();
}

std::array<std::optional<QString>, 1> ImposterGameFamily::moments(const GameStore &store)
{
    // A new round, the vote and the reveal each want every player's eyes.
    const auto &game = store.game();
    if (!game) {
        return {};
    }
    // The phase is part of the key, so one round gives a different key in each phase.
    return {game->roundID.toString(QUuid::WithoutBraces) + u'-' + QString::number(int(game->phase))};
}

GameStoreMaker drawingGameMaker(UserID viewer,
                                DrawingSignaling &signaling,
                                std::shared_ptr<Clock> clock,
                                DrawingGameStore::CalibratedOffset calibratedOffset)
{
    // Taken before the move below, which leaves `clock` empty. The reference stays valid only
    // while a shared owner keeps the clock alive.
    Clock &ticks = *clock;
    return gameHostMaker<DrawingGameFamily>(std::move(clock),
                                            std::move(viewer),
                                            std::ref(signaling),
                                            std::ref(ticks),
                                            std::move(calibratedOffset));
}

GameStoreMaker imposterGameMaker(UserID viewer, GameSignaling &signaling, std::shared_ptr<Clock> clock)
{
    // The clock is handed over for the host alone, as the constructor of `GameStore` takes none.
    return gameHostMaker<ImposterGameFamily>(std::move(clock), std::move(viewer), std::ref(signaling));
}

} // namespace hv
