#include "Features/Sketch/DrawingGameStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/Logging.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

DrawingGameStore::DrawingGameStore(PartyID party,
                                   UserID viewer,
                                   DrawingSignaling &signaling,
                                   Clock &clock,
                                   CalibratedOffset calibratedOffset,
                                   QObject *parent)
    : GameStoreBase(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
    , m_serverClock(clock, std::move(calibratedOffset))
{
    // Stroke ids start at the creation time in milliseconds, so two stores of one drawer never reuse an id.
    m_nextStrokeID = static_cast<quint64>(std::max(0.0, std::floor(m_serverClock.wallNowMs())));
}

DrawingGameStore::~DrawingGameStore() = default;

QString DrawingGameStore::makeCanvasKey(const std::optional<DrawingGameDTO> &game)
{
    if (!game) {
        return QString();
    }
    return game->roundID.toString(QUuid::WithoutBraces) + u'-' + QString::number(game->turn);
}

bool DrawingGameStore::canDraw() const
{
    return m_game && m_game->youAreDrawer && m_game->phase == DrawingGameDTO::Phase::Drawing;
}

// ---- the feed ------------------------------------------------------------------------------------------------

QCoro::Task<void> DrawingGameStore::observe(std::stop_token token)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const bool stillHere =
        co_await follow(m_signaling.drawingSignals(), std::move(token), [this](DrawingSignal signal) {
            if (auto *state = std::get_if<DrawingSignal::State>(&signal.value)) {
                if (state->party == m_party) {
                    applyState(std::move(state->game));
                }
            } else {
                applyStrokes(std::get<DrawingStrokesPayload>(signal.value));
            }
        });
    if (stillHere) {
        // Leaving the hang's screen ends the observation; the nudge and the flush go with it.
        m_serverClock.cancelNudge();
        // A stopped flush still sends what the drawer queued, at once.
        m_flush.cancel();
    }
}

void DrawingGameStore::applyState(std::optional<DrawingGameDTO> game)
{
    using L = GameStateLimits;
    if (game
        && !gameStateFits("drawing",
                          {{"players", game->players.size(), L::kMembers},
                           {"feed rows", game->feed.size(), L::kFeedRows},
                           {"word choices", game->wordChoices ? game->wordChoices->size() : 0, L::kChoices},
                           {"awards", game->turnSummary ? game->turnSummary->awards.size() : 0, L::kMembers}})) {
        return;
    }
    if (game) {
        m_serverClock.calibrate(game->serverNowMs);
    }
    const QString key = makeCanvasKey(game);
    if (key != m_canvasKey) {
        // A new turn, round or game: what the drawer had not sent yet belongs to a canvas nobody shows any more.
        m_canvasKey = key;
        m_canvas.reset();
        m_activeStrokeID.reset();
        setStroking(false);
        m_outbox.clear();
    }
    setGame(std::move(game));
    scheduleNudge();
}

void DrawingGameStore::applyStrokes(const DrawingStrokesPayload &strokes)
{
    // Strokes that arrive before their turn's state are lost: the canvas only shows the current turn.
    if (strokes.partyId != m_party || !m_game || strokes.roundId != m_game->roundID || strokes.turn != m_game->turn) {
        return;
    }
    m_canvas.applyOps(strokes.ops);
}

// ---- the nudge -----------------------------------------------------------------------------------------------

void DrawingGameStore::scheduleNudge()
{
    m_serverClock.scheduleNudge<DrawingGameDTO>(
        this,
        [this]() -> const std::optional<DrawingGameDTO> & {
            return m_game;
        },
        [this](QUuid round, std::stop_token stop) {
            return arcade::discardReply(m_signaling.nudgeDrawing(m_party, round, std::move(stop)));
        });
}

// ---- requests ------------------------------------------------------------------------------------------------

template <class Make> QCoro::Task<void> DrawingGameStore::perform(Make make)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // The reply's state is not applied: states reach the store only through the feed.
    return gated(
        [this, make = std::move(make)] {
            return make(*this);
        },
        [](const std::optional<DrawingGameDTO> &) {});
}

QCoro::Task<void> DrawingGameStore::start()
{
    return perform([party = m_party, lifetime = lifetime()](DrawingGameStore &store) {
        return store.m_signaling.startDrawing(party, lifetime);
    });
}

QCoro::Task<void> DrawingGameStore::choose(qint64 wordIndex)
{
    if (!m_game) {
        return arcade::nothingToDo();
    }
    // The round is the one shown when the word was picked, even if the gate turns the request away.
    return perform(
        [party = m_party, round = m_game->roundID, wordIndex, lifetime = lifetime()](DrawingGameStore &store) {
            return store.m_signaling.chooseDrawingWord(party, round, wordIndex, lifetime);
        });
}

QCoro::Task<void> DrawingGameStore::end()
{
    if (!m_game) {
        return arcade::nothingToDo();
    }
    return perform([party = m_party, round = m_game->roundID, lifetime = lifetime()](DrawingGameStore &store) {
        return store.m_signaling.endDrawing(party, round, lifetime);
    });
}

QCoro::Task<void> DrawingGameStore::guess(QString text)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const QString trimmed = text.trimmed();
    if (!m_game || trimmed.isEmpty()) {
        return arcade::nothingToDo();
    }
    // Guesses are not behind the busy gate: one goes out while a start is in flight, and several may be.
    return ungated([this, round = m_game->roundID, trimmed, lifetime = lifetime()] {
        return m_signaling.guessDrawing(m_party, round, trimmed, lifetime);
    });
}

void DrawingGameStore::requestStart()
{
    detach(start());
}

void DrawingGameStore::requestChoose(int wordIndex)
{
    detach(choose(wordIndex));
}

void DrawingGameStore::requestGuess(const QString &text)
{
    detach(guess(text));
}

void DrawingGameStore::requestEnd()
{
    detach(end());
}

// ---- the pen -------------------------------------------------------------------------------------------------

void DrawingGameStore::beginStroke(QPointF point)
{
    if (!canDraw()) {
        return;
    }
    // A stroke already in progress stays on the canvas as it is.
    const quint64 id = ++m_nextStrokeID;
    m_activeStrokeID = id;
    m_lastPoint = point;
    setStroking(true);
    m_canvas.addStroke(CanvasStroke{id, m_selectedColor, m_selectedWidth, {point}});
    enqueueOp(DrawingStrokeOp{u"s"_s, id, m_selectedColor, m_selectedWidth, StrokePointGrid::encode({point})});
}

void DrawingGameStore::continueStroke(QPointF point)
{
    if (!canDraw() || !m_activeStrokeID) {
        return;
    }
    if (m_lastPoint && std::hypot(point.x() - m_lastPoint->x(), point.y() - m_lastPoint->y()) < kMinPointDistance) {
        return;
    }
    m_lastPoint = point;
    m_canvas.appendPoint(*m_activeStrokeID, point);
    enqueuePoints(StrokePointGrid::encode({point}), *m_activeStrokeID);
}

void DrawingGameStore::endStroke()
{
    m_activeStrokeID.reset();
    m_lastPoint.reset();
    setStroking(false);
}

void DrawingGameStore::undo()
{
    editCanvas(&DrawingCanvasModel::removeLastStroke, "u");
}

void DrawingGameStore::clear()
{
    editCanvas(&DrawingCanvasModel::clear, "x");
}

void DrawingGameStore::editCanvas(void (DrawingCanvasModel::*edit)(), const char *letter)
{
    if (!canDraw()) {
        return;
    }
    endStroke();
    (m_canvas.*edit)();
    // Sent even when the canvas had nothing to undo or clear: the others may still show something.
    enqueueOp(DrawingStrokeOp{QString::fromLatin1(letter), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

void DrawingGameStore::enqueueOp(DrawingStrokeOp op)
{
    m_outbox.append(std::move(op));
    scheduleFlush();
}

void DrawingGameStore::enqueuePoints(QList<qint64> points, quint64 strokeID)
{
    if (!m_outbox.isEmpty()) {
        DrawingStrokeOp &last = m_outbox.last();
        if (last.id == strokeID && (last.t == "s"_L1 || last.t == "p"_L1) && last.p && last.p->size() <= kMergeLimit) {
            last.p->append(points);
            scheduleFlush();
            return;
        }
    }
    m_outbox.append(DrawingStrokeOp{u"p"_s, strokeID, std::nullopt, std::nullopt, std::move(points)});
    scheduleFlush();
}

void DrawingGameStore::scheduleFlush()
{
    if (m_flushPending) {
        return;
    }
    m_flushPending = true;
    m_flush.start([self = QPointer<DrawingGameStore>(this)](std::stop_token token) {
        return runFlush(self, std::move(token));
    });
}

QCoro::Task<void> DrawingGameStore::runFlush(QPointer<DrawingGameStore> self, std::stop_token token)
{
    if (!self) {
        co_return;
    }
    try {
        co_await sleepFor(kFlushDelay, token, self->m_serverClock.clock());
    } catch (const CancelledError &) {
        // Stopped early: what is queued goes out now, as long as the store is still there.
    }
    if (self) {
        self->flush();
    }
}

void DrawingGameStore::flush()
{
    m_flushPending = false;
    if (!m_game) {
        m_outbox.clear();
        return;
    }
    QList<DrawingStrokeOp> batch = std::exchange(m_outbox, {});
    if (batch.isEmpty()) {
        return;
    }
    m_signaling.sendDrawingStrokes(m_party, m_game->roundID, m_game->turn, std::move(batch));
}

// ---- notifying setters ---------------------------------------------------------------------------------------

void DrawingGameStore::setSelectedColor(int colour)
{
    hv::setNotifying(m_selectedColor, colour, this, &DrawingGameStore::selectedColorChanged);
}

void DrawingGameStore::setSelectedWidth(int width)
{
    hv::setNotifying(m_selectedWidth, width, this, &DrawingGameStore::selectedWidthChanged);
}

void DrawingGameStore::setGame(std::optional<DrawingGameDTO> game)
{
    hv::setNotifying(m_game, std::move(game), this, &DrawingGameStore::gameChanged);
}

void DrawingGameStore::setStroking(bool stroking)
{
    hv::setNotifying(m_isStroking, stroking, this, &DrawingGameStore::isStrokingChanged);
}

} // namespace hv

#include "moc_DrawingGameStore.cpp"
