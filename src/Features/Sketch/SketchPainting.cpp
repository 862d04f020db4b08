/*
 * Draws strokes stored as fractions of the board, so one stroke fits any board size.
 * paintStrokePart() does all the drawing and paintStroke() is its full-range case. A caller
 * drawing a growing stroke paints newly settled pieces once, using settledPieces() to know how far
 * it may go, and repaints just the moving end.
 */
#include "Features/Sketch/SketchPainting.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace hv::sketch {

const std::array<QColor, kPaletteSize> &palette()
{
    static const std::array<QColor, kPaletteSize> colours{
        QColor::fromRgbF(0.13f, 0.12f, 0.15f),
        QColor(Qt::white),
        QColor::fromRgbF(0.92f, 0.25f, 0.2f),
        QColor::fromRgbF(1.0f, 0.58f, 0.1f),
        QColor::fromRgbF(0.99f, 0.8f, 0.16f),
        QColor::fromRgbF(0.24f, 0.7f, 0.32f),
        QColor::fromRgbF(0.25f, 0.62f, 1.0f), // the theme's blue
        QColor::fromRgbF(0.6f, 0.42f, 0.96f), // the theme's purple
        QColor::fromRgbF(1.0f, 0.5f, 0.72f), // the theme's pink
        QColor::fromRgbF(0.55f, 0.37f, 0.22f),
    };
    return colours;
}

QColor paletteColour(qint64 index)
{
    return index >= 0 && index < kPaletteSize ? palette()[std::size_t(index)] : palette()[0];
}

double lineWidth(qint64 index, double canvasWidth)
{
    double share = 0.02;
    if (index == 0) {
        share = 0.01;
    } else if (index == 2) {
        share = 0.042;
    }
    // On a board 100 wide, index 0 gives 0.01 * 100 = 1, which is raised to 1.5.
    return std::max(1.5, share * canvasWidth);
}

void paintStroke(QPainter &painter, const CanvasStroke &stroke, QSizeF size)
{
    paintStrokePart(painter, stroke, size, 0);
}

qsizetype settledPieces(const CanvasStroke &stroke)
{
    // Five points have three inner points and so three pieces; the clamp keeps strokes of zero or
    // one point from going negative.
    return std::max<qsizetype>(0, stroke.points.size() - 2);
}

void paintStrokePart(QPainter &painter,
                     const CanvasStroke &stroke,
                     QSizeF size,
                     qsizetype fromPiece,
                     std::optional<qsizetype> toPiece)
{
    const bool withEnd = !toPiece;
    const auto &points = stroke.points;
    if (points.isEmpty()) {
        return;
    }
    const QColor colour = paletteColour(stroke.colour);
    const double width = lineWidth(stroke.width, size.width());
    auto scaled = [&](qsizetype i) {
        return QPointF(points[i].x() * size.width(), points[i].y() * size.height());
    };
    if (points.size() == 1) {
        // A lone point may still grow into a line, so its dot counts as the moving end and is left
        // out of settled ranges.
        if (withEnd) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(scaled(0), width / 2, width / 2);
        }
        return;
    }
    const qsizetype pieces = settledPieces(stroke);
    const qsizetype from = std::clamp<qsizetype>(fromPiece, 0, pieces);
    // The lower bound is the clamped start, so a reversed range becomes empty instead of running
    // backwards.
    const qsizetype to = std::clamp<qsizetype>(toPiece.value_or(pieces), from, pieces);
    if (from == to && !withEnd) {
        return;
    }
    // Piece j curves around point j + 1, from the midpoint before it (the first point for the first piece) to the
    // midpoint after it; round caps hide the seams between parts painted apart.
    QPainterPath path(from == 0 ? scaled(0) : (scaled(from) + scaled(from + 1)) / 2);
    // With four points P0 to P3, the full path starts at P0, bends around P1 to the middle of P1
    // and P2, then around P2 to the middle of P2 and P3. The end is the line from there to P3.
    for (qsizetype j = from; j < to; ++j) {
        const QPointF control = scaled(j + 1);
        path.quadTo(control, (control + scaled(j + 2)) / 2);
    }
    if (withEnd) {
        path.lineTo(scaled(points.size() - 1));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

} // namespace hv::sketch
