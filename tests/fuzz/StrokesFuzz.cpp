// Fuzz target: what another member's drawing does to a watcher. One input is a JSON array of feed elements, each
// an object read as a drawing game state and, when it holds "ops", as a stroke payload of that state's turn. The
// elements go through the store's feed in order; the board is then drawn by the canvas item, the way the window
// draws it frame after frame, and the watcher's bounds must hold. Each input ends with the game gone, so the
// next starts on an empty board.

#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Sketch/DrawingCanvasItem.h"
#include "Features/Sketch/DrawingCanvasModel.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/FakeSketchSignaling.h"
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace hv;

struct Watcher
{
    Watcher()
        : store(fuzz::party(), fuzz::viewer(), signaling, clock)
        , panel(store, clock)
    {
        observing.start([this](std::stop_token token) {
            return store.observe(std::move(token));
        });
        item.setModel(store.canvas());
        item.setPen(store.pen());
        item.setSize(QSizeF(96, 72));
        settle();
    }

    void settle()
    {
        clock.advance(std::chrono::milliseconds(0));
        QCoreApplication::processEvents();
    }

    //! Runs the board's passes until every received operation is applied, drawing a frame after each.
    void drawUntilApplied()
    {
        QImage frame(96, 72, QImage::Format_ARGB32_Premultiplied);
        // Each pass applies at least one operation, so the board is done within as many passes as it holds.
        for (qsizetype passes = 0; passes <= ReceivedStrokeLimits::kOpsPerTurn; ++passes) {
            frame.fill(Qt::transparent);
            QPainter painter(&frame);
            item.paint(&painter);
            painter.end();
            if (store.canvasModel().pendingOps() == 0) {
                return;
            }
            settle();
        }
        std::fprintf(stderr, "received operations were never all applied\n");
        std::abort();
    }

    VirtualClock clock;
    test::FakeSketchSignaling signaling;
    DrawingGameStore store;
    DrawingPanelModel panel;
    DrawingCanvasItem item;
    TaskHandle observing;
};

Watcher &watcher()
{
    fuzz::application();
    static Watcher *instance = new Watcher;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Watcher &w = watcher();
    const auto input = fuzz::parsed(data, size);
    if (!input || !input->is_array()) {
        return 0;
    }
    for (const json::Json &element : *input) {
        if (auto game = json::decodeValue<DrawingGameDTO>(element)) {
            w.signaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{fuzz::party(), std::move(*game)}});
        }
        if (auto strokes = json::decodeValue<DrawingStrokesPayload>(element)) {
            strokes->partyId = fuzz::party();
            w.signaling.drawingFeed.yield(DrawingSignal{std::move(*strokes)});
        }
        w.settle();
        w.drawUntilApplied();
        const DrawingCanvasModel &board = w.store.canvasModel();
        if (board.pointCount() > ReceivedStrokeLimits::kPointsPerBoard) {
            std::fprintf(stderr, "the board holds %lld points\n", static_cast<long long>(board.pointCount()));
            std::abort();
        }
    }
    w.signaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{fuzz::party(), std::nullopt}});
    w.settle();
    w.drawUntilApplied();
    return 0;
}
