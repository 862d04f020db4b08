// Fuzz target: game states as the server pushes them. One input is a JSON array; each element that reads as an
// arcade, a drawing or an Imposter state goes through that store's feed, with every panel of the game on screen
// reading the store, and the clock moves on a little, as it does between two pushes. Whatever a store keeps must
// fit a party. Each input ends with every game gone.

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Arcade/ArcadePanelModel.h"
#include "Features/Arcade/ArcadeStore.h"
#include "Features/Arcade/FakeArcadeSignaling.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/FakeSketchSignaling.h"
#include "Features/Sketch/GameStore.h"
#include "Features/Sketch/ImposterPanelModel.h"
#include "FuzzSupport.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace hv;
using namespace std::chrono_literals;

// The members are built in the order they are declared, so the clock and both signalings exist
// before the stores take them, and each store before the panel that reads it. Moving a store above
// its signaling would hand its constructor an object not yet built.
struct Party
{
    Party()
        : arcade(fuzz::party(), fuzz::viewer(), arcadeSignaling, clock)
        , drawing(fuzz::party(), fuzz::viewer(), sketchSignaling, clock)
        , imposter(fuzz::party(), fuzz::viewer(), sketchSignaling)
        , drawingPanel(drawing, clock)
        , imposterPanel(imposter, clock)
    {
        arcadePanel.setStore(&arcade);
        observing[0].start([this](std::stop_token token) {
            return arcade.observe(std::move(token));
        });
        observing[1].start([this](std::stop_token token) {
            return drawing.observe(std::move(token));
        });
        observing[2].start([this](std::stop_token token) {
            return imposter.observe(std::move(token));
        });
        // Gives the three observers a turn of the event loop before the first state is pushed.
        settle(0ms);
    }

    void settle(std::chrono::milliseconds step)
    {
        // The clock moves before the events run, so what the move posts to the event loop is
        // handled within the same call. A step of 0 ms leaves the time as it is and only delivers
        // what is waiting.
        clock.advance(step);
        QCoreApplication::processEvents();
    }

    VirtualClock clock;
    test::FakeArcadeSignaling arcadeSignaling;
    // Shared by two stores: drawing states go through its drawingFeed, Imposter states through its
    // gameFeed.
    test::FakeSketchSignaling sketchSignaling;
    ArcadeStore arcade;
    DrawingGameStore drawing;
    GameStore imposter;
    ArcadePanelModel arcadePanel;
    DrawingPanelModel drawingPanel;
    ImposterPanelModel imposterPanel;
    TaskHandle observing[3];
};

Party &party()
{
    // The application has to exist first, because the constructor of Party already processes
    // events.
    fuzz::application();
    // Built on the first input and never deleted, so the stores and the clock's time carry over
    // from one input to the next.
    static Party *instance = new Party;
    return *instance;
}

[[noreturn]] void violated(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A store without a game passes, and a list exactly at its limit does too; only one entry more
// aborts.
void checkKept(const Party &p)
{
    using L = GameStateLimits;
    if (p.arcade.game() && p.arcade.game()->players.size() > L::kMembers) {
        violated("the arcade store kept more players than a party holds");
    }
    if (const auto &game = p.drawing.game();
        game && (game->players.size() > L::kMembers || game->feed.size() > L::kFeedRows)) {
        violated("the drawing store kept more rows than a party holds");
    }
    if (p.imposter.game() && p.imposter.game()->players.size() > L::kMembers) {
        violated("the Imposter store kept more players than a party holds");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Party &p = party();
    const auto input = fuzz::parsed(data, size);
    if (!input || !input->is_array()) {
        return 0;
    }
    for (const json::Json &element : *input) {
        // The three reads are independent: an element that decodes as more than one kind goes to
        // each matching feed before the same settle.
        if (auto game = json::decodeValue<ArcadeGameDTO>(element)) {
            p.arcadeSignaling.feed.yield(ArcadeSignal{fuzz::party(), std::move(*game)});
        }
        if (auto game = json::decodeValue<DrawingGameDTO>(element)) {
            p.sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{fuzz::party(), std::move(*game)}});
        }
        if (auto game = json::decodeValue<ImposterGameDTO>(element)) {
            p.sketchSignaling.gameFeed.yield(GameSignal{fuzz::party(), std::move(*game)});
        }
        // The state is delivered and checked before time moves. The 700 ms pass even for an
        // element that reads as nothing, so an array of three moves the clock by 2100 ms.
        p.settle(0ms);
        checkKept(p);
        p.settle(700ms);
    }
    // A signal without a game clears each store, which outlives this input; otherwise the next one
    // would start with these games.
    p.arcadeSignaling.feed.yield(ArcadeSignal{fuzz::party(), std::nullopt});
    p.sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{fuzz::party(), std::nullopt}});
    p.sketchSignaling.gameFeed.yield(GameSignal{fuzz::party(), std::nullopt});
    p.settle(0ms);
    return 0;
}
