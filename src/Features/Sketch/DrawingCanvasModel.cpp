/*
 * Strokes reach the board by two routes. Received operations are counted and trimmed on arrival,
 * queued, then decoded in slices by a pass that posts itself again while any are left; local edits
 * change the canvas at once. Both routes keep the point count in step with the canvas and finish
 * by emitting strokesChanged, raising the layout revision only when more than the newest stroke is
 * affected. The turn's counters and log flags start again only in reset(), so it has to run
 * between turns.
 */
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
    // The bounds hold as operations arrive, so what waits for a pass is bounded too.
    for (const DrawingStrokeOp &op : ops) {
        // Undo and clear operations count too. With 1990 received and 20 arriving, the first 10
        // are queued and the last 10 dropped.
        if (m_receivedOps >= ReceivedStrokeLimits::kOpsPerTurn) {
            if (!std::exchange(m_toldOps, true)) {
                qCWarning(lcSketch) << "a turn's strokes passed" << ReceivedStrokeLimits::kOpsPerTurn
                                    << "operations; the rest of the turn's are dropped";
            }
            continue;
        }
        ++m_receivedOps;
        m_pending.append(bounded(op));
    }
    // A pass already posted will reach the new operations at the queue's end; running another here
    // would exceed one pass's share of decoding.
    if (!m_pending.isEmpty() && !m_passPosted) {
        applyPass();
    }
}

DrawingStrokeOp DrawingCanvasModel::bounded(const DrawingStrokeOp &op)
{
    const qsizetype offered = op.p ? op.p->size() / 2 : 0;
    // Queued points are not in m_pointCount yet, so both are subtracted: 199,000 on the board and
    // 500 waiting leave room for 500. Local strokes are not bounded, so the difference can fall
    // below zero.
    const qsizetype room =
        std::max<qsizetype>(0, ReceivedStrokeLimits::kPointsPerBoard - m_pointCount - m_pendingPoints);
    const qsizetype kept = std::min({offered, ReceivedStrokeLimits::kPointsPerOp, room});
    m_pendingPoints += kept;
    if (kept == offered) {
        return op;
    }
    if (!std::exchange(m_toldPoints, true)) {
        qCWarning(lcSketch) << "dropped" << offered - kept << "of" << offered << "received stroke points (at most"
                            << ReceivedStrokeLimits::kPointsPerOp << "an operation and"
                            << ReceivedStrokeLimits::kPointsPerBoard << "a board)";
    }
    // Fewer kept than offered means op.p holds points, so it can be dereferenced. Each point takes
    // two entries.
    DrawingStrokeOp shorter{op.t, op.id, op.c, op.w, op.p->first(kept * 2)};
    return shorter;
}

void DrawingCanvasModel::applyPass()
{
    // A pass posted before reset() emptied the queue still arrives; it finds nothing to apply and
    // only clears this flag.
    m_passPosted = false;
    // The budget is tested before each operation, so a pass may overrun it: at 8000 points another
    // 4096 can still be decoded.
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
    // One signal covers the whole pass, sent once the queue is settled, so a slot may call back
    // into the model.
    if (all.changed) {
        changed(all.belowNewest);
    }
}

DrawingCanvasModel::Applied DrawingCanvasModel::applyReceived(const DrawingStrokeOp &op, qsizetype &points)
{
    // The operation was bounded as it arrived; its points now leave the pending count for the board's.
    const QList<QPointF> added = StrokePointGrid::decode(op.p);
    points += added.size();
    // Takes back exactly what bounded() added, even when the operation turns out to do nothing.
    m_pendingPoints -= op.p ? op.p->size() / 2 : 0;
    const auto &strokes = m_canvas.strokes();
    if (op.t == "s"_L1 && op.id) {
        m_pointCount += added.size();
        m_canvas.addStroke(CanvasStroke{*op.id,
                                        op.c.value_or(StrokeCanvas::defaultColour),
                                        op.w.value_or(StrokeCanvas::defaultWidth),
                                        added});
        // The former newest stroke is now finished but unchanged, so a cache can add it without a
        // rebuild.
        return {true, false};
    }
    if (op.t == "p"_L1 && op.id && !added.isEmpty()) {
        const std::optional<qsizetype> index = m_canvas.appendPoints(*op.id, added);
        if (!index) {
            return {};
        }
        m_pointCount += added.size();
        // With three strokes, index 2 is the newest and leaves the cache valid; index 1 lies below
        // it and does not.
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
        // After an undo, a stroke that was finished becomes the newest, so a cache holding it is
        // stale.
        return {true, true};
    }
    return {};
}

void DrawingCanvasModel::addStroke(CanvasStroke stroke)
{
    // Counted before the move, which may leave the stroke empty.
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
    m_pendingPoints = 0;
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
    // The comparison must stay strict: with >=, equal scores would break the ordering
    // std::stable_sort requires.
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
