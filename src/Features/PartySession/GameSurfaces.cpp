/*
 * Gathers the current party's game stores into one picture of the game stage: whether a game runs,
 * whose panel shows, the picker and the notices. The getters work this out from the stores and two
 * flags at each call, and a change of a flag or a signal from a store ends in publish(), which
 * tells the listeners. A choice in the picker comes back through startGame(), which looks up the
 * store for that kind and starts it in a detached task.
 */
#include "Features/PartySession/GameSurfaces.h"

#include "Async/Detach.h"
#include "Features/Arcade/Logging.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::partysession {

// ---- the surfaces ---------------------------------------------------------------------------------------------

GameSurfaces::GameSurfaces(PartyGamesSource games, QObject *parent)
    : QObject(parent)
    , m_source(std::move(games))
    , m_picker([this](PartyGameKind kind) {
        startGame(kind);
    })
{
    m_published.remember(*this);
}

GameSurfaces::~GameSurfaces()
{
    // Shared stores outlive this screen: nothing they say reaches it once it is going.
    for (const auto &connection : std::as_const(m_hostConnections)) {
        disconnect(connection);
    }
}

const std::vector<GameStoreHost *> &GameSurfaces::hosts() const
{
    // The function returns a reference, so the list for "no party" has to outlive the call.
    static const std::vector<GameStoreHost *> none;
    return m_games ? m_games->hosts() : none;
}

void GameSurfaces::setParty(const std::optional<PartyID> &party)
{
    // The same party again keeps its stores and connections; the source is not asked a second
    // time.
    if (party == m_party) {
        return;
    }
    m_party = party;
    for (const auto &connection : std::as_const(m_hostConnections)) {
        // The connections go before the stores do: replacing m_games may let go of the old ones,
        // and a store that someone else still holds would go on calling publish() here.
        disconnect(connection);
    }
    m_hostConnections.clear();
    // No party and no source both leave m_games null, which hosts() turns into an empty list.
    m_games = party && m_source ? m_source(*party) : nullptr;
    for (GameStoreHost *host : hosts()) {
        m_hostConnections.append(connect(host, &GameStoreHost::changed, this, &GameSurfaces::publish));
        m_hostConnections.append(connect(host, &GameStoreHost::wantsStage, this, [this] {
            m_showGameSurface = true;
            publish();
        }));
    }
    // A game no store of the party plays cannot be started.
    m_picker.setPlayable([this](PartyGameKind kind) {
        return std::ranges::any_of(hosts(), [kind](const GameStoreHost *host) {
            return host->starts(kind);
        });
    });
    publish();
}

void GameSurfaces::setPlayerCount(int count)
{
    m_picker.setPlayerCount(count);
}

bool GameSurfaces::isGameActive() const
{
    return std::ranges::any_of(hosts(), [](const GameStoreHost *host) {
        return host->hasGame();
    });
}

bool GameSurfaces::hasStores() const
{
    return m_games && m_games->complete();
}

bool GameSurfaces::busy() const
{
    return std::ranges::any_of(hosts(), [](const GameStoreHost *host) {
        return host->busy();
    });
}

GameNotices GameSurfaces::notices() const
{
    GameNotices notices;
    // The flag alone says nothing about a game: it starts out true and stays so without one.
    notices.showsOngoingPill = isGameActive() && !m_showGameSurface;
    // The first store with a game, in the same order as stageGame() looks, so the pill's symbol
    // belongs to the game that resuming brings back.
    for (const GameStoreHost *host : hosts()) {
        if (host->hasGame()) {
            notices.activeGameSymbol = host->activeSymbol();
            break;
        }
    }
    // A separate pass, because the error may come from a store that has no game, such as one whose
    // start failed.
    for (const GameStoreHost *host : hosts()) {
        if (const QString error = host->lastError(); !error.isEmpty()) {
            notices.errorText = error;
            break;
        }
    }
    return notices;
}

GameStoreHost *GameSurfaces::stageGame() const
{
    if (!m_showGameSurface) {
        return nullptr;
    }
    for (GameStoreHost *host : hosts()) {
        if (host->hasGame()) {
            return host;
        }
    }
    return nullptr;
}

GameStoreHost *GameSurfaces::host(GameStoreHost::StageKind stageKind) const
{
    for (GameStoreHost *host : hosts()) {
        if (host->stageKind() == stageKind) {
            return host;
        }
    }
    return nullptr;
}

void GameSurfaces::startGame(PartyGameKind kind)
{
    // The picker closes even when no store takes the game.
    m_showGamePicker = false;
    const auto found = std::ranges::find_if(hosts(), [kind](const GameStoreHost *host) {
        return host->starts(kind);
    });
    // hosts() gives the same vector as in the search above, so its end can be compared with
    // `found`.
    if (found == hosts().end()) {
        qCWarning(lcArcade, "no store starts the game %s", partyGameInfo(kind).rawValue);
    } else {
        // The start runs to its end even if the screen goes; its failure is the store's error.
        hv::detach(runStart(QPointer<GameStoreHost>(*found), kind));
    }
    publish();
}

// The task works on the store alone, through a QPointer of its own, and so does not depend on this
// object. A store that is already gone ends it without a start.
QCoro::Task<void> GameSurfaces::runStart(QPointer<GameStoreHost> host, PartyGameKind kind)
{
    if (host) {
        co_await host->start(kind);
    }
}

void GameSurfaces::closeGamePicker()
{
    // The exchange clears the flag and tells whether it was set, so closing a closed picker
    // publishes nothing.
    if (std::exchange(m_showGamePicker, false)) {
        publish();
    }
}

void GameSurfaces::hideGameSurface()
{
    if (std::exchange(m_showGameSurface, false)) {
        publish();
    }
}

void GameSurfaces::resumeGame()
{
    if (!std::exchange(m_showGameSurface, true)) {
        publish();
    }
}

bool GameSurfaces::toggle()
{
    if (!hasStores()) {
        return false;
    }
    // A running game comes before the picker. The flag is set rather than flipped, so using the
    // control again does not hide the panel.
    if (isGameActive()) {
        m_showGameSurface = true;
    } else {
        m_showGamePicker = !m_showGamePicker;
    }
    publish();
    return true;
}

void GameSurfaces::publish()
{
    // A change made while listeners are being told is told by one more pass.
    if (m_publishing) {
        m_publishAgain = true;
        return;
    }
    m_publishing = true;
    // Say a listener of changed() calls closeGamePicker() on an open picker: the nested publish()
    // only sets m_publishAgain and returns, and the loop makes a second pass once all listeners
    // have been told. The loop ends with the first pass during which nobody publishes, so a
    // listener must not make a new change on every pass.
    do {
        m_publishAgain = false;
        // The picker is brought up to date first, so that listeners told in this pass find it
        // current.
        m_picker.setBusy(busy());
        m_published.notify(*this);
        Q_EMIT changed();
    } while (m_publishAgain);
    m_publishing = false;
}

} // namespace hv::partysession

#include "moc_GameSurfaces.cpp"
