/*
 * Turns pointer input into strokes on the local canvas and into batches of operations for the
 * other viewers. Each accepted point is drawn at once and also queued in the outbox; the first
 * queued operation starts a wait, and flush() then hands over everything gathered by that time.
 * Undo and clear pass through the same outbox, so they keep their place among the strokes.
 */
#include "Features/Sketch/DrawingPen.h"

#include "Async/Cancellation.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"

#include <algorithm>
#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

DrawingPen::DrawingPen(DrawingCanvasModel &canvas,
                       Clock &clock,
                       std::function<bool()> canDraw,
                       std::function<void(QList<DrawingStrokeOp>)> send,
                       QObject *parent)
    : QObject(parent)
    , m_canvas(canvas)
    , m_clock(clock)
    , m_canDraw(std::move(canDraw))
    , m_send(std::move(send))
{
    // Stroke ids start at the creation time in milliseconds, so two stores of one drawer never reuse an id.
    const double wallMs = std::chrono::duration<double, std::milli>(m_clock.wallNow().time_since_epoch()).count();
    // A clock before the epoch would give a negative number, which must not be cast to an unsigned
    // type, so it is raised to 0. beginStroke() increments before use: a pen made at 1000 ms gives
    // its first stroke id 1001.
    m_nextStrokeID = static_cast<quint64>(std::max(0.0, std::floor(wallMs)));
}

// A pending flush stops with its handle and finds the pen gone.
DrawingPen::~DrawingPen() = default;

void DrawingPen::beginStroke(QPointF point)
{
    if (!m_canDraw()) {
        return;
    }
    // A stroke already in progress stays on the canvas as it is.
    const quint64 id = ++m_nextStrokeID;
    m_activeStrokeID = id;
    m_lastPoint = point;
    setStroking(true);
    m_canvas.addStroke(CanvasStroke{id, m_selectedColor, m_selectedWidth, {point}});
    // Only this opening operation carries colour and width; later points refer to it by id. A
    // colour picked in mid-stroke therefore applies from the next stroke.
    enqueueOp(DrawingStrokeOp{u"s"_s, id, m_selectedColor, m_selectedWidth, StrokePointGrid::encode({point})});
}

void DrawingPen::continueStroke(QPointF point)
{
    if (!m_canDraw() || !m_activeStrokeID) {
        return;
    }
    // Measured from the last accepted point, so slow movement adds up: after x = 0.500, a point at
    // 0.502 is dropped, but 0.505 is 0.005 away and is taken.
    if (m_lastPoint && std::hypot(point.x() - m_lastPoint->x(), point.y() - m_lastPoint->y()) < kMinPointDistance) {
        return;
    }
    m_lastPoint = point;
    m_canvas.appendPoint(*m_activeStrokeID, point);
    enqueuePoints(StrokePointGrid::encode({point}), *m_activeStrokeID);
}

// Does not ask m_canDraw, so a stroke can still be closed after the right to draw has gone.
// Nothing is queued for the end of a stroke.
void DrawingPen::endStroke()
{
    m_activeStrokeID.reset();
    m_lastPoint.reset();
    setStroking(false);
}

void DrawingPen::undo()
{
    editCanvas(&DrawingCanvasModel::removeLastStroke, "u");
}

void DrawingPen::clear()
{
    editCanvas(&DrawingCanvasModel::clear, "x");
}

// A wait already running is left alone. It finds the outbox empty and sends nothing, or takes
// along what was queued since.
void DrawingPen::dropTurn()
{
    m_activeStrokeID.reset();
    setStroking(false);
    m_outbox.clear();
}

void DrawingPen::editCanvas(void (DrawingCanvasModel::*edit)(), const char *letter)
{
    if (!m_canDraw()) {
        return;
    }
    // Ends the stroke first, so that later pointer moves cannot add points to a stroke the edit
    // has just removed.
    endStroke();
    (m_canvas.*edit)();
    // Sent even when the canvas had nothing to undo or clear: the others may still show something.
    enqueueOp(DrawingStrokeOp{QString::fromLatin1(letter), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

// ---- the outbox ----------------------------------------------------------------------------------------------

void DrawingPen::enqueueOp(DrawingStrokeOp op)
{
    m_outbox.append(std::move(op));
    scheduleFlush();
}

void DrawingPen::enqueuePoints(QList<qint64> points, quint64 strokeID)
{
    if (!m_outbox.isEmpty()) {
        DrawingStrokeOp &last = m_outbox.last();
        // Only the last operation may grow, which keeps the order intact; an undo or clear has no
        // id and so never matches. The limit is tested before appending: an operation holding 200
        // integers still takes more, one holding 201 does not.
        if (last.id == strokeID && (last.t == "s"_L1 || last.t == "p"_L1) && last.p && last.p->size() <= kMergeLimit) {
            last.p->append(points);
            scheduleFlush();
            return;
        }
    }
    m_outbox.append(DrawingStrokeOp{u"p"_s, strokeID, std::nullopt, std::nullopt, std::move(points)});
    scheduleFlush();
}

void DrawingPen::scheduleFlush()
{
    // The wait is not restarted by later operations, so a long unbroken stroke still goes out in
    // steps.
    if (m_flushPending) {
        return;
    }
    m_flushPending = true;
    m_flush.start([self = QPointer<DrawingPen>(this)](std::stop_token token) {
        return runFlush(self, std::move(token));
    });
}

// Static and given a weak pointer, because the pen may be destroyed during the wait.
QCoro::Task<void> DrawingPen::runFlush(QPointer<DrawingPen> self, std::stop_token token)
{
    if (!self) {
        co_return;
    }
    try {
        co_await sleepFor(kFlushDelay, token, self->m_clock);
    } catch (const CancelledError &) {
        // Stopped early: what is queued goes out now, as long as the pen is still there.
    }
    if (self) {
        self->flush();
    }
}

void DrawingPen::flush()
{
    // Flag and outbox are reset before m_send runs, so an operation queued from within it joins a
    // new batch and can schedule its own flush.
    m_flushPending = false;
    QList<DrawingStrokeOp> batch = std::exchange(m_outbox, {});
    if (!batch.isEmpty()) {
        m_send(std::move(batch));
    }
}

// ---- notifying setters ---------------------------------------------------------------------------------------

void DrawingPen::setSelectedColor(int colour)
{
    hv::setNotifying(m_selectedColor, colour, this, &DrawingPen::selectedColorChanged);
}

void DrawingPen::setSelectedWidth(int width)
{
    hv::setNotifying(m_selectedWidth, width, this, &DrawingPen::selectedWidthChanged);
}

void DrawingPen::setStroking(bool stroking)
{
    hv::setNotifying(m_isStroking, stroking, this, &DrawingPen::isStrokingChanged);
}

} // namespace hv

#include "moc_DrawingPen.cpp"
