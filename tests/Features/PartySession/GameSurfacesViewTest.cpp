/*
 * Loads the real PartySessionView offscreen over a real PartySessionModel and checks what a
 * person, a keyboard or a screen reader finds on the game surfaces. A test calls show() once,
 * feeds server states with push(), finds items by object name, presses them through UiDriver and
 * reads the calls that the fake channels recorded. Two kinds of time run side by side: game
 * deadlines follow the virtual clock, moved by settle() and advance(), while slides and fades take
 * real time, waited for with waitFor() and spin(). Nothing answers a call by itself, so the state
 * that would follow a press has to be pushed.
 */
#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Arcade/ArcadeGameHost.h"
#include "Features/Arcade/FakeArcadeSignaling.h"
#include "Features/Arcade/WavelengthDialGeometry.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Features/Sketch/FakeSketchSignaling.h"
#include "Features/Sketch/SketchGameHosts.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/Settle.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QDir>
#include <QQmlContext>

#include <functional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::user;

const QUuid kGameRound(u"4f000000-0000-0000-0000-000000000001"_s);

// `testSession` is a context property that show() sets before it loads this text. The video
// surface is a plain rectangle that still declares `handle`, the property a surface is given.
const QByteArray kGameScreen = R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component { Rectangle { property var handle; color: "#3d8be8" } }
}
)";

// The in-call screen with its arcade store over a fake channel, offscreen, found by objectName.
class GameSurfacesViewTest : public ::testing::Test
{
protected:
    // Runs after each test, so a symbol the view cannot find or a new QML warning fails whichever
    // test brought it up, even when its own expectations hold.
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        // The back end is not running, so the game art cannot load: the cards show their fallback instead.
        QStringList warnings = ui.warnings();
        // Only this one message is dropped from the copy; an image that fails for another reason
        // still fails the test.
        warnings.removeIf([](const QString &line) {
            return line.contains(u"QQuickImage: Connection refused"_s);
        });
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u"\n"_s).toStdString();
    }

    // The order matters: the party and the connected call are in place before the model is built,
    // and the model is in the QML context before the view that names it loads.
    void show(const QList<int> &inCall, QSize size = {900, 640})
    {
        parties.party = test::party(kNames, inCall);
        fakeCall.connectEngine();
        PartySessionModel::Dependencies deps{.parties = &parties,
                                             .call = &fakeCall,
                                             .contacts = &contacts,
                                             .hostSurface = u"mac.main"_s,
                                             .viewer = user(1),
                                             .clock = clock};
        // Sketch and Imposter share one fake channel, which has a feed for each of them; the
        // arcade games use the other. With all three makers present each card of the picker has a
        // store behind it.
        deps.games = freshPartyGames(user(1),
                                     {drawingGameMaker(user(1), sketchSignaling, clock),
                                      imposterGameMaker(user(1), sketchSignaling, clock),
                                      arcadeGameMaker(user(1), signaling, clock)});
        screen = std::make_unique<PartySessionModel>(std::move(deps));
        ui.engine().rootContext()->setContextProperty(u"testSession"_s, screen.get());
        ASSERT_TRUE(ui.loadText(kGameScreen, size));
        hv::test::settle(*clock);
    }
    // `deadlineMs` is a length of time from now, not an instant: 45000 means 45 seconds left when
    // the state arrives. Left out, the state has no deadline.
    void push(ArcadeGameDTO::Kind kind,
              ArcadeGameDTO::Payload payload,
              std::optional<quint64> deadlineMs = {},
              bool youArePlayer = true)
    {
        ArcadeGameDTO game;
        game.kind = kind;
        // Each state carries the same round id, also when the kind of game changes, so a test that
        // needs a new round has to build its own state.
        game.roundID = kGameRound;
        game.youArePlayer = youArePlayer;
        // Scores of 7, 9 and 4 make Bo the single leader; the podium's "Place 1: Bo Park, 9 pts"
        // and the score strip depend on them.
        game.players = {{user(1), u"Ann Lee"_s, 7}, {user(2), u"Bo Park"_s, 9}, {user(3), u"Cy Reyes"_s, 4}};
        // Taken from the virtual clock, so the time left comes out exactly as passed in and does
        // not shrink while a test waits in real time.
        game.serverNowMs = static_cast<quint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count());
        if (deadlineMs) {
            game.deadlineMs = game.serverNowMs + *deadlineMs;
        }
        game.payload = std::move(payload);
        signaling.feed.yield(ArcadeSignal{parties.party->id, game});
        hv::test::settle(*clock);
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR); the call screen is dark in both.
    void shoot(const QString &name)
    {
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            hv::test::spin(400ms); // a new scene slides in, and canvases paint on a later frame
            const QImage image = ui.grab();
            // Each game's screen, in both schemes: a screen reader names every control it reaches.
            EXPECT_TRUE(ui.unnamedControls().isEmpty()) << name.toStdString() << (dark ? " (dark): " : " (light): ")
                                                        << ui.unnamedControls().join(u"; "_s).toStdString();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // Dropping the forced scheme keeps the dark of the loop's last pass out of the steps that
        // follow.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    //! The accessible names under the arcade sheet, as a screen reader reads them.
    QStringList sheetNames() const
    {
        QStringList names;
        for (QAccessibleInterface *node : ui.accessibleNodes(ui.item(u"party.arcade.panel"_s))) {
            names.append(node->text(QAccessible::Name));
        }
        return names;
    }
    //! The controls under `root` that Tab stops at, shown, without an accessible name.
    static QStringList unnamedControls(QQuickItem *root)
    {
        QStringList unnamed;
        // A std::function, because the walk calls itself and a plain lambda has no name to do that
        // with.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            for (QQuickItem *child : item->childItems()) {
                if (!hv::test::UiDriver::shown(child)) {
                    continue;
                }
                if (child->activeFocusOnTab() && hv::test::UiDriver::accessibleName(child).isEmpty()) {
                    unnamed.append(child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className())
                                                                 : child->objectName());
                }
                walk(child);
            }
        };
        walk(root);
        return unnamed;
    }
    void openPicker()
    {
        ui.click(ui.item(u"party.more"_s));
        // The drawer slides open before its controls take presses where they are drawn.
        ASSERT_TRUE(ui.settles());
        // In spite of its object name this button opens the picker for all the games, not Imposter
        // alone.
        ui.click(ui.item(u"party.game.imposter"_s));
        hv::test::settle(*clock);
        ASSERT_TRUE(ui.settles());
    }

    const QStringList kNames{u"Ann Lee"_s, u"Bo Park"_s, u"Cy Reyes"_s};
    // `parties` takes the clock in its initialiser, so the clock has to stand above it.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeCallPort fakeCall;
    test::FakeContactsPort contacts;
    hv::test::FakeArcadeSignaling signaling;
    hv::test::FakeSketchSignaling sketchSignaling;
    std::unique_ptr<PartySessionModel> screen; // outlives the views that read it
    hv::test::UiDriver ui;
};

//! Trivia's first question, four options.
TriviaGameDTO moonsQuestion()
{
    TriviaGameDTO trivia;
    trivia.phase = TriviaGameDTO::Phase::Question;
    trivia.question = 1;
    trivia.questionCount = 8;
    trivia.prompt = u"Which planet has the most moons?"_s;
    trivia.options = {u"Mars"_s, u"Saturn"_s, u"Venus"_s, u"Mercury"_s};
    return trivia;
}

//! What a screen reader reads as a slider's value (-1 for none) and its description.
int dialValue(QQuickItem *item)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
    // An item without an accessible node, or with one that has no value, gives -1. The tests
    // expect values from 20 up, so this shows as a failed comparison and not as a crash.
    QAccessibleValueInterface *value = node ? node->valueInterface() : nullptr;
    return value ? value->currentValue().toInt() : -1;
}
QString dialDescription(QQuickItem *item)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(item);
    return node ? node->text(QAccessible::Description) : QString();
}

TEST_F(GameSurfacesViewTest, ThePickerMarksGamesTheCallIsTooSmallForAndStartsTheChosenOne)
{
    // Two people are enough for Wavelength and too few for Quip, which gives the test one card of
    // each sort.
    show({1, 2});
    openPicker();
    ASSERT_TRUE(ui.item(u"party.game.picker"_s)->isVisible());
    // The stage takes the full bar's place; the four essential controls move to the top row.
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.find(u"party.more"_s)));
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.compactControls"_s)));
    EXPECT_EQ(ui.item(u"party.game.picker.quip.hint"_s)->property("text").toString(), u"Needs 3+ people"_s);
    EXPECT_FALSE(ui.find(u"party.game.picker.wavelength.hint"_s)->isVisible());
    // The back end serves no art here, so every card shows its gradient and symbol.
    shoot(u"arcade-picker"_s);

    // The press does select Quip although it cannot start: Sketch, selected when the picker opens,
    // could start with two people, so a disabled Start means that the selection moved.
    ui.click(ui.item(u"party.game.picker.quip"_s));
    EXPECT_FALSE(ui.item(u"party.game.picker.start"_s)->isEnabled());
    ui.click(ui.item(u"party.game.picker.wavelength"_s));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.game.picker.wavelength"_s)),
              u"Wavelength, selected"_s);
    QQuickItem *start = ui.item(u"party.game.picker.start"_s);
    EXPECT_TRUE(start->isEnabled());
    ui.click(start);
    hv::test::settle(*clock);
    EXPECT_EQ(signaling.calls, QStringList{u"start "_s + parties.party->id.description() + u" wavelength"_s});
    // find() gives null for an item that is not there, which makes it the call to use when absence
    // is the expected result.
    EXPECT_EQ(ui.find(u"party.game.picker"_s), nullptr);
}

TEST_F(GameSurfacesViewTest, AFailedStartSaysWhyOverTheControls)
{
    show({1, 2});
    openPicker();
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.find(u"party.game.error"_s)));
    // The failure waits for the next call on the channel, which is the start sent below. The
    // picker has closed by the time it comes back, so the reason has to show over the call's
    // controls.
    signaling.failNext = std::make_exception_ptr(SignalingFailure::notConnected());
    ui.click(ui.item(u"party.game.picker.wavelength"_s));
    ui.click(ui.item(u"party.game.picker.start"_s));
    hv::test::settle(*clock);
    QQuickItem *error = ui.item(u"party.game.error"_s);
    EXPECT_TRUE(hv::test::UiDriver::shown(error));
    EXPECT_EQ(error->property("text").toString(), ArcadeStore::unreachableSentence());
    shoot(u"party-game-error"_s);
}

TEST_F(GameSurfacesViewTest, TheWavelengthSheetDialsByKeyboardLocksAndHides)
{
    show({1, 2, 3});
    WavelengthGameDTO wave;
    wave.phase = WavelengthGameDTO::Phase::Guessing;
    wave.turn = 1;
    wave.turnCount = 3;
    wave.psychicUserID = user(2);
    wave.left = u"Cold"_s;
    wave.right = u"Hot"_s;
    wave.clue = u"Soup"_s;
    // 45000 ms from the virtual now is what the timer shows as "0:45".
    push(ArcadeGameDTO::Kind::Wavelength, wave, 45000);
    ASSERT_TRUE(ui.item(u"party.arcade.panel"_s)->isVisible());
    EXPECT_EQ(ui.item(u"party.arcade.title"_s)->property("text").toString(), u"Wavelength"_s);
    EXPECT_EQ(ui.item(u"party.arcade.timer"_s)->property("text").toString(), u"0:45"_s);
    shoot(u"arcade-wavelength"_s);

    // A press on the dial takes the focus without the ring; the ring is the keyboard's.
    QQuickItem *dial = ui.item(u"party.arcade.wavelength.dial"_s);
    // The press lands on the drawn needles, but the focus belongs to the dial item around them.
    ui.click(ui.item(u"party.arcade.wavelength.needles"_s));
    EXPECT_TRUE(dial->hasActiveFocus());
    EXPECT_FALSE(dial->property("visualFocus").toBool());
    // Tab away and Backtab back brings the focus to the same dial, this time by keyboard, which is
    // what turns the ring on.
    ui.keyClick(Qt::Key_Tab);
    ui.keyClick(Qt::Key_Backtab);
    ASSERT_TRUE(dial->hasActiveFocus());
    EXPECT_TRUE(dial->property("visualFocus").toBool());
    // Each key press moves the needle by one: it stands at 50 after the press in the middle, and
    // 13 presses take it to 63. The same 63 is then expected in the accessible value, in the
    // description and in the message that goes out.
    for (int i = 0; i < 13; ++i) {
        ui.keyClick(Qt::Key_Right);
    }
    // A screen reader reads the value the needle shows.
    EXPECT_EQ(dialValue(dial), 63);
    EXPECT_EQ(dialDescription(dial), u"Your needle at 63"_s);
    ui.click(ui.item(u"party.arcade.wavelength.lock"_s));
    hv::test::settle(*clock);
    ASSERT_FALSE(signaling.calls.isEmpty());
    // Only the fragment with the value is looked for, so other fields of the message can change
    // without breaking this.
    EXPECT_TRUE(signaling.calls.last().contains(u"\"value\":63"_s)) << signaling.calls.last().toStdString();

    ui.click(ui.item(u"party.arcade.minimize"_s));
    hv::test::settle(*clock);
    EXPECT_EQ(ui.find(u"party.arcade.panel"_s), nullptr);
    QQuickItem *pill = ui.item(u"party.game.ongoing"_s);
    EXPECT_TRUE(pill->isVisible());
    shoot(u"arcade-ongoing-pill"_s);
    // The pill is the way back from a hidden sheet; no new state is pushed here, so the sheet
    // returns with the game the store still holds.
    ui.click(pill);
    hv::test::settle(*clock);
    EXPECT_TRUE(ui.item(u"party.arcade.panel"_s)->isVisible());
}

// The arcade sheet rises from the bottom edge as its game comes and goes down as the game ends, its last picture
// with it; a faint white light runs from its top edge to the middle.
TEST_F(GameSurfacesViewTest, TheSheetRisesAsItsGameComesAndGoesDownWhenItEnds)
{
    show({1, 2, 3});
    // Switched on because this test measures the movement itself, frame by frame.
    ui.theme()->setAnimationsEnabled(true);
    // Where the sheet stood on each frame drawn, as a share of its height below its place.
    QList<double> below;
    QObject::connect(ui.window(), &QQuickWindow::afterAnimating, ui.window(), [&] {
        if (QQuickItem *sheet = ui.find(u"party.arcade.sheet"_s)) {
            // 1 means a full height below its place and 0 means in place. The divisor is at least
            // 1, so a sheet that has no height yet does not divide by zero.
            below.append(sheet->y() / std::max(1.0, sheet->height()));
        }
    });
    TriviaGameDTO trivia = moonsQuestion();
    // The frame watcher above is connected before this state goes out; connected later, it could
    // miss the first frames, where the sheet is lowest.
    push(ArcadeGameDTO::Kind::Trivia, trivia, 14000);
    QQuickItem *sheet = ui.item(u"party.arcade.sheet"_s);
    // A picture on the way, for people to look at.
    const auto shootOnTheWay = [&](const QString &name) {
        if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            ui.grab().save(dir + u'/' + name + u".png"_s);
        }
    };
    shootOnTheWay(u"arcade-sheet-entering"_s);
    hv::test::waitFor([&] {
        return sheet->y() == 0 && sheet->opacity() == 1;
    });
    ASSERT_FALSE(below.isEmpty());
    EXPECT_GT(below.first(), 0.5) << "it comes from below";
    // Read backwards the shares must not fall, which means that they do not grow from first to
    // last: 0.9, 0.4, 0 passes and 0.9, 0.4, 0.5 does not. Equal neighbours are allowed, so a
    // frame in which the sheet stood still is fine.
    EXPECT_TRUE(std::is_sorted(below.crbegin(), below.crend())) << "and only rises";
    QQuickItem *light = ui.item(u"party.arcade.topLight"_s);
    EXPECT_TRUE(hv::test::UiDriver::shown(light));
    // Both tops are mapped to the scene, as the two items' own coordinates need not share an
    // origin.
    EXPECT_EQ(light->mapToScene({0, 0}).y(), sheet->mapToScene({0, 0}).y());
    EXPECT_GE(light->height(), sheet->height() * 0.4) << "down to about the middle";

    // Emptied so that the shares below describe the exit alone.
    below.clear();
    signaling.feed.yield(ArcadeSignal{parties.party->id, std::nullopt});
    hv::test::settle(*clock);
    if (QQuickItem *leaving = ui.find(u"party.arcade.sheet"_s)) {
        hv::test::waitFor([&] {
            // The order of the two tests matters: `leaving` may be destroyed during the wait, and
            // looking the sheet up first keeps its position from being read once it is gone.
            return ui.find(u"party.arcade.sheet"_s) == nullptr || leaving->y() > leaving->height() * 0.3;
        });
        shootOnTheWay(u"arcade-sheet-leaving"_s);
    }
    hv::test::waitFor([&] {
        return ui.find(u"party.arcade.panel"_s) == nullptr;
    });
    ASSERT_FALSE(below.isEmpty()) << "the sheet stays for its exit";
    // The lowest point in any frame counts, not the last one recorded.
    EXPECT_GT(*std::max_element(below.cbegin(), below.cend()), 0.5) << "it leaves downwards";
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.more"_s))) << "the controls bar comes back once it has gone";
}

TEST_F(GameSurfacesViewTest, TheSheetStaysPlayableInTheMiniCallWindow)
{
    // 360 by 300 is the size that the rectangles below are checked against; change them together.
    show({1, 2, 3}, {360, 300});
    WavelengthGameDTO wave;
    wave.phase = WavelengthGameDTO::Phase::Guessing;
    wave.turn = 2;
    wave.turnCount = 3;
    wave.psychicUserID = user(3);
    wave.left = u"Quiet"_s;
    wave.right = u"Loud"_s;
    wave.clue = u"Library"_s;
    push(ArcadeGameDTO::Kind::Wavelength, wave, 30000);
    const QRect sheet = ui.rectOf(ui.item(u"party.arcade.panel"_s));
    EXPECT_GE(sheet.top(), 60) << "the top row of controls stays clear";
    // A control passes only if it lies wholly inside the window and keeps a height of at least 30,
    // so neither clipping nor squeezing it goes unnoticed.
    for (const QString &name : {u"party.arcade.wavelength.dial"_s, u"party.arcade.wavelength.lock"_s}) {
        const QRect r = ui.rectOf(ui.item(name));
        EXPECT_TRUE(QRect(0, 0, 360, 300).contains(r)) << name.toStdString();
        EXPECT_GE(r.height(), 30) << name.toStdString();
    }
    EXPECT_GE(ui.rectOf(ui.item(u"party.arcade.wavelength.needles"_s)).height(), 40) << "the dial itself";
    shoot(u"arcade-wavelength-mini"_s);

    // Heads Up's word and both marks fit too.
    HeadsUpGameDTO headsUp;
    headsUp.phase = HeadsUpGameDTO::Phase::Playing;
    headsUp.turn = 1;
    headsUp.turnCount = 3;
    headsUp.guesserUserID = user(2);
    headsUp.category = u"Animals"_s;
    headsUp.word = u"Giraffe"_s;
    push(ArcadeGameDTO::Kind::HeadsUp, headsUp, 30000);
    // The word scene slides in, and a rectangle taken on the way could lie partly outside the
    // window, so the measuring waits until it has had time to arrive.
    hv::test::spin(400ms);
    for (const QString &name :
         {u"party.arcade.headsup.word"_s, u"party.arcade.headsup.pass"_s, u"party.arcade.headsup.got"_s}) {
        const QRect r = ui.rectOf(ui.item(name));
        EXPECT_TRUE(QRect(0, 0, 360, 300).contains(r)) << name.toStdString();
        EXPECT_GE(r.height(), 30) << name.toStdString();
    }
    shoot(u"arcade-headsup-mini"_s);
}

// The states follow each other in one sheet with no end in between, so this also covers going
// straight from one kind of game to another. Most of the checking is left to shoot() and to
// whoever looks at its pictures.
TEST_F(GameSurfacesViewTest, EachGameAndThePodiumForPeopleToLookAt)
{
    show({1, 2, 3});

    HeadsUpGameDTO headsUp;
    headsUp.phase = HeadsUpGameDTO::Phase::Playing;
    headsUp.turn = 2;
    headsUp.turnCount = 3;
    headsUp.guesserUserID = user(2);
    headsUp.category = u"Animals"_s;
    headsUp.word = u"Giraffe"_s;
    push(ArcadeGameDTO::Kind::HeadsUp, headsUp, 52000);
    EXPECT_EQ(ui.item(u"party.arcade.headsup.word"_s)->property("text").toString(), u"Giraffe"_s);
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    shoot(u"arcade-headsup"_s);

    TriviaGameDTO trivia;
    trivia.phase = TriviaGameDTO::Phase::Question;
    trivia.question = 3;
    trivia.questionCount = 8;
    trivia.category = u"Space"_s;
    trivia.prompt = u"Which planet has the most moons?"_s;
    trivia.options = {u"Mars"_s, u"Saturn"_s, u"Venus"_s, u"Mercury"_s};
    push(ArcadeGameDTO::Kind::Trivia, trivia, 9000);
    EXPECT_TRUE(ui.item(u"party.arcade.trivia.prompt"_s)->isVisible());
    shoot(u"arcade-trivia"_s);

    QuipGameDTO quip;
    quip.phase = QuipGameDTO::Phase::Writing;
    quip.promptNumber = 1;
    quip.promptCount = 3;
    quip.prompt = u"The worst thing to say on a first date"_s;
    push(ArcadeGameDTO::Kind::Quip, quip, 60000);
    EXPECT_TRUE(ui.item(u"party.arcade.quip.field"_s)->isVisible());
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    shoot(u"arcade-quip"_s);

    WavelengthGameDTO podium;
    podium.phase = WavelengthGameDTO::Phase::Podium;
    podium.turn = 3;
    podium.turnCount = 3;
    podium.psychicUserID = user(2);
    // The podium has no deadline to count down to. It is reached through Wavelength here and
    // through Quip in the next test, and both use the same item names.
    push(ArcadeGameDTO::Kind::Wavelength, podium);
    EXPECT_TRUE(ui.item(u"party.arcade.podium"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"party.arcade.playAgain"_s)->isVisible());
    shoot(u"arcade-podium"_s);
}

TEST_F(GameSurfacesViewTest, EachPhaseDrawsItsRowsMarksAndResults)
{
    show({1, 2, 3});

    HeadsUpGameDTO ready;
    ready.phase = HeadsUpGameDTO::Phase::Ready;
    ready.turn = 1;
    ready.turnCount = 3;
    ready.guesserUserID = user(2);

    TriviaGameDTO trivia;
    trivia.phase = TriviaGameDTO::Phase::Question;
    trivia.question = 2;
    trivia.questionCount = 8;
    trivia.prompt = u"Which planet has the most moons?"_s;
    trivia.options = {u"Mars"_s, u"Saturn"_s, u"Venus"_s, u"Mercury"_s};
    // The viewer has picked option 0, Mars. Ann and Cy have answered and Bo has not, which is the
    // "waiting for 1" in the caption.
    trivia.yourChoice = 0;
    trivia.answered = {{user(1), true}, {user(2), false}, {user(3), true}};
    push(ArcadeGameDTO::Kind::Trivia, trivia, 9000);
    // Who has answered: a dot each, and the caption for the one still to.
    QQuickItem *dots = ui.item(u"party.arcade.readyDots"_s);
    EXPECT_TRUE(dots->isVisible());
    EXPECT_EQ(hv::test::UiDriver::accessibleName(dots), u"Locked in \u2014 waiting for 1\u2026"_s);
    // The question's bar is as long as its 14 seconds.
    QQuickItem *questionBar = ui.item(u"party.arcade.timerBar"_s);
    ASSERT_FALSE(questionBar->childItems().isEmpty());
    // The bar's first child is its filled part. With 9 of 14 seconds left it should cover about
    // 0.643 of the width, and the tolerance of 0.02 is worth some 0.3 seconds.
    EXPECT_NEAR(questionBar->childItems().first()->width() / questionBar->width(), 9.0 / 14.0, 0.02);
    trivia.phase = TriviaGameDTO::Phase::Reveal;
    // Option 1, Saturn, is the right one. Ann chose 0 and gets nothing, Bo chose 1 and gets 150,
    // and Cy has no choice at all, which has to read as "no answer" and not as "wrong".
    trivia.reveal =
        TriviaGameDTO::Reveal{1, {{user(1), 0, false, 0}, {user(2), 1, true, 150}, {user(3), std::nullopt, false, 0}}};
    push(ArcadeGameDTO::Kind::Trivia, trivia);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.trivia.option.0"_s)), u"Mars, wrong"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.trivia.option.1"_s)), u"Saturn, correct"_s);
    EXPECT_FALSE(ui.item(u"party.arcade.trivia.option.2"_s)->isEnabled());
    EXPECT_TRUE(sheetNames().contains(u"Bo Park, +150"_s));
    EXPECT_TRUE(sheetNames().contains(u"Ann Lee, wrong"_s));
    EXPECT_TRUE(sheetNames().contains(u"Cy Reyes, no answer"_s));
    EXPECT_EQ(ui.item(u"party.arcade.trivia.option.0.mark"_s)->property("name").toString(), u"xmark.circle.fill"_s);
    EXPECT_EQ(ui.item(u"party.arcade.trivia.option.1.mark"_s)->property("name").toString(), u"checkmark.circle.fill"_s);
    // Marks go to the right option and to the viewer's pick only; Venus is neither.
    EXPECT_FALSE(ui.item(u"party.arcade.trivia.option.2.mark"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"party.arcade.trivia.footer"_s)->isVisible()) << "the reveal has no footer";
    EXPECT_TRUE(ui.item(u"party.arcade.trivia.scores"_s)->isVisible());
    // The right option is filled with the accent, the wrong pick keeps its own blue, the others fade.
    hv::test::spin(400ms);
    // All three colours are read from this one picture, so they can be compared with each other.
    const QImage revealImage = ui.grab();
    const auto optionColour = [&](int index) {
        const QRect cell = ui.rectOf(ui.item(u"party.arcade.trivia.option."_s + QString::number(index)));
        // A patch 10 pixels square, 8 in from the corner, which keeps clear of the option's edge
        // and of its text.
        return hv::test::UiDriver::averageColor(revealImage, QRect(cell.left() + 8, cell.top() + 8, 10, 10));
    };
    const QColor right = optionColour(1);
    const QColor wrongPick = optionColour(0);
    const QColor faded = optionColour(2);
    // The channels are compared with each other instead of with an exact colour, so a slightly
    // different accent still passes while a wrong hue does not.
    EXPECT_TRUE(right.green() > right.red() + 40 && right.green() > right.blue() + 40) << right.name().toStdString();
    EXPECT_TRUE(wrongPick.blue() > wrongPick.red() + 40) << wrongPick.name().toStdString();
    EXPECT_LT(faded.lightness(), wrongPick.lightness()) << faded.name().toStdString();
    shoot(u"arcade-trivia-reveal"_s);
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());

    QuipGameDTO voting;
    voting.phase = QuipGameDTO::Phase::Voting;
    voting.promptNumber = 1;
    voting.promptCount = 3;
    voting.prompt = u"The worst name for a boat"_s;
    // Entry 7 is the viewer's own, so it reads "Your answer" and cannot be pressed; entry 8 is the
    // one left to vote for.
    voting.entries = QList<QuipGameDTO::Entry>{{7, u"Unsinkable II"_s, true}, {8, u"Soggy"_s, false}};
    push(ArcadeGameDTO::Kind::Quip, voting, 30000);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.quip.entry.7"_s)), u"Your answer"_s);
    EXPECT_FALSE(ui.item(u"party.arcade.quip.entry.7"_s)->isEnabled());
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    // The bar's full length is the vote's 35 seconds, not what was left when the state arrived.
    QQuickItem *bar = ui.item(u"party.arcade.timerBar"_s);
    ASSERT_FALSE(bar->childItems().isEmpty());
    // 30 of 35 seconds is about 0.857; a bar scaled to the time left on arrival would stand at 1.
    EXPECT_NEAR(bar->childItems().first()->width() / bar->width(), 30.0 / 35.0, 0.02);
    // The state says nothing of who has voted, so all three players, the viewer included, count as
    // undecided.
    EXPECT_TRUE(sheetNames().contains(u"3 still deciding\u2026"_s));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.timer"_s)), u"Time remaining"_s);
    ui.click(ui.item(u"party.arcade.quip.entry.8"_s));
    hv::test::settle(*clock);
    // The vote carries the entry's id, 8, and not its place in the list, which is 1.
    EXPECT_TRUE(signaling.calls.last().contains(u"\"entry\":8"_s)) << signaling.calls.last().toStdString();
    // Copied from the voting state so that the prompt stays the same; the entries are cleared
    // because the results now take their place.
    auto results = voting;
    results.phase = QuipGameDTO::Phase::Results;
    results.entries.reset();
    results.results = QList<QuipGameDTO::EntryResult>{{8, user(2), u"Soggy"_s, {user(1)}, 100, true}};
    push(ArcadeGameDTO::Kind::Quip, results);
    EXPECT_TRUE(sheetNames().contains(u"Soggy, Bo Park, +100"_s));

    WavelengthGameDTO reveal;
    reveal.phase = WavelengthGameDTO::Phase::Reveal;
    reveal.turn = 1;
    reveal.turnCount = 3;
    reveal.psychicUserID = user(2);
    reveal.left = u"Cold"_s;
    reveal.right = u"Hot"_s;
    reveal.target = 70;
    // Ann's 68 is close to the target of 70 and earns 4, Cy's 20 earns nothing, and the last
    // number, 3, is what the psychic gets. The viewer's row says "You" where the others have a
    // name.
    reveal.reveal = WavelengthGameDTO::Reveal{{{user(1), 68, 4}, {user(3), 20, 0}}, 3};
    push(ArcadeGameDTO::Kind::Wavelength, reveal);
    EXPECT_TRUE(sheetNames().contains(u"You  +4"_s));
    EXPECT_TRUE(sheetNames().contains(u"Bo Park (psychic)  +3"_s));
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());

    QuipGameDTO podium;
    // The payload holds nothing but the phase: the places, names and points come from the player
    // list that push() fills in.
    podium.phase = QuipGameDTO::Phase::Podium;
    push(ArcadeGameDTO::Kind::Quip, podium);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.podium.place0"_s)),
              u"Place 1: Bo Park, 9 pts"_s);
    EXPECT_EQ(ui.item(u"party.arcade.podium.title"_s)->property("text").toString(), u"Final scores"_s);
    // Gold, silver and bronze blocks, each under its place number.
    hv::test::spin(400ms);
    const QImage image = ui.grab();
    const auto blockColour = [&](int place) {
        const QRect block = ui.rectOf(ui.item(u"party.arcade.podium.block"_s + QString::number(place)));
        // Read near the block's left side at half its height, away from the place number.
        return hv::test::UiDriver::averageColor(image, QRect(block.left() + 10, block.center().y() - 3, 12, 6));
    };
    const QColor gold = blockColour(0);
    const QColor silver = blockColour(1);
    const QColor bronze = blockColour(2);
    EXPECT_TRUE(gold.red() > 190 && gold.green() > 160 && gold.blue() < 90) << gold.name().toStdString();
    // Silver is recognised as a bright grey: red and blue lie within 24 of each other and green is
    // above 150.
    EXPECT_TRUE(std::abs(silver.red() - silver.blue()) < 24 && silver.green() > 150) << silver.name().toStdString();
    EXPECT_TRUE(bronze.red() > bronze.green() + 30 && bronze.green() > bronze.blue() + 20)
        << bronze.name().toStdString();
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.arcade.podium.crown0"_s))) << "one player leads";
    shoot(u"arcade-podium-places"_s);
    EXPECT_TRUE(ui.item(u"party.arcade.playAgain"_s)->isEnabled());
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
}

TEST_F(GameSurfacesViewTest, HeadsUpShowsEachSideItsScreenAndMarksTheTurnsWords)
{
    show({1, 2, 3});
    // A hidden item and an empty text both give an empty string, so an expected "" means that
    // nothing can be read there, whichever the cause.
    const auto shownText = [&](const QString &name) {
        QQuickItem *item = ui.item(name);
        return item && hv::test::UiDriver::shown(item) ? item->property("text").toString() : QString();
    };
    // A new scene slides in: wait until its screen is on view.
    const auto comesOn = [&](const QString &name) {
        hv::test::waitFor([&] {
            QQuickItem *item = ui.item(name);
            return item && hv::test::UiDriver::shown(item) && item->opacity() >= 1.0;
        });
        // Full opacity does not tell that the scene has stopped moving, so a little more real time
        // is allowed before anything is read or measured.
        hv::test::spin(350ms);
    };

    // The guesser gets ready: their own avatar, the countdown to the turn in coral, no timer pill yet.
    HeadsUpGameDTO ready;
    ready.phase = HeadsUpGameDTO::Phase::Ready;
    ready.turn = 1;
    ready.turnCount = 3;
    ready.guesserUserID = user(1);
    ready.youAreGuesser = true;
    ready.category = u"Animals"_s;
    // The countdown rounds up: 4.2 seconds left reads "5". After the clock moves on by 1.2 seconds
    // exactly 3 are left and it reads "3".
    push(ArcadeGameDTO::Kind::HeadsUp, ready, 4200);
    comesOn(u"party.arcade.headsup.ready"_s);
    EXPECT_EQ(shownText(u"party.arcade.headsup.readyTitle"_s), u"You're up!"_s);
    EXPECT_EQ(shownText(u"party.arcade.headsup.readyCountdown"_s), u"5"_s);
    EXPECT_EQ(shownText(u"party.arcade.headsup.category"_s), u"Animals"_s);
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.timer"_s)));
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.score.0"_s))) << "the sheet's header has no scores";
    clock->advance(1200ms);
    // Moving the virtual clock draws nothing by itself; this gives the view real time to pick up
    // the new value.
    hv::test::spin(250ms);
    EXPECT_EQ(shownText(u"party.arcade.headsup.readyCountdown"_s), u"3"_s) << "the countdown follows the clock";
    shoot(u"arcade-headsup-ready"_s);

    // The guesser plays: no word and no clue line, the time in white, then coral in the last ten seconds.
    auto guessing = ready;
    guessing.phase = HeadsUpGameDTO::Phase::Playing;
    // The word is put into the guesser's own state on purpose, so that the empty texts below prove
    // that the view keeps it back and not merely that it was missing.
    guessing.word = u"Giraffe"_s;
    guessing.wordIndex = 5;
    // Three words got and two passed, the "3 got" and "2 passed" below. Five marks so far also fit
    // the word index of 5, counted from zero.
    guessing.results = {{u"Emu"_s, true}, {u"Yak"_s, true}, {u"Ox"_s, true}, {u"Gnu"_s, false}, {u"Elk"_s, false}};
    // 10.4 seconds rounds up to a white "11"; 1.2 seconds later 9.2 are left, which reads "10" and
    // is inside the last ten seconds, so it turns coral.
    push(ArcadeGameDTO::Kind::HeadsUp, guessing, 10400);
    comesOn(u"party.arcade.headsup.guesser"_s);
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.headsup.cluegiver"_s)));
    EXPECT_EQ(shownText(u"party.arcade.headsup.word"_s), QString()) << "the guesser never sees the word";
    EXPECT_EQ(shownText(u"party.arcade.headsup.word.clueLine"_s), QString()) << "nor the clue givers' line";
    EXPECT_TRUE(sheetNames().contains(u"Listen to your friends!"_s));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.headsup.gotCount"_s)), u"3 got"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.headsup.passCount"_s)), u"2 passed"_s);
    // The pill may be absent or merely hidden, and both are accepted.
    QQuickItem *pill = ui.find(u"party.arcade.timer"_s);
    EXPECT_TRUE(pill == nullptr || !hv::test::UiDriver::shown(pill)) << "the large digits alone say the time";
    QQuickItem *countdown = ui.item(u"party.arcade.headsup.countdown"_s);
    EXPECT_EQ(countdown->property("text").toString(), u"11"_s);
    EXPECT_EQ(countdown->property("color").value<QColor>(), QColor(Qt::white));
    clock->advance(1200ms);
    hv::test::spin(250ms);
    EXPECT_EQ(countdown->property("text").toString(), u"10"_s);
    EXPECT_EQ(countdown->property("color").value<QColor>().name(), ui.theme()->coral().name());
    shoot(u"arcade-headsup-guesser"_s);

    // A clue giver sees the word on its card, "Get Bo Park to say", and the two marks; Got it! is in the accent.
    auto giving = guessing;
    // The guesser's id and the viewer's flag have to change together for the viewer to become a
    // clue giver; the new turn number makes it another turn and not an edit of the last.
    giving.guesserUserID = user(2);
    giving.youAreGuesser = false;
    giving.turn = 2;
    push(ArcadeGameDTO::Kind::HeadsUp, giving, 30000);
    comesOn(u"party.arcade.headsup.cluegiver"_s);
    EXPECT_EQ(shownText(u"party.arcade.headsup.word"_s), u"Giraffe"_s);
    EXPECT_EQ(shownText(u"party.arcade.headsup.word.clueLine"_s), u"Get Bo Park to say"_s);
    QQuickItem *got = ui.item(u"party.arcade.headsup.got"_s);
    QQuickItem *pass = ui.item(u"party.arcade.headsup.pass"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(got), u"Got it!"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(pass), u"Pass"_s);
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    {
        const QImage image = ui.grab();
        const QRect gotRect = ui.rectOf(got);
        // A small patch left of the label. The differences of the three channels are added up and
        // may reach 30, which leaves room for blending in the picture.
        const QColor gotFill =
            hv::test::UiDriver::averageColor(image, QRect(gotRect.left() + 14, gotRect.center().y() - 3, 6, 6));
        const QColor accent = ui.theme()->accent();
        EXPECT_LT(std::abs(gotFill.red() - accent.red()) + std::abs(gotFill.green() - accent.green())
                      + std::abs(gotFill.blue() - accent.blue()),
                  30)
            << gotFill.name().toStdString() << " vs " << accent.name().toStdString();
    }
    ui.click(got);
    hv::test::settle(*clock);
    EXPECT_TRUE(signaling.calls.last().contains(u"\"correct\":true"_s)) << signaling.calls.last().toStdString();
    // The mark names the word it was made on by its index, so the message shows which word was on
    // the card at the press.
    EXPECT_TRUE(signaling.calls.last().contains(u"\"word_index\":5"_s)) << signaling.calls.last().toStdString();
    shoot(u"arcade-headsup-cluegiver"_s);
    // The next word takes a new card; the marks stay enabled throughout.
    giving.wordIndex = 6;
    giving.word = u"Walrus"_s;
    push(ArcadeGameDTO::Kind::HeadsUp, giving, 28000);
    // The old word stays drawn while it leaves, so the test waits until it is out of view before
    // it reads the card.
    hv::test::waitFor([&] {
        return !hv::test::UiDriver::shown(ui.item(u"party.arcade.headsup.leavingWord"_s));
    });
    EXPECT_EQ(shownText(u"party.arcade.headsup.word"_s), u"Walrus"_s);
    // Both pointers were taken under the previous word. They have to stay valid here, as a new
    // word replaces the card but not the two buttons.
    EXPECT_TRUE(got->isEnabled() && pass->isEnabled());

    // Turn end: each word with a mark that is not its colour alone, the title, the scores with the guesser lit.
    auto turnEnd = giving;
    // The results come along from the guesser's state, so the list still has five words: number 0
    // is Emu, got, and number 3 is Gnu, the first one passed.
    turnEnd.phase = HeadsUpGameDTO::Phase::TurnEnd;
    turnEnd.turnPoints = 3;
    push(ArcadeGameDTO::Kind::HeadsUp, turnEnd);
    comesOn(u"party.arcade.headsup.turnEnd"_s);
    EXPECT_EQ(shownText(u"party.arcade.headsup.turnEndTitle"_s), u"Bo Park got 3 \u2014 +3 pts"_s);
    EXPECT_TRUE(sheetNames().contains(u"Emu, got it"_s));
    EXPECT_TRUE(sheetNames().contains(u"Gnu, passed"_s));
    EXPECT_EQ(ui.item(u"party.arcade.headsup.result.0.mark"_s)->property("name").toString(),
              u"checkmark.circle.fill"_s);
    EXPECT_EQ(ui.item(u"party.arcade.headsup.result.3.mark"_s)->property("name").toString(), u"xmark.circle.fill"_s);
    EXPECT_TRUE(sheetNames().contains(u"Bo Park, 9 points"_s)) << "the score strip, highest first";
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.timer"_s)));
    shoot(u"arcade-headsup-turnend"_s);
}

TEST_F(GameSurfacesViewTest, WavelengthTellsEachRoleWhatToDoAndColoursEachNeedleByItsPlayer)
{
    show({1, 2, 3});
    const auto shownText = [&](const QString &name) {
        QQuickItem *item = ui.item(name);
        return item && hv::test::UiDriver::shown(item) ? item->property("text").toString() : QString();
    };
    const auto comesOn = [&](const QString &name) {
        hv::test::waitFor([&] {
            QQuickItem *item = ui.item(name);
            return item && hv::test::UiDriver::shown(item) && item->opacity() >= 1.0;
        });
        hv::test::spin(350ms);
    };

    // The psychic sees the target and is asked for one clue; Send waits for one.
    WavelengthGameDTO clue;
    clue.phase = WavelengthGameDTO::Phase::Clue;
    clue.turn = 1;
    clue.turnCount = 3;
    clue.psychicUserID = user(1);
    // The flag, the psychic's id and the target belong together: a state with the flag set names
    // the viewer and carries the target.
    clue.youArePsychic = true;
    clue.left = u"Cold"_s;
    clue.right = u"Hot"_s;
    clue.target = 70;
    push(ArcadeGameDTO::Kind::Wavelength, clue, 40000);
    comesOn(u"party.arcade.wavelength.clue"_s);
    EXPECT_TRUE(sheetNames().contains(u"Give a clue that lives exactly HERE on the dial."_s));
    QQuickItem *field = ui.item(u"party.arcade.wavelength.clueField"_s);
    EXPECT_EQ(field->property("placeholderText").toString(), u"One perfect clue\u2026"_s);
    // The field is still empty, so there is no clue to send.
    EXPECT_FALSE(ui.item(u"party.arcade.wavelength.sendClue"_s)->isEnabled());
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.wavelength.sendClue"_s)), u"Send clue"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.wavelength.dial"_s)),
              u"Dial from Cold to Hot"_s);
    // A psychic who cannot see the dial hears where the target is, as the dial's value and in words.
    EXPECT_EQ(dialValue(ui.item(u"party.arcade.wavelength.dial"_s)), 70);
    EXPECT_EQ(dialDescription(ui.item(u"party.arcade.wavelength.dial"_s)), u"Target at 70"_s);
    EXPECT_EQ(shownText(u"party.arcade.wavelength.leftEnd"_s), u"Cold"_s);
    EXPECT_EQ(shownText(u"party.arcade.wavelength.rightEnd"_s), u"Hot"_s);
    // The end words sit in the dial's lower corners.
    const QRect dialRect = ui.rectOf(ui.item(u"party.arcade.wavelength.needles"_s));
    const QRect leftEnd = ui.rectOf(ui.item(u"party.arcade.wavelength.leftEnd"_s));
    const QRect rightEnd = ui.rectOf(ui.item(u"party.arcade.wavelength.rightEnd"_s));
    // The left word is held to the dial's left edge, the right word to its right edge, and the
    // left one to the bottom as well; the comparison is exact to the pixel.
    EXPECT_EQ(leftEnd.left(), dialRect.left());
    EXPECT_EQ(rightEnd.right(), dialRect.right());
    EXPECT_EQ(leftEnd.bottom(), dialRect.bottom());
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    shoot(u"arcade-wavelength-psychic"_s);

    // Everyone else waits for the psychic, who alone sees the target.
    clue.youArePsychic = false;
    // Turning the viewer into an ordinary player takes all three fields, and the target is cleared
    // as such a player's state does not hold one. `guessing` further down is copied from this
    // state and inherits that.
    clue.psychicUserID = user(2);
    clue.target.reset();
    clue.turn = 2;
    push(ArcadeGameDTO::Kind::Wavelength, clue, 40000);
    comesOn(u"party.arcade.wavelength.waiting"_s);
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.wavelength.clueField"_s)));
    EXPECT_TRUE(sheetNames().contains(u"Bo Park is dreaming up a clue\u2026"_s));
    EXPECT_TRUE(sheetNames().contains(u"Only they can see where the target hides."_s));
    shoot(u"arcade-wavelength-waiting"_s);

    // While the others dial, the psychic sees the target and who has locked in.
    WavelengthGameDTO watchingDials = clue;
    watchingDials.phase = WavelengthGameDTO::Phase::Guessing;
    watchingDials.psychicUserID = user(1);
    watchingDials.youArePsychic = true;
    watchingDials.target = 70;
    watchingDials.clue = u"Soup"_s;
    // Bo has locked in and Cy has not, hence "1 still dialing". The psychic does not dial and is
    // not in the list.
    watchingDials.locked = {{user(2), true}, {user(3), false}};
    push(ArcadeGameDTO::Kind::Wavelength, watchingDials, 30000);
    hv::test::waitFor([&] {
        return hv::test::UiDriver::shown(ui.item(u"party.arcade.readyDots"_s));
    });
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.arcade.readyDots"_s)), u"1 still dialing\u2026"_s);
    EXPECT_EQ(shownText(u"party.arcade.wavelength.clueText"_s), u"\u201CSoup\u201D"_s);
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.wavelength.lock"_s)));
    shoot(u"arcade-wavelength-psychic-guessing"_s);

    // A watcher sees the clue card and watches; there is no lock and no own needle.
    WavelengthGameDTO guessing = clue;
    guessing.phase = WavelengthGameDTO::Phase::Guessing;
    guessing.clue = u"Soup"_s;
    // The last argument says that the viewer is not playing. Otherwise this is a guesser's state,
    // so the missing lock and needle come from that flag alone.
    push(ArcadeGameDTO::Kind::Wavelength, guessing, 30000, false);
    hv::test::waitFor([&] {
        return hv::test::UiDriver::shown(ui.item(u"party.arcade.wavelength.watching"_s));
    });
    EXPECT_EQ(shownText(u"party.arcade.wavelength.watching"_s), u"Watching this round"_s);
    EXPECT_EQ(shownText(u"party.arcade.wavelength.clueText"_s), u"\u201CSoup\u201D"_s);
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.arcade.wavelength.lock"_s)));
    EXPECT_FALSE(ui.item(u"party.arcade.wavelength.needles"_s)->property("hasLocalValue").toBool());
    shoot(u"arcade-wavelength-watcher"_s);

    // The reveal: each guess a needle in its player's avatar colour, captioned with the name's first letter.
    WavelengthGameDTO reveal = guessing;
    reveal.phase = WavelengthGameDTO::Phase::Reveal;
    reveal.target = 70;
    // Captions are numbered in the order of the guesses: 0 is Ann at 20 and 1 is Cy at 85. Bo, the
    // psychic, has no guess and so no needle.
    reveal.reveal = WavelengthGameDTO::Reveal{{{user(1), 20, 0}, {user(3), 85, 2}}, 2};
    push(ArcadeGameDTO::Kind::Wavelength, reveal);
    hv::test::waitFor([&] {
        return hv::test::UiDriver::shown(ui.item(u"party.arcade.wavelength.caption.1"_s));
    });
    hv::test::spin(350ms);
    EXPECT_EQ(shownText(u"party.arcade.wavelength.caption.0"_s), u"A"_s);
    EXPECT_EQ(shownText(u"party.arcade.wavelength.caption.1"_s), u"C"_s);
    EXPECT_EQ(ui.item(u"party.arcade.wavelength.caption.1"_s)->property("color").value<QColor>().name(),
              design::Theme::avatarColor(u"Cy Reyes"_s).name());
    EXPECT_EQ(ui.item(u"party.arcade.wavelength.result.0.points"_s)->property("color").value<QColor>().name(),
              ui.theme()->accent().name())
        << "a gain in the accent";
    QQuickItem *dial = ui.item(u"party.arcade.wavelength.needles"_s);
    const QImage image = ui.grab();
    const auto dotColour = [&](double value) {
        // The spot is worked out from the dial's geometry at its present size: the point for the
        // value, 2 beyond the radius, mapped from the dial to the scene. If the needles' tips are
        // drawn elsewhere, this has to move with them.
        const QPointF tip = dial->mapToScene(
            WavelengthDialGeometry(dial->size()).point(value, WavelengthDialGeometry(dial->size()).radius() + 2));
        return hv::test::UiDriver::averageColor(image, QRect(tip.toPoint() - QPoint(1, 1), QSize(3, 3)));
    };
    for (const auto &[value, name] : {std::pair{20.0, u"Ann Lee"_s}, std::pair{85.0, u"Cy Reyes"_s}}) {
        const QColor seen = dotColour(value);
        const QColor expected = design::Theme::avatarColor(name);
        // The patch is 3 pixels square on a small dot, so some of the background may blend in; the
        // sum of the three differences may reach 40.
        EXPECT_LT(std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green())
                      + std::abs(seen.blue() - expected.blue()),
                  40)
            << name.toStdString() << ": " << seen.name().toStdString() << " vs " << expected.name().toStdString();
    }
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    shoot(u"arcade-wavelength-reveal"_s);
}

TEST_F(GameSurfacesViewTest, ANewSceneSlidesInWhileTheOldOneSlidesOutAsItLastLooked)
{
    show({1, 2, 3});
    ui.theme()->setAnimationsEnabled(true);
    HeadsUpGameDTO playing;
    playing.phase = HeadsUpGameDTO::Phase::Playing;
    playing.turn = 1;
    playing.turnCount = 3;
    playing.guesserUserID = user(2);
    playing.word = u"Giraffe"_s;
    push(ArcadeGameDTO::Kind::HeadsUp, playing, 30000);
    QQuickItem *leaving = ui.item(u"party.arcade.leavingScene"_s);
    // The first scene's own arrival has to be over, or the slide measured below would be mixed up
    // with it.
    hv::test::waitFor([&] {
        return !leaving->property("sliding").toBool();
    });
    hv::test::spin(400ms);
    const QRect stage = ui.rectOf(leaving->parentItem());
    // The item that shows the old scene is kept between changes and parked at least one stage
    // width to the right.
    EXPECT_GE(leaving->x(), stage.width()) << "out of sight while nothing changes";
    const QRect card = ui.rectOf(ui.item(u"party.arcade.headsup.card"_s));

    auto turnEnd = playing;
    turnEnd.phase = HeadsUpGameDTO::Phase::TurnEnd;
    push(ArcadeGameDTO::Kind::HeadsUp, turnEnd);
    EXPECT_TRUE(leaving->property("sliding").toBool());
    // Waits until the old scene has moved left by more than a sixth of the stage, so that the
    // picture shows the change on its way and not its first frame.
    hv::test::waitFor([&] {
        return leaving->x() < -stage.width() / 6.0;
    });
    const QImage mid = ui.grab();
    if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        mid.save(dir + u"/arcade-scene-slide.png"_s);
    }
    // The old card, white, is still on screen at the leading side while it goes, as bright as its fade leaves it
    // over the sheet that shows there once it has gone; the turn's end comes in behind.
    const double fade = leaving->opacity(); // read after the grab: at most what the grabbed frame had
    EXPECT_TRUE(ui.item(u"party.arcade.headsup.turnEnd"_s)->isVisible());
    // The card's top-left corner, inside its rounding and above its text, wherever the slide has got to.
    const QRect probe(stage.left() + 4, card.top() + 14, 6, 6);
    const QColor oldCard = hv::test::UiDriver::averageColor(mid, probe);
    hv::test::waitFor([&] {
        return !leaving->property("sliding").toBool();
    });
    hv::test::spin(100ms);
    const QColor after = hv::test::UiDriver::averageColor(ui.grab(), probe);
    // The brightness expected of the card shrinks with its fade: at an opacity of 0.6 the spot has
    // to be at least 90 lighter than the bare sheet, at full opacity 150.
    EXPECT_GE(oldCard.lightness(), after.lightness() + static_cast<int>(150 * fade))
        << oldCard.name().toStdString() << " over " << after.name().toStdString() << " at opacity " << fade;
    EXPECT_GE(leaving->x(), stage.width()) << "back out of sight once it has gone";
    // The opacity has to be back at 1 for the next scene that leaves, which would otherwise start
    // out faded.
    EXPECT_DOUBLE_EQ(leaving->opacity(), 1.0);

    // With reduce motion the old scene fades where it stands and the new one fades in, neither moving.
    ui.theme()->appearance()->setDesktopReduceMotion(true);
    auto nextTurn = playing;
    nextTurn.turn = 2;
    push(ArcadeGameDTO::Kind::HeadsUp, nextTurn, 30000);
    // `sliding` covers the whole change of scene, also when nothing moves and the scenes only
    // fade.
    EXPECT_TRUE(leaving->property("sliding").toBool());
    hv::test::waitFor([&] {
        // Waits until the fade is clearly under way, so that the positions below are read during
        // the change and not before it.
        return leaving->opacity() < 0.9;
    });
    EXPECT_DOUBLE_EQ(leaving->x(), 0.0);
    // The new scene's left edge is compared with the stage's, both in scene coordinates: it has to
    // stand in its final place while it fades in.
    EXPECT_DOUBLE_EQ(ui.item(u"party.arcade.headsup.cluegiver"_s)->mapToScene({0, 0}).x(),
                     ui.item(u"party.arcade.leavingScene"_s)->parentItem()->mapToScene({0, 0}).x());
    hv::test::waitFor([&] {
        return !leaving->property("sliding").toBool();
    });
    ui.theme()->appearance()->setDesktopReduceMotion(false);
}

TEST_F(GameSurfacesViewTest, QuipTakesEditsUntilVotingThenVotesAndCrownsTheTopAnswer)
{
    show({1, 2, 3});
    // Drawn now, whether or not the scene has slid all the way in.
    const auto showing = [this](const QString &name) {
        QQuickItem *item = ui.find(name);
        return item != nullptr && item->isVisible();
    };
    QuipGameDTO writing;
    writing.phase = QuipGameDTO::Phase::Writing;
    writing.promptNumber = 1;
    writing.promptCount = 3;
    writing.prompt = u"The worst name for a boat"_s;
    push(ArcadeGameDTO::Kind::Quip, writing, 60000);
    QQuickItem *field = ui.item(u"party.arcade.quip.field"_s);
    QQuickItem *submit = ui.item(u"party.arcade.quip.submit"_s);
    EXPECT_TRUE(showing(u"party.arcade.quip.writing"_s));
    EXPECT_TRUE(showing(u"party.arcade.quip.prompt"_s));
    EXPECT_EQ(field->property("placeholderText").toString(), u"Type something funny\u2026"_s);
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_EQ(submit->property("text").toString(), u"Lock it in"_s);
    EXPECT_FALSE(showing(u"party.arcade.quip.submitted"_s));
    ui.focus(field);
    ui.typeText(u"Unsinkable"_s);
    // "Unsinkable" has 10 letters, out of the 100 allowed.
    EXPECT_EQ(ui.item(u"party.arcade.quip.counter"_s)->property("text").toString(), u"10/100"_s);
    ui.click(submit);
    hv::test::settle(*clock);
    // endsWith on the full object checks the whole message with its keys in order, so a field too
    // many fails here, unlike in the tests that look for a fragment.
    EXPECT_TRUE(signaling.calls.last().endsWith(uR"({"text":"Unsinkable","type":"submit"})"_s))
        << signaling.calls.last().toStdString();

    // The server holds the answer: the field stays editable and the button sends the edit.
    writing.yourText = u"Unsinkable"_s;
    // Only Ann is listed, as having submitted; Bo and Cy are not, and they count as the "2 still
    // writing".
    writing.status = {{user(1), true, false}};
    push(ArcadeGameDTO::Kind::Quip, writing, 55000);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(field->property("text").toString(), u"Unsinkable"_s);
    EXPECT_EQ(submit->property("text").toString(), u"Update answer"_s);
    EXPECT_TRUE(showing(u"party.arcade.quip.submitted"_s));
    EXPECT_TRUE(sheetNames().contains(u"You're in \u2014 edits allowed until voting opens"_s));
    EXPECT_TRUE(sheetNames().contains(u"2 still writing\u2026"_s));
    ui.focus(field);
    // Puts the cursor behind the 10 letters, so that " II" is appended wherever the focus or the
    // new state had left it.
    field->setProperty("cursorPosition", 10);
    ui.typeText(u" II"_s);
    ui.click(submit);
    hv::test::settle(*clock);
    EXPECT_TRUE(signaling.calls.last().endsWith(uR"({"text":"Unsinkable II","type":"submit"})"_s))
        << signaling.calls.last().toStdString();
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    shoot(u"arcade-quip-submitted"_s);

    QuipGameDTO voting = writing;
    voting.phase = QuipGameDTO::Phase::Voting;
    voting.entries = QList<QuipGameDTO::Entry>{{7, u"Unsinkable II"_s, true}, {8, u"Soggy"_s, false}};
    // The viewer has voted already, which makes the enabled entry below mean that a vote can still
    // be changed.
    voting.yourVote = 8;
    push(ArcadeGameDTO::Kind::Quip, voting, 30000);
    EXPECT_TRUE(sheetNames().contains(u"Vote the funniest"_s));
    EXPECT_TRUE(showing(u"party.arcade.quip.entry.7.yours"_s));
    EXPECT_FALSE(showing(u"party.arcade.quip.entry.7.radio"_s));
    EXPECT_LT(ui.item(u"party.arcade.quip.entry.7"_s)->opacity(), 0.6) << "the viewer's own answer is dimmed";
    EXPECT_TRUE(showing(u"party.arcade.quip.entry.8.radio"_s));
    EXPECT_TRUE(ui.item(u"party.arcade.quip.entry.8"_s)->isEnabled()) << "a vote can change";
    shoot(u"arcade-quip-voting"_s);

    QuipGameDTO results = voting;
    results.phase = QuipGameDTO::Phase::Results;
    results.entries.reset();
    // The winner comes first with two voters and 200 points. Ann's answer has no voter and no
    // points, and its row then reads "Unsinkable II, You" with no "+0" behind it.
    results.results = QList<QuipGameDTO::EntryResult>{{8, user(2), u"Soggy"_s, {user(1), user(3)}, 200, true},
                                                      {7, user(1), u"Unsinkable II"_s, {}, 0, false}};
    push(ArcadeGameDTO::Kind::Quip, results);
    EXPECT_TRUE(showing(u"party.arcade.quip.results"_s));
    EXPECT_TRUE(showing(u"party.arcade.quip.result.0.crown"_s));
    EXPECT_FALSE(showing(u"party.arcade.quip.result.1.crown"_s));
    // Three children for two voters: the two avatars and one item that is not an avatar.
    EXPECT_EQ(ui.item(u"party.arcade.quip.result.0.voters"_s)->childItems().size(), 3) << "two avatars";
    EXPECT_TRUE(sheetNames().contains(u"Unsinkable II, You"_s));
    shoot(u"arcade-quip-results"_s);

    QuipGameDTO watching = writing;
    watching.yourText.reset();
    watching.promptNumber = 2;
    // The viewer gets the second prompt as a player first, so the field has to go away when the
    // next state makes them a watcher.
    push(ArcadeGameDTO::Kind::Quip, watching, 60000);
    // A watcher sees the prompt and no field.
    signaling.feed.yield(ArcadeSignal{parties.party->id, [&] {
                                          // Built by hand because push() puts the viewer in the
                                          // player list each time, and a watcher is not in it.
                                          ArcadeGameDTO g;
                                          g.kind = ArcadeGameDTO::Kind::Quip;
                                          g.roundID = kGameRound;
                                          g.youArePlayer = false;
                                          g.players = {{user(2), u"Bo Park"_s, 9}, {user(3), u"Cy Reyes"_s, 4}};
                                          g.payload = watching;
                                          return g;
                                      }()});
    hv::test::settle(*clock);
    EXPECT_TRUE(showing(u"party.arcade.quip.watching"_s));
    EXPECT_FALSE(showing(u"party.arcade.quip.field"_s));
}

TEST_F(GameSurfacesViewTest, ThePickerAndAGameTakeTheKeyboardAndGiveItBack)
{
    show({1, 2});
    ui.focus(ui.item(u"party.more"_s));
    ui.keyClick(Qt::Key_Space);
    ASSERT_TRUE(ui.settles());
    // Kept to compare the item itself later: the focus has to return to this same button, which
    // therefore must outlive the controls bar's time out of view.
    QQuickItem *games = ui.item(u"party.game.imposter"_s);
    ui.focus(games);
    const auto focusedName = [this] {
        QQuickItem *focused = ui.focusedItem();
        return focused ? focused->objectName() : QString();
    };

    // The picker takes the focus from the Games button that goes with the controls bar; Escape right away
    // closes it and the focus is back on Games.
    ui.keyClick(Qt::Key_Space);
    hv::test::settle(*clock);
    ASSERT_NE(ui.find(u"party.game.picker"_s), nullptr);
    EXPECT_EQ(focusedName(), u"party.game.picker.sketch"_s);
    EXPECT_EQ(unnamedControls(ui.item(u"party.game.picker"_s)), QStringList());
    ui.keyClick(Qt::Key_Escape);
    hv::test::settle(*clock);
    EXPECT_EQ(ui.find(u"party.game.picker"_s), nullptr);
    EXPECT_EQ(ui.focusedItem(), games);

    // A game picked by keyboard, and its first question answered by keyboard: the arrows go from card to card, the
    // cards are one Tab stop, so Start is the next.
    ui.keyClick(Qt::Key_Space);
    hv::test::settle(*clock);
    ui.keyClick(Qt::Key_Left);
    EXPECT_EQ(focusedName(), u"party.game.picker.sketch"_s) << "nothing before the first card";
    // Trivia is the fourth card, so three steps from Sketch reach it. The arrows only move the
    // focus; the Space after them makes the choice.
    for (int i = 0; i < 3; ++i) {
        ui.keyClick(Qt::Key_Right);
    }
    ASSERT_EQ(focusedName(), u"party.game.picker.trivia"_s);
    ui.keyClick(Qt::Key_Space);
    EXPECT_EQ(focusedName(), u"party.game.picker.trivia"_s) << "the chosen card keeps the focus";
    ui.keyClick(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), u"party.game.picker.start"_s);
    // Tab enters the cards at the chosen one, not at the first, so leaving and coming back does
    // not lose the place.
    ui.keyClick(Qt::Key_Backtab);
    EXPECT_EQ(focusedName(), u"party.game.picker.trivia"_s) << "back on the chosen card";
    ui.keyClick(Qt::Key_Tab);
    ui.keyClick(Qt::Key_Space);
    hv::test::settle(*clock);
    EXPECT_EQ(signaling.calls, QStringList{u"start "_s + parties.party->id.description() + u" trivia"_s});

    TriviaGameDTO trivia = moonsQuestion();
    push(ArcadeGameDTO::Kind::Trivia, trivia, 14000);
    hv::test::settle(*clock);
    EXPECT_EQ(focusedName(), u"party.arcade.trivia.option.0"_s) << "the panel takes the focus when it comes";
    EXPECT_EQ(unnamedControls(ui.item(u"party.arcade.panel"_s)), QStringList());
    // One Tab goes from option 0 to option 1, and Space answers with it; choices are counted from
    // zero, hence "choice":1.
    ui.keyClick(Qt::Key_Tab);
    ui.keyClick(Qt::Key_Space);
    hv::test::settle(*clock);
    EXPECT_TRUE(signaling.calls.last().contains(uR"({"choice":1,"type":"answer"})"_s))
        << signaling.calls.last().toStdString();

    // The next question is a new scene: the focus moves into it. Escape hides the sheet and gives the focus back.
    trivia.question = 2;
    push(ArcadeGameDTO::Kind::Trivia, trivia, 14000);
    hv::test::settle(*clock);
    EXPECT_EQ(focusedName(), u"party.arcade.trivia.option.0"_s);
    ui.keyClick(Qt::Key_Escape);
    hv::test::settle(*clock);
    EXPECT_EQ(ui.find(u"party.arcade.panel"_s), nullptr);
    EXPECT_EQ(ui.focusedItem(), games);
}

TEST_F(GameSurfacesViewTest, SketchStartsFromThePickerAndItsBoardDrawsOnTheStage)
{
    show({1, 2});
    openPicker();
    ui.click(ui.item(u"party.game.picker.sketch"_s));
    ui.click(ui.item(u"party.game.picker.start"_s));
    hv::test::settle(*clock);
    // The start on this channel names the party only, while the arcade's start also names the
    // game.
    EXPECT_EQ(sketchSignaling.calls, QStringList{u"start "_s + parties.party->id.description()});

    DrawingGameDTO game;
    game.roundID = kGameRound;
    game.phase = DrawingGameDTO::Phase::Drawing;
    game.turn = 1;
    game.turnCount = 2;
    game.youArePlayer = true;
    game.youAreDrawer = true;
    // The drawer's id, the flag above and the word go together: they make the viewer the one who
    // draws, and that is why the board takes the drag below.
    game.drawerUserID = user(1);
    game.word = u"kite"_s;
    game.players = {{user(1), u"Ann Lee"_s, 0, 0, false}, {user(2), u"Bo Park"_s, 0, 0, false}};
    game.serverNowMs = static_cast<quint64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count());
    // Sent directly, as push() speaks only for the arcade's channel; the settle after it is needed
    // for the same reason.
    sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{parties.party->id, game}});
    hv::test::settle(*clock);
    ASSERT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.sketch.panel"_s)));
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.sketch.word"_s)));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.sketch.sheet"_s)), u"Sketch"_s) << "named by its game";
    EXPECT_EQ(unnamedControls(ui.item(u"party.sketch.panel"_s)), QStringList());

    // A drag across the board draws on it and goes out as strokes.
    QQuickItem *board = ui.item(u"party.sketch.canvas"_s);
    const QRect r = ui.rectOf(board);
    QList<QPointF> across;
    // Points 12 pixels apart along the middle of the board, 20 pixels clear of its left and right
    // edges, so the whole drag stays on it.
    for (int x = r.left() + 20; x < r.right() - 20; x += 12) {
        across.append(QPointF(x, r.center().y()));
    }
    ui.press(board);
    ui.dragThrough(across);
    ui.release(board);
    // Strokes go out in batches timed by the virtual clock, so it has to move on before one can be
    // looked for.
    clock->advance(90ms);
    ASSERT_FALSE(sketchSignaling.batches.isEmpty());
    EXPECT_EQ(sketchSignaling.batches[0].ops[0].t, u"s"_s);
    shoot(u"game-surface-sketch"_s);

    // Imposter takes the stage once Sketch has ended.
    sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{parties.party->id, std::nullopt}});
    ImposterGameDTO imposter;
    imposter.roundID = kGameRound;
    imposter.phase = ImposterGameDTO::Phase::Voting;
    imposter.category = u"Fruit"_s;
    imposter.youArePlayer = true;
    imposter.players = {{user(1), u"Ann Lee"_s, false}, {user(2), u"Bo Park"_s, true}};
    sketchSignaling.gameFeed.yield(GameSignal{parties.party->id, imposter});
    hv::test::settle(*clock);
    ASSERT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.game.panel"_s)));
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.game.voting"_s)));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.imposter.sheet"_s)), u"Imposter"_s);
    EXPECT_EQ(unnamedControls(ui.item(u"party.game.panel"_s)), QStringList());
    shoot(u"game-surface-imposter"_s);
}

} // namespace
} // namespace hv::partysession
