/*
 * Loads the sketch and imposter game panels from QML into a test window and drives them by mouse
 * and keyboard, with a fake signaling object in place of a server and a virtual clock for time.
 * State travels from a hand-built game DTO through push() into the fake's feed, on to the
 * observing store, and through the panel model to the screen. Input travels back the same way and
 * is checked in the store or in what the fake recorded. Work waiting on the virtual clock moves
 * only when a test advances it, while spin() lets the window catch up. The timer ring test stands
 * apart and sets properties on a bare ring.
 */
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "FakeSketchSignaling.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/DrawingPanelModel.h"
#include "Features/Sketch/GameStore.h"
#include "Features/Sketch/ImposterPanelModel.h"
#include "Features/Sketch/SketchPainting.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Fixed ids let the tests spell out the exact call text they expect. kViewViewer is the local
// user: both stores are built with it, so a DTO that names it as drawer makes this screen the
// drawer's.
const PartyID kViewParty(QUuid(u"9a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a01"_s));
const UserID kViewViewer(QUuid(u"9b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b01"_s));
const UserID kViewAda(QUuid(u"9b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b02"_s));
const UserID kViewBea(QUuid(u"9b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b03"_s));
const QUuid kViewRound(u"9c3f2e90-5c66-4e90-9f4d-3b8e3f405c01"_s);

// testPanel and testStore are context properties that SetUp registers, so a rename must be made in
// both places.
const QByteArray kSketchScreen = R"(
import QtQuick
import Hv.DesignSystem
import Hv.Sketch
Rectangle {
    color: Theme.callBackground
    SketchPanel { anchors.fill: parent; anchors.margins: 16; panel: testPanel; store: testStore }
}
)";

const QByteArray kImposterScreen = R"(
import QtQuick
import Hv.DesignSystem
import Hv.Sketch
Rectangle {
    color: Theme.callBackground
    ImposterPanel { anchors.fill: parent; anchors.margins: 16; panel: testImposter }
}
)";

} // namespace

class SketchViewsTest : public ::testing::Test
{
protected:
    // Both observers start here, before a test pushes anything. The context properties must also
    // exist before loadText, because the QML bindings look up these names when the scene is
    // created.
    void SetUp() override
    {
        drawingObserving.start([this](std::stop_token token) {
            return drawing.observe(std::move(token));
        });
        imposterObserving.start([this](std::stop_token token) {
            return imposter.observe(std::move(token));
        });
        ui.engine().rootContext()->setContextProperty(u"testStore"_s, &drawing);
        ui.engine().rootContext()->setContextProperty(u"testPanel"_s, &drawingPanel);
        ui.engine().rootContext()->setContextProperty(u"testImposter"_s, &imposterPanel);
    }
    void TearDown() override
    {
        // Cancelling only requests the stop; the zero-length advance then lets the observers
        // finish while the stores they use still exist.
        drawingObserving.cancel();
        imposterObserving.cancel();
        clock.advance(0ms);
    }

    // Builds a turn in its drawing phase as one side would receive it: the drawer gets the word, a
    // guesser gets only the mask. Tests for other phases start from this and overwrite what
    // differs.
    DrawingGameDTO sketch(bool drawer) const
    {
        DrawingGameDTO g;
        g.roundID = kViewRound;
        g.phase = DrawingGameDTO::Phase::Drawing;
        g.turn = 2;
        g.turnCount = 3;
        g.youArePlayer = true;
        g.youAreDrawer = drawer;
        g.drawerUserID = drawer ? kViewViewer : kViewAda;
        // Server time is read from the virtual clock, so the deadline is 48 s ahead of the clock
        // the panel model uses, however long the test takes to run.
        g.serverNowMs =
            quint64(std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count());
        g.deadlineMs = g.serverNowMs + 48'000;
        g.nextEventMs = g.deadlineMs;
        if (drawer) {
            g.word = u"lighthouse"_s;
        } else {
            // Ten underscores, one for each letter of "lighthouse"; the guesser test expects the
            // accessible name to say 10 letters.
            g.maskedWord = u"__________"_s;
        }
        // Order matters: the markup test renames players[1], which is kViewAda here.
        g.players = {{kViewViewer, u"Viv Stone"_s, 120, 0, false},
                     {kViewAda, u"Ada Okafor"_s, 100, 0, false},
                     {kViewBea, u"Bea Lee"_s, 40, 0, false}};
        g.feed = {{1, kViewBea, DrawingGameDTO::FeedEntry::Kind::Guess, u"tower"_s},
                  {2, kViewBea, DrawingGameDTO::FeedEntry::Kind::Close, u"lighthose"_s},
                  {3, kViewAda, DrawingGameDTO::FeedEntry::Kind::Correct, u"guessed it!"_s}};
        return g;
    }
    // Yielding only queues the state. Advancing by 0 ms moves no time but lets the observer take
    // it, so the store is up to date when push returns.
    void push(DrawingGameDTO g)
    {
        signaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{kViewParty, std::move(g)}});
        clock.advance(0ms);
    }
    void push(ImposterGameDTO g)
    {
        signaling.gameFeed.yield(GameSignal{kViewParty, std::move(g)});
        clock.advance(0ms);
    }
    // The vote buttons are numbered by position in players, so this order fixes them: 0 is
    // kViewAda, 1 is the viewer, 2 is kViewBea. It differs from the order in sketch().
    ImposterGameDTO imposterGame(ImposterGameDTO::Phase phase) const
    {
        ImposterGameDTO g;
        g.roundID = kViewRound;
        g.phase = phase;
        g.category = u"Things at the beach"_s;
        g.youArePlayer = true;
        g.yourWord = u"Sandcastle"_s;
        g.players = {{kViewAda, u"Ada Okafor"_s, true},
                     {kViewViewer, u"Viv Stone"_s, true},
                     {kViewBea, u"Bea Lee"_s, true}};
        return g;
    }
    //! A drag across the item through the window, as a mouse or touchpad makes it.
    void drag(QQuickItem *item, QList<QPointF> path)
    {
        // Path points are fractions of the item's size, so a drag does not depend on the layout.
        // On a board 400 wide, x 0.5 is 200 from its left edge, and 1.3 is 520, beyond the right
        // edge. The path must not be empty, since first() and last() are taken from it.
        auto at = [&](QPointF p) {
            return item->mapToScene(QPointF(p.x() * item->width(), p.y() * item->height())).toPoint();
        };
        QTest::mousePress(ui.window(), Qt::LeftButton, Qt::NoModifier, at(path.first()));
        for (const QPointF &p : path.mid(1)) {
            QTest::mouseMove(ui.window(), at(p));
        }
        QTest::mouseRelease(ui.window(), Qt::LeftButton, Qt::NoModifier, at(path.last()));
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR); the call screen is dark in both.
    void shoot(const QString &name)
    {
        for (const bool dark : {false, true}) {
            // The panels are rendered in both appearances even when no directory is set; the
            // variable only decides whether the images are saved.
            ui.theme()->appearance()->setDesktopDark(dark);
            spin(30ms);
            const QImage image = ui.grab();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // Drops the forced value so the steps after a screenshot do not inherit the dark setting.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }

    // Declaration order is a dependency order: the clock and fake come before the stores built on
    // them, and the stores before their panel models. Members are destroyed in reverse, so ui and
    // its QML go first, before the objects its context properties point to.
    VirtualClock clock;
    FakeSketchSignaling signaling;
    DrawingGameStore drawing{kViewParty, kViewViewer, signaling, clock};
    DrawingPanelModel drawingPanel{drawing, clock};
    GameStore imposter{kViewParty, kViewViewer, signaling};
    ImposterPanelModel imposterPanel{imposter, clock};
    TaskHandle drawingObserving;
    TaskHandle imposterObserving;
    UiDriver ui;
};

TEST_F(SketchViewsTest, TheDrawersDragDrawsOnTheBoardAndGoesOutAsStrokes)
{
    push(sketch(true));
    ASSERT_TRUE(ui.loadText(kSketchScreen, {600, 720}));
    QQuickItem *board = ui.item(u"party.sketch.canvas"_s);
    EXPECT_EQ(UiDriver::accessibleName(board), u"Drawing canvas"_s);
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.sketch.undo"_s)));
    EXPECT_FALSE(UiDriver::shown(ui.find(u"party.sketch.guessField"_s)));
    EXPECT_EQ(UiDriver::accessibleName(ui.item(u"party.sketch.close"_s)), u"End the game for everyone"_s);

    EXPECT_EQ(UiDriver::accessibleName(ui.item(u"party.sketch.color.1"_s)), u"Eraser"_s);
    EXPECT_EQ(UiDriver::accessibleName(ui.item(u"party.sketch.color.2"_s)), u"Color 3"_s);
    // Item names count from 0 and the spoken labels from 1, so color.2 reads "Color 3" and selects
    // index 2.
    ui.click(ui.item(u"party.sketch.color.2"_s));
    ui.click(ui.item(u"party.sketch.brush.2"_s));
    EXPECT_EQ(drawing.pen()->selectedColor(), 2);
    EXPECT_EQ(drawing.pen()->selectedWidth(), 2);
    QList<QPointF> path;
    // 41 points from x 0.1 to 0.9 at half height. The one at i = 20 is (0.5, 0.5), so the stroke
    // crosses the centre of the board, where the pixels are sampled below.
    for (int i = 0; i <= 40; ++i) {
        path.append(QPointF(0.1 + 0.02 * i, 0.5));
    }
    path.append(QPointF(1.3, 0.5)); // off the board: clamped to its right edge
    drag(board, path);
    // An assertion that stops the test, because the next line indexes the first stroke.
    ASSERT_EQ(drawing.canvasModel().strokes().size(), 1);
    const auto &stroke = drawing.canvasModel().strokes()[0];
    EXPECT_EQ(stroke.colour, 2);
    EXPECT_DOUBLE_EQ(stroke.points.last().x(), 1.0);
    EXPECT_FALSE(drawing.pen()->isStroking());
    spin(30ms);
    const QRect r = ui.rectOf(board);
    EXPECT_TRUE(UiDriver::regionMatches(ui.grab(),
                                        QRect(r.x() + r.width() / 2 - 2, r.y() + r.height() / 2 - 2, 4, 4),
                                        sketch::paletteColour(2),
                                        10));
    // Strokes leave in batches on the virtual clock, so nothing is expected in the fake until time
    // has moved on.
    clock.advance(90ms);
    ASSERT_FALSE(signaling.batches.isEmpty());
    EXPECT_EQ(signaling.batches[0].ops[0].t, u"s"_s);
    ui.click(ui.item(u"party.sketch.color.0"_s));
    // A second stroke, so that undo can be seen to remove one and leave the other for clear.
    drag(board, {QPointF(0.2, 0.2), QPointF(0.8, 0.8)});
    shoot(u"sketch-live-drawer"_s);
    EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();

    // Each tool at the end of the line does its own edit.
    ASSERT_EQ(drawing.canvasModel().strokes().size(), 2);
    ui.click(ui.item(u"party.sketch.undo"_s));
    EXPECT_EQ(drawing.canvasModel().strokes().size(), 1) << "undo takes back the last stroke only";
    ui.click(ui.item(u"party.sketch.clear"_s));
    EXPECT_TRUE(drawing.canvasModel().strokes().isEmpty());
}

TEST_F(SketchViewsTest, AGuesserSeesTheMaskTheFeedAndAReadOnlyBoard)
{
    push(sketch(false));
    // Puts one stroke on the board without using the pen, as a drawing made by someone else. The
    // count must still be 1 after the viewer's own drag, and the empty outbox shows that nothing
    // was queued to send.
    drawing.canvas()->applyOps({{u"s"_s, 7, 6, 2, QList<qint64>{800, 800, 2000, 2600, 3200, 900}}});
    ASSERT_TRUE(ui.loadText(kSketchScreen, {600, 720}));
    QQuickItem *board = ui.item(u"party.sketch.canvas"_s);
    EXPECT_EQ(UiDriver::accessibleName(board), u"The drawing"_s);
    EXPECT_EQ(UiDriver::accessibleName(ui.item(u"party.sketch.mask"_s)), u"Hidden word, 10 letters"_s);
    drag(board, {QPointF(0.1, 0.1), QPointF(0.9, 0.9)});
    EXPECT_EQ(drawing.canvasModel().strokes().size(), 1);
    EXPECT_TRUE(drawing.pen()->outbox().isEmpty());

    ui.focus(ui.item(u"party.sketch.guessField"_s));
    EXPECT_FALSE(ui.item(u"party.sketch.guessSend"_s)->isEnabled());
    // The spaces around the word are deliberate: the recorded call must hold "kite" without them.
    // Comparing the whole filtered list also proves that Return sent the guess just once.
    ui.typeText(u" kite "_s);
    EXPECT_TRUE(ui.item(u"party.sketch.guessSend"_s)->isEnabled());
    ui.keyClick(Qt::Key_Return);
    clock.advance(0ms);
    EXPECT_EQ(signaling.calls.filter(u"guess"_s),
              QStringList{u"guess %1 [kite]"_s.arg(kViewRound.toString(QUuid::WithoutBraces))});
    shoot(u"sketch-live-guesser"_s);

    // The desktop's reduce motion reaches the celebration of a right guess, which then stays still.
    for (const bool reduce : {true, false}) {
        // Trying both values shows that the celebration follows the setting and does not merely
        // hold a constant.
        ui.theme()->appearance()->setDesktopReduceMotion(reduce);
        EXPECT_EQ(drawingPanel.celebration()->reduceMotion(), reduce);
    }
}

TEST_F(SketchViewsTest, TheImposterCardAndTheReveal)
{
    auto card = imposterGame(ImposterGameDTO::Phase::Clues);
    card.youAreImposter = true;
    // The imposter is not told the word, so this card carries none.
    card.yourWord.reset();
    push(card);
    ASSERT_TRUE(ui.loadText(kImposterScreen, {560, 600}));
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.game.intro.countdown"_s)));
    // The intro runs on the virtual clock; this carries it from the countdown to the point where
    // its next button is showing.
    clock.advance(1950ms);
    spin(30ms);
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.game.intro.next"_s)));
    shoot(u"imposter-card"_s);

    auto reveal = imposterGame(ImposterGameDTO::Phase::Reveal);
    reveal.reveal = ImposterGameDTO::Reveal{kViewAda, u"Sandcastle"_s, {}, true};
    push(reveal);
    spin(30ms);
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.game.crewWon"_s)));
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.game.playAgain"_s)));
    shoot(u"imposter-reveal"_s);

    auto voting = imposterGame(ImposterGameDTO::Phase::Voting);
    // players[1] is the viewer, whose own row must be disabled. A vote for kViewBea is already
    // recorded, so the click on row 0 below also covers changing a vote.
    voting.players[1].hasVoted = false;
    voting.yourVote = kViewBea;
    push(voting);
    spin(30ms);
    EXPECT_FALSE(ui.item(u"party.game.vote.1"_s)->isEnabled());
    shoot(u"imposter-vote"_s);
    // The reply has to be in place before the click that makes the store ask for it.
    signaling.imposterReply = voting;
    ui.click(ui.item(u"party.game.vote.0"_s));
    clock.advance(0ms);
    EXPECT_EQ(signaling.calls.last(),
              u"vote %1 %2"_s.arg(kViewRound.toString(QUuid::WithoutBraces), kViewAda.description()));
}

TEST_F(SketchViewsTest, WordChoiceWaitingTurnEndAndPodium)
{
    auto choosing = sketch(true);
    choosing.phase = DrawingGameDTO::Phase::Choosing;
    choosing.word.reset();
    choosing.wordChoices = QList<QString>{u"kite"_s, u"volcano"_s, u"teapot"_s};
    choosing.deadlineMs = choosing.serverNowMs + 11'000;
    push(choosing);
    ASSERT_TRUE(ui.loadText(kSketchScreen, {600, 720}));
    // Choices count from 0, so this picks "volcano", and the call carries the index 1 and not the
    // word.
    ui.click(ui.item(u"party.sketch.choice.1"_s));
    clock.advance(0ms);
    EXPECT_EQ(signaling.calls.last(), u"choose %1 1"_s.arg(kViewRound.toString(QUuid::WithoutBraces)));
    shoot(u"sketch-choose"_s);

    // The scene stays loaded from here on and is taken through the later phases by pushes alone,
    // which also tests the switch from drawer to guesser.
    auto waiting = sketch(false);
    waiting.phase = DrawingGameDTO::Phase::Choosing;
    waiting.maskedWord.reset();
    push(waiting);
    spin(30ms);
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.sketch.waiting"_s)));
    shoot(u"sketch-waiting"_s);

    auto turnEnd = sketch(false);
    turnEnd.phase = DrawingGameDTO::Phase::TurnEnd;
    turnEnd.turnSummary = DrawingGameDTO::TurnSummary{u"lighthouse"_s, kViewAda, {{kViewAda, 25}, {kViewBea, 100}}};
    push(turnEnd);
    spin(30ms);
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.sketch.revealWord"_s)));
    shoot(u"sketch-turn-end"_s);

    auto podium = sketch(false);
    podium.phase = DrawingGameDTO::Phase::Podium;
    // The podium is pushed with no deadline, so the panel must cope with the value being absent.
    podium.deadlineMs.reset();
    push(podium);
    spin(30ms);
    EXPECT_TRUE(UiDriver::shown(ui.item(u"party.sketch.playAgain"_s)));
    shoot(u"sketch-podium"_s);
    EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
}

// Players name themselves: a name that looks like markup shows as typed on the turn's awards and the podium.
TEST_F(SketchViewsTest, ANameThatLooksLikeMarkupShowsAsTypedOnTheAwardsAndThePodium)
{
    // Holds both tags and an entity, so reading it as rich text would change what is shown. It
    // goes to players[1], who has an award in the summary and so appears on both screens.
    const QString name = u"<b>Ada</b>&amp;<i>co</i>"_s;
    auto turnEnd = sketch(false);
    turnEnd.players[1].displayName = name;
    turnEnd.phase = DrawingGameDTO::Phase::TurnEnd;
    turnEnd.turnSummary = DrawingGameDTO::TurnSummary{u"lighthouse"_s, kViewAda, {{kViewAda, 25}, {kViewBea, 100}}};
    push(turnEnd);
    ASSERT_TRUE(ui.loadText(kSketchScreen, {600, 720}));
    spin(30ms);
    // The scene can hold matching text items that are hidden, so only those actually shown are
    // counted.
    const auto shownHolding = [&] {
        const QList<QQuickItem *> drawn = ui.textItemsHolding(name);
        return std::count_if(drawn.begin(), drawn.end(), UiDriver::shown);
    };
    EXPECT_GE(shownHolding(), 1) << "the award";
    EXPECT_EQ(ui.textsReadingMarkup(name), QStringList());

    auto podium = turnEnd;
    podium.phase = DrawingGameDTO::Phase::Podium;
    podium.deadlineMs.reset();
    push(podium);
    spin(30ms);
    ASSERT_TRUE(UiDriver::shown(ui.item(u"party.sketch.podium"_s)));
    EXPECT_GE(shownHolding(), 1) << "the standing";
    EXPECT_EQ(ui.textsReadingMarkup(name), QStringList());
    // The text property must equal the name exactly, which also rules out an escaped copy.
    for (QQuickItem *text : ui.textItemsHolding(name)) {
        EXPECT_EQ(text->property("text").toString(), name);
    }
    shoot(u"sketch-podium-markup-name"_s);
}

// The timer ticks ten times a second; the window redraws only for the ticks that change the ring it shows (a
// pixel of its length, its colour at the last ten seconds), so a still board is not drawn ten times a second.
TEST_F(SketchViewsTest, TheTimerRingRedrawsOnlyWhenItLooksDifferent)
{
    QObject *root = ui.loadText(R"(
import QtQuick
import Hv.Sketch
Rectangle {
    color: "black"
    SketchTimerRing { objectName: "ring"; width: 38; height: 38; total: 60; secondsLeft: 30; accent: "white"; coral: "red" }
}
)",
                                {120, 120});
    ASSERT_NE(root, nullptr);
    QQuickItem *ring = ui.item(u"ring"_s);
    // Lets the first frames pass before counting starts, so that loading the scene is not counted
    // as ticks.
    spin(50ms);
    int frames = 0;
    QObject::connect(ui.window(), &QQuickWindow::frameSwapped, ring, [&frames] {
        ++frames;
    });
    // Two seconds of ticks: the arc of a 60 s phase on a 38-point ring moves about four pixels.
    double left = 30;
    for (int tick = 0; tick < 20; ++tick) {
        left -= 0.1;
        ring->setProperty("secondsLeft", left);
        spin(20ms);
    }
    EXPECT_GE(frames, 1) << "the ring still moves";
    // The ring's outline is about 119 long (38 × π), and 2 of 60 seconds is about 4 of that. Eight
    // frames leaves room for twice as many, yet stays well below the 20 ticks.
    EXPECT_LE(frames, 8) << "a redraw for every tick";

    // Into the last ten seconds: the colour changes, and that is drawn.
    frames = 0;
    // Just under the ten-second limit. Waiting for a frame, not for a fixed time, keeps this step
    // from depending on the speed of the machine.
    ring->setProperty("secondsLeft", 9.95);
    ASSERT_TRUE(runUntil([&frames] {
        return frames > 0;
    }));
    EXPECT_TRUE(ring->property("urgent").toBool());
}
