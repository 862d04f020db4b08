#pragma once

#include "CoreModels/DrawingStrokes.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv {

//! The strokes of one Sketch turn as every member sees them, bottom to top. Every change, a point appended
//! included, emits `strokesChanged`. A painter that caches the finished strokes compares `layoutRevision`: it
//! changes whenever a stroke below the newest one changed or went away, so only then is the cache stale.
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

    //! Applies received operations in order, skipping those that name nothing they can act on.
    void applyOps(const QList<DrawingStrokeOp> &ops);
    void addStroke(CanvasStroke stroke);
    //! Appends to the newest stroke with `id`; nothing happens when there is none.
    void appendPoint(quint64 id, QPointF point);
    void removeLastStroke();
    void clear();

Q_SIGNALS:
    void strokesChanged();

private:
    void changed(bool belowNewest);

    StrokeCanvas m_canvas;
    quint64 m_layoutRevision = 0;
};

//! The players by score, highest first; equal scores keep the server's order.
QList<DrawingGameDTO::Player> rankedPlayers(QList<DrawingGameDTO::Player> players);
//! A turn's awards by points, highest first; equal points keep the server's order.
QList<DrawingGameDTO::Award> rankedAwards(QList<DrawingGameDTO::Award> awards);

} // namespace hv
