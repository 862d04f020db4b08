#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/Identifier.h"
#include "Features/Sketch/DrawingCanvasModel.h"
#include "Networking/Signaling/DrawingSignaling.h"

#include <QCoroTask>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! The client side of one party's Sketch game. The back end owns phases, turns, the drawer, words, deadlines and
//! scores; the store mirrors the newest state of its party, sends the viewer's requests, nudges the server once
//! the next event's time has passed on its clock, and keeps what only this client knows: the turn's canvas, the
//! drawer's tools, the stroke being drawn and the stroke operations not yet sent. Lives on the main thread, like
//! every task it starts.
class DrawingGameStore : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen for its party")
    Q_PROPERTY(bool hasGame READ hasGame NOTIFY gameChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged FINAL)
    Q_PROPERTY(bool canDraw READ canDraw NOTIFY gameChanged FINAL)
    Q_PROPERTY(bool isStroking READ isStroking NOTIFY isStrokingChanged FINAL)
    Q_PROPERTY(int selectedColor READ selectedColor WRITE setSelectedColor NOTIFY selectedColorChanged FINAL)
    Q_PROPERTY(int selectedWidth READ selectedWidth WRITE setSelectedWidth NOTIFY selectedWidthChanged FINAL)
    Q_PROPERTY(hv::DrawingCanvasModel *canvas READ canvas CONSTANT FINAL)

public:
    //! Milliseconds to add to the local wall clock to read the server's, as the channel measured it from its own
    //! round trips; none while it has no measurement.
    using CalibratedOffset = std::function<std::optional<double>()>;

    static constexpr std::chrono::milliseconds kFlushDelay{90};
    //! Points closer than this to the last accepted one, in canvas units, are dropped.
    static constexpr double kMinPointDistance = 0.004;
    //! An operation takes further points while it holds at most this many integers.
    static constexpr qsizetype kMergeLimit = 200;

    DrawingGameStore(PartyID party,
                     UserID viewer,
                     DrawingSignaling &signaling,
                     Clock &clock,
                     CalibratedOffset calibratedOffset = {},
                     QObject *parent = nullptr);
    ~DrawingGameStore() override;

    const PartyID &party() const { return m_party; }
    const UserID &viewer() const { return m_viewer; }
    DrawingCanvasModel *canvas() { return &m_canvas; }
    const DrawingCanvasModel &canvasModel() const { return m_canvas; }

    const std::optional<DrawingGameDTO> &game() const { return m_game; }
    bool hasGame() const { return m_game.has_value(); }
    bool busy() const { return m_busy; }
    QString lastError() const { return m_lastError.value_or(QString()); }
    const std::optional<QString> &lastErrorSentence() const { return m_lastError; }
    double clockOffsetMs() const { return m_clockOffsetMs; }
    std::optional<quint64> lastNudgedEventMs() const { return m_lastNudgedEventMs; }
    bool nudgePending() const { return !m_nudge.isFinished() && !m_nudge.token().stop_requested(); }
    const QString &canvasKey() const { return m_canvasKey; }
    const QList<DrawingStrokeOp> &outbox() const { return m_outbox; }
    quint64 nextStrokeID() const { return m_nextStrokeID; }
    std::optional<quint64> activeStrokeID() const { return m_activeStrokeID; }

    int selectedColor() const { return m_selectedColor; }
    void setSelectedColor(int colour);
    int selectedWidth() const { return m_selectedWidth; }
    void setSelectedWidth(int width);
    bool isStroking() const { return m_isStroking; }
    //! The viewer draws the current turn.
    bool canDraw() const;

    //! Follows the party's drawing feed until it ends or `token` stops; one observation per store.
    QCoro::Task<void> observe(std::stop_token token = {});

    QCoro::Task<void> start();
    QCoro::Task<void> choose(qint64 wordIndex);
    QCoro::Task<void> guess(QString text);
    QCoro::Task<void> end();

    //! Seconds until `deadlineMs` on the estimated server clock, never negative.
    double secondsLeft(quint64 deadlineMs) const;
    double serverNowMs() const;

    // The drawer's pen, in canvas units (0...1 on each axis).
    Q_INVOKABLE void beginStroke(QPointF point);
    Q_INVOKABLE void continueStroke(QPointF point);
    Q_INVOKABLE void endStroke();
    Q_INVOKABLE void undo();
    Q_INVOKABLE void clear();

    // The views' entry points: each starts its operation and lets it run on its own.
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestChoose(int wordIndex);
    Q_INVOKABLE void requestGuess(const QString &text);
    Q_INVOKABLE void requestEnd();

    //! The canvas a game's state belongs to: its round and turn; empty without a game.
    static QString makeCanvasKey(const std::optional<DrawingGameDTO> &game);

Q_SIGNALS:
    void gameChanged();
    void busyChanged();
    void lastErrorChanged();
    void isStrokingChanged();
    void selectedColorChanged();
    void selectedWidthChanged();

private:
    void applyState(std::optional<DrawingGameDTO> game);
    void applyStrokes(const DrawingStrokesPayload &strokes);
    void scheduleNudge();
    QCoro::Task<void> perform(std::function<QCoro::Task<std::optional<DrawingGameDTO>>(DrawingGameStore &)> request);

    void editCanvas(void (DrawingCanvasModel::*edit)(), const char *letter);
    void enqueueOp(DrawingStrokeOp op);
    void enqueuePoints(QList<qint64> points, quint64 strokeID);
    void scheduleFlush();
    static QCoro::Task<void> runFlush(QPointer<DrawingGameStore> self, std::stop_token token);
    void flush();

    double wallNowMs() const;
    void setGame(std::optional<DrawingGameDTO> game);
    void setBusy(bool busy);
    void setLastError(std::optional<QString> sentence);
    void setStroking(bool stroking);

    const PartyID m_party;
    const UserID m_viewer;
    DrawingSignaling &m_signaling;
    Clock &m_clock;
    const CalibratedOffset m_calibratedOffset;
    DrawingCanvasModel m_canvas;

    std::optional<DrawingGameDTO> m_game;
    bool m_busy = false;
    std::optional<QString> m_lastError;
    double m_clockOffsetMs = 0;
    std::optional<quint64> m_lastNudgedEventMs;
    TaskHandle m_nudge;
    QString m_canvasKey;

    int m_selectedColor = 0;
    int m_selectedWidth = 1;
    bool m_isStroking = false;
    quint64 m_nextStrokeID = 0;
    std::optional<quint64> m_activeStrokeID;
    std::optional<QPointF> m_lastPoint;
    QList<DrawingStrokeOp> m_outbox;
    TaskHandle m_flush;
    bool m_flushPending = false;
    //! Stopped when the store goes, so that requests in flight stop touching it.
    std::stop_source m_lifetime;
};

} // namespace hv
