// The pure rules under the arcade's views: the games' table and scene keys, the widgets' ranking, countdown texts
// and confetti, and the Wavelength dial's geometry.

#include "Features/Arcade/ArcadePanelModel.h"
#include "Features/Arcade/ArcadeWidgets.h"
#include "Features/Arcade/GameKinds.h"
#include "Features/Arcade/GamePickerModel.h"
#include "Features/Arcade/GameStage.h"
#include "Features/Arcade/WavelengthDialGeometry.h"
#include "Features/Arcade/WavelengthDialItem.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QUuid>
#include <QVariantMap>

#include <cmath>

using namespace hv;
using namespace Qt::StringLiterals;

namespace {

// The id is a version 5 UUID computed from the name, so the same name gives the same player id in
// every run, and two players in one test need different names.
ArcadeGameDTO::Player arcadePlayer(const char *name, qint64 score)
{
    return {UserID(QUuid::createUuidV5(QUuid(), QByteArray(name))), QString::fromLatin1(name), score};
}

// Flattens players to "name:score" strings, so one list comparison checks order, name and score
// together and a failure prints readably.
QStringList names(const QList<ArcadeGameDTO::Player> &players)
{
    QStringList out;
    for (const auto &p : players) {
        out.append(p.displayName + u':' + QString::number(p.score));
    }
    return out;
}

} // namespace

// ---- game kinds ----------------------------------------------------------------------------------------------

TEST(PartyGameKindTest, TheSixGamesAndWhoCanPlayThem)
{
    // Pins both the order of the table and its raw names, and checks that each raw name parses
    // back to its own kind.
    QStringList order;
    for (const auto &info : kPartyGames) {
        order.append(QString::fromLatin1(info.rawValue));
        EXPECT_EQ(partyGameKind(QString::fromLatin1(info.rawValue)), info.kind);
    }
    EXPECT_EQ(order, (QStringList{u"sketch"_s, u"imposter"_s, u"headsUp"_s, u"trivia"_s, u"quip"_s, u"wavelength"_s}));
    // Parsing goes by the exact raw name: "headsUp" is known, its snake-case spelling is not.
    EXPECT_EQ(partyGameKind(u"heads_up"_s), std::nullopt);

    struct Row
    {
        // Only a known, positive head count can be too small. Two people rule out Imposter and
        // Quip and one person rules out all six, while 0 and -1 flag nothing.
        int people;
        std::vector<PartyGameKind> short_;
    };
    const Row rows[] = {
        {3, {}},
        {2, {PartyGameKind::Imposter, PartyGameKind::Quip}},
        {1,
         {PartyGameKind::Sketch,
          PartyGameKind::Imposter,
          PartyGameKind::HeadsUp,
          PartyGameKind::Trivia,
          PartyGameKind::Quip,
          PartyGameKind::Wavelength}},
        {0, {}},
        {-1, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.people);
        std::vector<PartyGameKind> short_;
        for (const auto &info : kPartyGames) {
            if (needsMorePeople(info.kind, row.people)) {
                short_.push_back(info.kind);
            }
        }
        EXPECT_EQ(short_, row.short_);
    }

    // Sketch and Imposter have no arcade counterpart, so callers must handle an empty result. The
    // other four kinds must survive the trip to the party kind and back, and carry the same title
    // in both tables.
    EXPECT_EQ(arcadeKind(PartyGameKind::Sketch), std::nullopt);
    EXPECT_EQ(arcadeKind(PartyGameKind::Imposter), std::nullopt);
    for (auto kind : {ArcadeGameDTO::Kind::HeadsUp,
                      ArcadeGameDTO::Kind::Trivia,
                      ArcadeGameDTO::Kind::Quip,
                      ArcadeGameDTO::Kind::Wavelength}) {
        EXPECT_EQ(arcadeKind(partyGameKind(kind)), kind);
        EXPECT_STREQ(arcadeKindLook(kind).title, partyGameInfo(partyGameKind(kind)).title);
    }
}

TEST(PartyGameKindTest, ArtLivesUnderTheRestBase)
{
    // One base ends in a slash and the other has a path without one. The art path must be appended
    // to both without doubling the slash or dropping "/edge".
    const AppConfig root(QUrl(u"http://127.0.0.1:8000/"_s), QUrl(), QString(), QUrl());
    const AppConfig nested(QUrl(u"https://api.example.test/edge"_s), QUrl(), QString(), QUrl());
    EXPECT_EQ(gameArtURL(PartyGameKind::HeadsUp, root), QUrl(u"http://127.0.0.1:8000/v1/games/art/headsup"_s));
    // The last path segment is not the raw name: Sketch is served as "drawing", and "headsUp"
    // becomes all lower case.
    EXPECT_EQ(gameArtURL(PartyGameKind::Sketch, nested), QUrl(u"https://api.example.test/edge/v1/games/art/drawing"_s));

    // Without a config argument the base comes from the environment, so the variable must be set
    // before the call. It is removed afterwards so that later tests in the same process do not
    // inherit it.
    qputenv("HOVELLA_API_URL", "http://127.0.0.1:9123/");
    EXPECT_EQ(gameArtURL(PartyGameKind::Quip), QUrl(u"http://127.0.0.1:9123/v1/games/art/quip"_s));
    qunsetenv("HOVELLA_API_URL");
}

TEST(ArcadeSceneKeyTest, ChangesExactlyWithTheScene)
{
    HeadsUpGameDTO headsUp;
    headsUp.phase = HeadsUpGameDTO::Phase::TurnEnd;
    headsUp.turn = 2;
    // The phase is left at its default here, so the key of a fresh question is covered too.
    TriviaGameDTO question;
    question.question = 3;
    TriviaGameDTO reveal = question;
    reveal.phase = TriviaGameDTO::Phase::Reveal;
    TriviaGameDTO triviaPodium;
    triviaPodium.phase = TriviaGameDTO::Phase::Podium;
    QuipGameDTO quip;
    quip.phase = QuipGameDTO::Phase::Voting;
    quip.promptNumber = 1;
    WavelengthGameDTO guessing;
    guessing.phase = WavelengthGameDTO::Phase::Guessing;
    guessing.turn = 10;
    WavelengthGameDTO wavePodium;
    wavePodium.phase = WavelengthGameDTO::Phase::Podium;

    EXPECT_EQ(arcadeSceneKey(headsUp), u"hu-turn_end-2"_s);
    EXPECT_EQ(arcadeSceneKey(question), u"tr-q3"_s);
    // Question and reveal share a key on purpose: revealing the answer stays within the scene, and
    // only a new question number or the podium changes it.
    EXPECT_EQ(arcadeSceneKey(reveal), u"tr-q3"_s);
    EXPECT_EQ(arcadeSceneKey(triviaPodium), u"tr-podium"_s);
    EXPECT_EQ(arcadeSceneKey(quip), u"qp-voting-1"_s);
    EXPECT_EQ(arcadeSceneKey(guessing), u"wl-t10"_s);
    // A podium key carries no turn number, so changes to the turn cannot split the final scene.
    EXPECT_EQ(arcadeSceneKey(wavePodium), u"wl-podium"_s);
}

TEST(GamePickerModelTest, StartFollowsTheSelectionTheCallAndBusy)
{
    // Collects what the picker's callback receives, so the end of the test can prove which starts
    // went through and that the refused one did not.
    std::vector<PartyGameKind> started;
    GamePickerModel picker([&](PartyGameKind kind) {
        started.push_back(kind);
    });
    EXPECT_EQ(picker.selected(), u"sketch"_s);
    EXPECT_EQ(picker.startTitle(), u"Start Sketch"_s);

    struct Row
    {
        // Being busy blocks every start but leaves the hints alone, as the two rows for two people
        // show. A count of 0 neither hints nor blocks.
        int people;
        bool busy;
        QStringList hinted; // cards that say they need more people
        QStringList startable;
    };
    const QStringList all{u"sketch"_s, u"imposter"_s, u"headsUp"_s, u"trivia"_s, u"quip"_s, u"wavelength"_s};
    const Row rows[] = {
        {3, false, {}, all},
        {2, false, {u"imposter"_s, u"quip"_s}, {u"sketch"_s, u"headsUp"_s, u"trivia"_s, u"wavelength"_s}},
        {0, false, {}, all},
        {3, true, {}, {}},
        {2, true, {u"imposter"_s, u"quip"_s}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.people << " people, busy " << row.busy);
        picker.setPlayerCount(row.people);
        picker.setBusy(row.busy);
        QStringList hinted;
        QStringList startable;
        // Selects each card in turn, because startEnabled() answers only for the selected game.
        // The selection must move even to a game that cannot start.
        for (const QString &kind : all) {
            picker.select(kind); // a card is never disabled
            EXPECT_EQ(picker.selected(), kind);
            if (picker.startEnabled()) {
                startable.append(kind);
            }
        }
        for (const QVariant &card : picker.cards()) {
            const QVariantMap map = card.toMap();
            if (map[u"needsMorePeople"_s].toBool()) {
                hinted.append(map[u"kind"_s].toString());
                EXPECT_EQ(map[u"hint"_s].toString(), u"Needs 3+ people"_s);
            } else {
                EXPECT_EQ(map[u"hint"_s].toString(), QString());
            }
        }
        EXPECT_EQ(hinted, row.hinted);
        EXPECT_EQ(startable, row.startable);
    }

    // Start hands over the highlighted game only while it may go.
    picker.setBusy(false);
    // Quip needs three people, so start() must do nothing here even when called directly.
    // Wavelength can be played by two and is the single entry expected in the list.
    picker.setPlayerCount(2);
    picker.select(u"quip"_s);
    picker.start();
    EXPECT_TRUE(started.empty());
    picker.select(u"wavelength"_s);
    picker.start();
    EXPECT_EQ(started, std::vector<PartyGameKind>{PartyGameKind::Wavelength});

    // Cards keep the table's order, so index 5 is Wavelength and index 0 is Sketch.
    const QVariantMap card = picker.cards().at(5).toMap();
    EXPECT_EQ(card[u"accessibleName"_s].toString(), u"Wavelength, selected"_s);
    EXPECT_EQ(card[u"identifier"_s].toString(), u"party.game.picker.wavelength"_s);
    EXPECT_EQ(picker.cards().at(0).toMap()[u"accessibleName"_s].toString(), u"Sketch, not selected"_s);
    EXPECT_EQ(picker.startTitle(), u"Start Wavelength"_s);

    // The spy is attached only now, after Wavelength was selected and the count set to 2.
    // Reselecting the same game, naming an unknown one and setting the same count must each emit
    // nothing.
    QSignalSpy cards(&picker, &GamePickerModel::cardsChanged);
    picker.select(u"wavelength"_s);
    picker.select(u"no such game"_s);
    picker.setPlayerCount(2);
    EXPECT_EQ(cards.count(), 0);
}

TEST(GamePickerModelTest, TheGridTakesTheFewestColumnsThatShowEveryCard)
{
    const struct
    {
        // The expected counts 2, 3 and 6 all divide six, so no row is left partly filled. In the
        // 40-high cases the width decides: at 300, three columns would get at most 100 each, under
        // the 120 minimum, so two are used. At 500, three get up to about 166 but six would get
        // only 83.
        double width;
        double height;
        int columns;
    } cases[] = {
        {300, 700, 2}, // a tall, narrow sheet: three rows of two
        {868, 240, 6}, // the main window: one row of six
        {868, 420, 3}, // taller: two rows of three
        {420, 170, 3},
        {360, 170, 2}, // three columns would fit but make cards too small to read
        {300, 40, 2}, // nothing fits: cards stay at least 120 wide, and the grid scrolls
        {500, 40, 3},
        {1200, 40, 6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GamePickerModel::gridColumns(c.width, c.height), c.columns) << c.width << " x " << c.height;
    }
}

TEST(GameStageTest, ASheetTakesItsShareButStaysPlayableInASmallWindow)
{
    // The share applies first, rounded to a whole number: 640 * 0.66 = 422.4 gives 422. At 350 the
    // share is only 231, so the height is raised to 240. At 300 even 240 is too much, and 236
    // leaves 64 free above the sheet.
    EXPECT_EQ(GameStageRules::sheetHeight(500, 0.6), 300);
    EXPECT_EQ(GameStageRules::sheetHeight(640, 0.66), 422);
    EXPECT_EQ(GameStageRules::sheetHeight(300, 0.66), 236) << "the mini call window: clear of the top row";
    EXPECT_EQ(GameStageRules::sheetHeight(350, 0.66), 240);
}

TEST(GameStageTest, ADownwardDragOrFlingDismissesTheSheet)
{
    struct Row
    {
        const char *name;
        // The distance limits differ: 81 points dismiss the stage but not the scene, while 91
        // dismiss both. The stage's limit is exclusive, since exactly 80 does not count. A short
        // drag still dismisses both when it is fast enough, as 40 points at 800 per second shows.
        double translation;
        double velocity; // points per second at the release
        bool stage;
        bool scene;
    };
    const Row rows[] = {
        {"81 points", 81, 0, true, false},
        {"exactly 80 points, slowly", 80, 10, false, false},
        {"91 points", 91, 0, true, true},
        {"a short fast flick", 40, 800, true, true},
        {"a short slow drag", 40, 100, false, false},
        {"upwards", -120, -500, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(arcade::kGameStageDismiss.dismisses(row.translation, row.velocity), row.stage);
        EXPECT_EQ(arcade::kArcadeSceneDismiss.dismisses(row.translation, row.velocity), row.scene);
    }
    // An upward drag is clamped to 0, so the sheet never rises above its resting place, while a
    // downward drag is followed one to one.
    EXPECT_EQ(arcade::SheetDismissRule::visibleOffset(-30), 0);
    EXPECT_EQ(arcade::SheetDismissRule::visibleOffset(45), 45);
}

TEST(GameStageTest, OnlyAKeyBringsTheFocusRing)
{
    // Tab, Backtab and shortcuts count as keyboard focus. Focus that arrives from a click, a
    // window activation, a popup or code does not, so the ring stays hidden then.
    const std::pair<Qt::FocusReason, bool> rows[] = {
        {Qt::TabFocusReason, true},
        {Qt::BacktabFocusReason, true},
        {Qt::ShortcutFocusReason, true},
        {Qt::MouseFocusReason, false},
        {Qt::ActiveWindowFocusReason, false},
        {Qt::PopupFocusReason, false},
        {Qt::OtherFocusReason, false},
    };
    for (const auto &[reason, keyboard] : rows) {
        EXPECT_EQ(GameStageRules::keyboardFocus(reason), keyboard) << reason;
    }
}

// ---- widgets -------------------------------------------------------------------------------------------------

TEST(ArcadeWidgetsTest, RankingAndPodiumColumns)
{
    const QList<ArcadeGameDTO::Player> players{arcadePlayer("a", 5),
                                               arcadePlayer("b", 9),
                                               arcadePlayer("c", 9),
                                               arcadePlayer("d", 2)};
    // Players b and c tie on 9 and must keep their input order. An unstable sort could swap them
    // from one update to the next.
    EXPECT_EQ(names(arcade::ranking(players)), (QStringList{u"b:9"_s, u"c:9"_s, u"a:5"_s, u"d:2"_s}));
    EXPECT_TRUE(arcade::ranking({}).isEmpty());

    // The result lists ranks from left to right, with 0 as the winner: second place stands left,
    // first in the middle, third on the right. A fourth player gets no column, and missing ranks
    // are dropped without leaving a gap.
    EXPECT_EQ(arcade::podiumColumns(4), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(arcade::podiumColumns(3), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(arcade::podiumColumns(2), (std::vector<int>{1, 0}));
    EXPECT_EQ(arcade::podiumColumns(1), (std::vector<int>{0}));
    EXPECT_TRUE(arcade::podiumColumns(0).empty());
}

TEST(ArcadeWidgetsTest, CountdownTextsAndColours)
{
    struct Row
    {
        // The text rounds up to whole seconds, so 65.2 becomes 66 and reads 1:06, and 0:00 appears
        // only when no time is left. Negative values are held at zero. The pill turns coral at 10
        // seconds and the bar at 5, both inclusive and judged on the unrounded value: 10.2 is not
        // yet urgent.
        double seconds;
        const char16_t *text;
        bool pillCoral;
        bool barCoral;
    };
    const Row rows[] = {
        {65.2, u"1:06", false, false},
        {600, u"10:00", false, false},
        {0, u"0:00", true, true},
        {-3, u"0:00", true, true},
        {10.2, u"0:11", false, false},
        {10.0, u"0:10", true, false},
        {5.1, u"0:06", true, false},
        {5.0, u"0:05", true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(arcade::clockText(row.seconds), QString::fromUtf16(row.text));
        EXPECT_EQ(arcade::pillUrgent(row.seconds), row.pillCoral);
        EXPECT_EQ(arcade::barUrgent(row.seconds), row.barCoral);
    }

    // The width is remaining / total * full width, here 15 / 20 * 200 = 150. It is capped at the
    // full width when more time remains than the total, and never falls below 6. A total of zero
    // also gives 6, so it must not be used as a divisor.
    EXPECT_DOUBLE_EQ(arcade::barFillWidth(15, 20, 200), 150);
    EXPECT_DOUBLE_EQ(arcade::barFillWidth(30, 20, 200), 200);
    EXPECT_DOUBLE_EQ(arcade::barFillWidth(0, 20, 200), 6);
    EXPECT_DOUBLE_EQ(arcade::barFillWidth(10, 0, 200), 6);
}

TEST(ArcadeWidgetsTest, ConfettiFallsAndFades)
{
    const auto &pieces = arcade::confettiPieces();
    // Comparing addresses shows that both calls return the same stored set. Pieces generated anew
    // on each call would jump between frames.
    EXPECT_EQ(&pieces, &arcade::confettiPieces());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Colours cycle through six indices by position, while the other fields are only held to
        // their ranges.
        EXPECT_EQ(pieces[i].colourIndex, static_cast<int>(i % 6));
        EXPECT_TRUE(pieces[i].x >= 0.05 && pieces[i].x <= 0.95);
        EXPECT_TRUE(pieces[i].delay >= 0 && pieces[i].delay <= 0.35);
        EXPECT_TRUE(pieces[i].size >= 5 && pieces[i].size <= 9);
        EXPECT_TRUE(pieces[i].drift >= -40 && pieces[i].drift <= 40);
    }

    // The fields are x as a share of the width, delay, colour index, size and drift. Nothing is
    // drawn at the delay itself, 0.2, nor 1.5 seconds later at 1.7, so both ends are exclusive.
    const arcade::ConfettiPiece piece{0.5, 0.2, 3, 8, -20};
    EXPECT_FALSE(arcade::confettiPlacement(piece, 0.2, 300, 600));
    EXPECT_FALSE(arcade::confettiPlacement(piece, 1.7, 300, 600));
    // At 0.95 the piece has been falling for 0.75 seconds, half of its 1.5. That gives x = 150 -
    // 15 = 135, y = 600 * 0.5625 * 0.9 = 303.75 and an opacity of one half. The height is 0.6 of
    // the width.
    const auto at = arcade::confettiPlacement(piece, 0.95, 300, 600);
    ASSERT_TRUE(at);
    EXPECT_DOUBLE_EQ(at->x, 150 - 20 * 0.75);
    EXPECT_DOUBLE_EQ(at->y, 600 * 0.75 * 0.75 * 0.9);
    EXPECT_DOUBLE_EQ(at->width, 8);
    EXPECT_DOUBLE_EQ(at->height, 4.8);
    EXPECT_DOUBLE_EQ(at->opacity, 0.5);
}

// ---- the Wavelength dial -------------------------------------------------------------------------------------

TEST(WavelengthDialGeometryTest, CentreRadiusAndPoints)
{
    // The centre lies 26 above the bottom edge, at 200 - 26 = 174. The radius is the smaller of
    // two limits: 175 - 14 = 161 from the width and 174 - 22 = 152 from the height. At a height of
    // 400 the width becomes the limit.
    const WavelengthDialGeometry wide(QSizeF(350, 200));
    EXPECT_EQ(wide.centre(), QPointF(175, 174));
    EXPECT_DOUBLE_EQ(wide.radius(), 152);
    EXPECT_DOUBLE_EQ(WavelengthDialGeometry(QSizeF(350, 400)).radius(), 161);

    struct Row
    {
        double value;
        QPointF at;
    };
    // Values run along the upper half circle from left to right: 0 at 175 - 152 = 23, 50 at the
    // top, and 100 at 175 + 152 = 327. Values outside 0 to 100 are held at the nearest end.
    const Row rows[] = {
        {0, {23, 174}},
        {50, {175, 22}},
        {100, {327, 174}},
        {-5, {23, 174}},
        {130, {327, 174}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        const QPointF p = wide.point(row.value, wide.radius());
        EXPECT_NEAR(p.x(), row.at.x(), 1e-9);
        EXPECT_NEAR(p.y(), row.at.y(), 1e-9);
    }
}

TEST(WavelengthDialGeometryTest, APointerChoosesByDirectionOnly)
{
    const WavelengthDialGeometry dial(QSizeF(350, 200));
    struct Row
    {
        const char *name;
        QPointF pointer;
        double value;
    };
    // Only the angle around the centre (175, 174) matters. The pointer at (225, 124) is 50 right
    // and 50 up, which is 45 degrees and gives 75, and a pointer a single point from the hub is
    // read just as well. Below the centre the value snaps to the end on that side.
    const Row rows[] = {
        {"straight up", {175, 10}, 50},
        {"far left at the centre's height", {0, 174}, 0},
        {"below the centre on the right", {300, 199}, 100},
        {"below the centre on the left", {20, 199}, 0},
        {"up and right at 45 degrees", {225, 124}, 75},
        {"close to the hub, up and left", {174, 173}, 25},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(dial.value(row.pointer), row.value, 1e-9);
    }
}

TEST(WavelengthDialGeometryTest, TheTargetBandIsCutAtTheEnds)
{
    using Arc = WavelengthDialGeometry::BandArc;
    // The four arcs reach 22, 15, 8 and 3 to each side of the target, from the widest and faintest
    // to the narrowest and strongest. At 50 the first spans 28 to 72. At 0 and 100 the half that
    // would leave the dial is cut off, not shifted inwards.
    EXPECT_EQ(WavelengthDialGeometry::band(0),
              (std::array<Arc, 4>{Arc{0, 22, 0.2}, Arc{0, 15, 0.35}, Arc{0, 8, 0.55}, Arc{0, 3, 0.95}}));
    EXPECT_EQ(WavelengthDialGeometry::band(100),
              (std::array<Arc, 4>{Arc{78, 100, 0.2}, Arc{85, 100, 0.35}, Arc{92, 100, 0.55}, Arc{97, 100, 0.95}}));
    EXPECT_EQ(WavelengthDialGeometry::band(50),
              (std::array<Arc, 4>{Arc{28, 72, 0.2}, Arc{35, 65, 0.35}, Arc{42, 58, 0.55}, Arc{47, 53, 0.95}}));

    // The key always shows one decimal, so 42 reads "42.0". The dash stays even when the name is
    // empty.
    EXPECT_EQ(WavelengthDialGeometry::needleKey(42, u"Ada"_s), u"42.0-Ada"_s);
    EXPECT_EQ(WavelengthDialGeometry::needleKey(62.5, QString()), u"62.5-"_s);
    EXPECT_EQ(WavelengthDialGeometry::needleKey(0.1, u"x"_s), u"0.1-x"_s);
}

namespace {

//! The dial painted on a dark background at 350 × 200.
QImage paintedDial(WavelengthDialItem &dial)
{
    // The size must be set before painting and must match the image, because the tests look up
    // pixels through a geometry of the same 350 by 200.
    dial.setSize(QSizeF(350, 200));
    QImage image(350, 200, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    dial.paint(&painter);
    return image;
}

//! Whether the colour is mostly the accent's green rather than the track's purple and blue.
bool greenish(QColor c)
{
    // Both comparisons are strict, so black, white and greys do not count as green.
    return c.green() > c.red() && c.green() > c.blue();
}

void sendDialMouse(WavelengthDialItem &dial, QEvent::Type type, QPointF at)
{
    // The event is delivered synchronously, straight to the item, so signals have been emitted by
    // the time this returns and no window is needed.
    QMouseEvent event(type, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dial, &event);
}

} // namespace

TEST(WavelengthDialItemTest, PaintsTheBandTheOwnNeedleAndTheHub)
{
    WavelengthDialItem dial;
    const WavelengthDialGeometry geometry(QSizeF(350, 200));
    // Reads the pixel at a dial value and a distance from the centre, using the geometry that the
    // earlier tests pin down.
    const auto pixel = [&](const QImage &image, double value, double distance) {
        return image.pixelColor(geometry.point(value, distance).toPoint());
    };

    QImage plain = paintedDial(dial);
    EXPECT_FALSE(greenish(pixel(plain, 50, geometry.radius())));
    // White at 0.9 over the black background gives 255 * 0.9 = 229.5, which rounds to 230.
    EXPECT_EQ(plain.pixelColor(geometry.centre().toPoint()).lightness(), 230); // the hub, white at 0.9

    struct Row
    {
        int target;
        double inside; // a value in the band's strongest step
        double outside; // a value beyond the band
    };
    // Each inside sample lies within 3 of its target and each outside sample more than 22 away.
    // The targets 0 and 100 are sampled slightly inwards, at 1 and 99, where the cut band still
    // covers the track.
    for (const Row &row : {Row{50, 50, 80}, Row{0, 1, 30}, Row{100, 99, 70}}) {
        SCOPED_TRACE(row.target);
        dial.setHasTarget(true);
        dial.setTarget(row.target);
        const QImage banded = paintedDial(dial);
        EXPECT_TRUE(greenish(pixel(banded, row.inside, geometry.radius())));
        EXPECT_FALSE(greenish(pixel(banded, row.outside, geometry.radius())));
    }

    // The viewer's needle reaches 8 points past the track, the others 2.
    dial.setHasTarget(false);
    dial.setHasLocalValue(true);
    dial.setLocalValue(25);
    // The value 130 is out of range on purpose: the needle must be held at 100, which is where its
    // red tip is looked up below.
    dial.setNeedles({QVariantMap{{u"value"_s, 130.0}, {u"color"_s, QColor(Qt::red)}}});
    const QImage needled = paintedDial(dial);
    // Sampling past the track, at 160 for the viewer's needle and 154 for the other, keeps the
    // track's own colours out of the comparison.
    EXPECT_EQ(pixel(needled, 25, geometry.radius() + 8), QColor(Qt::white));
    EXPECT_EQ(pixel(needled, 100, geometry.radius() + 2), QColor(Qt::red));
}

TEST(WavelengthDialItemTest, ReportsTheValueUnderThePointerOnlyWhileInteractive)
{
    WavelengthDialItem dial;
    dial.setSize(QSizeF(350, 200));
    QSignalSpy chosen(&dial, &WavelengthDialItem::valueChosen);
    // A dial is not interactive until told so, and this press must go unreported.
    sendDialMouse(dial, QEvent::MouseButtonPress, QPointF(175, 10));
    EXPECT_EQ(chosen.count(), 0);

    dial.setInteractive(true);
    sendDialMouse(dial, QEvent::MouseButtonPress, QPointF(175, 10));
    sendDialMouse(dial, QEvent::MouseMove, QPointF(0, 174));
    sendDialMouse(dial, QEvent::MouseMove, QPointF(300, 199));
    sendDialMouse(dial, QEvent::MouseButtonRelease, QPointF(300, 199));
    // The press and both moves report a value but the release does not, hence three signals from
    // four events. The check is fatal because the lines below index into the recorded signals.
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_DOUBLE_EQ(chosen[0][0].toDouble(), 50);
    EXPECT_DOUBLE_EQ(chosen[1][0].toDouble(), 0);
    // The last pointer position lies below the centre on the right, so the drag ends at 100
    // instead of wrapping round.
    EXPECT_DOUBLE_EQ(chosen[2][0].toDouble(), 100);
}
