#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/DrawingRecords.h"
#include "Features/Sketch/DrawingCanvasModel.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! The drawer's pen on the turn's canvas: the chosen colour and width, the stroke being drawn, and the stroke
//! operations not yet sent, which go out together `kFlushDelay` after the first of them. A part of the drawing
//! store, which tells it whether the viewer draws now and sends each batch for the turn in front. Lives on the
//! main thread, like the flush it starts.
class DrawingPen final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of the drawing store")
    Q_PROPERTY(bool isStroking READ isStroking NOTIFY isStrokingChanged FINAL)
    Q_PROPERTY(int selectedColor READ selectedColor WRITE setSelectedColor NOTIFY selectedColorChanged FINAL)
    Q_PROPERTY(int selectedWidth READ selectedWidth WRITE setSelectedWidth NOTIFY selectedWidthChanged FINAL)

public:
    static constexpr std::chrono::milliseconds kFlushDelay{90};
    //! Points closer than this to the last accepted one, in canvas units, are dropped.
    static constexpr double kMinPointDistance = 0.004;
    //! An operation takes further points while it holds at most this many integers.
    static constexpr qsizetype kMergeLimit = 200;

    //! Draws on `canvas` while `canDraw` says so; `send` takes each batch of operations. `clock` times the
    //! flush and gives the first stroke id.
    DrawingPen(DrawingCanvasModel &canvas,
               Clock &clock,
               std::function<bool()> canDraw,
               std::function<void(QList<DrawingStrokeOp>)> send,
               QObject *parent = nullptr);
    ~DrawingPen() override;

    int selectedColor() const { return m_selectedColor; }
    void setSelectedColor(int colour);
    int selectedWidth() const { return m_selectedWidth; }
    void setSelectedWidth(int width);
    bool isStroking() const { return m_isStroking; }

    const QList<DrawingStrokeOp> &outbox() const { return m_outbox; }
    quint64 nextStrokeID() const { return m_nextStrokeID; }
    std::optional<quint64> activeStrokeID() const { return m_activeStrokeID; }

    // In canvas units (0...1 on each axis); each does nothing unless the viewer draws now.
    Q_INVOKABLE void beginStroke(QPointF point);
    Q_INVOKABLE void continueStroke(QPointF point);
    Q_INVOKABLE void endStroke();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void clear();

    //! Forgets the stroke in progress and what was not sent yet: they belong to a canvas nobody shows any more.
    void dropTurn();
    //! Stops waiting for the flush: what is queued goes out at once.
    void flushNow() { m_flush.cancel(); }

Q_SIGNALS:
    void isStrokingChanged();
    void selectedColorChanged();
    void selectedWidthChanged();

private:
    void editCanvas(void (DrawingCanvasModel::*edit)(), const char *letter);
    void enqueueOp(DrawingStrokeOp op);
    void enqueuePoints(QList<qint64> points, quint64 strokeID);
    void scheduleFlush();
    static QCoro::Task<void> runFlush(QPointer<DrawingPen> self, std::stop_token token);
    void flush();
    void setStroking(bool stroking);

    DrawingCanvasModel &m_canvas;
    Clock &m_clock;
    const std::function<bool()> m_canDraw;
    const std::function<void(QList<DrawingStrokeOp>)> m_send;

    int m_selectedColor = 0;
    int m_selectedWidth = 1;
    bool m_isStroking = false;
    quint64 m_nextStrokeID = 0;
    std::optional<quint64> m_activeStrokeID;
    std::optional<QPointF> m_lastPoint;
    QList<DrawingStrokeOp> m_outbox;
    TaskHandle m_flush;
    bool m_flushPending = false;
};

} // namespace hv
