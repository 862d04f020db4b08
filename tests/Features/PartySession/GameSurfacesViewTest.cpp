#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Arcade/FakeArcadeSignaling.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Features/Sketch/FakeSketchSignaling.h"
#include "Features/Sketch/SketchGameHosts.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::user;

const QUuid kGameRound(u"4f000000-0000-0000-0000-000000000001"_s);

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
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        // The back end is not running, so the game art cannot load: the cards show their fallback instead.
        QStringList warnings = ui.warnings();
        warnings.removeIf([](const QString &line) {
            return line.contains(u"QQuickImage: Connection refused"_s);
        });
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u"\n"_s).toStdString();
    }

    void show(const QList<int> &inCall, QSize size = {900, 640})
    {
        parties.party = test::party(kNames, inCall);
        fakeCall.connectEngine();
        PartySessionModel::Dependencies deps{&parties,
                                             &fakeCall,
                                             &contacts,
                                             nullptr,
                                             u"mac.main"_s,
                                             user(1),
                                             clock,
                                             {},
                                             {},
                                             nullptr,
                                             nullptr,
                                             {},
                                             nullptr};
        deps.games.push_back(drawingGameMaker(user(1), sketchSignaling, clock));
        deps.games.push_back(imposterGameMaker(user(1), sketchSignaling, clock));
        deps.games.push_back(arcadeGameMaker(user(1), signaling, clock));
        screen = std::make_unique<PartySessionModel>(std::move(deps));
        ui.engine().rootContext()->setContextProperty(u"testSession"_s, screen.get());
        ASSERT_TRUE(ui.loadText(kGameScreen, size));
        settle();
    }
    void settle()
    {
        clock->advance(0ms);
        hv::test::spin(20ms);
    }
    void push(ArcadeGameDTO::Kind kind, ArcadeGameDTO::Payload payload, std::optional<quint64> deadlineMs = {})
    {
        ArcadeGameDTO game;
        game.kind = kind;
        game.roundID = kGameRound;
        game.youArePlayer = true;
        game.players = {{user(1), u"Ann Lee"_s, 7}, {user(2), u"Bo Park"_s, 9}, {user(3), u"Cy Reyes"_s, 4}};
        game.serverNowMs = static_cast<quint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count());
        if (deadlineMs) {
            game.deadlineMs = game.serverNowMs + *deadlineMs;
        }
        game.payload = std::move(payload);
        signaling.feed.yield(ArcadeSignal{parties.party->id, game});
        settle();
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR); the call screen is dark in both.
    void shoot(const QString &name)
    {
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            hv::test::spin(400ms); // a new scene slides in, and canvases paint on a later frame
            const QImage image = ui.grab();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    void openPicker()
    {
        ui.click(ui.item(u"party.more"_s));
        // The drawer slides open before its controls take presses where they are drawn.
        ASSERT_TRUE(ui.settles());
        ui.click(ui.item(u"party.game.imposter"_s));
        settle();
        ASSERT_TRUE(ui.settles());
    }

    const QStringList kNames{u"Ann Lee"_s, u"Bo Park"_s, u"Cy Reyes"_s};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeCallPort fakeCall;
    test::FakeContactsPort contacts;
    hv::test::FakeArcadeSignaling signaling;
    hv::test::FakeSketchSignaling sketchSignaling;
    std::unique_ptr<PartySessionModel> screen; // outlives the views that read it
    hv::test::UiDriver ui;
};

TEST_F(GameSurfacesViewTest, ThePickerMarksGamesTheCallIsTooSmallForAndStartsTheChosenOne)
{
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

    ui.click(ui.item(u"party.game.picker.quip"_s));
    EXPECT_FALSE(ui.item(u"party.game.picker.start"_s)->isEnabled());
    ui.click(ui.item(u"party.game.picker.wavelength"_s));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.game.picker.wavelength"_s)),
              u"Wavelength, selected"_s);
    QQuickItem *start = ui.item(u"party.game.picker.start"_s);
    EXPECT_TRUE(start->isEnabled());
    ui.click(start);
    settle();
    EXPECT_EQ(signaling.calls, QStringList{u"start "_s + parties.party->id.description() + u" wavelength"_s});
    EXPECT_EQ(ui.find(u"party.game.picker"_s), nullptr);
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
    push(ArcadeGameDTO::Kind::Wavelength, wave, 45000);
    ASSERT_TRUE(ui.item(u"party.arcade.panel"_s)->isVisible());
    EXPECT_EQ(ui.item(u"party.arcade.title"_s)->property("text").toString(), u"Wavelength"_s);
    EXPECT_EQ(ui.item(u"party.arcade.timer"_s)->property("text").toString(), u"0:45"_s);
    shoot(u"arcade-wavelength"_s);

    QQuickItem *dial = ui.item(u"party.arcade.wavelength.dial"_s);
    ui.focus(dial);
    for (int i = 0; i < 13; ++i) {
        ui.keyClick(Qt::Key_Right);
    }
    ui.click(ui.item(u"party.arcade.wavelength.lock"_s));
    settle();
    ASSERT_FALSE(signaling.calls.isEmpty());
    EXPECT_TRUE(signaling.calls.last().contains(u"\"value\":63"_s)) << signaling.calls.last().toStdString();

    ui.click(ui.item(u"party.arcade.minimize"_s));
    settle();
    EXPECT_EQ(ui.find(u"party.arcade.panel"_s), nullptr);
    QQuickItem *pill = ui.item(u"party.game.ongoing"_s);
    EXPECT_TRUE(pill->isVisible());
    ui.click(pill);
    settle();
    EXPECT_TRUE(ui.item(u"party.arcade.panel"_s)->isVisible());
}

TEST_F(GameSurfacesViewTest, TheSheetStaysPlayableInTheMiniCallWindow)
{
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
    for (const QString &name : {u"party.arcade.wavelength.dial"_s, u"party.arcade.wavelength.lock"_s}) {
        const QRect r = ui.rectOf(ui.item(name));
        EXPECT_TRUE(QRect(0, 0, 360, 300).contains(r)) << name.toStdString();
        EXPECT_GE(r.height(), 30) << name.toStdString();
    }
    EXPECT_GE(ui.rectOf(ui.item(u"party.arcade.wavelength.needles"_s)).height(), 40) << "the dial itself";
    shoot(u"arcade-wavelength-mini"_s);
}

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
    EXPECT_TRUE(ui.item(u"party.arcade.quip.answer"_s)->isVisible());
    shoot(u"arcade-quip"_s);

    WavelengthGameDTO podium;
    podium.phase = WavelengthGameDTO::Phase::Podium;
    podium.turn = 3;
    podium.turnCount = 3;
    podium.psychicUserID = user(2);
    push(ArcadeGameDTO::Kind::Wavelength, podium);
    EXPECT_TRUE(ui.item(u"party.arcade.podium"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"party.arcade.playAgain"_s)->isVisible());
    shoot(u"arcade-podium"_s);
}

TEST_F(GameSurfacesViewTest, SketchStartsFromThePickerAndItsBoardDrawsOnTheStage)
{
    show({1, 2});
    openPicker();
    ui.click(ui.item(u"party.game.picker.sketch"_s));
    ui.click(ui.item(u"party.game.picker.start"_s));
    settle();
    EXPECT_EQ(sketchSignaling.calls, QStringList{u"start "_s + parties.party->id.description()});

    DrawingGameDTO game;
    game.roundID = kGameRound;
    game.phase = DrawingGameDTO::Phase::Drawing;
    game.turn = 1;
    game.turnCount = 2;
    game.youArePlayer = true;
    game.youAreDrawer = true;
    game.drawerUserID = user(1);
    game.word = u"kite"_s;
    game.players = {{user(1), u"Ann Lee"_s, 0, 0, false}, {user(2), u"Bo Park"_s, 0, 0, false}};
    game.serverNowMs = static_cast<quint64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count());
    sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{parties.party->id, game}});
    settle();
    ASSERT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.sketch.panel"_s)));
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.sketch.word"_s)));

    // A drag across the board draws on it and goes out as strokes.
    QQuickItem *board = ui.item(u"party.sketch.canvas"_s);
    const QRect r = ui.rectOf(board);
    ui.press(board);
    for (int x = r.left() + 20; x < r.right() - 20; x += 12) {
        QMouseEvent move(QEvent::MouseMove,
                         QPointF(x, r.center().y()),
                         QPointF(x, r.center().y()),
                         Qt::NoButton,
                         Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(ui.window(), &move);
    }
    ui.release(board);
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
    settle();
    ASSERT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.game.panel"_s)));
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.game.voting"_s)));
    shoot(u"game-surface-imposter"_s);
}

} // namespace
} // namespace hv::partysession
