#pragma once

#include "Async/Clock.h"
#include "Async/TaskHandle.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/Identifier.h"
#include "Features/Arcade/GameKit.h"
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
#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

//! The client side of one party's Sketch game. The back end owns phases, turns, the drawer, words, deadlines and
//! scores; the store mirrors the newest state of its party, sends the viewer's requests, nudges the server once
//! the next event's time has passed on its clock, and keeps what only this client knows: the turn's canvas, the
//! drawer's tools, the stroke being drawn and the stroke operations not yet sent. Lives on the main thread, like
//! every task it starts.
class DrawingGameStore : public GameStoreBase
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen for its party")
    Q_PROPERTY(bool hasGame READ hasGame NOTIFY gameChanged FINAL)
    Q_PROPERTY(bool canDraw READ canDraw NOTIFY gameChanged FINAL)
    Q_PROPERTY(bool isStroking READ isStroking NOTIFY isStrokingChanged FINAL)
    Q_PROPERTY(int selectedColor READ selectedColor WRITE setSelectedColor NOTIFY selectedColorChanged FINAL)
    Q_PROPERTY(int selectedWidth READ selectedWidth WRITE setSelectedWidth NOTIFY selectedWidthChanged FINAL)
    Q_PROPERTY(hv::DrawingCanvasModel *canvas READ canvas CONSTANT FINAL)

public:
    using CalibratedOffset = GameServerClock::CalibratedOffset;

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
    double clockOffsetMs() const { return m_serverClock.offsetMs(); }
    std::optional<quint64> lastNudgedEventMs() const { return m_serverClock.lastNudgedEventMs(); }
    bool nudgePending() const { return m_serverClock.nudgePending(); }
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
    double secondsLeft(quint64 deadlineMs) const { return m_serverClock.secondsLeft(deadlineMs); }
    double serverNowMs() const { return m_serverClock.serverNowMs(); }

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
    void isStrokingChanged();
    void selectedColorChanged();
    void selectedWidthChanged();

private:
    void applyState(std::optional<DrawingGameDTO> game);
    void applyStrokes(const DrawingStrokesPayload &strokes);
    void scheduleNudge();
    //! Runs the request `make(store)` starts behind the busy gate; its state comes back through the feed.
    template <class Make> QCoro::Task<void> perform(Make make);

    void editCanvas(void (DrawingCanvasModel::*edit)(), const char *letter);
    void enqueueOp(DrawingStrokeOp op);
    void enqueuePoints(QList<qint64> points, quint64 strokeID);
    void scheduleFlush();
    static QCoro::Task<void> runFlush(QPointer<DrawingGameStore> self, std::stop_token token);
    void flush();

    void setGame(std::optional<DrawingGameDTO> game);
    void setStroking(bool stroking);

    const PartyID m_party;
    const UserID m_viewer;
    DrawingSignaling &m_signaling;
    GameServerClock m_serverClock;
    DrawingCanvasModel m_canvas;

    std::optional<DrawingGameDTO> m_game;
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
};

} // namespace hv
