/*
 * Carries the moves of three kinds of party game, imposter, drawing and arcade, to the server and
 * returns the game state it answers with. The public calls only choose a request kind and build a
 * payload; one request coroutine per game sends it, waits, decodes that game's state and checks
 * the party. Calls on a running round also name the round, which the caller supplies. Drawing
 * strokes are the exception: they go out one way, with no reply to wait for or check.
 */
#include "Networking/Signaling/SignalKind.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "Networking/Signaling/SignalingFeatures_p.h"

#include <algorithm>

using namespace hv::signalingfeatures;

namespace hv {

namespace {

// Returns the builder unbuilt, so that a caller can add its own field before build(): a vote adds
// vote_user_id to the two identifiers, while ending a round adds nothing.
JSONObjectBuilder roundPayload(const PartyID &party, const QUuid &roundID)
{
    JSONObjectBuilder builder;
    builder.set("party_id", id(party.rawValue())).set("round_id", id(roundID));
    return builder;
}

//! One stroke op; an absent field is left out, and indexes and coordinates never go out negative.
JSONValue strokeObject(const DrawingStrokeOp &op)
{
    // An op that has only t and p, with p = [3, 5], becomes an object with just those two keys;
    // id, c and w do not appear, not even as null.
    JSONObjectBuilder builder;
    builder.set("t", text(op.t))
        .setIfPresent("id",
                      op.id,
                      [](quint64 value) {
                          return JSONValue::unsignedInteger(value);
                      })
        .setIfPresent("c",
                      op.c,
                      [](qint64 value) {
                          return JSONValue::count(value);
                      })
        .setIfPresent("w",
                      op.w,
                      [](qint64 value) {
                          return JSONValue::count(value);
                      })
        .setIfPresent("p", op.p, [](const QList<qint64> &points) {
            // The points stay one flat list in their original order; each number is converted on
            // its own and none is dropped.
            JSONValue::Array array;
            array.reserve(std::size_t(points.size()));
            for (qint64 value : points) {
                array.push_back(JSONValue::count(value));
            }
            return JSONValue::array(std::move(array));
        });
    return builder.build();
}

} // namespace

// ---- imposter ----------------------------------------------------------------------------------------------

QCoro::Task<std::optional<ImposterGameDTO>>
SignalingFeatures::gameRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token)
{
    // Every imposter call ends up here. The party is passed by value and so lives in the
    // coroutine's frame, which keeps it valid for the check after the wait; no member is read once
    // the reply is in, so no guard on the object is needed.
    auto sending = m_client->request(std::move(kind), std::move(payload), std::nullopt, std::move(token));
    const SignalEnvelope reply = co_await std::move(sending);
    auto state = replyPayload<GameStatePayload>(reply, SignalKind::Server::kGameState);
    requireThat(state.partyId == party);
    // The game may be empty. That is a valid answer and is passed on as it is, not turned into a
    // failure.
    co_return std::move(state.game);
}

QCoro::Task<std::optional<ImposterGameDTO>> SignalingFeatures::startGame(PartyID party, std::stop_token token)
{
    // A start names only the party; the round identifier that the later calls need comes from
    // their caller.
    return gameRequest(std::string(SignalKind::Client::kGameStart), party, partyPayload(party), std::move(token));
}

QCoro::Task<std::optional<ImposterGameDTO>>
SignalingFeatures::callGameVote(PartyID party, QUuid roundID, std::stop_token token)
{
    // Not a coroutine itself: the payload is complete before gameRequest is entered, and the
    // caller gets that coroutine's task directly.
    return gameRequest(std::string(SignalKind::Client::kGameCallVote),
                       party,
                       roundPayload(party, roundID).build(),
                       std::move(token));
}

QCoro::Task<std::optional<ImposterGameDTO>>
SignalingFeatures::voteInGame(PartyID party, QUuid roundID, UserID votedFor, std::stop_token token)
{
    // Uses the round payload as its base and adds the member voted for. The answer is the whole
    // game state, so the caller needs no second request to see the effect of the vote.
    return gameRequest(std::string(SignalKind::Client::kGameVote),
                       party,
                       roundPayload(party, roundID).set("vote_user_id", id(votedFor.rawValue())).build(),
                       std::move(token));
}

QCoro::Task<std::optional<ImposterGameDTO>>
SignalingFeatures::endGame(PartyID party, QUuid roundID, std::stop_token token)
{
    return gameRequest(std::string(SignalKind::Client::kGameEnd),
                       party,
                       roundPayload(party, roundID).build(),
                       std::move(token));
}

// ---- drawing -----------------------------------------------------------------------------------------------

QCoro::Task<std::optional<DrawingGameDTO>>
SignalingFeatures::drawingRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token)
{
    // Works like gameRequest but accepts only a drawing state: a reply of another game's kind
    // fails even when it names the right party.
    auto sending = m_client->request(std::move(kind), std::move(payload), std::nullopt, std::move(token));
    const SignalEnvelope reply = co_await std::move(sending);
    auto state = replyPayload<DrawingStatePayload>(reply, SignalKind::Server::kDrawingState);
    requireThat(state.partyId == party);
    co_return std::move(state.game);
}

QCoro::Task<std::optional<DrawingGameDTO>> SignalingFeatures::startDrawing(PartyID party, std::stop_token token)
{
    return drawingRequest(std::string(SignalKind::Client::kDrawingStart), party, partyPayload(party), std::move(token));
}

QCoro::Task<std::optional<DrawingGameDTO>>
SignalingFeatures::chooseDrawingWord(PartyID party, QUuid roundID, qint64 choice, std::stop_token token)
{
    // The choice travels as a number under "choice", through the same count conversion as the
    // stroke indexes, so it never goes out negative.
    return drawingRequest(std::string(SignalKind::Client::kDrawingChoose),
                          party,
                          roundPayload(party, roundID).set("choice", JSONValue::count(choice)).build(),
                          std::move(token));
}

QCoro::Task<std::optional<DrawingGameDTO>>
SignalingFeatures::guessDrawing(PartyID party, QUuid roundID, QString guess, std::stop_token token)
{
    // The parameter is called guess here because one named text would hide the text() helper that
    // wraps it for the payload.
    return drawingRequest(std::string(SignalKind::Client::kDrawingGuess),
                          party,
                          roundPayload(party, roundID).set("text", text(guess)).build(),
                          std::move(token));
}

QCoro::Task<std::optional<DrawingGameDTO>>
SignalingFeatures::nudgeDrawing(PartyID party, QUuid roundID, std::stop_token token)
{
    // A nudge carries nothing beyond the party and round; whatever it changes shows in the
    // returned state.
    return drawingRequest(std::string(SignalKind::Client::kDrawingNudge),
                          party,
                          roundPayload(party, roundID).build(),
                          std::move(token));
}

QCoro::Task<std::optional<DrawingGameDTO>>
SignalingFeatures::endDrawing(PartyID party, QUuid roundID, std::stop_token token)
{
    return drawingRequest(std::string(SignalKind::Client::kDrawingEnd),
                          party,
                          roundPayload(party, roundID).build(),
                          std::move(token));
}

// Returns nothing and reports nothing: an empty list or a missing connection ends the call
// silently, so a caller cannot tell from it whether the strokes went out.
void SignalingFeatures::sendDrawingStrokes(PartyID party, QUuid roundID, qint64 turn, QList<DrawingStrokeOp> ops)
{
    // Strokes are only worth sending live: nothing is kept for a later connection.
    if (ops.isEmpty() || !m_client->isConnected()) {
        return;
    }
    JSONValue::Array strokes;
    // One slot per op is reserved up front, and the ops are appended in list order, which is the
    // order in which they are sent.
    strokes.reserve(std::size_t(ops.size()));
    for (const DrawingStrokeOp &op : ops) {
        strokes.push_back(strokeObject(op));
    }
    // The turn is sent once for the whole batch, so all ops of one call must belong to the same
    // turn of the same round.
    auto payload = roundPayload(party, roundID)
                       .set("turn", JSONValue::count(turn))
                       .set("ops", JSONValue::array(std::move(strokes)))
                       .build();
    // One way, behind the requests already queued, so the room sees strokes and requests in call order.
    m_client->enqueueOneWay(std::string(SignalKind::Client::kDrawingStroke), std::move(payload));
}

// ---- arcade ------------------------------------------------------------------------------------------------

QCoro::Task<std::optional<ArcadeGameDTO>>
SignalingFeatures::arcadeRequest(std::string kind, PartyID party, JSONValue payload, std::stop_token token)
{
    // The arcade counterpart of gameRequest. All arcade games share this one state kind, so the
    // check here covers the party but not which game is being played.
    auto sending = m_client->request(std::move(kind), std::move(payload), std::nullopt, std::move(token));
    const SignalEnvelope reply = co_await std::move(sending);
    auto state = replyPayload<ArcadeStatePayload>(reply, SignalKind::Server::kArcadeState);
    requireThat(state.partyId == party);
    co_return std::move(state.game);
}

QCoro::Task<std::optional<ArcadeGameDTO>>
SignalingFeatures::startArcade(PartyID party, ArcadeGameDTO::Kind game, std::stop_token token)
{
    // Built by hand because no round is named yet, so roundPayload does not fit. The game goes out
    // as the raw text of its enum value.
    auto payload = JSONObjectBuilder()
                       .set("party_id", id(party.rawValue()))
                       .set("game", JSONValue::string(std::string(json::enumRaw(game))))
                       .build();
    return arcadeRequest(std::string(SignalKind::Client::kArcadeStart), party, std::move(payload), std::move(token));
}

QCoro::Task<std::optional<ArcadeGameDTO>>
SignalingFeatures::arcadeAction(PartyID party, QUuid roundID, ArcadeAction action, std::stop_token token)
{
    // The action is turned into JSON as a nested value under "action", which lets this one call
    // serve every arcade game.
    return arcadeRequest(std::string(SignalKind::Client::kArcadeAction),
                         party,
                         roundPayload(party, roundID).set("action", arcadeActionJSON(action)).build(),
                         std::move(token));
}

QCoro::Task<std::optional<ArcadeGameDTO>>
SignalingFeatures::nudgeArcade(PartyID party, QUuid roundID, std::stop_token token)
{
    return arcadeRequest(std::string(SignalKind::Client::kArcadeNudge),
                         party,
                         roundPayload(party, roundID).build(),
                         std::move(token));
}

QCoro::Task<std::optional<ArcadeGameDTO>>
SignalingFeatures::endArcade(PartyID party, QUuid roundID, std::stop_token token)
{
    // Ending names the round as well as the party, so the request refers to one particular round
    // and not to whatever the party is playing when it arrives.
    return arcadeRequest(std::string(SignalKind::Client::kArcadeEnd),
                         party,
                         roundPayload(party, roundID).build(),
                         std::move(token));
}

} // namespace hv
