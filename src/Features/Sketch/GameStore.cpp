#include "Features/Sketch/GameStore.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/GameKit.h"
#include "Features/Sketch/Logging.h"

#include <QPointer>
#include <QThread>
#include <QUuid>

namespace hv {

namespace {

QCoro::Task<void> imposterNothingToDo()
{
    co_return;
}

} // namespace

GameStore::GameStore(PartyID party, UserID viewer, GameSignaling &signaling, QObject *parent)
    : QObject(parent)
    , m_party(std::move(party))
    , m_viewer(std::move(viewer))
    , m_signaling(signaling)
{ }

GameStore::~GameStore()
{
    m_lifetime.request_stop();
}

QCoro::Task<void> GameStore::observe(std::stop_token token)
{
    Q_ASSERT(thread() == QThread::currentThread());
    QPointer<GameStore> self(this);
    auto feed = m_signaling.gameSignals();
    try {
        while (auto signal = co_await feed.next(token)) {
            if (!self || token.stop_requested()) {
                break;
            }
            if (signal->party == m_party) {
                setGame(std::move(signal->game));
            }
        }
    } catch (const CancelledError &) {
        // Leaving the hang's screen ends the observation; the store has nothing else running.
    }
}

QCoro::Task<void> GameStore::perform(std::function<QCoro::Task<std::optional<ImposterGameDTO>>(GameStore &)> request)
{
    Q_ASSERT(thread() == QThread::currentThread());
    if (m_busy) {
        co_return;
    }
    QPointer<GameStore> self(this);
    setBusy(true);
    setLastError(std::nullopt);
    std::optional<ImposterGameDTO> reply;
    std::exception_ptr failure;
    try {
        reply = co_await request(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        setLastError(arcade::failureSentence(failure));
    } else {
        // The reply is the requester's newest view: the server answers after any push it sent this socket.
        setGame(std::move(reply));
    }
    setBusy(false);
}

QCoro::Task<void> GameStore::start()
{
    return perform([party = m_party, lifetime = m_lifetime.get_token()](GameStore &store) {
        return store.m_signaling.startGame(party, lifetime);
    });
}

QCoro::Task<void> GameStore::callVote()
{
    if (!m_game) {
        return imposterNothingToDo();
    }
    return perform([party = m_party, round = m_game->roundID, lifetime = m_lifetime.get_token()](GameStore &store) {
        return store.m_signaling.callGameVote(party, round, lifetime);
    });
}

QCoro::Task<void> GameStore::vote(UserID suspect)
{
    if (!m_game) {
        return imposterNothingToDo();
    }
    return perform(
        [party = m_party, round = m_game->roundID, suspect = std::move(suspect), lifetime = m_lifetime.get_token()](
            GameStore &store) {
            return store.m_signaling.voteInGame(party, round, suspect, lifetime);
        });
}

QCoro::Task<void> GameStore::end()
{
    if (!m_game) {
        return imposterNothingToDo();
    }
    return perform([party = m_party, round = m_game->roundID, lifetime = m_lifetime.get_token()](GameStore &store) {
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

void GameStore::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &GameStore::busyChanged);
}

void GameStore::setLastError(std::optional<QString> sentence)
{
    hv::setNotifying(m_lastError, std::move(sentence), this, &GameStore::lastErrorChanged);
}

} // namespace hv

#include "moc_GameStore.cpp"
