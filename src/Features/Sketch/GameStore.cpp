/*
 * Holds one party's imposter game as the server last described it to this viewer. Updates arrive
 * by two routes, the signal feed in observe() and the replies to the viewer's own actions in
 * perform(), and both pass fits() before setGame() stores them and notifies. The request methods
 * start the matching task without waiting for it. Observing and acting must happen on the thread
 * the store lives on.
 */
#include "Features/Sketch/GameStore.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/Logging.h"

#include <QThread>
#include <QUuid>

namespace hv {

GameStore::GameStore(PartyID party, UserID viewer, GameSignaling &signaling, QObject *parent)
    : GameStoreBase(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
{ }

GameStore::~GameStore() = default;

QCoro::Task<void> GameStore::observe(std::stop_token token)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // The store has nothing else running that the end of the feed would stop.
    co_await follow(m_signaling.gameSignals(), std::move(token), [this](GameSignal signal) {
        // Signals for other parties are skipped, and a state over the limits is dropped while the
        // previous game stays. An empty game does pass and clears the current one.
        if (signal.party == m_party && fits(signal.game)) {
            setGame(std::move(signal.game));
        }
    });
}

// Shared path of the actions: make builds the request from the store it is given.
template <class Make> QCoro::Task<void> GameStore::perform(Make make)
{
    Q_ASSERT(thread() == QThread::currentThread());
    return gated(
        [this, make = std::move(make)] {
            return make(*this);
        },
        [this](std::optional<ImposterGameDTO> reply) {
            // The reply is the requester's newest view: the server answers after any push it sent this socket.
            if (fits(reply)) {
                setGame(std::move(reply));
            }
        });
}

// No game always fits. Otherwise players and votes are each held to the member limit, with votes
// counted as 0 until there is a reveal.
bool GameStore::fits(const std::optional<ImposterGameDTO> &game)
{
    using L = GameStateLimits;
    return !game
           || gameStateFits("imposter",
                            {{"players", game->players.size(), L::kMembers},
                             {"votes", game->reveal ? game->reveal->votes.size() : 0, L::kMembers}});
}

// Needs no current game, unlike the actions below, which must name a round and do nothing without
// one.
QCoro::Task<void> GameStore::start()
{
    return perform([party = m_party, lifetime = lifetime()](GameStore &store) {
        return store.m_signaling.startGame(party, lifetime);
    });
}

QCoro::Task<void> GameStore::callVote()
{
    if (!m_game) {
        return arcade::nothingToDo();
    }
    // The round id is copied now, so the request names the round the viewer acted on even if
    // m_game is replaced meanwhile.
    return perform([party = m_party, round = m_game->roundID, lifetime = lifetime()](GameStore &store) {
        return store.m_signaling.callGameVote(party, round, lifetime);
    });
}

QCoro::Task<void> GameStore::vote(UserID suspect)
{
    if (!m_game) {
        return arcade::nothingToDo();
    }
    return perform([party = m_party, round = m_game->roundID, suspect = std::move(suspect), lifetime = lifetime()](
                       GameStore &store) {
        return store.m_signaling.voteInGame(party, round, suspect, lifetime);
    });
}

QCoro::Task<void> GameStore::end()
{
    if (!m_game) {
        return arcade::nothingToDo();
    }
    return perform([party = m_party, round = m_game->roundID, lifetime = lifetime()](GameStore &store) {
        return store.m_signaling.endGame(party, round, lifetime);
    });
}

void GameStore::requestStart()
{
    detach(start());
}

void GameStore::requestCallVote()
{
    detach(callVote());
}

void GameStore::requestVote(const QString &userID)
{
    // Text that is not a valid id parses to a null one, which is logged and goes no further.
    const QUuid id(userID);
    if (id.isNull()) {
        qCWarning(lcSketch) << "not a user id to vote for:" << userID;
        return;
    }
    detach(vote(UserID(id)));
}

void GameStore::requestEnd()
{
    detach(end());
}

void GameStore::setGame(std::optional<ImposterGameDTO> game)
{
    hv::setNotifying(m_game, std::move(game), this, &GameStore::gameChanged);
}

} // namespace hv

#include "moc_GameStore.cpp"
