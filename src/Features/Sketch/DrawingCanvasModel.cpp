#include "Features/Sketch/DrawingCanvasModel.h"

#include "Features/Sketch/Logging.h"

#include <algorithm>
#include <utility>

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
    m_pending.append(ops);
    if (!m_passPosted) {
        applyPass();
    }
}

void DrawingCanvasModel::applyPass()
{
    m_passPosted = false;
    qsizetype points = 0;
    Applied all;
    // At least one operation each pass, however many points it holds: one is bounded by kPointsPerOp.
    while (m_pendingFrom < m_pending.size() && (points == 0 || points < ReceivedStrokeLimits::kPointsPerPass)) {
        const Applied applied = applyReceived(m_pending[m_pendingFrom++], points);
        all.changed = all.changed || applied.changed;
        all.belowNewest = all.belowNewest || applied.belowNewest;
    }
    if (m_pendingFrom == m_pending.size()) {
        m_pending.clear();
        m_pendingFrom = 0;
    } else {
        m_passPosted = true;
        QMetaObject::invokeMethod(this, &DrawingCanvasModel::applyPass, Qt::QueuedConnection);
    }
    if (all.changed) {
        changed(all.belowNewest);
    }
}

DrawingCanvasModel::Applied DrawingCanvasModel::applyReceived(const DrawingStrokeOp &op, qsizetype &points)
{
    if (m_receivedOps >= ReceivedStrokeLimits::kOpsPerTurn) {
        if (!std::exchange(m_toldOps, true)) {
            qCWarning(lcSketch) << "a turn's strokes passed" << ReceivedStrokeLimits::kOpsPerTurn
                                << "operations; the rest of the turn's are dropped";
        }
        return {};
    }
    ++m_receivedOps;
    const auto &strokes = m_canvas.strokes();
    if (op.t == "s"_L1 && op.id) {
        QList<QPointF> added = boundedPoints(op);
        points += added.size();
        m_pointCount += added.size();
        m_canvas.addStroke(CanvasStroke{*op.id,
                                        op.c.value_or(StrokeCanvas::defaultColour),
                                        op.w.value_or(StrokeCanvas::defaultWidth),
                                        std::move(added)});
        return {true, false};
    }
    if (op.t == "p"_L1 && op.id) {
        const QList<QPointF> added = boundedPoints(op);
        points += added.size();
        const std::optional<qsizetype> index = m_canvas.appendPoints(*op.id, added);
        if (!index || added.isEmpty()) {
            return {};
        }
        m_pointCount += added.size();
        return {true, *index + 1 < strokes.size()};
    }
    if ((op.t == "u"_L1 || op.t == "x"_L1) && !strokes.isEmpty()) {
        if (op.t == "u"_L1) {
            m_pointCount -= strokes.last().points.size();
            m_canvas.removeLastStroke();
        } else {
            m_pointCount = 0;
            m_canvas.clear();
        }
        return {true, true};
    }
    return {};
}

QList<QPointF> DrawingCanvasModel::boundedPoints(const DrawingStrokeOp &op)
{
    if (!op.p) {
        return {};
    }
    const qsizetype offered = op.p->size() / 2;
    const qsizetype room = std::max<qsizetype>(0, ReceivedStrokeLimits::kPointsPerBoard - m_pointCount);
    const qsizetype kept = std::min({offered, ReceivedStrokeLimits::kPointsPerOp, room});
    if (kept < offered && !std::exchange(m_toldPoints, true)) {
        qCWarning(lcSketch) << "dropped" << offered - kept << "of" << offered << "received stroke points (at most"
                            << ReceivedStrokeLimits::kPointsPerOp << "an operation and"
                            << ReceivedStrokeLimits::kPointsPerBoard << "a board)";
    }
    if (kept == offered) {
        return StrokePointGrid::decode(op.p);
    }
    return StrokePointGrid::decode(op.p->first(kept * 2));
}

void DrawingCanvasModel::addStroke(CanvasStroke stroke)
{
    m_pointCount += stroke.points.size();
    m_canvas.addStroke(std::move(stroke));
    changed(false);
}

void DrawingCanvasModel::appendPoint(quint64 id, QPointF point)
{
    const bool newest = !strokes().isEmpty() && strokes().last().id == id;
    if (m_canvas.appendPoint(id, point)) {
        ++m_pointCount;
        changed(!newest);
    }
}

void DrawingCanvasModel::removeLastStroke()
{
    if (!strokes().isEmpty()) {
        m_pointCount -= strokes().last().points.size();
        m_canvas.removeLastStroke();
        changed(true);
    }
}

void DrawingCanvasModel::clear()
{
    if (!strokes().isEmpty()) {
        m_pointCount = 0;
        m_canvas.clear();
        changed(true);
    }
}

void DrawingCanvasModel::reset()
{
    // What was still waiting belongs to the turn that ended.
    m_pending.clear();
    m_pendingFrom = 0;
    m_receivedOps = 0;
    m_toldOps = false;
    m_toldPoints = false;
    clear();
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
