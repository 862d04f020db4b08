#pragma once

#include "Async/Clock.h"
#include "CoreModels/DrawingRecords.h"
#include "CoreModels/Identifier.h"
#include "Features/Arcade/ArcadeClock.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/DrawingCanvasModel.h"
#include "Features/Sketch/DrawingPen.h"
#include "Networking/Signaling/DrawingSignaling.h"

#include <QCoroTask>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stop_token>

namespace hv {

//! The client side of one party's Sketch game. The back end owns phases, turns, the drawer, words, deadlines and
//! scores; the store mirrors the newest state of its party, sends the viewer's requests, nudges the server once
//! the next event's time has passed on its clock (its part `serverClock`), and keeps what only this client knows:
//! the turn's canvas and the drawer's pen on it (its part `pen`: the tools, the stroke being drawn and the stroke
//! operations not yet sent). Lives on the main thread, like every task it starts.
class DrawingGameStore : public GameStoreBase
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the in-call screen for its party")
    Q_PROPERTY(bool hasGame READ hasGame NOTIFY gameChanged FINAL)
    Q_PROPERTY(bool canDraw READ canDraw NOTIFY gameChanged FINAL)
    Q_PROPERTY(hv::DrawingCanvasModel *canvas READ canvas CONSTANT FINAL)
    Q_PROPERTY(hv::DrawingPen *pen READ pen CONSTANT FINAL)

public:
    using CalibratedOffset = GameServerClock::CalibratedOffset;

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
    //! The drawer's tools and strokes on the canvas; it draws only while the viewer draws the current turn.
    DrawingPen *pen() { return &m_pen; }
    //! The server's clock as the party's states tell it, and the nudge owed at the game's next event.
    const ArcadeClock &serverClock() const { return m_serverClock; }

    const std::optional<DrawingGameDTO> &game() const { return m_game; }
    bool hasGame() const { return m_game.has_value(); }
    const QString &canvasKey() const { return m_canvasKey; }
    //! The viewer draws the current turn.
    bool canDraw() const;

    //! Follows the party's drawing feed until it ends or `token` stops; one observation per store.
    QCoro::Task<void> observe(std::stop_token token = {});

    QCoro::Task<void> start();
    QCoro::Task<void> choose(qint64 wordIndex);
    QCoro::Task<void> guess(QString text);
    QCoro::Task<void> end();

    // The views' entry points: each starts its operation and lets it run on its own.
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestChoose(int wordIndex);
    Q_INVOKABLE void requestGuess(const QString &text);
    Q_INVOKABLE void requestEnd();

    //! The canvas a game's state belongs to: its round and turn; empty without a game.
    static QString makeCanvasKey(const std::optional<DrawingGameDTO> &game);

Q_SIGNALS:
    void gameChanged();

private:
    void applyState(std::optional<DrawingGameDTO> game);
    void applyStrokes(const DrawingStrokesPayload &strokes);
    void scheduleNudge();
    //! Runs the request `make(store)` starts behind the busy gate; its state comes back through the feed.
    template <class Make> QCoro::Task<void> perform(Make make);
    //! Sends the pen's batch for the turn in front; without a game it goes nowhere.
    void sendStrokes(QList<DrawingStrokeOp> batch);
    void setGame(std::optional<DrawingGameDTO> game);

    const PartyID m_party;
    const UserID m_viewer;
    DrawingSignaling &m_signaling;
    ArcadeClock m_serverClock;
    DrawingCanvasModel m_canvas;

    std::optional<DrawingGameDTO> m_game;
    QString m_canvasKey;

    // After the canvas it draws on, and gone before the rest: no batch goes out through a store half gone.
    DrawingPen m_pen;
};

} // namespace hv
