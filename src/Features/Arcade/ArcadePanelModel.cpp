#include "Features/Arcade/ArcadePanelModel.h"

#include "Features/Arcade/ArcadeWidgets.h"
#include "Features/Arcade/GameKinds.h"
#include "Features/Arcade/GameStage.h"

#include <algorithm>
#include <cmath>

namespace hv {

ArcadePanelModel::ArcadePanelModel(QObject *parent)
    : QObject(parent)
{ }

ArcadePanelModel::~ArcadePanelModel() = default;

void ArcadePanelModel::setStore(ArcadeStore *store)
{
    if (store == m_store) {
        return;
    }
    for (const QMetaObject::Connection &connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    m_panels.reset();
    m_store = store;
    if (store) {
        m_panels = std::make_unique<Panels>();
        m_panels->headsUp = std::make_unique<HeadsUpPanelModel>(*store);
        m_panels->trivia = std::make_unique<TriviaPanelModel>(*store);
        m_panels->quip = std::make_unique<QuipPanelModel>(*store, store->clock());
        m_panels->wavelength = std::make_unique<WavelengthPanelModel>(*store);
        m_panels->podium = std::make_unique<ArcadePodiumModel>(*store, store->clock());
        m_connections = {
            connect(store, &ArcadeStore::gameChanged, this, &ArcadePanelModel::changed),
            connect(store, &ArcadeStore::busyChanged, this, &ArcadePanelModel::changed),
            // A store that goes takes its panels with it.
            connect(store,
                    &QObject::destroyed,
                    this,
                    [this] {
                        setStore(nullptr);
                    }),
        };
    }
    Q_EMIT storeChanged();
    Q_EMIT changed();
}

QString ArcadePanelModel::kind() const
{
    return hasGame() ? QString::fromLatin1(partyGameInfo(partyGameKind(m_store->game()->kind)).rawValue) : QString();
}

QString ArcadePanelModel::title() const
{
    return hasGame() ? QString::fromUtf8(arcadeKindLook(m_store->game()->kind).title) : QString();
}

QString ArcadePanelModel::symbol() const
{
    return hasGame() ? QString::fromLatin1(arcadeKindLook(m_store->game()->kind).symbol) : QString();
}

QString ArcadePanelModel::tint() const
{
    return hasGame() ? QString::fromLatin1(arcadeKindLook(m_store->game()->kind).tint) : QString();
}

double ArcadePanelModel::heightShare() const
{
    return hasGame() ? arcadeKindLook(m_store->game()->kind).heightShare : 0.66;
}

QString ArcadePanelModel::sceneKey() const
{
    return hasGame() ? arcadeSceneKey(m_store->game()->payload) : QString();
}

bool ArcadePanelModel::showsPodium() const
{
    if (!hasGame()) {
        return false;
    }
    return std::visit(
        [](const auto &payload) {
            return payload.phase == std::decay_t<decltype(payload)>::Phase::Podium;
        },
        m_store->game()->payload);
}

QVariantList ArcadePanelModel::scoreStrip() const
{
    if (!hasGame()) {
        return {};
    }
    return ArcadePodiumModel::scoreStrip(m_store->game()->players, m_store->viewer(), std::nullopt);
}

double ArcadePanelModel::secondsLeft() const
{
    return hasDeadline() ? m_store->secondsLeft(*m_store->game()->deadlineMs) : 0;
}

double ArcadePanelModel::windowSeconds() const
{
    if (!hasDeadline()) {
        return 0;
    }
    const ArcadeGameDTO &game = *m_store->game();
    return std::max(0.0, (static_cast<double>(*game.deadlineMs) - static_cast<double>(game.serverNowMs)) / 1000.0);
}

QString ArcadePanelModel::clockText(double seconds)
{
    return arcade::clockText(seconds);
}

bool ArcadePanelModel::pillUrgent(double seconds)
{
    return arcade::pillUrgent(seconds);
}

bool ArcadePanelModel::barUrgent(double seconds)
{
    return arcade::barUrgent(seconds);
}

double ArcadePanelModel::barFillWidth(double seconds, double window, double width)
{
    return arcade::barFillWidth(seconds, window, width);
}

void ArcadePanelModel::end()
{
    if (m_store && endEnabled()) {
        m_store->requestEnd();
    }
}

QVariantList ConfettiLayout::placements(double elapsed, double width, double height)
{
    QVariantList out;
    for (const arcade::ConfettiPiece &piece : arcade::confettiPieces()) {
        if (const auto at = arcade::confettiPlacement(piece, elapsed, width, height)) {
            out.append(QVariantMap{{QStringLiteral("x"), at->x},
                                   {QStringLiteral("y"), at->y},
                                   {QStringLiteral("width"), at->width},
                                   {QStringLiteral("height"), at->height},
                                   {QStringLiteral("opacity"), at->opacity},
                                   {QStringLiteral("colourIndex"), piece.colourIndex}});
        }
    }
    return out;
}

bool GameStageRules::dismisses(double translation, double velocity, double distance)
{
    return arcade::SheetDismissRule{distance, arcade::kGameStageDismiss.predictedDistance}.dismisses(translation,
                                                                                                     velocity);
}

double GameStageRules::sheetHeight(double containerHeight, double share)
{
    constexpr double kPlayable = 240;
    constexpr double kTopRow = 64;
    return std::round(std::max(containerHeight * share, std::min(kPlayable, containerHeight - kTopRow)));
}

} // namespace hv

#include "moc_ArcadePanelModel.cpp"
