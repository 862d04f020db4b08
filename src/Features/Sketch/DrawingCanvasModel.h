#pragma once

#include "CoreModels/DrawingStrokes.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv {

//! What a board received from the other members may hold. A real drawer never comes near these; what a broken
//! or hostile server sends past them is dropped, with a log line.
struct ReceivedStrokeLimits
{
    //! The points one operation may carry; the rest of a longer one are dropped.
    static constexpr qsizetype kPointsPerOp = 4096;
    //! The operations one turn may receive; later ones are dropped.
    static constexpr qsizetype kOpsPerTurn = 2000;
    //! The points the whole board may hold; points past them are dropped.
    static constexpr qsizetype kPointsPerBoard = 200'000;
    //! At most about this many received points are decoded in one pass of the event loop; the rest wait for the
    //! next pass, so the window keeps answering while a large batch lands.
    static constexpr qsizetype kPointsPerPass = 8192;
};

//! The strokes of one Sketch turn as every member sees them, bottom to top. Every change, a point appended
//! included, emits `strokesChanged`. A painter that caches the finished strokes compares `layoutRevision`: it
//! changes whenever a stroke below the newest one changed or went away, so only then is the cache stale.
//! Received operations are bounded by `ReceivedStrokeLimits` and applied in passes of the event loop.
class DrawingCanvasModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the party's Sketch store")
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY strokesChanged FINAL)

public:
    explicit DrawingCanvasModel(QObject *parent = nullptr);

    const QList<CanvasStroke> &strokes() const { return m_canvas.strokes(); }
    int strokeCount() const { return int(m_canvas.strokes().size()); }
    quint64 layoutRevision() const { return m_layoutRevision; }
    //! The points the board holds.
    qsizetype pointCount() const { return m_pointCount; }
    //! Received operations not applied yet: they wait for the next pass of the event loop.
    qsizetype pendingOps() const { return m_pending.size() - m_pendingFrom; }

    //! Applies received operations in order, skipping those that name nothing they can act on. The first pass
    //! runs at once; what it leaves follows in later passes of the event loop.
    void applyOps(const QList<DrawingStrokeOp> &ops);
    void addStroke(CanvasStroke stroke);
    //! Appends to the newest stroke with `id`; nothing happens when there is none.
    void appendPoint(quint64 id, QPointF point);
    void removeLastStroke();
    void clear();
    //! A new turn: an empty board, and the turn's bounds start again.
    void reset();

Q_SIGNALS:
    void strokesChanged();

private:
    struct Applied
    {
        bool changed = false;
        bool belowNewest = false;
    };
    void applyPass();
    //! Applies one received operation, bounded as it arrived; `points` counts what it decoded.
    Applied applyReceived(const DrawingStrokeOp &op, qsizetype &points);
    //! `op` with no more points than the bounds leave room for, logging once a turn when some are dropped.
    DrawingStrokeOp bounded(const DrawingStrokeOp &op);
    void changed(bool belowNewest);

    StrokeCanvas m_canvas;
    quint64 m_layoutRevision = 0;
    qsizetype m_pointCount = 0;
    qsizetype m_receivedOps = 0;
    QList<DrawingStrokeOp> m_pending;
    qsizetype m_pendingFrom = 0;
    qsizetype m_pendingPoints = 0; // the points of the pending operations, counted against the board's bound
    bool m_passPosted = false;
    bool m_toldOps = false;
    bool m_toldPoints = false;
};

//! The players by score, highest first; equal scores keep the server's order.
QList<DrawingGameDTO::Player> rankedPlayers(QList<DrawingGameDTO::Player> players);
//! A turn's awards by points, highest first; equal points keep the server's order.
QList<DrawingGameDTO::Award> rankedAwards(QList<DrawingGameDTO::Award> awards);

} // namespace hv
