#include "Features/PartySession/GameSurfaces.h"

#include "Async/Detach.h"
#include "Features/Arcade/Logging.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::partysession {

// ---- the surfaces ---------------------------------------------------------------------------------------------

GameSurfaces::GameSurfaces(std::vector<GameStoreMaker> makers, QObject *parent)
    : QObject(parent)
    , m_makers(std::move(makers))
    , m_picker([this](PartyGameKind kind) {
        startGame(kind);
    })
{
    m_published.remember(*this);
}

GameSurfaces::~GameSurfaces()
{
    // The stores' observations stop before the stores go.
    for (auto &running : m_running) {
        running->observing.cancel();
    }
}

void GameSurfaces::setParty(const std::optional<PartyID> &party)
{
    if (party == m_party) {
        return;
    }
    m_party = party;
    for (auto &running : m_running) {
        running->observing.cancel();
    }
    m_running.clear();
    if (party) {
        for (const GameStoreMaker &make : m_makers) {
            std::unique_ptr<GameStoreHost> host = make(*party);
            if (!host) {
                continue;
            }
            auto running = std::make_unique<Running>();
            running->host = std::move(host);
            GameStoreHost *raw = running->host.get();
            connect(raw, &GameStoreHost::changed, this, &GameSurfaces::publish);
            connect(raw, &GameStoreHost::wantsStage, this, [this] {
                m_showGameSurface = true;
                publish();
            });
            m_running.push_back(std::move(running));
        }
        std::stable_sort(m_running.begin(), m_running.end(), [](const auto &a, const auto &b) {
            return a->host->stagePriority() < b->host->stagePriority();
        });
        // The observations start once every store is in place, so a first state finds its neighbours.
        for (auto &running : m_running) {
            running->observing.start([host = running->host.get()](std::stop_token token) {
                return host->observe(std::move(token));
            });
        }
    }
    // A game no store of the party plays cannot be started.
    m_picker.setPlayable([this](PartyGameKind kind) {
        return std::any_of(m_running.cbegin(), m_running.cend(), [kind](const auto &r) {
            return r->host->starts(kind);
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
    return std::any_of(m_running.cbegin(), m_running.cend(), [](const auto &r) {
        return r->host->hasGame();
    });
}

bool GameSurfaces::hasStores() const
{
    return !m_makers.empty() && m_running.size() == m_makers.size();
}

bool GameSurfaces::busy() const
{
    return std::any_of(m_running.cbegin(), m_running.cend(), [](const auto &r) {
        return r->host->busy();
    });
}

QString GameSurfaces::errorText() const
{
    for (const auto &running : m_running) {
        if (const QString error = running->host->lastError(); !error.isEmpty()) {
            return error;
        }
    }
    return {};
}

QString GameSurfaces::activeGameSymbol() const
{
    for (const auto &running : m_running) {
        if (running->host->hasGame()) {
            return running->host->activeSymbol();
        }
    }
    return {};
}

GameStoreHost *GameSurfaces::stageGame() const
{
    if (!m_showGameSurface) {
        return nullptr;
    }
    for (const auto &running : m_running) {
        if (running->host->hasGame()) {
            return running->host.get();
        }
    }
    return nullptr;
}

GameStoreHost *GameSurfaces::host(const QString &stageKind) const
{
    for (const auto &running : m_running) {
        if (running->host->stageKind() == stageKind) {
            return running->host.get();
        }
    }
    return nullptr;
}

void GameSurfaces::startGame(PartyGameKind kind)
{
    m_showGamePicker = false;
    const auto found = std::find_if(m_running.cbegin(), m_running.cend(), [kind](const auto &r) {
        return r->host->starts(kind);
    });
    if (found == m_running.cend()) {
        qCWarning(lcArcade, "no store starts the game %s", partyGameInfo(kind).rawValue);
    } else {
        // The start runs to its end even if the screen goes; its failure is the store's error.
        hv::detach(runStart(QPointer<GameStoreHost>((*found)->host.get()), kind));
    }
    publish();
}

QCoro::Task<void> GameSurfaces::runStart(QPointer<GameStoreHost> host, PartyGameKind kind)
{
    if (host) {
        co_await host->start(kind);
    }
}

void GameSurfaces::closeGamePicker()
{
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
    do {
        m_publishAgain = false;
        m_picker.setBusy(busy());
        m_published.notify(*this);
        Q_EMIT changed();
    } while (m_publishAgain);
    m_publishing = false;
}

} // namespace hv::partysession

#include "moc_GameSurfaces.cpp"
