#pragma once

#include "CoreModels/DrawingRecords.h"

#include <QList>
#include <QPointF>

#include <optional>
#include <utility>

namespace hv {

//! The 4000-step grid on which stroke points travel: coordinates in the unit square of the canvas, as integers.
namespace StrokePointGrid {

constexpr qint64 steps = 4000;

//! One coordinate on the grid: limited to 0...1, scaled, rounded half away from zero; NaN gives 0.
qint64 encodeCoordinate(double unit);

//! The points flattened as x0, y0, x1, y1, … on the grid.
QList<qint64> encode(const QList<QPointF> &points);

//! Points from a coded list taken in pairs; an absent list or one of fewer than two values gives none, a last
//! unpaired value is ignored, and values off the grid are read as they are.
QList<QPointF> decode(const std::optional<QList<qint64>> &coded);

} // namespace StrokePointGrid

//! One stroke on a receiving canvas.
struct CanvasStroke
{
    quint64 id = 0;
    qint64 colour = 0;
    qint64 width = 1;
    QList<QPointF> points;

    bool operator==(const CanvasStroke &) const = default;
};

//! The strokes of a shared canvas, bottom to top, changed only by applying stroke operations in order.
class StrokeCanvas
{
public:
    static constexpr qint64 defaultColour = 0;
    static constexpr qint64 defaultWidth = 1;

    const QList<CanvasStroke> &strokes() const { return m_strokes; }

    //! Applies one operation; an operation that names no stroke it can act on, or an unknown letter, changes nothing.
    void apply(const DrawingStrokeOp &op);
    void apply(const QList<DrawingStrokeOp> &ops);

    // The drawer's own edits, which keep its points exact rather than on the grid.
    void addStroke(CanvasStroke stroke) { m_strokes.append(std::move(stroke)); }
    //! Appends to the newest stroke with `id`; false when there is none.
    bool appendPoint(quint64 id, QPointF point);
    //! Appends `points` to the newest stroke with `id`; its index, or none when there is no such stroke.
    std::optional<qsizetype> appendPoints(quint64 id, const QList<QPointF> &points);
    void removeLastStroke();
    void clear() { m_strokes.clear(); }

    bool operator==(const StrokeCanvas &) const = default;

private:
    QList<CanvasStroke> m_strokes;
};

} // namespace hv
