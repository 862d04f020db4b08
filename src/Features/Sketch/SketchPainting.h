#pragma once

#include "CoreModels/DrawingStrokes.h"

#include <QColor>
#include <QList>
#include <QSizeF>

#include <array>
#include <optional>

class QPainter;

namespace hv::sketch {

constexpr int kPaletteSize = 10;
//! The palette's white: the board's own colour, offered as the eraser.
constexpr int kEraserColour = 1;

//! The ten colours a stroke may take, by index; built once.
const std::array<QColor, kPaletteSize> &palette();
//! The palette colour of `index`, or the first one for an index outside the palette.
QColor paletteColour(qint64 index);
//! The line width of width index `index` on a board `canvasWidth` wide: a share of the width (0.01, 0.02 or
//! 0.042; 0.02 for any other index), never thinner than 1.5.
double lineWidth(qint64 index, double canvasWidth);

//! Paints one stroke scaled to `size`: nothing for no points, a dot for one, a straight segment for two, and for
//! more a smooth path through the midpoints between them, ending on the last point.
void paintStroke(QPainter &painter, const CanvasStroke &stroke, QSizeF size);

//! The settled pieces of a stroke's path: one curve around each inner point, from the midpoint before it to the
//! midpoint after it. A piece never changes once it exists; only the end, from the last midpoint to the last
//! point, moves as points arrive.
qsizetype settledPieces(const CanvasStroke &stroke);
//! Paints the settled pieces `fromPiece` up to `toPiece` (not included) or, with no `toPiece`, every piece from
//! `fromPiece` on and the stroke's end (the dot of a one-point stroke): a growing stroke is drawn part by part,
//! and `paintStroke` is the whole of it.
void paintStrokePart(QPainter &painter,
                     const CanvasStroke &stroke,
                     QSizeF size,
                     qsizetype fromPiece,
                     std::optional<qsizetype> toPiece = std::nullopt);

} // namespace hv::sketch
