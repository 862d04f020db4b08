#include "Features/PartySession/GameSurfaces.h"

#include "Async/Detach.h"
#include "Features/Arcade/Logging.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace hv::partysession {

// ---- the arcade's store -------------------------------------------------------------------------------------

ArcadeGameHost::ArcadeGameHost(PartyID party,
                               UserID viewer,
                               ArcadeSignaling &signaling,
                               std::shared_ptr<Clock> clock,
                               ArcadeStore::CalibratedOffset calibratedOffset,
                               QObject *parent)
    : GameStoreHost(parent)
    , m_clock(std::move(clock))
    , m_store(std::move(party), std::move(viewer), signaling, *m_clock, std::move(calibratedOffset))
{
    connect(&m_store, &ArcadeStore::gameChanged, this, &ArcadeGameHost::follow);
    connect(&m_store, &ArcadeStore::busyChanged, this, &GameStoreHost::changed);
    connect(&m_store, &ArcadeStore::lastErrorChanged, this, &GameStoreHost::changed);
}

QString ArcadeGameHost::stageKind() const
{
    return u"arcade"_s;
}

bool ArcadeGameHost::starts(PartyGameKind kind) const
{
    return arcadeKind(kind).has_value();
}

QCoro::Task<void> ArcadeGameHost::observe(std::stop_token token)
{
    return m_store.observe(std::move(token));
}

QCoro::Task<void> ArcadeGameHost::start(PartyGameKind kind)
{
    const std::optional<ArcadeGameDTO::Kind> arcade = arcadeKind(kind);
    Q_ASSERT(arcade);
    return m_store.start(arcade.value_or(ArcadeGameDTO::Kind::HeadsUp));
}

QString ArcadeGameHost::activeSymbol() const
{
    return m_store.game() ? QString::fromLatin1(arcadeKindLook(m_store.game()->kind).symbol) : QString();
}

std::optional<QString> ArcadeGameHost::attentionKey(const std::optional<ArcadeGameDTO> &game, const UserID &viewer)
{
    if (!game) {
        return std::nullopt;
    }
    if (const auto *headsUp = std::get_if<HeadsUpGameDTO>(&game->payload)) {
        if (headsUp->guesserUserID == viewer && headsUp->phase == HeadsUpGameDTO::Phase::Ready) {
            return u"headsup-"_s + QString::number(headsUp->turn);
        }
    } else if (const auto *quip = std::get_if<QuipGameDTO>(&game->payload)) {
        if (quip->phase == QuipGameDTO::Phase::Voting) {
            return u"quip-vote-"_s + QString::number(quip->promptNumber);
        }
    } else if (const auto *wavelength = std::get_if<WavelengthGameDTO>(&game->payload)) {
        if (wavelength->psychicUserID == viewer && wavelength->phase == WavelengthGameDTO::Phase::Clue) {
            return u"wavelength-"_s + QString::number(wavelength->turn);
        }
    }
    return std::nullopt;
}

void ArcadeGameHost::follow()
{
    const std::optional<ArcadeGameDTO> &game = m_store.game();
    // Each watched value brings the stage forward when it changes to something present; turning to none never
    // hides anything.
    const std::optional<QUuid> round = game ? std::optional(game->roundID) : std::nullopt;
    const bool newRound = round != m_round && round.has_value();
    m_round = round;
    const std::optional<QString> attention = attentionKey(game, m_store.viewer());
    const bool newMoment = attention != m_attention && attention.has_value();
    m_attention = attention;
    Q_EMIT changed();
    if (newRound || newMoment) {
        Q_EMIT wantsStage();
    }
}

GameStoreMaker arcadeGameMaker(UserID viewer,
                               ArcadeSignaling &signaling,
                               std::shared_ptr<Clock> clock,
                               ArcadeStore::CalibratedOffset calibratedOffset)
{
    return [viewer = std::move(viewer), &signaling, clock = std::move(clock), offset = std::move(calibratedOffset)](
               const PartyID &party) -> std::unique_ptr<GameStoreHost> {
        return std::make_unique<ArcadeGameHost>(party, viewer, signaling, clock, offset);
    };
}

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
