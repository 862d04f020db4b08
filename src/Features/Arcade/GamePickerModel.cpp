/*
 * Backs the game picker: it keeps the selected game, the player count and the busy flag, and
 * derives from them the cards, the start button's state and the grid's columns. A card's raw kind
 * string comes back through select(), which changes the selection, and start() hands that
 * selection to the callback given at construction. Changes to the three values are forwarded to
 * cardsChanged. The model does not turn busy by itself when a game starts; setBusy has to be
 * called.
 */
#include "Features/Arcade/GamePickerModel.h"

#include "CoreModels/Notifying.h"

#include <QVariantMap>

#include <array>

using namespace Qt::StringLiterals;

namespace hv {

GamePickerModel::GamePickerModel(StartAction onStart, QObject *parent)
    : QObject(parent)
    , m_onStart(std::move(onStart))
{
    connect(this, &GamePickerModel::busyChanged, this, &GamePickerModel::cardsChanged);
    connect(this, &GamePickerModel::playerCountChanged, this, &GamePickerModel::cardsChanged);
    connect(this, &GamePickerModel::selectedChanged, this, &GamePickerModel::cardsChanged);
}

void GamePickerModel::setBusy(bool busy)
{
    hv::setNotifying(m_busy, busy, this, &GamePickerModel::busyChanged);
}

void GamePickerModel::setPlayerCount(int count)
{
    hv::setNotifying(m_playerCount, count, this, &GamePickerModel::playerCountChanged);
}

QString GamePickerModel::selected() const
{
    return QString::fromLatin1(partyGameInfo(m_selected).rawValue);
}

QString GamePickerModel::startTitle() const
{
    return tr("Start %1").arg(QString::fromUtf8(partyGameInfo(m_selected).title));
}

// Emits every time, since two std::function objects cannot be compared to see whether the rule
// changed.
void GamePickerModel::setPlayable(std::function<bool(PartyGameKind)> playable)
{
    m_playable = std::move(playable);
    Q_EMIT cardsChanged();
}

// Without a playable rule every game passes that test; the emptiness check comes first because
// calling an empty std::function throws.
bool GamePickerModel::startEnabled() const
{
    return !m_busy && !needsMorePeople(m_selected, m_playerCount) && (!m_playable || m_playable(m_selected));
}

int GamePickerModel::gridColumns(double width, double height)
{
    // Columns that fill every row, so the last row is never a lone card.
    constexpr std::array<int, 3> kChoices{2, 3, 6};
    constexpr double kSpacing = 12;
    // Width over height: a card's height is its width divided by this.
    constexpr double kAspect = 1.45;
    constexpr double kNarrowest = 120;
    const auto cardWidth = [&](int columns) {
        return (width - (columns - 1) * kSpacing) / columns;
    };
    for (const int columns : kChoices) {
        // Exact only while each choice divides the number of games; a remainder would be dropped
        // and the height underestimated.
        const int rows = static_cast<int>(kPartyGames.size()) / columns;
        // The fewest columns that fit win, which gives the largest cards. At 400 by 300, two
        // columns of 194 need about 425 in height and fail; three of about 125 need about 185 and
        // are chosen.
        if (cardWidth(columns) >= kNarrowest && rows * cardWidth(columns) / kAspect + (rows - 1) * kSpacing <= height) {
            return columns;
        }
    }
    // Too little room: the most columns that keep a card readable, and the grid scrolls.
    int widest = kChoices.front();
    // Height no longer counts here. At 400 by 150 this gives 3, as six columns would leave cards
    // under 57 wide; below a width of 252 nothing reaches the minimum and 2 remains.
    for (const int columns : kChoices) {
        if (cardWidth(columns) >= kNarrowest) {
            widest = columns;
        }
    }
    return widest;
}

QString GamePickerModel::hint(PartyGameKind kind, int playerCount)
{
    if (!needsMorePeople(kind, playerCount)) {
        return {};
    }
    return tr("Needs %1+ people").arg(partyGameInfo(kind).minimumPlayers);
}

QVariantList GamePickerModel::cards() const
{
    QVariantList out;
    for (const PartyGameInfo &info : kPartyGames) {
        const bool isSelected = info.kind == m_selected;
        const QString title = QString::fromUtf8(info.title);
        out.append(QVariantMap{
            {u"kind"_s, QString::fromLatin1(info.rawValue)},
            {u"title"_s, title},
            {u"symbol"_s, QString::fromLatin1(info.symbol)},
            {u"tint"_s, QString::fromLatin1(info.tint)},
            {u"artUrl"_s, QVariant(gameArtURL(info.kind))},
            {u"needsMorePeople"_s, needsMorePeople(info.kind, m_playerCount)},
            {u"hint"_s, hint(info.kind, m_playerCount)},
            {u"selected"_s, isSelected},
            {u"accessibleName"_s, isSelected ? tr("%1, selected").arg(title) : tr("%1, not selected").arg(title)},
            {u"identifier"_s, QString(u"party.game.picker."_s + QString::fromLatin1(info.rawValue))},
        });
    }
    return out;
}

void GamePickerModel::select(const QString &kind)
{
    // An unknown string leaves the selection as it was.
    if (const auto picked = partyGameKind(kind)) {
        hv::setNotifying(m_selected, *picked, this, &GamePickerModel::selectedChanged);
    }
}

void GamePickerModel::start()
{
    // Checked again here, so a call made while busy or with too few people does nothing, whatever
    // the view showed.
    if (startEnabled() && m_onStart) {
        m_onStart(m_selected);
    }
}

} // namespace hv

#include "moc_GamePickerModel.cpp"
