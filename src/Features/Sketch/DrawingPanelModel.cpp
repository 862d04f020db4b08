/*
 * Turns the drawing store's current game into values the panel can show: small structs of texts
 * and flags, and keyed row lists for words, guesses, awards and ranks. The store's signal leads to
 * gameChanged(), which compares stage keys, passes the viewer's guessed flag to the celebration
 * and then has rebuild() work everything out again. The const methods that build the parts read
 * the game through game() and still return a value when there is none. User actions run the other
 * way: they are handed to the store and change nothing here directly.
 */
#include "Features/Sketch/DrawingPanelModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"
#include "Features/Sketch/DrawingFormat.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/SketchPainting.h"

#include <QVariantMap>

namespace hv {

using namespace Qt::StringLiterals;
using Phase = DrawingGameDTO::Phase;

namespace {

//! A guess as the feed draws it, in styled text. The name and the guess are what other players typed: escaped, the
//! markup in them shows as typed rather than restyling the feed or making every viewer fetch an image it names.
QString sketchFeedLine(DrawingPanelModel::FeedKind kind, const QString &speaker, const QString &text)
{
    // Only the tags added below are meant to act as markup, so the name is escaped before it is
    // joined to them. Translated phrases are inserted as they are, so markup in a translation
    // would take effect.
    const QString who = speaker.toHtmlEscaped();
    if (kind == DrawingPanelModel::FeedKind::Correct) {
        return u"✓ "_s + DrawingPanelModel::tr("%1 guessed it!").arg(who);
    }
    const QString close =
        kind == DrawingPanelModel::FeedKind::Close ? DrawingPanelModel::tr("  — so close!") : QString();
    return u"<b>"_s + who + u": </b>"_s + text.toHtmlEscaped() + close;
}

} // namespace

// The store pointer is declared before the other members, so viewerGuessedThisTurn() can already
// read the game when the celebration is built with its starting value.
DrawingPanelModel::DrawingPanelModel(DrawingGameStore &store, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_store(&store)
    , m_wordChoices(new KeyedListModel({"word"}, this))
    , m_feedRows(new KeyedListModel({"kind", "speaker", "text", "line"}, this))
    , m_awardRows(new KeyedListModel({"name", "avatarName", "points", "drawer"}, this))
    , m_podiumRows(new KeyedListModel({"rank", "name", "avatarName", "score", "badge", "badgeText"}, this))
    , m_palette(new KeyedListModel({"colour", "accessibleName"}, this))
    , m_celebration(new DrawingCelebration(clock, viewerGuessedThisTurn(), this))
{
    connect(&store, &DrawingGameStore::gameChanged, this, &DrawingPanelModel::gameChanged);
    QList<KeyedListModel::Row> colours;
    for (const QColor &colour : sketch::palette()) {
        // Taken before the append, so it equals the place the colour is about to get: the first
        // colour has key 0 and, unless it is the eraser, the name "Color 1".
        const auto index = int(colours.size());
        // The board's own white rubs strokes out, so it is announced for what it does.
        const QString name = index == sketch::kEraserColour ? tr("Eraser") : tr("Color %1").arg(index + 1);
        colours.append({QString::number(index), {colour, name}});
    }
    m_palette->setRows(colours);
    // Fills the model from the game the store already holds; the connection above covers only
    // later changes.
    rebuild();
}

// Null when the store is gone or holds no game. The pointer leads into the store's own game, so
// use it within one call and do not keep it across a change of the store.
const DrawingGameDTO *DrawingPanelModel::game() const
{
    return m_store && m_store->game() ? &*m_store->game() : nullptr;
}

void DrawingPanelModel::gameChanged()
{
    // The key is compared while m_frame still holds the previous frame; after rebuild() the two
    // would be equal and the signal would not go out. Listeners get the new key as the argument,
    // while frame() and the lists still show the old state. Going from drawing to the end of turn
    // 3 changes drawing-3 to turnEnd-3, whereas a new guess within the phase leaves the key alone.
    const QString key = makeFrame().stageKey;
    if (key != m_frame.stageKey) {
        Q_EMIT stageKeyChangedTo(key);
    }
    m_celebration->noteGuessed(viewerGuessedThisTurn());
    rebuild();
}

// The parts are replaced one after another, so a handler of an early signal such as
// phaseViewChanged can still read later parts and rows from the previous state.
void DrawingPanelModel::rebuild()
{
    const auto *g = game();
    PhaseView view = PhaseView::NoView;
    Role role = Role::NoRole;
    QList<QVariantMap> words;
    if (g) {
        switch (g->phase) {
        case Phase::Choosing:
            view = g->youAreDrawer ? PhaseView::Choose : PhaseView::Waiting;
            break;
        case Phase::Drawing:
            view = PhaseView::Live;
            break;
        case Phase::TurnEnd:
            view = PhaseView::TurnEnd;
            break;
        case Phase::Podium:
            view = PhaseView::Podium;
            break;
        }
        // The order of the tests matters: the drawer is settled first, the guessed flag then
        // splits the other players, and whoever is not a player is a watcher.
        role = g->youAreDrawer   ? Role::Drawer
               : g->youArePlayer ? (viewerGuessedThisTurn() ? Role::Guessed : Role::Guesser)
                                 : Role::Watcher;
        if (g->wordChoices) {
            for (const QString &word : *g->wordChoices) {
                // The size is read before the append, so keys run 0, 1, 2 and match the word's
                // place in the store's list.
                words.append(QVariantMap{{u"key"_s, QString::number(words.size())}, {u"word"_s, word}});
            }
        }
    }
    hv::setNotifying(m_phaseView, view, this, &DrawingPanelModel::phaseViewChanged);
    hv::setNotifying(m_role, role, this, &DrawingPanelModel::roleChanged);
    hv::setNotifying(m_frame, makeFrame(), this, &DrawingPanelModel::frameChanged);
    hv::setNotifying(m_choosing, makeChoosing(), this, &DrawingPanelModel::choosingChanged);
    hv::setNotifying(m_live, makeLive(), this, &DrawingPanelModel::liveChanged);
    hv::setNotifying(m_results, makeResults(), this, &DrawingPanelModel::resultsChanged);
    m_wordChoices->setRows(words);
    m_feedRows->setRows(feedRowMaps());
    m_awardRows->setRows(awardRowMaps());
    m_podiumRows->setRows(podiumRowMaps());
}

// ---- the viewer ----------------------------------------------------------------------------------------------

bool DrawingPanelModel::viewerGuessedThisTurn() const
{
    const auto *g = game();
    if (!g) {
        return false;
    }
    // A viewer who is not among the players falls through to false, the same answer as without a
    // game.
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
    // Walks from the back, where the newest entries are, so the viewer's latest close guess wins
    // over earlier ones.
    for (auto it = g->feed.rbegin(); it != g->feed.rend(); ++it) {
        if (it->userID == m_store->viewer() && it->kind == DrawingGameDTO::FeedEntry::Kind::Close) {
            return it->id;
        }
    }
    return std::nullopt;
}

// ---- the frame -----------------------------------------------------------------------------------------------

DrawingFrame DrawingPanelModel::makeFrame() const
{
    DrawingFrame frame;
    const auto *g = game();
    if (!g) {
        return frame;
    }
    frame.visible = true;
    switch (g->phase) {
    case Phase::Choosing:
        frame.stageKey = u"choosing-%1"_s.arg(g->turn);
        frame.stageTint = u"blue"_s;
        frame.timerTotal = 15;
        break;
    case Phase::Drawing:
        frame.stageKey = u"drawing-%1"_s.arg(g->turn);
        // The tint stays empty in this phase, which means no tint.
        frame.timerTotal = 75;
        break;
    case Phase::TurnEnd:
        frame.stageKey = u"turnEnd-%1"_s.arg(g->turn);
        frame.stageTint = u"purple"_s;
        frame.timerTotal = 6;
        break;
    case Phase::Podium:
        // This key carries no turn number, so a different turn value during the podium would not
        // count as a new stage.
        frame.stageKey = u"podium"_s;
        frame.stageTint = u"accent"_s;
        frame.timerTotal = 75;
        break;
    }
    frame.endVisible = g->youArePlayer;
    frame.turnText = tr("Turn %1 of %2").arg(g->turn).arg(g->turnCount);
    frame.timerVisible = g->deadlineMs.has_value();
    // A double holds whole numbers exactly up to 2 to the power of 53, far more than a millisecond
    // timestamp needs. Zero stands for no deadline, so read it together with timerVisible.
    frame.deadlineMs = g->deadlineMs ? static_cast<double>(*g->deadlineMs) : 0;
    return frame;
}

double DrawingPanelModel::secondsLeft() const
{
    const auto *g = game();
    // Worked out at each call, because the result moves with the clock and no change signal
    // accompanies it. Without a game or a deadline it is 0.
    return g && g->deadlineMs ? m_store->serverClock().secondsLeft(*g->deadlineMs) : 0;
}

// ---- choosing ------------------------------------------------------------------------------------------------

DrawingChoosing DrawingPanelModel::makeChoosing() const
{
    DrawingChoosing choosing;
    const auto *g = game();
    if (g) {
        choosing.drawerName = sketch::playerName(*g, g->drawerUserID);
        QStringList names;
        for (const auto &player : g->players) {
            // The list order of the players is taken as the draw order, which makeResults() also
            // relies on to find the next drawer.
            names.append(player.userID == m_store->viewer() ? tr("you") : sketch::firstName(player.displayName));
        }
        choosing.drawOrderText = tr("Draw order: %1").arg(names.join(u", "_s));
    }
    choosing.pickingText = tr("%1 is picking a word…").arg(choosing.drawerName);
    return choosing;
}

// ---- the live turn -------------------------------------------------------------------------------------------

DrawingLive DrawingPanelModel::makeLive() const
{
    DrawingLive live;
    const auto *g = game();
    qint64 points = 0;
    if (g) {
        live.drawerLabel = g->youAreDrawer ? tr("You") : sketch::firstName(sketch::playerName(*g, g->drawerUserID));
        live.word = g->word.value_or(QString());
        // The full word takes precedence: once it is present the mask text is empty, so the two do
        // not show together. The accessible name depends only on the mask being present.
        live.maskText = !g->word && g->maskedWord ? sketch::spacedLetters(*g->maskedWord) : QString();
        live.maskAccessibleName = g->maskedWord ? tr("Hidden word, %1 letters").arg(g->maskedWord->size()) : QString();
        // A viewer who is not a player keeps 0 points. The text below is built for every role, so
        // whether it applies has to be decided from the role.
        for (const auto &player : g->players) {
            if (player.userID == m_store->viewer()) {
                points = player.turnPoints;
                break;
            }
        }
    }
    live.gotItText = tr("You got it! +%1").arg(points);
    return live;
}

QList<QVariantMap> DrawingPanelModel::feedRowMaps() const
{
    QList<QVariantMap> rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    // Starts three from the end: with 5 entries i runs 2, 3, 4, and with 2 entries the start would
    // be -1 and is raised to 0. The signed type matters, since an unsigned size would wrap to a
    // huge number here.
    for (qsizetype i = std::max<qsizetype>(0, g->feed.size() - 3); i < g->feed.size(); ++i) {
        const auto &entry = g->feed[i];
        const QString speaker =
            entry.userID == m_store->viewer() ? tr("You") : sketch::firstName(sketch::playerName(*g, entry.userID));
        FeedKind kind = FeedKind::Guess;
        switch (entry.kind) {
        case DrawingGameDTO::FeedEntry::Kind::Guess:
            kind = FeedKind::Guess;
            break;
        case DrawingGameDTO::FeedEntry::Kind::Close:
            kind = FeedKind::Close;
            break;
        case DrawingGameDTO::FeedEntry::Kind::Correct:
            kind = FeedKind::Correct;
            break;
        }
        // The entry's id stays with its row as the three-row window slides on. The speaker and
        // text values go out unescaped; only line is prepared for styled text, so show the others
        // as plain text.
        rows.append(QVariantMap{{u"key"_s, QString::number(entry.id)},
                                {u"kind"_s, static_cast<int>(kind)},
                                {u"speaker"_s, speaker},
                                {u"text"_s, entry.text},
                                {u"line"_s, sketchFeedLine(kind, speaker, entry.text)}});
    }
    return rows;
}

// ---- turn end and podium -------------------------------------------------------------------------------------

QList<QVariantMap> DrawingPanelModel::awardRowMaps() const
{
    QList<QVariantMap> rows;
    const auto *g = game();
    if (!g || !g->turnSummary) {
        return rows;
    }
    for (const auto &award : rankedAwards(g->turnSummary->awards)) {
        const QString name = sketch::playerName(*g, award.userID);
        // The avatar keeps the real name even where the label says "You". The drawer comes from
        // the summary rather than from the game, so the mark belongs to the turn these points were
        // given for.
        rows.append(QVariantMap{{u"key"_s, award.userID.description()},
                                {u"name"_s, award.userID == m_store->viewer() ? tr("You") : name},
                                {u"avatarName"_s, name},
                                {u"points"_s, u"+%1"_s.arg(award.points)},
                                {u"drawer"_s, award.userID == g->turnSummary->drawerUserID}});
    }
    return rows;
}

DrawingResults DrawingPanelModel::makeResults() const
{
    DrawingResults results;
    const auto *g = game();
    if (!g) {
        return results;
    }
    results.hasSummary = g->turnSummary.has_value();
    results.revealWord = g->turnSummary ? g->turnSummary->word : QString();
    // The turn counts from 1 and the list from 0, so the turn number is itself the index of the
    // next drawer: in turn 2 of 4, players[2] is the third player, who draws turn 3. In the last
    // turn, or when the list is too short for the index, the text stays empty.
    if (g->turn < g->turnCount && g->turn >= 0 && g->turn < g->players.size()) {
        const auto &next = g->players[g->turn];
        results.nextUpText = next.userID == m_store->viewer()
                                 ? tr("You draw next!")
                                 : tr("Next up: %1 draws").arg(sketch::firstName(next.displayName));
    }
    results.playAgainVisible = g->youArePlayer && g->phase == Phase::Podium;
    return results;
}

QList<QVariantMap> DrawingPanelModel::podiumRowMaps() const
{
    QList<QVariantMap> rows;
    const auto *g = game();
    if (!g) {
        return rows;
    }
    // Rank is the place in the sorted list, counted from 0, so equal scores still get different
    // ranks: 300, 300, 100 become 0, 1, 2.
    int rank = 0;
    for (const auto &player : rankedPlayers(g->players)) {
        QColor badge = sketch::medalColor(rank);
        // Ranks 0 to 2 get a nearly solid badge with dark text; from rank 3 on the badge is faint
        // and its text white.
        badge.setAlphaF(rank < 3 ? 0.9f : 0.12f);
        rows.append(QVariantMap{{u"key"_s, player.userID.description()},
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

// ---- actions -------------------------------------------------------------------------------------------------

bool DrawingPanelModel::canSendGuess(const QString &text) const
{
    return !text.trimmed().isEmpty();
}

// The store's task is detached, so nobody here waits for its outcome; the effect shows when the
// store next reports a changed game. The store is held weakly, hence the check here and in the
// other actions.
void DrawingPanelModel::submitGuess(const QString &text)
{
    if (m_store) {
        detach(m_store->guess(text));
    }
}

// The index is the word's place, the number that rebuild() writes as the row's key.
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

// Another game begins through the store's ordinary start; nothing is reset here first.
void DrawingPanelModel::playAgain()
{
    if (m_store) {
        detach(m_store->start());
    }
}

} // namespace hv

#include "moc_DrawingPanelModel.cpp"
