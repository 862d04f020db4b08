#include "Features/Sketch/DrawingPanelModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Arcade/Celebration.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/SketchPainting.h"

#include <QVariantMap>

namespace hv {

using namespace Qt::StringLiterals;
using Phase = DrawingGameDTO::Phase;

DrawingPanelModel::DrawingPanelModel(DrawingGameStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_clock(clock)
{
    connect(&store, &DrawingGameStore::gameChanged, this, &DrawingPanelModel::gameChanged);
    connect(&store, &DrawingGameStore::busyChanged, this, &DrawingPanelModel::changed);
    m_lastStageKey = stageKey();
    m_lastGuessed = viewerGuessedThisTurn();
}

const DrawingGameDTO *DrawingPanelModel::game() const
{
    return m_store && m_store->game() ? &*m_store->game() : nullptr;
}

void DrawingPanelModel::gameChanged()
{
    const QString key = stageKey();
    if (key != m_lastStageKey) {
        m_lastStageKey = key;
        Q_EMIT stageKeyChangedTo(key);
    }
    const bool guessed = viewerGuessedThisTurn();
    if (guessed != std::exchange(m_lastGuessed, guessed) && guessed && !m_reduceMotion) {
        m_celebration.start([self = QPointer<DrawingPanelModel>(this)](std::stop_token token) {
            return arcade::celebrateFor(
                QPointer<QObject>(self.data()),
                [self](bool on) {
                    if (self) {
                        self->setCelebrating(on);
                    }
                },
                self->m_clock,
                kCelebration,
                std::move(token));
        });
    }
    Q_EMIT changed();
}

void DrawingPanelModel::setCelebrating(bool celebrating)
{
    hv::setNotifying(m_celebrating, celebrating, this, &DrawingPanelModel::celebratingChanged);
}

void DrawingPanelModel::setReduceMotion(bool reduce)
{
    hv::setNotifying(m_reduceMotion, reduce, this, &DrawingPanelModel::reduceMotionChanged);
}

// ---- helpers -------------------------------------------------------------------------------------------------

QString DrawingPanelModel::playerName(const DrawingGameDTO &game, const UserID &user)
{
    for (const auto &player : game.players) {
        if (player.userID == user) {
            return player.displayName;
        }
    }
    return tr("Someone");
}

QString DrawingPanelModel::firstName(const QString &name)
{
    const QStringList pieces = name.split(u' ', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? name : pieces.first();
}

QString DrawingPanelModel::spacedLetters(const QString &text)
{
    QStringList letters;
    for (const QChar letter : text) {
        letters.append(QString(letter));
    }
    return letters.join(u' ');
}

QColor DrawingPanelModel::medalColor(int position)
{
    switch (position) {
    case 0:
        return QColor::fromRgbF(1.0f, 0.82f, 0.28f);
    case 1:
        return QColor::fromRgbF(0.8f, 0.82f, 0.86f);
    case 2:
        return QColor::fromRgbF(0.83f, 0.56f, 0.34f);
    default:
        return QColor(Qt::white);
    }
}

bool DrawingPanelModel::viewerGuessedThisTurn() const
{
    const auto *g = game();
    if (!g) {
        return false;
    }
    for (const auto &player : g->players) {
        if (player.userID == m_store->viewer()) {
            return player.guessedThisTurn;
        }
    }
    return false;
}

std::optional<quint64> DrawingPanelModel::viewerCloseGuessID() const
{
    const auto *g = game();
    if (!g) {
        return std::nullopt;
    }
    for (auto it = g->feed.rbegin(); it != g->feed.rend(); ++it) {
        if (it->userID == m_store->viewer() && it->kind == DrawingGameDTO::FeedEntry::Kind::Close) {
            return it->id;
        }
    }
    return std::nullopt;
}

// ---- the frame -----------------------------------------------------------------------------------------------

bool DrawingPanelModel::visible() const
{
    return game() != nullptr;
}

QString DrawingPanelModel::stageKey() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    switch (g->phase) {
    case Phase::Choosing:
        return u"choosing-%1"_s.arg(g->turn);
    case Phase::Drawing:
        return u"drawing-%1"_s.arg(g->turn);
    case Phase::TurnEnd:
        return u"turnEnd-%1"_s.arg(g->turn);
    case Phase::Podium:
        return u"podium"_s;
    }
    return QString();
}

QString DrawingPanelModel::phaseView() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    switch (g->phase) {
    case Phase::Choosing:
        return g->youAreDrawer ? u"choose"_s : u"waiting"_s;
    case Phase::Drawing:
        return u"live"_s;
    case Phase::TurnEnd:
        return u"turnEnd"_s;
    case Phase::Podium:
        return u"podium"_s;
    }
    return QString();
}

QString DrawingPanelModel::stageTint() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    switch (g->phase) {
    case Phase::Choosing:
        return u"blue"_s;
    case Phase::Drawing:
        return QString();
    case Phase::TurnEnd:
        return u"purple"_s;
    case Phase::Podium:
        return u"accent"_s;
    }
    return QString();
}

bool DrawingPanelModel::endVisible() const
{
    const auto *g = game();
    return g && g->youArePlayer;
}

QString DrawingPanelModel::turnText() const
{
    const auto *g = game();
    return g ? tr("Turn %1 of %2").arg(g->turn).arg(g->turnCount) : QString();
}

bool DrawingPanelModel::timerVisible() const
{
    const auto *g = game();
    return g && g->deadlineMs.has_value();
}

double DrawingPanelModel::deadlineMs() const
{
    const auto *g = game();
    return g && g->deadlineMs ? static_cast<double>(*g->deadlineMs) : 0;
}

double DrawingPanelModel::timerTotal() const
{
    const auto *g = game();
    if (!g) {
        return 0;
    }
    switch (g->phase) {
    case Phase::Choosing:
        return 15;
    case Phase::TurnEnd:
        return 6;
    default:
        return 75;
    }
}

double DrawingPanelModel::secondsLeft() const
{
    const auto *g = game();
    return g && g->deadlineMs ? m_store->secondsLeft(*g->deadlineMs) : 0;
}

// ---- choosing ------------------------------------------------------------------------------------------------

QStringList DrawingPanelModel::wordChoices() const
{
    const auto *g = game();
    return g && g->wordChoices ? QStringList(*g->wordChoices) : QStringList();
}

QString DrawingPanelModel::drawerName() const
{
    const auto *g = game();
    return g ? playerName(*g, g->drawerUserID) : QString();
}

QString DrawingPanelModel::pickingText() const
{
    return tr("%1 is picking a word…").arg(drawerName());
}

QString DrawingPanelModel::drawOrderText() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    QStringList names;
    for (const auto &player : g->players) {
        names.append(player.userID == m_store->viewer() ? tr("you") : firstName(player.displayName));
    }
    return tr("Draw order: %1").arg(names.join(u", "_s));
}

// ---- the live turn -------------------------------------------------------------------------------------------

QString DrawingPanelModel::drawerLabel() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    return g->youAreDrawer ? tr("You") : firstName(playerName(*g, g->drawerUserID));
}

QString DrawingPanelModel::word() const
{
    const auto *g = game();
    return g ? g->word.value_or(QString()) : QString();
}

QString DrawingPanelModel::maskText() const
{
    const auto *g = game();
    return g && !g->word && g->maskedWord ? spacedLetters(*g->maskedWord) : QString();
}

QString DrawingPanelModel::maskAccessibleName() const
{
    const auto *g = game();
    return g && g->maskedWord ? tr("Hidden word, %1 letters").arg(g->maskedWord->size()) : QString();
}

QString DrawingPanelModel::role() const
{
    const auto *g = game();
    if (!g) {
        return QString();
    }
    if (g->youAreDrawer) {
        return u"drawer"_s;
    }
    if (g->youArePlayer) {
        return viewerGuessedThisTurn() ? u"guessed"_s : u"guesser"_s;
    }
    return u"watcher"_s;
}

QString DrawingPanelModel::gotItText() const
{
    const auto *g = game();
    qint64 points = 0;
    if (g) {
        for (const auto &player : g->players) {
            if (player.userID == m_store->viewer()) {
                points = player.turnPoints;
                break;
            }
        }
    }
    return tr("You got it! +%1").arg(points);
}

QVariantList DrawingPanelModel::feedRows() const
{
    QVariantList rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    for (qsizetype i = std::max<qsizetype>(0, g->feed.size() - 3); i < g->feed.size(); ++i) {
        const auto &entry = g->feed[i];
        const QString speaker = entry.userID == m_store->viewer() ? tr("You") : firstName(playerName(*g, entry.userID));
        QString kind;
        switch (entry.kind) {
        case DrawingGameDTO::FeedEntry::Kind::Guess:
            kind = u"guess"_s;
            break;
        case DrawingGameDTO::FeedEntry::Kind::Close:
            kind = u"close"_s;
            break;
        case DrawingGameDTO::FeedEntry::Kind::Correct:
            kind = u"correct"_s;
            break;
        }
        rows.append(QVariantMap{{u"id"_s, QString::number(entry.id)},
                                {u"kind"_s, kind},
                                {u"speaker"_s, speaker},
                                {u"text"_s, entry.text}});
    }
    return rows;
}

// ---- turn end and podium -------------------------------------------------------------------------------------

bool DrawingPanelModel::hasSummary() const
{
    const auto *g = game();
    return g && g->turnSummary.has_value();
}

QString DrawingPanelModel::revealWord() const
{
    const auto *g = game();
    return g && g->turnSummary ? g->turnSummary->word : QString();
}

QVariantList DrawingPanelModel::awardRows() const
{
    QVariantList rows;
    const auto *g = game();
    if (!g || !g->turnSummary) {
        return rows;
    }
    for (const auto &award : rankedAwards(g->turnSummary->awards)) {
        const QString name = playerName(*g, award.userID);
        rows.append(QVariantMap{{u"userId"_s, award.userID.description()},
                                {u"name"_s, award.userID == m_store->viewer() ? tr("You") : name},
                                {u"avatarName"_s, name},
                                {u"points"_s, u"+%1"_s.arg(award.points)},
                                {u"drawer"_s, award.userID == g->turnSummary->drawerUserID}});
    }
    return rows;
}

QString DrawingPanelModel::nextUpText() const
{
    const auto *g = game();
    if (!g || g->turn >= g->turnCount || g->turn < 0 || g->turn >= g->players.size()) {
        return QString();
    }
    const auto &next = g->players[g->turn];
    if (next.userID == m_store->viewer()) {
        return tr("You draw next!");
    }
    return tr("Next up: %1 draws").arg(firstName(next.displayName));
}

QVariantList DrawingPanelModel::podiumRows() const
{
    QVariantList rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    int rank = 0;
    for (const auto &player : rankedPlayers(g->players)) {
        QColor badge = medalColor(rank);
        badge.setAlphaF(rank < 3 ? 0.9f : 0.12f);
        rows.append(QVariantMap{{u"userId"_s, player.userID.description()},
                                {u"rank"_s, rank},
                                {u"name"_s, player.userID == m_store->viewer() ? tr("You") : player.displayName},
                                {u"avatarName"_s, player.displayName},
                                {u"score"_s, QString::number(player.score)},
                                {u"badge"_s, badge},
                                {u"badgeText"_s, rank < 3 ? QColor::fromRgbF(0, 0, 0, 0.7f) : QColor(Qt::white)}});
        ++rank;
    }
    return rows;
}

bool DrawingPanelModel::playAgainVisible() const
{
    const auto *g = game();
    return g && g->youArePlayer && g->phase == Phase::Podium;
}

QVariantList DrawingPanelModel::palette() const
{
    QVariantList colours;
    for (const QColor &colour : sketch::palette()) {
        colours.append(colour);
    }
    return colours;
}

// ---- actions -------------------------------------------------------------------------------------------------

void DrawingPanelModel::submitGuess(const QString &text)
{
    if (m_store) {
        detach(m_store->guess(text));
    }
}

void DrawingPanelModel::choose(int index)
{
    if (m_store) {
        detach(m_store->choose(index));
    }
}

void DrawingPanelModel::end()
{
    if (m_store) {
        detach(m_store->end());
    }
}

void DrawingPanelModel::playAgain()
{
    if (m_store) {
        detach(m_store->start());
    }
}

} // namespace hv

#include "moc_DrawingPanelModel.cpp"
