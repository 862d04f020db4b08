/*
 * Turns the state of one arcade store into what the game sheet shows. Setting a store creates one
 * presenter per kind of panel plus the podium's, then connects the store's game and busy signals
 * to a rebuild that derives kind, header, scene and score rows together. The countdown is not
 * pushed: views ask for the seconds left on each tick. The confetti and stage helpers further down
 * keep no state of the model and compute their answers from their arguments or the theme.
 */
#include "Features/Arcade/ArcadePanelModel.h"

#include "CoreModels/Notifying.h"
#include "DesignSystem/Theme.h"
#include "Features/Arcade/ArcadeWidgets.h"
#include "Features/Arcade/GameKinds.h"
#include "Features/Arcade/GameStage.h"

#include <algorithm>
#include <cmath>

namespace hv {

namespace {

ArcadePanelModel::Kind panelKind(ArcadeGameDTO::Kind kind)
{
    switch (kind) {
    case ArcadeGameDTO::Kind::HeadsUp:
        return ArcadePanelModel::Kind::HeadsUp;
    case ArcadeGameDTO::Kind::Trivia:
        return ArcadePanelModel::Kind::Trivia;
    case ArcadeGameDTO::Kind::Quip:
        return ArcadePanelModel::Kind::Quip;
    case ArcadeGameDTO::Kind::Wavelength:
        return ArcadePanelModel::Kind::Wavelength;
    }
    // The switch has no default, so the compiler can warn when a new kind is missing; this line
    // only catches a value outside the enum.
    return ArcadePanelModel::Kind::None;
}

} // namespace

ArcadePanelModel::ArcadePanelModel(QObject *parent)
    : QObject(parent)
    , m_scores(new KeyedListModel({"name", "score", "own", "highlighted"}, this))
{ }

ArcadePanelModel::~ArcadePanelModel() = default;

void ArcadePanelModel::setStore(ArcadeStore *store)
{
    if (store == m_store) {
        return;
    }
    // The former store may live on, and its signals would still trigger rebuilds here. Setting it
    // again later would also double them.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections)) {
        disconnect(connection);
    }
    m_connections.clear();
    // The presenters were built on the former store, so they go before the pointer moves to
    // another one.
    m_panels.reset();
    m_store = store;
    if (store) {
        m_panels = std::make_unique<Panels>();
        m_panels->headsUp = std::make_unique<HeadsUpPanelModel>(*store);
        m_panels->trivia = std::make_unique<TriviaPanelModel>(*store);
        m_panels->quip = std::make_unique<QuipPanelModel>(*store, store->serverClock().clock());
        m_panels->wavelength = std::make_unique<WavelengthPanelModel>(*store);
        m_panels->podium = std::make_unique<ArcadePodiumModel>(*store, store->serverClock().clock());
        m_connections = {
            connect(store, &ArcadeStore::gameChanged, this, &ArcadePanelModel::rebuild),
            connect(store, &ArcadeStore::busyChanged, this, &ArcadePanelModel::rebuild),
            // A store that goes takes its panels with it.
            connect(store,
                    &QObject::destroyed,
                    this,
                    [this] {
                        setStore(nullptr);
                    }),
        };
    }
    // The new presenters are announced before rebuild() changes the kind, so a view that picks its
    // panel by kind finds them in place.
    Q_EMIT storeChanged();
    Q_EMIT panelsChanged();
    rebuild();
}

void ArcadePanelModel::rebuild()
{
    const ArcadeGameDTO *game = hasGame() ? &*m_store->game() : nullptr;
    // All three start from their defaults, so without a game the sheet falls back to an empty
    // header, a scene with no deadline and no score rows.
    ArcadeSheetHeader header;
    ArcadeSheetScene scene;
    QList<QVariantMap> scores;
    if (game) {
        const ArcadeKindLook &look = arcadeKindLook(game->kind);
        header.title = QString::fromUtf8(look.title);
        header.symbol = QString::fromLatin1(look.symbol);
        header.tint = QString::fromLatin1(look.tint);
        header.showsEnd = game->youArePlayer;
        header.endEnabled = !m_store->busy();
        scene.hasGame = true;
        scene.sceneKey = arcadeSceneKey(game->payload);
        // Each payload type must have a `phase` whose enum contains Podium; a new game without one
        // does not compile here.
        scene.showsPodium = std::visit(
            [](const auto &payload) {
                return payload.phase == std::decay_t<decltype(payload)>::Phase::Podium;
            },
            game->payload);
        scene.heightShare = look.heightShare;
        scene.hasDeadline = game->deadlineMs.has_value();
        scene.deadlineMs = static_cast<double>(game->deadlineMs.value_or(0));
        // Heads Up shows whose turn it is: the guesser's score is in the accent colour.
        const auto *headsUp = std::get_if<HeadsUpGameDTO>(&game->payload);
        scores = ArcadePodiumModel::scoreStrip(game->players,
                                               m_store->viewer(),
                                               headsUp ? std::optional(headsUp->guesserUserID) : std::nullopt);
    }
    hv::setNotifying(m_kind, game ? panelKind(game->kind) : Kind::None, this, &ArcadePanelModel::kindChanged);
    hv::setNotifying(m_header, header, this, &ArcadePanelModel::headerChanged);
    // Skipped without a game, so the last title, symbol and tint stay even when the store itself
    // is taken away.
    if (game) {
        hv::setNotifying(m_keptHeader, header, this, &ArcadePanelModel::keptHeaderChanged);
    }
    hv::setNotifying(m_scene, scene, this, &ArcadePanelModel::sceneChanged);
    m_scores->setRows(scores);
}

double ArcadePanelModel::secondsLeft() const
{
    // The flag comes from the last rebuild and guards both dereferences, so a change of store or
    // game has to be followed by a rebuild.
    return m_scene.hasDeadline ? m_store->serverClock().secondsLeft(*m_store->game()->deadlineMs) : 0;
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
    // rebuild() clears the flag without a game and while the store is busy, so a press at those
    // times does nothing.
    if (m_store && m_header.endEnabled) {
        m_store->requestEnd();
    }
}

QVariantList ConfettiLayout::placements(double elapsed, double width, double height)
{
    QVariantList out;
    for (const arcade::ConfettiPiece &piece : arcade::confettiPieces()) {
        // Pieces without a placement at this moment are left out, so the list's length varies and
        // a position in it does not identify a piece; the colour therefore travels with each
        // entry.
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

QFont GameStageRules::gameTitleFont()
{
    // No rounded face ships with the app: the panels' titles are the theme's bold title face.
    return design::Theme::title2Font();
}

QFont GameStageRules::gameCountdownFont()
{
    // Built once, on the first call. Only the pixel size differs from the title face; family and
    // weight carry over.
    static const QFont font = [] {
        QFont made = design::Theme::title2Font();
        made.setPixelSize(56);
        return made;
    }();
    return font;
}

bool GameStageRules::dismisses(double translation, double velocity, double distance)
{
    // The caller sets only the distance of the drag itself; the predicted distance is the one
    // shared by all game stages.
    return arcade::SheetDismissRule{distance, arcade::kGameStageDismiss.predictedDistance}.dismisses(translation,
                                                                                                     velocity);
}

double GameStageRules::sheetHeight(double containerHeight, double share)
{
    constexpr double kPlayable = 240;
    constexpr double kTopRow = 64;
    // With a share of 0.66, a container of 800 gives 528, above the 240 minimum. One of 300 would
    // give 198, so it gets 300 - 64 = 236 instead. Below 64 the second term is negative and the
    // share decides alone.
    return std::round(std::max(containerHeight * share, std::min(kPlayable, containerHeight - kTopRow)));
}

QColor GameStageRules::textTint(const QColor &tint)
{
    // Each channel moves 35% of its remaining way to 1: 0 becomes 0.35, 0.6 becomes 0.74 and 1
    // stays. Alpha is kept.
    constexpr float kLift = 0.35f;
    const QColor rgb = tint.toRgb();
    return QColor::fromRgbF(rgb.redF() + (1 - rgb.redF()) * kLift,
                            rgb.greenF() + (1 - rgb.greenF()) * kLift,
                            rgb.blueF() + (1 - rgb.blueF()) * kLift,
                            rgb.alphaF());
}

QString GameStageRules::gameTitle(const QString &kind)
{
    const std::optional<PartyGameKind> game = partyGameKind(kind);
    return game ? QString::fromUtf8(partyGameInfo(*game).title) : QString();
}

// Searches depth first, testing a child before its own descendants, so a focusable container wins
// over the controls inside it. `item` itself is never returned.
QQuickItem *GameStageRules::firstControl(QQuickItem *item)
{
    if (!item) {
        return nullptr;
    }
    // The Tab chain visits children in the order of their stacking, which is the order childItems() lists them.
    for (QQuickItem *child : item->childItems()) {
        // Hiding or disabling an item does the same to everything inside it, so the whole branch
        // can be skipped.
        if (!child->isVisible() || !child->isEnabled()) {
            continue;
        }
        if (child->activeFocusOnTab()) {
            return child;
        }
        if (QQuickItem *inner = firstControl(child)) {
            return inner;
        }
    }
    return nullptr;
}

bool GameStageRules::keyboardFocus(int reason)
{
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    // Mouse clicks, popups and focus set by code end here, so they show no ring.
    default:
        return false;
    }
}

} // namespace hv

#include "moc_ArcadePanelModel.cpp"
