// The Sketch board's paint on the raster (software) painter: 300 strokes of 100 points each on a 640 × 480
// board. "Frame" is what a frame costs while the drawer adds points to the newest stroke (the finished strokes
// come from the cached layer); "LongStrokeFrame" the same while the newest stroke has grown to N points; "Cold"
// repaints every stroke, as after an undo or a resize.

#include "Features/Sketch/DrawingCanvasItem.h"
#include "Features/Sketch/DrawingCanvasModel.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

#include <benchmark/benchmark.h>

namespace {

constexpr int kStrokes = 300;
constexpr int kPointsPerStroke = 100;
constexpr QSize kBoard(640, 480);

void fill(hv::DrawingCanvasModel &model)
{
    for (int s = 0; s < kStrokes; ++s) {
        hv::CanvasStroke stroke{quint64(s + 1), s % 10, s % 3, {}};
        for (int i = 0; i < kPointsPerStroke; ++i) {
            const double t = double(i) / kPointsPerStroke;
            stroke.points.append(QPointF(0.05 + 0.9 * t, 0.5 + 0.4 * std::sin(t * 6.28 + s * 0.37) * (s % 7) / 7.0));
        }
        model.addStroke(std::move(stroke));
    }
}

struct Board
{
    hv::DrawingCanvasModel model;
    hv::DrawingCanvasItem item;
    QImage target{kBoard, QImage::Format_ARGB32_Premultiplied};

    Board()
    {
        item.setSize(kBoard);
        fill(model);
        item.setModel(&model);
    }
    void paint()
    {
        QPainter painter(&target);
        item.paint(&painter);
    }
};

void BM_SketchFrame(benchmark::State &state)
{
    Board board;
    board.paint(); // fills the cached layer
    int i = 0;
    for (auto _ : state) {
        board.model.appendPoint(kStrokes, QPointF(0.5 + 0.001 * (i % 100), 0.2));
        ++i;
        board.paint();
    }
    state.counters["cached"] = board.item.cachedStrokeCount();
}
BENCHMARK(BM_SketchFrame)->Unit(benchmark::kMillisecond);

// A frame while the newest stroke grows long, as a received stroke may (up to the bounds a board takes): its
// settled pieces come from the cached layer, so the frame should cost the same whatever the stroke's length.
void BM_SketchLongStrokeFrame(benchmark::State &state)
{
    Board board;
    hv::CanvasStroke stroke{quint64(kStrokes + 1), 2, 1, {}};
    for (int i = 0; i < state.range(0); ++i) {
        const double t = double(i) / double(state.range(0));
        stroke.points.append(QPointF(0.05 + 0.9 * t, 0.5 + 0.3 * std::sin(t * 60)));
    }
    board.model.addStroke(std::move(stroke));
    board.paint();
    int i = 0;
    for (auto _ : state) {
        board.model.appendPoint(kStrokes + 1, QPointF(0.5 + 0.001 * (i % 100), 0.8));
        ++i;
        board.paint();
    }
}
BENCHMARK(BM_SketchLongStrokeFrame)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_SketchCold(benchmark::State &state)
{
    Board board;
    for (auto _ : state) {
        board.model.removeLastStroke(); // a change below the newest stroke: the cached layer starts again
        board.model.addStroke(hv::CanvasStroke{quint64(kStrokes), 0, 1, {QPointF(0.5, 0.5)}});
        board.paint();
    }
}
BENCHMARK(BM_SketchCold)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
