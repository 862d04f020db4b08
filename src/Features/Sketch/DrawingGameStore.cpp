#include "Features/Sketch/DrawingGameStore.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/Logging.h"

#include <QThread>

namespace hv {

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
    , m_pen(
          m_canvas,
          clock,
          [this] {
              return canDraw();
          },
          [this](QList<DrawingStrokeOp> batch) {
              sendStrokes(std::move(batch));
          })
{ }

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
        m_pen.flushNow();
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
        m_serverClock.calibrate(*game);
    }
    const QString key = makeCanvasKey(game);
    if (key != m_canvasKey) {
        // A new turn, round or game: what the drawer had not sent yet belongs to a canvas nobody shows any more.
        m_canvasKey = key;
        m_canvas.reset();
        m_pen.dropTurn();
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

// ---- the pen's strokes ---------------------------------------------------------------------------------------

void DrawingGameStore::sendStrokes(QList<DrawingStrokeOp> batch)
{
    if (m_game) {
        m_signaling.sendDrawingStrokes(m_party, m_game->roundID, m_game->turn, std::move(batch));
    }
}

// ---- notifying setters ---------------------------------------------------------------------------------------

void DrawingGameStore::setGame(std::optional<DrawingGameDTO> game)
{
    hv::setNotifying(m_game, std::move(game), this, &DrawingGameStore::gameChanged);
}

} // namespace hv

#include "moc_DrawingGameStore.cpp"
