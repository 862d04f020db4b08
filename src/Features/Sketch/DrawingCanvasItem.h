#pragma once

#include "Features/Sketch/DrawingCanvasModel.h"
#include "Features/Sketch/DrawingPen.h"

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace hv {

//! The shared Sketch board: a white rounded board that paints every stroke of its canvas model and, given the
//! drawer's `DrawingPen`, turns a mouse, touchpad, touch or stylus drag into its stroke calls in canvas units
//! (each axis 0...1, clamped at the edges). Without one it only shows. The finished strokes, and the settled
//! pieces of the stroke in progress in steps of `kPiecesPerCacheStep`, are kept in a cached layer, so a frame
//! while someone draws paints at most a step of pieces and the stroke's end, however long the stroke grew.
class DrawingCanvasItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(hv::DrawingCanvasModel *model READ model WRITE setModel NOTIFY modelChanged FINAL)
    Q_PROPERTY(hv::DrawingPen *pen READ pen WRITE setPen NOTIFY penChanged FINAL)

public:
    static constexpr double kCornerRadius = 18;
    //! The settled pieces of the newest stroke go into the cache this many at a time: each step is one seam
    //! where antialiased edges meet, too few to see, and a frame paints fewer pieces than a step.
    static constexpr qsizetype kPiecesPerCacheStep = 128;

    explicit DrawingCanvasItem(QQuickItem *parent = nullptr);

    DrawingCanvasModel *model() const { return m_model; }
    void setModel(DrawingCanvasModel *model);
    DrawingPen *pen() const { return m_pen; }
    void setPen(DrawingPen *pen);

    void paint(QPainter *painter) override;

    //! The canvas point under `position`, each axis limited to 0...1 (NaN reads as 0); none on an empty board.
    static std::optional<QPointF> normalised(QPointF position, QSizeF size);
    //! Hands one change of a drag at `position` to the drawer's pen: it begins a stroke or extends the one in progress.
    void dragTo(QPointF position);
    void dragEnded();

    //! How many strokes the cached layer holds; for tests and the bench.
    int cachedStrokeCount() const { return m_cachedCount; }
    //! How many settled pieces of the newest stroke the cached layer holds; for tests.
    qsizetype cachedNewestPieces() const { return m_newestPieces; }

Q_SIGNALS:
    void modelChanged();
    void penChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void touchEvent(QTouchEvent *event) override;
    void touchUngrabEvent() override;
    bool event(QEvent *event) override;

private:
    void updateInput();
    //! Brings the cached layer up to every stroke but the newest and the newest one's settled pieces, at `pixels`
    //! device pixels.
    void refreshCache(QSize pixels, qreal ratio);

    QPointer<DrawingCanvasModel> m_model;
    QPointer<DrawingPen> m_pen;
    QMetaObject::Connection m_modelConnection;
    QImage m_cache;
    int m_cachedCount = 0;
    qsizetype m_newestPieces = 0; // of the stroke after the cached ones
    quint64 m_cachedRevision = 0;
    bool m_dragging = false;
};

} // namespace hv
