/*
 * Turns stroke points into whole numbers on the wire grid and back, and replays stroke operations
 * onto a canvas's list of strokes. The letter of an operation picks the edit: "s" starts a stroke,
 * "p" adds points to one, "u" drops the newest and "x" empties the list. Order matters, since "p"
 * finds only a stroke that is already there. The drawer's own edits change the same list but skip
 * the grid.
 */
#include "CoreModels/DrawingStrokes.h"

#include <algorithm>
#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

namespace StrokePointGrid {

qint64 encodeCoordinate(double unit)
{
    // Casting NaN or a huge value to an integer is undefined, so NaN and both ends are settled
    // before the cast below.
    if (std::isnan(unit) || unit <= 0.0) {
        return 0;
    }
    if (unit >= 1.0) {
        return steps;
    }
    // std::round rounds halves away from zero, which is what peers expect (2.5 steps gives 3).
    const double scaled = std::round(unit * double(steps));
    return std::clamp(qint64(scaled), qint64(0), steps);
}

QList<qint64> encode(const QList<QPointF> &points)
{
    QList<qint64> coded;
    coded.reserve(points.size() * 2);
    for (const QPointF &point : points) {
        coded.append(encodeCoordinate(point.x()));
        coded.append(encodeCoordinate(point.y()));
    }
    return coded;
}

QList<QPointF> decode(const std::optional<QList<qint64>> &coded)
{
    QList<QPointF> points;
    if (!coded || coded->size() < 2) {
        return points;
    }
    points.reserve(coded->size() / 2);
    // The bound i + 1 keeps both reads inside the list: of five values, the first four give two
    // points.
    for (qsizetype i = 0; i + 1 < coded->size(); i += 2) {
        points.append(QPointF(double(coded->at(i)) / double(steps), double(coded->at(i + 1)) / double(steps)));
    }
    return points;
}

} // namespace StrokePointGrid

void StrokeCanvas::apply(const DrawingStrokeOp &op)
{
    if (op.t == "s"_L1) {
        if (!op.id) {
            return;
        }
        // An id already in use is not refused: the new stroke goes on top, and "p" then reaches
        // that one first.
        m_strokes.append(CanvasStroke{*op.id,
                                      op.c.value_or(defaultColour),
                                      op.w.value_or(defaultWidth),
                                      StrokePointGrid::decode(op.p)});
    } else if (op.t == "p"_L1) {
        if (!op.id) {
            return;
        }
        for (auto it = m_strokes.rbegin(); it != m_strokes.rend(); ++it) {
            if (it->id == *op.id) {
                it->points.append(StrokePointGrid::decode(op.p));
                return;
            }
        }
    } else if (op.t == "u"_L1) {
        // removeLast() needs a non-empty list, so an undo on an empty canvas does nothing.
        if (!m_strokes.isEmpty()) {
            m_strokes.removeLast();
        }
    } else if (op.t == "x"_L1) {
        m_strokes.clear();
    }
}

bool StrokeCanvas::appendPoint(quint64 id, QPointF point)
{
    // The stroke being drawn is the newest, so the search from the end finds it at once.
    for (auto it = m_strokes.rbegin(); it != m_strokes.rend(); ++it) {
        if (it->id == id) {
            it->points.append(point);
            return true;
        }
    }
    return false;
}

std::optional<qsizetype> StrokeCanvas::appendPoints(quint64 id, const QList<QPointF> &points)
{
    // The index is signed so that the loop can end at -1, which is also where it starts for an
    // empty canvas.
    for (qsizetype i = m_strokes.size() - 1; i >= 0; --i) {
        if (m_strokes[i].id == id) {
            m_strokes[i].points.append(points);
            return i;
        }
    }
    return std::nullopt;
}

void StrokeCanvas::removeLastStroke()
{
    if (!m_strokes.isEmpty()) {
        m_strokes.removeLast();
    }
}

void StrokeCanvas::apply(const QList<DrawingStrokeOp> &ops)
{
    for (const DrawingStrokeOp &op : ops) {
        apply(op);
    }
}

} // namespace hv
