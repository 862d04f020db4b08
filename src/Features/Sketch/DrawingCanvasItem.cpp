#include "Features/Sketch/DrawingCanvasItem.h"

#include "Features/Sketch/DrawingCanvasModel.h"
#include "Features/Sketch/DrawingPen.h"
#include "Features/Sketch/SketchPainting.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QTabletEvent>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace hv {

namespace {

QPainterPath sketchBoardShape(QSizeF size)
{
    QPainterPath board;
    board.addRoundedRect(QRectF(QPointF(0, 0), size),
                         DrawingCanvasItem::kCornerRadius,
                         DrawingCanvasItem::kCornerRadius);
    return board;
}

double sketchUnit(double value)
{
    if (std::isnan(value) || value < 0) {
        return 0;
    }
    return std::min(1.0, value);
}

} // namespace

DrawingCanvasItem::DrawingCanvasItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setOpaquePainting(false);
    updateInput();
}

void DrawingCanvasItem::setModel(DrawingCanvasModel *model)
{
    if (m_model == model) {
        return;
    }
    disconnect(m_modelConnection);
    m_model = model;
    m_cachedCount = 0;
    m_newestPieces = 0;
    m_cache = QImage();
    if (model) {
        m_modelConnection = connect(model, &DrawingCanvasModel::strokesChanged, this, [this] {
            update();
        });
    }
    update();
    Q_EMIT modelChanged();
}

void DrawingCanvasItem::setPen(DrawingPen *pen)
{
    if (m_pen == pen) {
        return;
    }
    if (m_dragging && m_pen) {
        m_pen->endStroke();
    }
    m_dragging = false;
    m_pen = pen;
    updateInput();
    Q_EMIT penChanged();
}

void DrawingCanvasItem::updateInput()
{
    // Without the drawer's pen the board ignores drags entirely, so they reach whatever lies under it.
    setAcceptedMouseButtons(m_pen ? Qt::LeftButton : Qt::NoButton);
    setAcceptTouchEvents(m_pen != nullptr);
}

std::optional<QPointF> DrawingCanvasItem::normalised(QPointF position, QSizeF size)
{
    if (!(size.width() > 0) || !(size.height() > 0)) {
        return std::nullopt;
    }
    return QPointF(sketchUnit(position.x() / size.width()), sketchUnit(position.y() / size.height()));
}

void DrawingCanvasItem::dragTo(QPointF position)
{
    if (!m_pen) {
        return;
    }
    const auto point = normalised(position, size());
    if (!point) {
        return;
    }
    m_dragging = true;
    if (m_pen->isStroking()) {
        m_pen->continueStroke(*point);
    } else {
        // Refused unless the viewer draws this turn; the next change of the drag then asks again.
        m_pen->beginStroke(*point);
    }
}

void DrawingCanvasItem::dragEnded()
{
    if (m_pen && m_dragging) {
        m_pen->endStroke();
    }
    m_dragging = false;
}

void DrawingCanvasItem::mousePressEvent(QMouseEvent *event)
{
    // A stroke is not the game stage's drag: the sheet keeps still while the drawer draws downwards.
    setKeepMouseGrab(true);
    dragTo(event->position());
    event->accept();
}

void DrawingCanvasItem::mouseMoveEvent(QMouseEvent *event)
{
    dragTo(event->position());
    event->accept();
}

void DrawingCanvasItem::mouseReleaseEvent(QMouseEvent *event)
{
    dragEnded();
    event->accept();
}

void DrawingCanvasItem::mouseUngrabEvent()
{
    dragEnded();
}

void DrawingCanvasItem::touchEvent(QTouchEvent *event)
{
    if (!m_pen || event->points().isEmpty()) {
        event->ignore();
        return;
    }
    // One finger draws; the first point of the event is the one followed.
    setKeepTouchGrab(true);
    const QEventPoint &point = event->points().first();
    if (point.state() == QEventPoint::Released || event->type() == QEvent::TouchCancel) {
        dragEnded();
    } else {
        dragTo(point.position());
    }
    event->accept();
}

void DrawingCanvasItem::touchUngrabEvent()
{
    dragEnded();
}

bool DrawingCanvasItem::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        if (!m_pen) {
            return QQuickPaintedItem::event(event);
        }
        // Taking the stylus's own events keeps it from drawing twice through the mouse events made from them.
        auto *tablet = static_cast<QTabletEvent *>(event);
        if (event->type() == QEvent::TabletRelease) {
            dragEnded();
        } else if (event->type() == QEvent::TabletPress || tablet->buttons() != Qt::NoButton || m_dragging) {
            dragTo(tablet->position());
        }
        event->accept();
        return true;
    }
    default:
        return QQuickPaintedItem::event(event);
    }
}

void DrawingCanvasItem::refreshCache(QSize pixels, qreal ratio)
{
    const auto &strokes = m_model->strokes();
    const int finished = int(std::max<qsizetype>(0, strokes.size() - 1));
    const bool stale =
        m_cache.size() != pixels || m_cachedRevision != m_model->layoutRevision() || m_cachedCount > finished;
    if (stale) {
        m_cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        m_cachedCount = 0;
        m_newestPieces = 0;
        m_cachedRevision = m_model->layoutRevision();
    }
    const bool newestChanged = finished > m_cachedCount;
    const qsizetype newestFrom = newestChanged ? 0 : m_newestPieces;
    const qsizetype steps = (sketch::settledPieces(strokes.last()) - newestFrom) / kPiecesPerCacheStep;
    if (!newestChanged && steps == 0) {
        return;
    }
    QPainter painter(&m_cache);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke that others now lie on is finished from where its cached pieces left off.
    for (int i = m_cachedCount; i < finished; ++i) {
        sketch::paintStrokePart(painter, strokes[i], size(), i == m_cachedCount ? m_newestPieces : 0);
    }
    m_cachedCount = finished;
    m_newestPieces = newestFrom + steps * kPiecesPerCacheStep;
    if (steps > 0) {
        sketch::paintStrokePart(painter, strokes.last(), size(), newestFrom, m_newestPieces);
    }
}

void DrawingCanvasItem::paint(QPainter *painter)
{
    const QSizeF board = size();
    if (board.isEmpty()) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = sketchBoardShape(board);
    painter->fillPath(shape, Qt::white);
    if (m_model && !m_model->strokes().isEmpty()) {
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        refreshCache((board * ratio).toSize(), ratio);
        painter->save();
        painter->setClipPath(shape);
        painter->drawImage(QPointF(0, 0), m_cache);
        // Of the newest stroke only what the cache does not hold yet: less than a step of pieces, and its end.
        sketch::paintStrokePart(*painter, m_model->strokes().last(), board, m_newestPieces);
        painter->restore();
    }
    // A hairline inside the edge keeps the white board apart from a light background.
    QPen edge(QColor::fromRgbF(1, 1, 1, 0.15), 1);
    edge.setJoinStyle(Qt::MiterJoin);
    painter->setPen(edge);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(0.5, 0.5, board.width() - 1, board.height() - 1),
                             kCornerRadius - 0.5,
                             kCornerRadius - 0.5);
}

} // namespace hv

#include "moc_DrawingCanvasItem.cpp"
