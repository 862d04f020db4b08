#include "Features/Sketch/SketchGameHosts.h"

#include "Features/Arcade/GameKinds.h"

namespace hv {

using namespace Qt::StringLiterals;

DrawingGameHost::DrawingGameHost(PartyID party,
                                 UserID viewer,
                                 DrawingSignaling &signaling,
                                 std::shared_ptr<Clock> clock,
                                 DrawingGameStore::CalibratedOffset calibratedOffset,
                                 QObject *parent)
    : GameStoreHost(parent)
    , m_clock(std::move(clock))
    , m_store(std::move(party), std::move(viewer), signaling, *m_clock, std::move(calibratedOffset))
    , m_panel(m_store, *m_clock)
{
    connect(&m_store, &DrawingGameStore::gameChanged, this, &DrawingGameHost::follow);
    connect(&m_store, &DrawingGameStore::busyChanged, this, &GameStoreHost::changed);
    connect(&m_store, &DrawingGameStore::lastErrorChanged, this, &GameStoreHost::changed);
}

QString DrawingGameHost::stageKind() const
{
    return u"drawing"_s;
}

QCoro::Task<void> DrawingGameHost::observe(std::stop_token token)
{
    return m_store.observe(std::move(token));
}

QCoro::Task<void> DrawingGameHost::start(PartyGameKind)
{
    return m_store.start();
}

QString DrawingGameHost::activeSymbol() const
{
    return m_store.hasGame() ? QString::fromLatin1(partyGameInfo(PartyGameKind::Sketch).symbol) : QString();
}

void DrawingGameHost::follow()
{
    // A new turn (or round) is a moment everyone looks at: who draws, and then the board.
    const QString turn = m_store.game() ? DrawingGameStore::makeCanvasKey(m_store.game()) : QString();
    const bool newTurn = turn != m_turn && !turn.isEmpty();
    m_turn = turn;
    Q_EMIT changed();
    if (newTurn) {
        Q_EMIT wantsStage();
    }
}

ImposterGameHost::ImposterGameHost(PartyID party,
                                   UserID viewer,
                                   GameSignaling &signaling,
                                   std::shared_ptr<Clock> clock,
                                   QObject *parent)
    : GameStoreHost(parent)
    , m_clock(std::move(clock))
    , m_store(std::move(party), std::move(viewer), signaling)
    , m_panel(m_store, *m_clock)
{
    connect(&m_store, &GameStore::gameChanged, this, &ImposterGameHost::follow);
    connect(&m_store, &GameStore::busyChanged, this, &GameStoreHost::changed);
    connect(&m_store, &GameStore::lastErrorChanged, this, &GameStoreHost::changed);
}

QString ImposterGameHost::stageKind() const
{
    return u"imposter"_s;
}

QCoro::Task<void> ImposterGameHost::observe(std::stop_token token)
{
    return m_store.observe(std::move(token));
}

QCoro::Task<void> ImposterGameHost::start(PartyGameKind)
{
    return m_store.start();
}

QString ImposterGameHost::activeSymbol() const
{
    return m_store.hasGame() ? QString::fromLatin1(partyGameInfo(PartyGameKind::Imposter).symbol) : QString();
}

void ImposterGameHost::follow()
{
    // A new round, the vote and the reveal each want every player's eyes.
    const auto &game = m_store.game();
    QString moment;
    if (game) {
        moment = game->roundID.toString(QUuid::WithoutBraces) + u'-' + QString::number(int(game->phase));
    }
    const bool newMoment = moment != m_moment && !moment.isEmpty();
    m_moment = moment;
    Q_EMIT changed();
    if (newMoment) {
        Q_EMIT wantsStage();
    }
}

partysession::GameStoreMaker drawingGameMaker(UserID viewer,
                                              DrawingSignaling &signaling,
                                              std::shared_ptr<Clock> clock,
                                              DrawingGameStore::CalibratedOffset calibratedOffset)
{
    return [viewer = std::move(viewer), &signaling, clock = std::move(clock), offset = std::move(calibratedOffset)](
               const PartyID &party) -> std::unique_ptr<partysession::GameStoreHost> {
        return std::make_unique<DrawingGameHost>(party, viewer, signaling, clock, offset);
    };
}

partysession::GameStoreMaker imposterGameMaker(UserID viewer, GameSignaling &signaling, std::shared_ptr<Clock> clock)
{
    return [viewer = std::move(viewer), &signaling, clock = std::move(clock)](
               const PartyID &party) -> std::unique_ptr<partysession::GameStoreHost> {
        return std::make_unique<ImposterGameHost>(party, viewer, signaling, clock);
    };
}

} // namespace hv

#include "moc_SketchGameHosts.cpp"
