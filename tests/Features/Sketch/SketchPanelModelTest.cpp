/*
 * Tests what the two game panels and the drawing board show, without QML or a server. In the panel
 * tests a state is pushed into the fake's feed, the store observes it, and the panel model turns
 * it into texts, rows, tints and timers that the test reads back. Time is a virtual clock that
 * moves only when a test advances it, and advancing by zero lets queued work run. The board tests
 * paint into an image and compare pixels, and the last tests check the timer and confetti
 * calculations as plain functions.
 */
#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "FakeSketchSignaling.h"
#include "Features/Sketch/DrawingCanvasItem.h"
#include "Features/Sketch/DrawingFormat.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/GameStore.h"
#include "Features/Sketch/ImposterPanelModel.h"
#include "Features/Sketch/SketchEffects.h"
#include "Features/Sketch/SketchPainting.h"
#include "support/KeyedListColumns.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QVariantMap>

#include <cmath>
#include <limits>
#include <numbers>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kPanelParty(QUuid(u"1a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a01"_s));
const UserID kPanelViewer(QUuid(u"1b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b01"_s));
const UserID kPanelAda(QUuid(u"1b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b02"_s));
const UserID kPanelBea(QUuid(u"1b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b03"_s));
const QUuid kPanelRound(u"1c3f2e90-5c66-4e90-9f4d-3b8e3f405c01"_s);
const QUuid kPanelRound2(u"1c3f2e90-5c66-4e90-9f4d-3b8e3f405c02"_s);

// The row comes back as a map from role name to value, so tests read it by role.
QVariantMap panelRow(const KeyedListModel *rows, int i)
{
    return rows->get(i);
}

} // namespace

// ---- the Sketch panel ----------------------------------------------------------------------------------------

class DrawingPanelModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Subscribes before any test pushes a state, since the fake replaces its feed when the
        // store subscribes.
        observing.start([this](std::stop_token token) {
            return store.observe(std::move(token));
        });
    }
    void TearDown() override { observing.cancel(); }

    // A three-turn game in which the viewer guesses and Ada draws. The viewer is `players[0]`, and
    // several tests rely on that place when they set `guessedThisTurn`.
    DrawingGameDTO game(DrawingGameDTO::Phase phase, qint64 turn = 2) const
    {
        DrawingGameDTO g;
        g.roundID = kPanelRound;
        g.phase = phase;
        g.turn = turn;
        g.turnCount = 3;
        g.youArePlayer = true;
        g.drawerUserID = kPanelAda;
        // The server's time is taken from the virtual clock, so server and client agree and a
        // deadline turns into an exact number of seconds left.
        g.serverNowMs =
            quint64(std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count());
        // The order of the rows is the draw order, and the names have one, two and three parts so
        // that shortening to the first name shows.
        g.players = {{kPanelViewer, u"Viv Stone"_s, 10, 0, false},
                     {kPanelAda, u"Ada"_s, 30, 0, false},
                     {kPanelBea, u"Bea Lee Ray"_s, 30, 0, false}};
        return g;
    }
    void push(std::optional<DrawingGameDTO> g)
    {
        signaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{kPanelParty, std::move(g)}});
        // Lets the observer take in the state without moving the time, so timers stay where they
        // are.
        clock.advance(0ms);
    }

    VirtualClock clock;
    FakeSketchSignaling signaling;
    // Members are initialised in the order they are declared: the store needs the clock and the
    // signaling above it, and the panel needs the store.
    DrawingGameStore store{kPanelParty, kPanelViewer, signaling, clock};
    DrawingPanelModel panel{store, clock};
    TaskHandle observing;
};

// The lists are handed to the checker before any state arrives; the pushes after that fill some
// and empty others.
TEST_F(DrawingPanelModelTest, EveryListPassesTheModelTester)
{
    for (KeyedListModel *list :
         {panel.wordChoices(), panel.feedRows(), panel.awardRows(), panel.podiumRows(), panel.palette()}) {
        checkModel(list);
    }
    auto choosing = game(DrawingGameDTO::Phase::Choosing);
    choosing.youAreDrawer = true;
    choosing.wordChoices = QStringList{u"kite"_s, u"moon"_s, u"sock"_s};
    push(choosing);
    EXPECT_EQ(panel.wordChoices()->value(2, u"word"_s), u"sock"_s);
    auto live = game(DrawingGameDTO::Phase::Drawing);
    live.feed = {{1, kPanelBea, DrawingGameDTO::FeedEntry::Kind::Guess, u"cat"_s}};
    push(live);
    EXPECT_EQ(panel.feedRows()->count(), 1);
    // The words to choose from go away with the choosing phase.
    EXPECT_EQ(panel.wordChoices()->count(), 0);
    EXPECT_EQ(panel.palette()->count(), static_cast<int>(sketch::palette().size()));
    // The white swatch is the eraser; the others count from 1 by their place in the row.
    EXPECT_EQ(panel.palette()->value(0, u"accessibleName"_s).toString(), u"Color 1"_s);
    EXPECT_EQ(panel.palette()->value(1, u"accessibleName"_s).toString(), u"Eraser"_s);
    EXPECT_EQ(panel.palette()->value(2, u"accessibleName"_s).toString(), u"Color 3"_s);
    EXPECT_EQ(panel.palette()->value(9, u"accessibleName"_s).toString(), u"Color 10"_s);
}

TEST_F(DrawingPanelModelTest, PhaseViewsTintsAndTimersFollowThePhaseAndRole)
{
    EXPECT_FALSE(panel.frame().visible);
    struct Row
    {
        DrawingGameDTO::Phase phase;
        bool drawer;
        DrawingPanelModel::PhaseView view;
        const char *tint;
        const char *key;
        double total;
    };
    using P = DrawingGameDTO::Phase;
    // Choosing shows a different view to the drawer than to the others, but shares key, tint and
    // length. The key ends in the turn number, so the same phase in the next turn counts as a new
    // stage; the podium belongs to no turn and has none.
    const Row rows[] = {
        {P::Choosing, true, DrawingPanelModel::PhaseView::Choose, "blue", "choosing-2", 15},
        {P::Choosing, false, DrawingPanelModel::PhaseView::Waiting, "blue", "choosing-2", 15},
        {P::Drawing, false, DrawingPanelModel::PhaseView::Live, "", "drawing-2", 75},
        {P::TurnEnd, false, DrawingPanelModel::PhaseView::TurnEnd, "purple", "turnEnd-2", 6},
        {P::Podium, false, DrawingPanelModel::PhaseView::Podium, "accent", "podium", 75},
    };
    // Connected before the first push, so the change to the first key is counted too.
    QSignalSpy stageKeys(&panel, &DrawingPanelModel::stageKeyChangedTo);
    for (const Row &row : rows) {
        auto g = game(row.phase);
        g.youAreDrawer = row.drawer;
        push(g);
        EXPECT_EQ(panel.phaseView(), row.view);
        EXPECT_EQ(panel.frame().stageTint, QString::fromUtf8(row.tint));
        EXPECT_EQ(panel.frame().stageKey, QString::fromUtf8(row.key));
        EXPECT_EQ(panel.frame().timerTotal, row.total);
    }
    // One change of the key per new phase: the two choosing rows share one.
    EXPECT_EQ(stageKeys.count(), 4);
    // None of the states so far had a deadline, and without one there is no timer to show.
    EXPECT_FALSE(panel.frame().timerVisible);
    auto timed = game(P::Drawing);
    // The deadline lies 9200 ms after the server's present time. The virtual clock has not moved
    // since, so exactly 9.2 seconds are left.
    timed.deadlineMs = timed.serverNowMs + 9200;
    push(timed);
    EXPECT_TRUE(panel.frame().timerVisible);
    EXPECT_DOUBLE_EQ(panel.secondsLeft(), 9.2);
}

TEST_F(DrawingPanelModelTest, NamesOrderAndRoles)
{
    auto g = game(DrawingGameDTO::Phase::Choosing);
    push(g);
    EXPECT_EQ(panel.frame().turnText, u"Turn 2 of 3"_s);
    EXPECT_EQ(panel.choosing().pickingText, u"Ada is picking a word…"_s);
    EXPECT_EQ(panel.choosing().drawOrderText, u"Draw order: you, Ada, Bea"_s);
    // A name of blanks only has no first word, so it is returned unchanged and not as an empty
    // string.
    EXPECT_EQ(sketch::firstName(u"   "_s), u"   "_s);
    // A drawer who is not among the players has no name to show, so the text falls back to
    // "Someone".
    g.drawerUserID = UserID(QUuid::createUuid());
    push(g);
    EXPECT_EQ(panel.choosing().drawerName, u"Someone"_s);

    struct Row
    {
        bool drawer;
        bool player;
        bool guessed;
        DrawingPanelModel::Role role;
    };
    using R = DrawingPanelModel::Role;
    // Drawing outranks the other roles, and someone who neither draws nor plays is a watcher.
    // Whether the viewer has guessed is read from their own player row.
    const Row rows[] = {{true, true, false, R::Drawer},
                        {false, true, true, R::Guessed},
                        {false, true, false, R::Guesser},
                        {false, false, false, R::Watcher}};
    for (const Row &row : rows) {
        auto live = game(DrawingGameDTO::Phase::Drawing);
        live.youAreDrawer = row.drawer;
        live.youArePlayer = row.player;
        live.players[0].guessedThisTurn = row.guessed;
        push(live);
        EXPECT_EQ(panel.role(), row.role);
        // Only players may end the game, whatever their role in the turn.
        EXPECT_EQ(panel.frame().endVisible, row.player);
    }
    EXPECT_EQ(panel.live().gotItText, u"You got it! +0"_s);
}

TEST_F(DrawingPanelModelTest, WordMaskAndTheNewestThreeGuesses)
{
    auto g = game(DrawingGameDTO::Phase::Drawing);
    // The server sends one underscore per letter. The panel puts spaces between them for the eye
    // and counts them for the accessible name, so "__" becomes "_ _" and "2 letters".
    g.maskedWord = u"__"_s;
    // Five guesses, g1 to g5, where the fourth is the viewer's and the fifth becomes the viewer's
    // close one below. The panel keeps the last three, so g3 is row 0.
    for (quint64 id = 1; id <= 5; ++id) {
        g.feed.append(
            {id, id == 4 ? kPanelViewer : kPanelBea, DrawingGameDTO::FeedEntry::Kind::Guess, u"g%1"_s.arg(id)});
    }
    g.feed[4].kind = DrawingGameDTO::FeedEntry::Kind::Close;
    g.feed[4].userID = kPanelViewer;
    push(g);
    EXPECT_EQ(panel.live().word, QString());
    EXPECT_EQ(panel.live().maskText, u"_ _"_s);
    EXPECT_EQ(panel.live().maskAccessibleName, u"Hidden word, 2 letters"_s);
    const auto *rows = panel.feedRows();
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(panelRow(rows, 0)[u"text"_s], u"g3"_s);
    EXPECT_EQ(panelRow(rows, 0)[u"speaker"_s], u"Bea"_s);
    EXPECT_EQ(panelRow(rows, 1)[u"speaker"_s], u"You"_s);
    EXPECT_EQ(panelRow(rows, 2)[u"kind"_s], static_cast<int>(DrawingPanelModel::FeedKind::Close));
    // This is the feed entry's id, 5, and not its row, which is 2.
    EXPECT_EQ(panel.viewerCloseGuessID(), 5u);

    // Once the state carries the word itself, the mask gives way to it.
    g.word = u"cat"_s;
    push(g);
    EXPECT_EQ(panel.live().word, u"cat"_s);
    EXPECT_EQ(panel.live().maskText, QString());
}

// The feed draws each row as styled text; what players typed (their names, their guesses) shows as typed, never as
// markup that restyles the row or names an image for every viewer to fetch.
TEST_F(DrawingPanelModelTest, TheFeedShowsWhatPlayersTypedAsTyped)
{
    auto g = game(DrawingGameDTO::Phase::Drawing);
    // The first name is cut at the blank, so "<i>Bea</i> Lee" becomes "<i>Bea</i>". Escaping
    // happens only when the `line` role is put together, where the panel adds its own bold tags.
    g.players[2].displayName = u"<i>Bea</i> Lee"_s;
    g.feed = {{1, kPanelAda, DrawingGameDTO::FeedEntry::Kind::Guess, u"<img src=\"http://127.0.0.1:9/x.png\">"_s},
              {2, kPanelBea, DrawingGameDTO::FeedEntry::Kind::Close, u"fish & chips"_s},
              {3, kPanelBea, DrawingGameDTO::FeedEntry::Kind::Correct, u"guessed it!"_s}};
    push(g);
    const auto *rows = panel.feedRows();
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(panelRow(rows, 0)[u"line"_s], u"<b>Ada: </b>&lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt;"_s);
    EXPECT_EQ(panelRow(rows, 1)[u"line"_s], u"<b>&lt;i&gt;Bea&lt;/i&gt;: </b>fish &amp; chips  — so close!"_s);
    // A right guess has its own form: a check mark, the name without a colon, and the entry's
    // text.
    EXPECT_EQ(panelRow(rows, 2)[u"line"_s], u"✓ &lt;i&gt;Bea&lt;/i&gt; guessed it!"_s);
    EXPECT_EQ(panelRow(rows, 1)[u"speaker"_s], u"<i>Bea</i>"_s) << "the plain roles keep the name as it is";
}

// The send button is enabled exactly for the guesses the store sends: trimmed, and only when something is left.
TEST_F(DrawingPanelModelTest, AGuessCanBeSentExactlyWhenTheStoreWouldSendIt)
{
    // One state serves all rows, because a submitted guess gets a reply without a state and leaves
    // the game as it is.
    push(game(DrawingGameDTO::Phase::Drawing));
    const QString round = kPanelRound.toString(QUuid::WithoutBraces);
    struct Row
    {
        QString typed;
        QString sent; // empty: nothing goes out
    };
    const QList<Row> rows = {
        {u""_s, {}},
        {u"   "_s, {}},
        {u"\t \t"_s, {}},
        {u"\u00a0\u2003"_s, {}}, // no-break and em spaces are blanks too
        {u"kite"_s, u"kite"_s},
        {u"  kite \t"_s, u"kite"_s},
        {u"hot dog"_s, u"hot dog"_s},
        {u"\u00a0sea\u00a0"_s, u"sea"_s},
    };
    for (const Row &row : rows) {
        signaling.calls.clear();
        EXPECT_EQ(panel.canSendGuess(row.typed), !row.sent.isEmpty()) << row.typed.toStdString();
        // Submitted even when the button would be disabled, to show that blanks are also stopped
        // behind the button.
        panel.submitGuess(row.typed);
        clock.advance(0ms);
        const QStringList expected =
            row.sent.isEmpty() ? QStringList() : QStringList{u"guess %1 [%2]"_s.arg(round, row.sent)};
        // Filtering by the word "guess" gives an empty list when nothing went out, and exactly one
        // line with the trimmed text when something did.
        EXPECT_EQ(signaling.calls.filter(u"guess"_s), expected) << row.typed.toStdString();
    }
}

TEST_F(DrawingPanelModelTest, TurnEndAndPodium)
{
    auto g = game(DrawingGameDTO::Phase::TurnEnd, 2);
    g.turnCount = 4;
    g.players.append({UserID(QUuid::createUuid()), u"Cyd"_s, 5, 0, false});
    // The order becomes Ada, Bea, the viewer, Cyd. Turn 2 is ending, so turn 3 comes next, and the
    // third player is the viewer.
    g.players.move(0, 2); // the viewer draws third
    // The awards are sorted by points: Bea's 50 comes first, and Ada and the viewer, equal at 30,
    // keep the order they have here.
    g.turnSummary =
        DrawingGameDTO::TurnSummary{u"kite"_s, kPanelAda, {{kPanelAda, 30}, {kPanelBea, 50}, {kPanelViewer, 30}}};
    push(g);
    EXPECT_EQ(panel.results().revealWord, u"kite"_s);
    const auto *awards = panel.awardRows();
    ASSERT_EQ(awards->count(), 3);
    EXPECT_EQ(panelRow(awards, 0)[u"name"_s], u"Bea Lee Ray"_s);
    EXPECT_EQ(panelRow(awards, 1)[u"drawer"_s], true);
    EXPECT_EQ(panelRow(awards, 2)[u"name"_s], u"You"_s);
    EXPECT_EQ(panelRow(awards, 2)[u"points"_s], u"+30"_s);
    EXPECT_EQ(panel.results().nextUpText, u"You draw next!"_s);
    // The fourth of four turns has no next one, so there is nobody to announce.
    g.turn = 4;
    push(g);
    EXPECT_EQ(panel.results().nextUpText, QString());

    auto podium = game(DrawingGameDTO::Phase::Podium);
    // Sorted by score, Bea and the viewer tie at 30 and keep their order, followed by Ada with 10
    // and Cyd with 5. The fourth row shows that places below the first three have a badge as well.
    podium.players = {{kPanelAda, u"Ada"_s, 10, 0, false},
                      {kPanelBea, u"Bea"_s, 30, 0, false},
                      {kPanelViewer, u"Viv"_s, 30, 0, false},
                      {UserID(QUuid::createUuid()), u"Cyd"_s, 5, 0, false}};
    push(podium);
    const auto *rows = panel.podiumRows();
    ASSERT_EQ(rows->count(), 4);
    EXPECT_EQ(panelRow(rows, 0)[u"name"_s], u"Bea"_s);
    EXPECT_EQ(panelRow(rows, 1)[u"name"_s], u"You"_s);
    EXPECT_EQ(panelRow(rows, 2)[u"name"_s], u"Ada"_s);
    EXPECT_EQ(panelRow(rows, 3)[u"badgeText"_s].value<QColor>(), QColor(Qt::white));
    EXPECT_TRUE(panel.results().playAgainVisible);
    // Someone who only watched sees the podium but is not offered another game.
    podium.youArePlayer = false;
    push(podium);
    EXPECT_FALSE(panel.results().playAgainVisible);
}

TEST_F(DrawingPanelModelTest, TheViewersRightGuessCelebratesForOnePointSixSecondsUnlessMotionIsReduced)
{
    auto g = game(DrawingGameDTO::Phase::Drawing);
    push(g);
    // The celebration starts on the change from not guessed to guessed, so the state before it has
    // to be pushed first.
    g.players[0].guessedThisTurn = true;
    push(g);
    EXPECT_TRUE(panel.celebration()->celebrating());
    // One millisecond before the end it still runs, and the next millisecond brings it to 1600 and
    // ends it.
    clock.advance(1599ms);
    EXPECT_TRUE(panel.celebration()->celebrating());
    clock.advance(1ms);
    EXPECT_FALSE(panel.celebration()->celebrating());

    panel.celebration()->setReduceMotion(true);
    // A new turn in which the viewer has not guessed yet sets up the same change again, so only
    // the reduced motion can explain why nothing starts.
    push(game(DrawingGameDTO::Phase::Drawing, 3));
    auto next = game(DrawingGameDTO::Phase::Drawing, 3);
    next.players[0].guessedThisTurn = true;
    push(next);
    EXPECT_FALSE(panel.celebration()->celebrating());
}

// ---- the Imposter panel --------------------------------------------------------------------------------------

class ImposterPanelModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        observing.start([this](std::stop_token token) {
            return store.observe(std::move(token));
        });
    }
    void TearDown() override { observing.cancel(); }

    // The last value in each player row is the voted flag, so Ada has voted and the others have
    // not. The viewer is `players[1]` here, unlike in the drawing fixture.
    static ImposterGameDTO game(ImposterGameDTO::Phase phase = ImposterGameDTO::Phase::Clues, QUuid round = kPanelRound)
    {
        ImposterGameDTO g;
        g.roundID = round;
        g.phase = phase;
        g.category = u"Fruit"_s;
        g.youArePlayer = true;
        g.yourWord = u"Mango"_s;
        g.players = {{kPanelAda, u"Ada"_s, true}, {kPanelViewer, u"Viv"_s, false}, {kPanelBea, u"Bea"_s, false}};
        return g;
    }
    void push(std::optional<ImposterGameDTO> g)
    {
        signaling.gameFeed.yield(GameSignal{kPanelParty, std::move(g)});
        clock.advance(0ms);
    }

    VirtualClock clock;
    FakeSketchSignaling signaling;
    GameStore store{kPanelParty, kPanelViewer, signaling};
    ImposterPanelModel panel{store, clock};
    TaskHandle observing;
};

TEST_F(ImposterPanelModelTest, EveryListPassesTheModelTester)
{
    for (KeyedListModel *list : {panel.orderRows(), panel.voteRows(), panel.voteDots()}) {
        checkModel(list);
    }
    push(game(ImposterGameDTO::Phase::Clues));
    auto voting = game(ImposterGameDTO::Phase::Voting);
    // The viewer joins Ada, who has voted from the start, so two of the three dots are filled.
    voting.players[1].hasVoted = true;
    push(voting);
    EXPECT_EQ(column(panel.voteDots(), u"voted"_s), (QVariantList{true, true, false}));
    EXPECT_EQ(panel.orderRows()->count(), 3);
}

TEST_F(ImposterPanelModelTest, TheIntroCountsThreeTwoOneThenShowsTheCardAtOneNinetyFive)
{
    push(game());
    // The intro starts when the panel appears, so the round is pushed first and the times below
    // count from here.
    panel.appear();
    struct Row
    {
        std::chrono::milliseconds at;
        int countdown;
        const char *tint;
    };
    // Each number stays for 650 ms, so the changes fall at 650, 1300 and 1950. The rows at 649 and
    // 1949 check the last millisecond before a change. The tint comes with the card, not with the
    // countdown.
    const Row rows[] =
        {{0ms, 3, ""}, {649ms, 3, ""}, {650ms, 2, ""}, {1300ms, 1, ""}, {1949ms, 1, ""}, {1950ms, 0, "accent"}};
    auto elapsed = 0ms;
    for (const Row &row : rows) {
        // The rows hold times since the start, while the clock wants the difference: from 649 to
        // 650 it moves by 1 ms.
        clock.advance(row.at - elapsed);
        elapsed = row.at;
        EXPECT_EQ(panel.countdown(), row.countdown) << row.at.count();
        EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Word);
        EXPECT_EQ(panel.frame().stageTint, QString::fromUtf8(row.tint));
    }
    // The player steps on by hand from the card to the clue order, and from there to the live
    // round.
    panel.advance();
    EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Order);
    EXPECT_EQ(panel.frame().stageTint, QString());
    const auto *order = panel.orderRows();
    EXPECT_EQ(panelRow(order, 0)[u"first"_s], true);
    EXPECT_EQ(panelRow(order, 1)[u"name"_s], u"You"_s);
    panel.advance();
    EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Live);
    EXPECT_EQ(panel.round().secretText, u"Mango"_s);
    EXPECT_EQ(panel.round().orderLine, u"Order: Ada, You, Bea"_s);
}

TEST_F(ImposterPanelModelTest, WatchersReducedMotionNewRoundsAndTheVoteTakeTheirOwnPaths)
{
    // A random round id makes sure that the round pushed next counts as a new one.
    auto watcher = game(ImposterGameDTO::Phase::Clues, QUuid::createUuid());
    watcher.youArePlayer = false;
    push(watcher);
    panel.appear();
    // A watcher has no word to be shown, so the countdown, the card and the clue order are
    // skipped.
    EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Live);
    EXPECT_EQ(panel.round().secretText, u"Watching this round"_s);
    EXPECT_FALSE(panel.frame().endVisible);

    // A new round mid-countdown restarts the intro; the old countdown stops after its sleep.
    push(game());
    clock.advance(650ms);
    EXPECT_EQ(panel.countdown(), 2);
    auto imposter = game(ImposterGameDTO::Phase::Clues, kPanelRound2);
    imposter.youAreImposter = true;
    imposter.yourWord.reset();
    push(imposter);
    EXPECT_EQ(panel.countdown(), 3);
    // A full 1950 ms is needed from the second round's start; the 650 ms already spent on the
    // first do not count.
    clock.advance(1950ms);
    EXPECT_EQ(panel.countdown(), 0);
    EXPECT_EQ(panel.frame().stageTint, u"coral"_s);
    panel.advance();

    // Someone calls the vote while this player reads the clue order.
    push(game(ImposterGameDTO::Phase::Voting, kPanelRound2));
    // The vote takes the player out of the intro, wherever they are in it.
    EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Voting);
    // Back in the clue phase of the same round the panel goes to the live view, since this round's
    // intro is over.
    push(game(ImposterGameDTO::Phase::Clues, kPanelRound2));
    EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Live);

    // With reduced motion the card shows at once.
    panel.disappear();
    panel.setReduceMotion(true);
    // This round differs from the one on screen, so an intro is due again; it goes to the card
    // without counting.
    push(game(ImposterGameDTO::Phase::Clues, kPanelRound));
    panel.appear();
    EXPECT_EQ(panel.scene(), ImposterPanelModel::Scene::Word);
    EXPECT_EQ(panel.countdown(), 0);
    EXPECT_EQ(panel.frame().stageTint, u"accent"_s);
}

TEST_F(ImposterPanelModelTest, VoteRowsDotsAndTheReveal)
{
    auto voting = game(ImposterGameDTO::Phase::Voting);
    // The vote marks Bea's row as the viewer's choice. The viewer's own row is disabled, because
    // the panel offers no vote for oneself.
    voting.yourVote = kPanelBea;
    push(voting);
    const auto *rows = panel.voteRows();
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(panelRow(rows, 1)[u"name"_s], u"You"_s);
    EXPECT_EQ(panelRow(rows, 1)[u"enabled"_s], false);
    EXPECT_EQ(panelRow(rows, 2)[u"mine"_s], true);
    EXPECT_EQ(panelRow(rows, 0)[u"enabled"_s], true);
    EXPECT_EQ(column(panel.voteDots(), u"voted"_s), (QVariantList{true, false, false}));
    // Only Ada's flag is set, so one of three has voted and two are missing. `yourVote` alone does
    // not fill the viewer's dot.
    EXPECT_EQ(panel.outcome().votingStatus, u"Waiting for 2…"_s);
    EXPECT_EQ(panel.frame().stageTint, u"purple"_s);

    // The panel takes the target as text, as a row would hand it over, and the request must carry
    // the same id.
    panel.vote(kPanelAda.description());
    clock.advance(0ms);
    EXPECT_EQ(signaling.calls.last(),
              u"vote %1 %2"_s.arg(kPanelRound.toString(QUuid::WithoutBraces), kPanelAda.description()));

    auto reveal = game(ImposterGameDTO::Phase::Reveal);
    // The Imposter's id belongs to no player, so the sentence says "Someone". The final `false`
    // means the crew did not win, which gives the headline and the coral tint.
    reveal.reveal = ImposterGameDTO::Reveal{UserID(QUuid::createUuid()), u"Mango"_s, {}, false};
    push(reveal);
    EXPECT_EQ(panel.outcome().revealHeadline, u"The Imposter escaped"_s);
    EXPECT_EQ(panel.outcome().revealSentence, u"Someone was the Imposter. The word was “Mango”."_s);
    EXPECT_EQ(panel.frame().stageTint, u"coral"_s);
    reveal.reveal = ImposterGameDTO::Reveal{kPanelAda, u"Mango"_s, {}, true};
    push(reveal);
    EXPECT_EQ(panel.outcome().revealHeadline, u"Caught!"_s);
    EXPECT_EQ(panel.frame().stageTint, u"accent"_s);
}

// ---- the board -----------------------------------------------------------------------------------------------

TEST(SketchBoardTest, ClampsThePointerToTheBoardAndRefusesAnEmptyBoard)
{
    const QSizeF board(400, 300);
    struct Row
    {
        QPointF at;
        QPointF expected;
    };
    // Positions are divided by the board's size and limited to 0 to 1. So 500 of 400 gives 1.25
    // and becomes 1, and -20 becomes 0. A value that is not a number becomes 0 and leaves the
    // other axis alone, where 30 of 300 is 0.1.
    const Row rows[] = {{{200, 150}, {0.5, 0.5}},
                        {{-20, 150}, {0, 0.5}},
                        {{500, 400}, {1, 1}},
                        {{std::numeric_limits<double>::quiet_NaN(), 30}, {0, 0.1}}};
    for (const Row &row : rows) {
        EXPECT_EQ(DrawingCanvasItem::normalised(row.at, board), row.expected);
    }
    // A board without width would mean dividing by zero, so there is no position at all.
    EXPECT_EQ(DrawingCanvasItem::normalised({1, 1}, QSizeF(0, 300)), std::nullopt);
}

TEST(SketchBoardTest, WidthsAndColoursFollowTheirIndexes)
{
    // Widths scale with the board: index 0 is 4 wide at 400, which would make 1 at 100, but no
    // line is thinner than 1.5. Indexes outside the range, such as 5 and -1, get the middle width
    // of 8.
    EXPECT_DOUBLE_EQ(sketch::lineWidth(0, 100), 1.5);
    EXPECT_DOUBLE_EQ(sketch::lineWidth(0, 400), 4);
    EXPECT_DOUBLE_EQ(sketch::lineWidth(2, 400), 16.8);
    EXPECT_DOUBLE_EQ(sketch::lineWidth(5, 400), 8);
    EXPECT_DOUBLE_EQ(sketch::lineWidth(-1, 400), 8);
    EXPECT_EQ(sketch::paletteColour(12), sketch::palette()[0]);
    EXPECT_EQ(sketch::paletteColour(1), QColor(Qt::white));
}

// The expected pixels come from the stroke positions times the 400 by 300 board, with one sample
// inside and one just outside each shape.
TEST(SketchBoardTest, PaintsTheDrawersDotAndStrokesAndKeepsFinishedStrokesCached)
{
    DrawingCanvasModel model;
    DrawingCanvasItem item;
    item.setSize(QSizeF(400, 300));
    item.setModel(&model);
    // The dot's centre is (100, 150). The sample at x = 106 is 6 away and lies inside, the one at
    // x = 112 is 12 away and shows the board.
    model.addStroke({1, 2, 2, {QPointF(0.25, 0.5)}}); // a red dot 16.8 wide
    // The line runs at y = 60 and reaches 4 to each side, so y = 66 is already board again.
    model.addStroke({2, 6, 1, {QPointF(0.5, 0.2), QPointF(0.9, 0.2)}}); // a blue line 8 wide
    model.addStroke({3, 0, 1, {QPointF(0.5, 0.8), QPointF(0.7, 0.9), QPointF(0.9, 0.8)}});
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The scope ends the painter before the pixels are read.
        QPainter painter(&image);
        item.paint(&painter);
    }
    // Only the first two strokes are cached. The third is the newest and may still grow, so it is
    // painted anew each time.
    EXPECT_EQ(item.cachedStrokeCount(), 2);
    EXPECT_EQ(image.pixel(100, 150), sketch::paletteColour(2).rgba());
    EXPECT_EQ(image.pixel(106, 150), sketch::paletteColour(2).rgba()); // within the dot's radius of 8.4
    EXPECT_EQ(image.pixel(112, 150), QColor(Qt::white).rgba());
    EXPECT_EQ(image.pixel(280, 60), sketch::paletteColour(6).rgba());
    EXPECT_EQ(image.pixel(280, 66), QColor(Qt::white).rgba());
    EXPECT_EQ(image.pixel(200, 5), QColor(Qt::white).rgba());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // outside the rounded corner

    // Undo drops the cache; the board no longer shows the line.
    model.removeLastStroke();
    model.removeLastStroke();
    {
        QPainter painter(&image);
        item.paint(&painter);
    }
    // The dot is now the newest stroke itself, so nothing is left that counts as finished.
    EXPECT_EQ(item.cachedStrokeCount(), 0);
    // The image was not cleared between the two paintings, so this also shows that the board's
    // background covers what was there before.
    EXPECT_EQ(image.pixel(280, 60), QColor(Qt::white).rgba());
    EXPECT_EQ(image.pixel(100, 150), sketch::paletteColour(2).rgba());
}

TEST(SketchBoardTest, TheNewestStrokeGoesIntoTheCachePieceByPieceAndLooksAsIfPaintedWhole)
{
    // A stroke across the board, one point at a time, painted after each as frames would be.
    QList<QPointF> points;
    const qsizetype step = DrawingCanvasItem::kPiecesPerCacheStep;
    for (qsizetype i = 0; i < step * 3; ++i) {
        // The points zigzag between y = 0.45 and y = 0.55, so the midpoint of each pair lies at
        // 0.5, which is pixel row 150. The pixel check after the comparison relies on this.
        points.append(QPointF(0.05 + 0.9 * double(i) / double(step * 3), i % 2 ? 0.45 : 0.55));
    }
    DrawingCanvasModel model;
    DrawingCanvasItem item;
    item.setSize(QSizeF(400, 300));
    item.setModel(&model);
    QImage growing(400, 300, QImage::Format_ARGB32_Premultiplied);
    model.addStroke({1, 6, 1, {points[0]}});
    // Here `i` is the number of points in the stroke. The pieces near the last point still change
    // when another arrives, so `i - 2` pieces are settled, and the integer division rounds that
    // down to whole steps. With `step + 1` points the cache is still empty; with `step + 2` it
    // holds `step` pieces.
    for (qsizetype i = 1; i <= points.size(); ++i) {
        if (i > 1) {
            // The stroke was added with its first point, so appending starts at the second.
            model.appendPoint(1, points[i - 1]);
        }
        // Cleared for every frame, so the final image holds what one frame paints from cache and
        // remainder together, not the sum of earlier frames.
        growing.fill(Qt::transparent);
        QPainter painter(&growing);
        item.paint(&painter);
        // The pieces that can no longer change go into the cache a step at a time; a frame paints the rest.
        EXPECT_EQ(item.cachedNewestPieces(), std::max<qsizetype>(0, i - 2) / step * step);
        // However long the newest stroke gets, it does not count as a finished one.
        EXPECT_EQ(item.cachedStrokeCount(), 0);
    }
    // The reference image: a separate model and item receive all the points at once and paint a
    // single time.
    DrawingCanvasModel wholeModel;
    DrawingCanvasItem whole;
    whole.setSize(QSizeF(400, 300));
    whole.setModel(&wholeModel);
    wholeModel.addStroke({1, 6, 1, points});
    QImage once(400, 300, QImage::Format_ARGB32_Premultiplied);
    once.fill(Qt::transparent);
    {
        QPainter painter(&once);
        whole.paint(&painter);
    }
    // Painted in parts or at once, the stroke covers the same pixels: only the antialiased rims of its seams may
    // differ, and never by much.
    int differing = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            const QColor a = growing.pixelColor(x, y);
            const QColor b = once.pixelColor(x, y);
            // A pixel counts as differing when red, green and alpha together are off by more than
            // 128. The stroke is blue on white, so red and green show best whether a pixel is
            // covered.
            differing +=
                std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.alpha() - b.alpha()) > 128
                    ? 1
                    : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    // The path runs through the midpoints between the points.
    EXPECT_EQ(growing.pixel(int((points[step].x() + points[step + 1].x()) * 200), 150),
              sketch::paletteColour(6).rgba());

    // A stroke on top finishes the old newest one from where its pieces left off.
    model.addStroke({2, 2, 1, {QPointF(0.5, 0.9)}});
    {
        QPainter painter(&growing);
        item.paint(&painter);
    }
    // The first stroke has moved from the newest to the finished ones, and the count of pieces
    // starts over for the new dot, which has none.
    EXPECT_EQ(item.cachedStrokeCount(), 1);
    EXPECT_EQ(item.cachedNewestPieces(), 0);
    // The pixel at the very last point shows that the end of the stroke, which had not been cached
    // before, was added when it was finished.
    EXPECT_EQ(growing.pixel(int(points.last().x() * 400), int(points.last().y() * 300)),
              sketch::paletteColour(6).rgba());
}

// ---- the timer and the confetti ------------------------------------------------------------------------------

TEST(SketchEffectsTest, TheTimerRoundsUpAndTurnsUrgentAtTenSeconds)
{
    struct Row
    {
        double left;
        double total;
        double fraction;
        const char *text;
        bool urgent;
    };
    // The text is rounded up, but urgency looks at the exact time: 10.05 shows "11" and is not
    // urgent, while 10 is. Negative time counts as 0, a total of 0 gives the fraction 0 without a
    // division, and 90 of 75 is limited to 1.
    const Row rows[] = {{-3, 75, 0, "0", true},
                        {10, 75, 10.0 / 75, "10", true},
                        {10.05, 75, 10.05 / 75, "11", false},
                        {0.4, 15, 0.4 / 15, "1", true},
                        {9.2, 0, 0, "10", true},
                        {90, 75, 1, "90", false}};
    for (const Row &row : rows) {
        const auto face = sketch::timerFace(row.left, row.total);
        EXPECT_DOUBLE_EQ(face.fraction, row.fraction) << row.left;
        EXPECT_EQ(face.text, QString::fromUtf8(row.text)) << row.left;
        EXPECT_EQ(face.urgent, row.urgent) << row.left;
    }
}

TEST(SketchEffectsTest, ConfettiFansUpwardsFallsAndIsGoneAfterOnePointSixSeconds)
{
    // The angle points straight up, because y grows downwards and the sine of -π/2 is -1. The
    // cosine is 0, so the piece keeps to the middle of the 400 wide view at x = 200.
    const sketch::ConfettiPiece up{-std::numbers::pi / 2, 1, 0, 6};
    const auto at = sketch::confettiPlacement(up, 0.5, 400, 300);
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(at->x, 200, 1e-9);
    EXPECT_NEAR(at->y, 140, 1e-9);
    EXPECT_NEAR(at->opacity, 0.7, 1e-9);
    // Pieces exist only from time 0 until before 1.6 seconds; outside that there is no placement.
    // A piece can also be dropped sooner, once it is below the view.
    EXPECT_FALSE(sketch::confettiPlacement(up, 1.6, 400, 300).has_value());
    EXPECT_FALSE(sketch::confettiPlacement(up, -0.1, 400, 300).has_value());
    EXPECT_FALSE(sketch::confettiPlacement(up, 1.5, 400, 300).has_value()); // fallen below the view
    EXPECT_EQ(sketch::confettiPieces().size(), 42u);
    for (const auto &piece : sketch::confettiPieces()) {
        // Angles from -π to 0 cover the upper half circle, from left over straight up to right, so
        // no piece starts downwards.
        EXPECT_TRUE(piece.angle >= -std::numbers::pi && piece.angle <= 0);
    }
}
