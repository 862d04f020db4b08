#include "Features/Sketch/DrawingCanvasModel.h"

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

DrawingCanvasModel::DrawingCanvasModel(QObject *parent)
    : QObject(parent)
{ }

void DrawingCanvasModel::applyOps(const QList<DrawingStrokeOp> &ops)
{
    if (ops.isEmpty()) {
        return;
    }
    const QList<CanvasStroke> before = m_canvas.strokes();
    m_canvas.apply(ops);
    const QList<CanvasStroke> &after = m_canvas.strokes();
    if (after == before) {
        return;
    }
    // Only strokes added on top, or points added to the newest one, leave what lies below untouched.
    const qsizetype kept = std::min(before.size(), after.size());
    bool belowNewest = after.size() < before.size();
    for (qsizetype i = 0; !belowNewest && i + 1 < kept; ++i) {
        belowNewest = !(before[i] == after[i]);
    }
    if (!belowNewest && kept > 0 && after.size() > before.size()) {
        belowNewest = !(before[kept - 1] == after[kept - 1]);
    }
    changed(belowNewest);
}

void DrawingCanvasModel::addStroke(CanvasStroke stroke)
{
    m_canvas.addStroke(std::move(stroke));
    changed(false);
}

void DrawingCanvasModel::appendPoint(quint64 id, QPointF point)
{
    const bool newest = !strokes().isEmpty() && strokes().last().id == id;
    if (m_canvas.appendPoint(id, point)) {
        changed(!newest);
    }
}

void DrawingCanvasModel::removeLastStroke()
{
    if (!strokes().isEmpty()) {
        m_canvas.removeLastStroke();
        changed(true);
    }
}

void DrawingCanvasModel::clear()
{
    if (!strokes().isEmpty()) {
        m_canvas.clear();
        changed(true);
    }
}

void DrawingCanvasModel::changed(bool belowNewest)
{
    if (belowNewest) {
        ++m_layoutRevision;
    }
    Q_EMIT strokesChanged();
}

QList<DrawingGameDTO::Player> rankedPlayers(QList<DrawingGameDTO::Player> players)
{
    std::stable_sort(players.begin(), players.end(), [](const auto &a, const auto &b) {
        return a.score > b.score;
    });
    return players;
}

QList<DrawingGameDTO::Award> rankedAwards(QList<DrawingGameDTO::Award> awards)
{
    std::stable_sort(awards.begin(), awards.end(), [](const auto &a, const auto &b) {
        return a.points > b.points;
    });
    return awards;
}

} // namespace hv

#include "moc_DrawingCanvasModel.cpp"
