/*
 * Plays the server for both game interfaces in one object, so a store can be tested without a
 * network. The typed requests all funnel into `respond`, which logs the call, waits, and then
 * throws or answers, while strokes go straight into `batches` without a line in `calls`. A test
 * steers the answer beforehand through `failNext`, `imposterReply` and `hold`, and plays the
 * server's pushes by yielding on `drawingFeed` or `gameFeed`. Those feeds are usable only once a
 * store has subscribed, because subscribing replaces them.
 */
#pragma once

#include "Async/AsyncChannel.h"
#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Networking/Signaling/DrawingSignaling.h"
#include "Networking/Signaling/GameSignaling.h"

#include <QStringList>

#include <exception>
#include <memory>

namespace hv::test {

using namespace Qt::StringLiterals;

//! Records every Sketch and Imposter request as one line and answers on a later turn. Sketch replies carry no
//! state (the store ignores them); Imposter replies carry `imposterReply`. `failNext` fails the next request;
//! `hold` keeps every request in flight until `release`. Sent strokes are kept as batches.
class FakeSketchSignaling final : public DrawingSignaling, public GameSignaling
{
public:
    struct StrokeBatch
    {
        PartyID party;
        QUuid round;
        qint64 turn = 0;
        QList<DrawingStrokeOp> ops;
    };

    QCoro::Task<std::optional<DrawingGameDTO>> startDrawing(PartyID party, std::stop_token token) override
    {
        return respond<DrawingGameDTO>(u"start "_s + party.description(), token);
    }
    QCoro::Task<std::optional<DrawingGameDTO>>
    chooseDrawingWord(PartyID, QUuid roundID, qint64 choice, std::stop_token token) override
    {
        return respond<DrawingGameDTO>(u"choose %1 %2"_s.arg(text(roundID)).arg(choice), token);
    }
    QCoro::Task<std::optional<DrawingGameDTO>>
    guessDrawing(PartyID, QUuid roundID, QString guess, std::stop_token token) override
    {
        // The brackets make blanks at either end of the guess visible in the log, so a test can
        // tell "kite" from " kite".
        return respond<DrawingGameDTO>(u"guess %1 [%2]"_s.arg(text(roundID), guess), token);
    }
    QCoro::Task<std::optional<DrawingGameDTO>> nudgeDrawing(PartyID, QUuid roundID, std::stop_token token) override
    {
        return respond<DrawingGameDTO>(u"nudge "_s + text(roundID), token);
    }
    QCoro::Task<std::optional<DrawingGameDTO>> endDrawing(PartyID, QUuid roundID, std::stop_token token) override
    {
        return respond<DrawingGameDTO>(u"end "_s + text(roundID), token);
    }
    void sendDrawingStrokes(PartyID party, QUuid roundID, qint64 turn, QList<DrawingStrokeOp> ops) override
    {
        batches.append(StrokeBatch{std::move(party), roundID, turn, std::move(ops)});
    }
    AsyncChannel<DrawingSignal> drawingSignals() override
    {
        // A fresh channel replaces the one from any earlier subscription, so a state yielded
        // before this call does not reach the new subscriber.
        drawingFeed = AsyncChannel<DrawingSignal>();
        return drawingFeed;
    }

    QCoro::Task<std::optional<ImposterGameDTO>> startGame(PartyID party, std::stop_token token) override
    {
        return respond<ImposterGameDTO>(u"game start "_s + party.description(), token);
    }
    QCoro::Task<std::optional<ImposterGameDTO>> callGameVote(PartyID, QUuid roundID, std::stop_token token) override
    {
        return respond<ImposterGameDTO>(u"call vote "_s + text(roundID), token);
    }
    QCoro::Task<std::optional<ImposterGameDTO>>
    voteInGame(PartyID, QUuid roundID, UserID votedFor, std::stop_token token) override
    {
        return respond<ImposterGameDTO>(u"vote %1 %2"_s.arg(text(roundID), votedFor.description()), token);
    }
    QCoro::Task<std::optional<ImposterGameDTO>> endGame(PartyID, QUuid roundID, std::stop_token token) override
    {
        return respond<ImposterGameDTO>(u"game end "_s + text(roundID), token);
    }
    AsyncChannel<GameSignal> gameSignals() override
    {
        gameFeed = AsyncChannel<GameSignal>();
        return gameFeed;
    }

    void hold() { gate = std::make_shared<OneShot<>>(); }
    void release()
    {
        // The gate is emptied before it is resolved, so a request made by a resumed waiter takes
        // the ordinary next-turn path. A second `release` finds null and does nothing.
        if (auto open = std::exchange(gate, nullptr)) {
            open->resolve();
        }
    }

    AsyncChannel<DrawingSignal> drawingFeed;
    AsyncChannel<GameSignal> gameFeed;
    QStringList calls;
    QList<StrokeBatch> batches;
    std::exception_ptr failNext;
    std::optional<ImposterGameDTO> imposterReply;

private:
    static QString text(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

    // The parameters are taken by value because the coroutine outlives the caller's temporaries.
    template <typename Game> QCoro::Task<std::optional<Game>> respond(QString call, std::stop_token token)
    {
        calls.append(call);
        // The failure is claimed before the first suspension, so it belongs to this request even
        // if others start while this one is held.
        auto failure = std::exchange(failNext, nullptr);
        // The local copy keeps the OneShot alive in the coroutine frame after `release` has
        // dropped the member.
        if (auto waiting = gate) {
            co_await waiting->wait(token);
        } else {
            co_await nextTurn();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        // The reply is read after the wait, so a test may still change `imposterReply` while the
        // request is held.
        if constexpr (std::is_same_v<Game, ImposterGameDTO>) {
            co_return imposterReply;
        } else {
            co_return std::nullopt;
        }
    }

    std::shared_ptr<OneShot<>> gate;
};

} // namespace hv::test
