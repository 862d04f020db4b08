#include "Features/Sketch/DrawingGameStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Sleep.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/Logging.h"
#include "Networking/Signaling/SignalingErrors.h"

#include <QThread>

#include <algorithm>
#include <cmath>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> sketchNothingToDo()
{
    co_return;
}

QCoro::Task<void> discardDrawingGame(QCoro::Task<std::optional<DrawingGameDTO>> request)
{
    co_await std::move(request);
}

} // namespace

DrawingGameStore::DrawingGameStore(PartyID party,
                                   UserID viewer,
                                   DrawingSignaling &signaling,
                                   Clock &clock,
                                   CalibratedOffset calibratedOffset,
                                   QObject *parent)
    : QObject(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
    , m_clock(clock)
    , m_calibratedOffset(std::move(calibratedOffset))
{
    // Stroke ids start at the creation time in milliseconds, so two stores of one drawer never reuse an id.
    m_nextStrokeID = static_cast<quint64>(std::max(0.0, std::floor(wallNowMs())));
}

DrawingGameStore::~DrawingGameStore()
{
    m_lifetime.request_stop();
}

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
    QPointer<DrawingGameStore> self(this);
    auto feed = m_signaling.drawingSignals();
    try {
        while (auto signal = co_await feed.next(token)) {
            if (!self || token.stop_requested()) {
                break;
            }
            if (const auto *state = std::get_if<DrawingSignal::State>(&signal->value)) {
                if (state->party == m_party) {
                    applyState(state->game);
                }
            } else {
                applyStrokes(std::get<DrawingStrokesPayload>(signal->value));
            }
        }
    } catch (const CancelledError &) {
        // Leaving the hang's screen ends the observation; the nudge and the flush go with it below.
    }
    if (self) {
        m_nudge.cancel();
        // A stopped flush still sends what the drawer queued, at once.
        m_flush.cancel();
    }
}

void DrawingGameStore::applyState(std::optional<DrawingGameDTO> game)
{
    if (game) {
        // A state replayed to a late subscriber says nothing about the server's clock now; the channel's own
        // measurement from its round trips is not fooled by that, so it wins whenever there is one.
        const std::optional<double> calibrated = m_calibratedOffset ? m_calibratedOffset() : std::nullopt;
        m_clockOffsetMs = calibrated ? *calibrated : static_cast<double>(game->serverNowMs) - wallNowMs();
    }
    const QString key = makeCanvasKey(game);
    if (key != m_canvasKey) {
        // A new turn, round or game: what the drawer had not sent yet belongs to a canvas nobody shows any more.
        m_canvasKey = key;
        m_canvas.clear();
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
    m_nudge.cancel();
    if (!m_game || !m_game->youArePlayer || !m_game->nextEventMs || m_lastNudgedEventMs == m_game->nextEventMs) {
        return;
    }
    const auto delay = arcade::nudgeDelay(static_cast<double>(*m_game->nextEventMs) - serverNowMs());
    const QUuid round = m_game->roundID;
    const quint64 event = *m_game->nextEventMs;
    m_nudge.start([self = QPointer<DrawingGameStore>(this), delay, round, event](std::stop_token token) {
        return arcade::nudgeWhenDue(
            QPointer<QObject>(self.data()),
            self->m_clock,
            delay,
            [self, round, event] {
                return self && self->m_game && self->m_game->roundID == round && self->m_game->nextEventMs == event;
            },
            [self, event] {
                self->m_lastNudgedEventMs = event;
            },
            [self, round](std::stop_token stop) {
                return discardDrawingGame(self->m_signaling.nudgeDrawing(self->m_party, round, std::move(stop)));
            },
            std::move(token));
    });
}

// ---- requests ------------------------------------------------------------------------------------------------

QCoro::Task<void>
DrawingGameStore::perform(std::function<QCoro::Task<std::optional<DrawingGameDTO>>(DrawingGameStore &)> request)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (m_busy) {
        co_return;
    }
    QPointer<DrawingGameStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    std::exception_ptr failure;
    try {
        // The reply's state is not applied: states reach the store only through the feed.
        co_await request(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        setLastError(arcade::failureSentence(failure));
    }
    setBusy(false);
}

QCoro::Task<void> DrawingGameStore::start()
{
    return perform([party = m_party, lifetime = m_lifetime.get_token()](DrawingGameStore &store) {
        return store.m_signaling.startDrawing(party, lifetime);
    });
}

QCoro::Task<void> DrawingGameStore::choose(qint64 wordIndex)
{
    if (!m_game) {
        return sketchNothingToDo();
    }
    // The round is the one shown when the word was picked, even if the gate turns the request away.
    return perform([party = m_party, round = m_game->roundID, wordIndex, lifetime = m_lifetime.get_token()](
                       DrawingGameStore &store) {
        return store.m_signaling.chooseDrawingWord(party, round, wordIndex, lifetime);
    });
}

QCoro::Task<void> DrawingGameStore::end()
{
    if (!m_game) {
        return sketchNothingToDo();
    }
    return perform(
        [party = m_party, round = m_game->roundID, lifetime = m_lifetime.get_token()](DrawingGameStore &store) {
            return store.m_signaling.endDrawing(party, round, lifetime);
        });
}

QCoro::Task<void> DrawingGameStore::guess(QString text)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (!m_game) {
        co_return;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    // Guesses are not behind the busy gate: one goes out while a start is in flight, and several may be.
    QPointer<DrawingGameStore> self(this);
    const QUuid round = m_game->roundID;
    setLastError(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await m_signaling.guessDrawing(m_party, round, trimmed, m_lifetime.get_token());
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure) {
        setLastError(arcade::failureSentence(failure));
    }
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
        co_await sleepFor(kFlushDelay, token, self->m_clock);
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

// ---- the server clock ----------------------------------------------------------------------------------------

double DrawingGameStore::wallNowMs() const
{
    return std::chrono::duration<double, std::milli>(m_clock.wallNow().time_since_epoch()).count();
}

double DrawingGameStore::serverNowMs() const
{
    return wallNowMs() + m_clockOffsetMs;
}

double DrawingGameStore::secondsLeft(quint64 deadlineMs) const
{
    return std::max(0.0, (static_cast<double>(deadlineMs) - serverNowMs()) / 1000.0);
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

void DrawingGameStore::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &DrawingGameStore::busyChanged);
}

void DrawingGameStore::setLastError(std::optional<QString> sentence)
{
    hv::setNotifying(m_lastError, std::move(sentence), this, &DrawingGameStore::lastErrorChanged);
}

void DrawingGameStore::setStroking(bool stroking)
{
    hv::setNotifying(m_isStroking, stroking, this, &DrawingGameStore::isStrokingChanged);
}

} // namespace hv

#include "moc_DrawingGameStore.cpp"
