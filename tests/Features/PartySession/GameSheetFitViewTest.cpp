// Every game in every phase on the in-call screen at the sizes the app's windows have (the mini call window's
// default, the main window's smallest, a roomy main window), with two, four and six players and long names and
// texts: each control and text a phase needs lies on the visible sheet, or a scroll whose bar shows brings it
// there; the sheet keeps clear of the controls row; what must stand apart does not overlap.

#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Arcade/ArcadeGameHost.h"
#include "Features/Arcade/FakeArcadeSignaling.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Features/Sketch/FakeSketchSignaling.h"
#include "Features/Sketch/ImposterPanelModel.h"
#include "Features/Sketch/SketchGameHosts.h"
#include "support/Contrast.h"
#include "support/Settle.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QQmlContext>
#include <QQuickWindow>

#include <functional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::user;

// The name testSession is looked up as a context property, so it has to be set before this text is
// loaded. A flat colour takes the place of the video, with the `handle` property that the view
// assigns.
const QByteArray kFitScreen = R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component { Rectangle { property var handle; color: "#3d8be8" } }
}
)";

// Index i belongs to user(i + 1). There are six because the largest run has six players and the
// names are read with at(), which needs a valid index.
const QStringList kLongNames{u"Alexandrina Montgomery-Featherstone"_s,
                             u"Bartholomew Quincy Ravenscroft"_s,
                             u"Cordelia Vanderbilt-Ashworth"_s,
                             u"Dmitri Alexandrovich Petrovsky"_s,
                             u"Evangeline Rosalind Whitmore"_s,
                             u"Fitzgerald Maximilian Okonkwo"_s};

struct WindowSize
{
    const char *name;
    QSize size;
};

// The tests refer to these by position, so a size added here also needs its index in the suite's
// list of values at the end.
const WindowSize kSizes[] = {{"mini", {360, 300}}, {"minimum", {900, 560}}, {"roomy", {1180, 740}}};

enum class Family { HeadsUp, Trivia, Quip, Wavelength, Sketch, Imposter };

// The result becomes part of test names, so it must hold letters and digits only, and of picture
// names. A new family needs a case here and in scenesOf.
const char *familyName(Family family)
{
    switch (family) {
    case Family::HeadsUp:
        return "headsup";
    case Family::Trivia:
        return "trivia";
    case Family::Quip:
        return "quip";
    case Family::Wavelength:
        return "wavelength";
    case Family::Sketch:
        return "sketch";
    case Family::Imposter:
        return "imposter";
    }
    return "";
}

//! What one scene must show: the items it needs within reach, and pairs that must not overlap.
struct Expect
{
    // Object names. Each must exist and be fully visible, at once or after scrolling.
    QStringList needed;
    // These pairs are compared only when both items are shown, so a name that must be present
    // belongs in `needed` too. The empty default lets scenes leave the list out.
    QList<std::pair<QString, QString>> apart{};
};

// Declared ahead because a scene takes the fixture as an argument, while the scenes themselves are
// written after it.
class GameSheetFitTest;

//! One phase of one game as one viewer sees it, for `players` players.
struct Scene
{
    const char *name;
    // Pushes the game state into the fixture and returns what must then be visible. It runs on a
    // screen that is already up, and the names it returns can depend on the number of players.
    std::function<Expect(GameSheetFitTest &, int players)> show;
};

// The parameters are a game family and an index into kSizes. A test calls showScreen, lets a scene
// push its state through one of the push methods, and then measures the result with check and
// checkContrast. The fakes live as long as the test, whereas the model and the views are rebuilt
// for each number of players.
class GameSheetFitTest : public ::testing::TestWithParam<std::tuple<Family, int>>
{
public:
    void TearDown() override { closeScreen(); }

    // Valid only between showScreen and closeScreen; outside that there is no driver to refer to.
    hv::test::UiDriver &ui() const { return *uiDriver; }

    //! The views go before the screen they read; what they warned about fails the test.
    void closeScreen()
    {
        // The first showScreen of a test closes a screen that does not exist yet, so there may be
        // nothing to inspect.
        if (uiDriver) {
            EXPECT_TRUE(uiDriver->missingSymbols().isEmpty()) << uiDriver->missingSymbols().join(u", "_s).toStdString();
            QStringList warnings = uiDriver->warnings();
            // Image requests find no server in these tests. Just that message is dropped; any
            // other warning still fails the test.
            warnings.removeIf([](const QString &line) {
                return line.contains(u"QQuickImage: Connection refused"_s);
            });
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u"\n"_s).toStdString();
        }
        uiDriver.reset();
        screen.reset();
        // Gives work queued by the teardown a chance to run before the next screen is built on the
        // same fakes.
        hv::test::spin(5ms);
    }

    //! The call screen at `size` with `players` in the call; the viewer is the first of them.
    void showScreen(QSize size, int players)
    {
        closeScreen();
        QList<int> inCall;
        for (int i = 1; i <= players; ++i) {
            inCall.append(i);
        }
        // Party and engine are in place before the model is made, so it starts straight into a
        // connected call with everyone in it.
        parties.party = test::party(kLongNames, inCall);
        fakeCall.connectEngine();
        PartySessionModel::Dependencies deps{.parties = &parties,
                                             .call = &fakeCall,
                                             .contacts = &contacts,
                                             .hostSurface = u"mac.main"_s,
                                             .viewer = user(1),
                                             .clock = clock};
        // All three makers get the viewer's id and the virtual clock. The drawing and imposter
        // games listen to one fake signaling and the arcade games to the other, which is why the
        // push methods feed different objects.
        deps.games = freshPartyGames(user(1),
                                     {drawingGameMaker(user(1), sketchSignaling, clock),
                                      imposterGameMaker(user(1), sketchSignaling, clock),
                                      arcadeGameMaker(user(1), signaling, clock)});
        screen = std::make_unique<PartySessionModel>(std::move(deps));
        uiDriver = std::make_unique<hv::test::UiDriver>();
        // Has to come before loadText: the view's `session` binding reads the name while the text
        // is being loaded.
        uiDriver->engine().rootContext()->setContextProperty(u"testSession"_s, screen.get());
        // A failed ASSERT leaves only this function, not the test that called it. The caller
        // therefore has to ask HasFatalFailure before it goes on.
        ASSERT_TRUE(uiDriver->loadText(kFitScreen, size));
        hv::test::settle(*clock);
    }

    // Server times and deadlines are both taken from the virtual clock, so a deadline of nowMs() +
    // 15000 means exactly 15 seconds left, however slow the machine is.
    quint64 nowMs() const
    {
        return static_cast<quint64>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count());
    }
    QList<ArcadeGameDTO::Player> arcadePlayers(int players) const
    {
        QList<ArcadeGameDTO::Player> out;
        for (int i = 0; i < players; ++i) {
            // Gives differing scores that are not in order. For six players they are 3, 9, 2, 8, 1
            // and 7, so a list sorted by score differs from the order in which the players arrive.
            out.append({user(i + 1), kLongNames.at(i), (players - i) * 7 % 13});
        }
        return out;
    }
    // Wraps one game's payload in the state common to all arcade games and delivers it. The
    // deadline is given as time left, and without one the game has none, as on the podium. With
    // `youArePlayer` false the viewer looks on.
    void pushArcade(ArcadeGameDTO::Kind kind,
                    ArcadeGameDTO::Payload payload,
                    int players,
                    std::optional<quint64> deadlineInMs = {},
                    bool youArePlayer = true)
    {
        ArcadeGameDTO game;
        game.kind = kind;
        game.roundID = QUuid(u"4f000000-0000-0000-0000-000000000001"_s);
        game.youArePlayer = youArePlayer;
        game.players = arcadePlayers(players);
        game.serverNowMs = nowMs();
        if (deadlineInMs) {
            game.deadlineMs = game.serverNowMs + *deadlineInMs;
        }
        game.payload = std::move(payload);
        // Each scene starts afresh: the last game goes first.
        signaling.feed.yield(ArcadeSignal{parties.party->id, std::nullopt});
        // The empty state must be taken in before the new one is sent. All scenes use the same
        // round id, so without the gap a scene could look like the next step of the last one and
        // keep some of its state.
        hv::test::settle(*clock);
        signaling.feed.yield(ArcadeSignal{parties.party->id, game});
        hv::test::settle(*clock);
    }
    // Takes the game by value and adds the round, the players and the server time. The deadline is
    // not touched: a scene that wants one sets it from nowMs() beforehand, and as the clock does
    // not move in between, the time left is what the scene asked for.
    void pushSketch(DrawingGameDTO game, int players)
    {
        game.roundID = QUuid(u"4f000000-0000-0000-0000-000000000002"_s);
        game.turnCount = players;
        game.serverNowMs = nowMs();
        for (int i = 0; i < players; ++i) {
            // Scores fall with the index: 160, 120, 80 and 40 for four players.
            game.players.append({user(i + 1), kLongNames.at(i), (players - i) * 40, 0, false});
        }
        sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{parties.party->id, std::nullopt}});
        hv::test::settle(*clock);
        sketchSignaling.drawingFeed.yield(DrawingSignal{DrawingSignal::State{parties.party->id, game}});
        hv::test::settle(*clock);
    }
    void pushImposter(ImposterGameDTO game, int players)
    {
        game.roundID = QUuid(u"4f000000-0000-0000-0000-000000000003"_s);
        game.category = u"Things you would pack for a very long weekend away"_s;
        game.youArePlayer = true;
        for (int i = 0; i < players; ++i) {
            game.players.append({user(i + 1), kLongNames.at(i), false});
        }
        // Clears and settles before the new state, for the same reason as in pushArcade: the round
        // id does not change between scenes.
        sketchSignaling.gameFeed.yield(GameSignal{parties.party->id, std::nullopt});
        hv::test::settle(*clock);
        sketchSignaling.gameFeed.yield(GameSignal{parties.party->id, game});
        hv::test::settle(*clock);
    }
    ImposterPanelModel *imposterPanel() const
    {
        GameStoreHost *host = screen->games()->host(GameStoreHost::StageKind::Imposter);
        // Null when there is no imposter host on the stage or when its panel is of another type.
        return host ? qobject_cast<ImposterPanelModel *>(host->panelObject()) : nullptr;
    }
    //! The imposter's intro, run to its role card (the 3, 2, 1 countdown on the virtual clock), then `steps` on.
    void walkImposterIntro(int steps)
    {
        // Moves the virtual clock past the countdown, so no real time is spent waiting. Each step
        // after it is one press onward: 0 stays on the role card, 1 shows the order of play and 2
        // reaches the clues.
        hv::test::settle(*clock, 700ms, 4);
        for (int i = 0; i < steps; ++i) {
            // Uses the panel without a check, so pushImposter must have put the imposter on the
            // stage first.
            imposterPanel()->advance();
            hv::test::settle(*clock);
        }
    }

    //! The visible part of the sheet of the family on the stage, in window coordinates.
    QRectF sheetRect() const
    {
        // The first of these that is found and shown is taken as the sheet.
        static const QStringList sheets{u"party.arcade.panel"_s, u"party.sketch.panel"_s, u"party.game.panel"_s};
        for (const QString &name : sheets) {
            if (QQuickItem *sheet = ui().find(name); sheet && hv::test::UiDriver::shown(sheet)) {
                // Cutting the sheet to the window matters when part of it lies outside: an item on
                // that part must not count as visible.
                return sheet->mapRectToScene(sheet->boundingRect())
                    .intersected(QRectF(QPointF(), ui().window()->size()));
            }
        }
        // An empty rectangle means no sheet is up; check() stops the scene on it.
        return {};
    }

    // Asks by class name, which needs no private Qt header. Types derived from Flickable, such as
    // ListView, answer yes as well.
    static bool isFlickable(QQuickItem *item) { return item->inherits("QQuickFlickable"); }
    //! Whether the scroll view shows that it scrolls: a bar that stays on screen while there is more than fits.
    static bool showsScrollCue(QQuickItem *flickable, Qt::Orientation orientation)
    {
        // The orientation has to match too: a vertical bar says nothing about content that runs
        // off to the side.
        for (QQuickItem *child : flickable->childItems()) {
            if (child->inherits("QQuickScrollBar") && child->isVisible()
                && child->property("orientation").toInt() == orientation
                && child->property("policy").toInt() == 2 /* ScrollBar.AlwaysOn */) {
                return true;
            }
        }
        // A ScrollView keeps its bars beside the flickable it makes, and a bar may stand beside the view it scrolls.
        if (QQuickItem *view = flickable->parentItem()) {
            for (QQuickItem *child : view->childItems()) {
                if (child->inherits("QQuickScrollBar") && child->isVisible()
                    && child->property("orientation").toInt() == orientation
                    && child->property("policy").toInt() == 2) {
                    return true;
                }
            }
        }
        // A bar that fades out or shows only when needed does not count, since a player could not
        // tell from a still picture that there is more.
        return false;
    }
    // Falls back to the class name so that a message about an unnamed clipping parent still says
    // what it was.
    static QString nameOf(QQuickItem *item)
    {
        return item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    }

    //! Why `item` cannot be seen on the sheet, or empty when it can: wholly inside the sheet and every view that
    //! clips it, at once or once the scroll views around it (each showing its bar) are scrolled to it.
    QString unreachable(QQuickItem *item) const
    {
        if (!hv::test::UiDriver::shown(item)) {
            return u"not shown"_s;
        }
        // Half a pixel of tolerance, so that rounding in layouts does not count as being cut off.
        constexpr double slack = 0.5;
        // Goes from the innermost parent outwards. An inner view is scrolled first, and the item's
        // place is mapped afresh for each outer view, so nested scroll views are handled one after
        // the other.
        for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
            if (!at->clip()) {
                continue;
            }
            const QRectF view(0, 0, at->width(), at->height());
            QRectF in = item->mapRectToItem(at, item->boundingRect());
            if (view.adjusted(-slack, -slack, slack, slack).contains(in)) {
                continue;
            }
            // A clipping parent that cannot scroll hides the item for good, so the search ends
            // here.
            if (!isFlickable(at)) {
                return u"cut off by "_s + nameOf(at);
            }
            for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
                const bool vertical = orientation == Qt::Vertical;
                const double low = vertical ? in.top() : in.left();
                const double high = vertical ? in.bottom() : in.right();
                const double extent = vertical ? view.height() : view.width();
                // Already within the view along this axis, so no bar is asked for and nothing is
                // moved.
                if (low >= -slack && high <= extent + slack) {
                    continue;
                }
                if (!showsScrollCue(at, orientation)) {
                    return u"out of sight in "_s + nameOf(at) + u", which shows no scroll bar"_s;
                }
                const char *position = vertical ? "contentY" : "contentX";
                const double content = at->property(vertical ? "contentHeight" : "contentWidth").toDouble();
                const double origin = at->property(vertical ? "originY" : "originX").toDouble();
                // Scrolls just far enough, plus 4 pixels. In a view 200 high at position 0, an
                // item from 250 to 290 gives 0 + 290 - 200 + 4 = 94 and then lies from 156 to 196.
                // An item 30 above the top of a view at position 100 gives 100 - 30 - 4 = 66.
                double to = at->property(position).toDouble() + (low < 0 ? low - 4 : high - extent + 4);
                // Keeps to positions a user could reach by scrolling. The inner max covers content
                // smaller than the view, where the upper limit would fall below the lower one,
                // which std::clamp does not allow.
                to = std::clamp(to, origin, std::max(origin, origin + content - extent));
                // The view stays scrolled after the check. Later items are judged from there, and
                // so is the picture for the contrast check.
                at->setProperty(position, to);
            }
            in = item->mapRectToItem(at, item->boundingRect());
            // Still fails for an item larger than the view or one beyond the end of the content.
            if (!view.adjusted(-slack, -slack, slack, slack).contains(in)) {
                return u"a scroll of "_s + nameOf(at) + u" cannot bring it into sight"_s;
            }
        }
        // Clipping parents may not cover everything, so the item's final place is also held
        // against the visible sheet.
        const QRectF onScreen = item->mapRectToScene(item->boundingRect());
        if (!sheetRect().adjusted(-slack, -slack, slack, slack).contains(onScreen)) {
            return u"off the sheet"_s;
        }
        // Anything reached with the Tab key is taken for a control and needs at least 24 × 24,
        // because a layout short of room can shrink a control while keeping it wholly inside the
        // sheet.
        if (item->activeFocusOnTab() && (item->width() < 24 || item->height() < 24)) {
            return u"squeezed to %1 × %2"_s.arg(item->width()).arg(item->height());
        }
        return {};
    }

    // Takes the items in the given order, scrolling to each as needed, and reports all failures of
    // a scene instead of stopping at the first.
    void check(const Expect &expect, const QString &caseName)
    {
        SCOPED_TRACE(caseName.toStdString());
        const QRectF sheet = sheetRect();
        // Without a sheet the remaining checks would all fail with misleading reasons, so the
        // scene ends here.
        ASSERT_FALSE(sheet.isEmpty()) << "no game sheet";
        EXPECT_GE(sheet.top(), 60) << "the sheet keeps the row of controls clear";
        for (const QString &name : expect.needed) {
            QQuickItem *item = ui().find(name);
            if (!item) {
                // A missing name is reported apart from one out of reach: it points to a renamed
                // or unbuilt item, not to the layout.
                ADD_FAILURE() << name.toStdString() << ": missing";
                continue;
            }
            const QString why = unreachable(item);
            EXPECT_TRUE(why.isEmpty()) << name.toStdString() << ": " << why.toStdString();
        }
        for (const auto &[first, second] : expect.apart) {
            QQuickItem *a = ui().find(first);
            QQuickItem *b = ui().find(second);
            // Hidden or absent items cannot overlap. For instance, a phase may show fewer captions
            // than the pairs name.
            if (!a || !b || !hv::test::UiDriver::shown(a) || !hv::test::UiDriver::shown(b)) {
                continue;
            }
            // Both places are read at the same moment in window coordinates, so it does not matter
            // how far the checks above have scrolled.
            EXPECT_FALSE(a->mapRectToScene(a->boundingRect()).intersects(b->mapRectToScene(b->boundingRect())))
                << first.toStdString() << " overlaps " << second.toStdString();
        }
    }
    //! Every text drawn on the sheet reads on what it is drawn over: 4.5:1, or 3:1 for large text (24 px, or
    //! 18.7 px bold). The background is read from the box its letters take on the window's picture (backgroundOf);
    //! the text's colour is blended over it with its own and its parents' opacity. Symbols and the texts of
    //! disabled controls, and texts under a scroll view's shade, are left out. With HV_SCREENSHOT_DIR each text's
    //! figures go to contrast.tsv there.
    void checkContrast(const QString &caseName)
    {
        SCOPED_TRACE(caseName.toStdString());
        // Taken after check(), so it shows the views as scrolled there. The fixed format makes
        // every pixel read below an opaque colour.
        const QImage picture = ui().grab().convertToFormat(QImage::Format_RGB32);
        const QRectF sheet = sheetRect();
        // The path is built even without the variable, but the && below then keeps the file from
        // being opened. Rows are appended, so all scenes end up in one table.
        QFile table(qEnvironmentVariable("HV_SCREENSHOT_DIR") + u"/contrast.tsv"_s);
        const bool writes =
            qEnvironmentVariableIsSet("HV_SCREENSHOT_DIR") && table.open(QIODevice::Append | QIODevice::Text);
        // A text half under a scroll view's shade is being scrolled to; it is read once it is out from under it.
        QList<QRectF> shades;
        // A std::function because the lambda calls itself. All shades are collected before any
        // text is read, since a shade can come later in the tree than the text it covers.
        const std::function<void(QQuickItem *)> findShades = [&](QQuickItem *item) {
            if (!item->isVisible()) {
                return;
            }
            if (item->objectName() == u"party.game.moreBelow"_s || item->objectName() == u"party.game.moreAbove"_s) {
                shades.append(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
            }
            for (QQuickItem *child : item->childItems()) {
                findShades(child);
            }
        };
        findShades(ui().window()->contentItem());
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            // A fully transparent item hides its children too, so the whole branch is skipped.
            if (!item->isVisible() || item->opacity() <= 0) {
                return;
            }
            // Children come before the tests on the item itself, since those return early for
            // anything that is not a text and would cut off the branch.
            for (QQuickItem *child : item->childItems()) {
                visit(child);
            }
            if (!item->inherits("QQuickText") || !item->isEnabled()
                || QString::fromLatin1(item->metaObject()->className()).startsWith(u"Symbol_QMLTYPE"_s)) {
                return;
            }
            const QString text = item->property("text").toString().trimmed();
            // Limited to the sheet, so texts of the call screen around it drop out through the
            // size test below.
            const QRectF box = lettersBox(item).intersected(sheet);
            // Less than 4 pixels in either direction is a sliver at a clipping edge, too little to
            // find a background in.
            if (text.isEmpty() || box.width() < 4 || box.height() < 4
                || std::any_of(shades.cbegin(), shades.cend(), [&box](const QRectF &shade) {
                       return shade.intersects(box);
                   })) {
                return;
            }
            // Opacity multiplies down the tree: a text at 0.8 in a parent at 0.5 is drawn at 0.4.
            // The product goes into the colour's alpha, which the contrast then takes into
            // account.
            double opacity = 1;
            for (QQuickItem *at = item; at; at = at->parentItem()) {
                opacity *= at->opacity();
            }
            QColor colour = item->property("color").value<QColor>();
            colour.setAlphaF(colour.alphaF() * opacity);
            // A text that is almost invisible, such as one fading in or out, is not there to be
            // read.
            if (colour.alphaF() < 0.05) {
                return;
            }
            const QColor background = backgroundOf(picture, box.toAlignedRect(), colour);
            const QFont font = item->property("font").value<QFont>();
            // A font set in points has a pixelSize of -1, so points are converted at 96 to the
            // inch: 18 pt is 24 px.
            const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
            // The limit is 18.66 and not 18.7 so that 14 pt bold, which converts to 18.667 px,
            // counts as large.
            const bool large = pixels >= 24 || (font.weight() >= QFont::DemiBold && pixels >= 18.66);
            const double needed = large ? 3.0 : 4.5;
            const double ratio = hv::test::contrast(colour, background);
            const QString what = nameOf(item) + u" \""_s + text.left(40) + u"\""_s;
            if (writes) {
                // The columns are the case, the text, its blended colour, its background, the
                // ratio and the ratio needed. Rows are written for passing texts as well.
                table.write(u"%1\t%2\t%3\t%4\t%5\t%6\n"_s
                                .arg(caseName, what, hv::test::over(colour, background).name(), background.name())
                                .arg(ratio, 0, 'f', 2)
                                .arg(needed, 0, 'f', 1)
                                .toUtf8());
            }
            EXPECT_GE(ratio, needed) << what.toStdString() << " in " << colour.name(QColor::HexArgb).toStdString()
                                     << " on " << background.name().toStdString();
        };
        visit(ui().window()->contentItem());
    }
    //! Where a text's letters lie on the window: its content box inside its padding, placed by its alignment, and
    //! cut to what the views that clip it show.
    static QRectF lettersBox(QQuickItem *item)
    {
        // These are properties of the QML Text type, read by name. The letters can take much less
        // room than the item, and measuring the whole item would bring in background that the
        // letters never touch.
        const double left = item->property("leftPadding").toDouble();
        const double top = item->property("topPadding").toDouble();
        const double inner = item->width() - left - item->property("rightPadding").toDouble();
        const double tall = item->height() - top - item->property("bottomPadding").toDouble();
        // The content can be larger than the item when a text overflows, so it is held to the room
        // inside the padding.
        const double w = std::min(item->property("contentWidth").toDouble(), inner);
        const double h = std::min(item->property("contentHeight").toDouble(), tall);
        // The effective alignment is used because mirrored layouts swap left and right.
        const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
        const int vertical = item->property("verticalAlignment").toInt();
        // For an item 100 wide with 10 padding on both sides and letters 40 wide, the inner width
        // is 80. Centred letters start at 10 + (80 - 40) / 2 = 30, and right-aligned ones at 10 +
        // 40 = 50.
        const double x = left
                         + (horizontal & Qt::AlignHCenter ? (inner - w) / 2
                            : horizontal & Qt::AlignRight ? inner - w
                                                          : 0);
        const double y = top
                         + (vertical & Qt::AlignVCenter  ? (tall - h) / 2
                            : vertical & Qt::AlignBottom ? tall - h
                                                         : 0);
        QRectF box = item->mapRectToScene(QRectF(x, y, w, h));
        // Cuts by every clipping ancestor. Otherwise a text half scrolled away would be compared
        // with whatever is drawn over its hidden half.
        for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
            if (at->clip()) {
                box = box.intersected(at->mapRectToScene(QRectF(0, 0, at->width(), at->height())));
            }
        }
        return box;
    }
    //! What the letters in `region` are drawn over: of the colours (to 4 bits a channel) that fill a fifth of it
    //! or more, the one furthest from the letters' own `ink`, as the mean of its pixels. The letters' edges blend
    //! the two, so the background is the far end.
    static QColor backgroundOf(const QImage &picture, const QRect &region, const QColor &ink)
    {
        // The region comes in window coordinates and is read as pixels, which holds while the
        // picture has one pixel to a unit. Cutting it to the picture keeps the reads below in
        // range.
        const QRect area = region.intersected(picture.rect());
        // Each bucket holds a pixel count and the sums of red, green and blue, from which the mean
        // is made later.
        QHash<int, std::tuple<qint64, qint64, qint64, qint64>> buckets;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                // The key joins the top four bits of each channel, so near-equal shades share a
                // bucket: #3d8be8 gives 3, 8 and 14, or 0x38e. A new key starts with all four
                // numbers at zero.
                auto &[count, r, g, b] =
                    buckets[(qRed(pixel) >> 4) << 8 | (qGreen(pixel) >> 4) << 4 | qBlue(pixel) >> 4];
                ++count;
                r += qRed(pixel);
                g += qGreen(pixel);
                b += qBlue(pixel);
            }
        }
        const qint64 total = qint64(area.width()) * area.height();
        const auto mean = [](const std::tuple<qint64, qint64, qint64, qint64> &bucket) {
            // Divides by the count, so it may be used only on a bucket that has pixels. Those in
            // the hash have at least one, and the two empty starting values below are tested
            // first.
            const auto [count, r, g, b] = bucket;
            return QColor(int(r / count), int(g / count), int(b / count));
        };
        std::tuple<qint64, qint64, qint64, qint64> best{0, 0, 0, 0};
        std::tuple<qint64, qint64, qint64, qint64> commonest{0, 0, 0, 0};
        double furthest = -1;
        for (const auto &bucket : std::as_const(buckets)) {
            if (std::get<0>(bucket) > std::get<0>(commonest)) {
                commonest = bucket;
            }
            // Written as a product to stay in whole numbers. Of 1000 pixels, 200 are enough (200 ×
            // 5 = 1000) and 199 are not. This leaves out the thin blends at the edges of the
            // letters.
            if (std::get<0>(bucket) * 5 < total) {
                continue;
            }
            // Measured against the letters' own colour, so a box where the letters fill more than
            // a fifth still yields the background: the letters' bucket has hardly any contrast
            // with itself.
            const double away = hv::test::contrast(ink, mean(bucket));
            if (away > furthest) {
                furthest = away;
                best = bucket;
            }
        }
        // Over a gradient or a photo no shade may reach a fifth; the most frequent one is then
        // used.
        if (std::get<0>(best) == 0) {
            best = commonest;
        }
        // With an empty region nothing was counted, and an invalid colour is returned instead of
        // dividing by zero.
        return std::get<0>(best) == 0 ? QColor() : mean(best);
    }

    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR); the call screen is dark in both.
    void shoot(const QString &name)
    {
        // Without the variable this does nothing, so ordinary runs neither write files nor wait
        // for repaints.
        const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QDir().mkpath(dir + u"/fit"_s);
        for (const bool dark : {false, true}) {
            ui().theme()->appearance()->setDesktopDark(dark);
            // Lets the views take on the changed colours before the picture is taken.
            hv::test::spin(50ms);
            ui().grab().save(dir + u"/fit/"_s + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
        }
        // Drops the override, so the checks that follow run under the same appearance whether or
        // not pictures were taken.
        ui().theme()->appearance()->setDesktopDark(std::nullopt);
    }

    // Members are built from top to bottom and destroyed from bottom to top. The clock comes first
    // because the parties fake is built with it, and the fakes stand above the model because it
    // holds pointers to them.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeCallPort fakeCall;
    test::FakeContactsPort contacts;
    hv::test::FakeArcadeSignaling signaling;
    hv::test::FakeSketchSignaling sketchSignaling;
    std::unique_ptr<PartySessionModel> screen; // outlives the views that read it
    std::unique_ptr<hv::test::UiDriver> uiDriver; // one per screen
};

// Counting starts at 0, so a count of 3 ends in 2. A count of 0 gives an empty list, which
// podiumNeeds relies on for small groups.
QStringList numbered(const QString &prefix, int count, const QString &suffix = {})
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        out.append(prefix + QString::number(i) + suffix);
    }
    return out;
}

//! The podium's places: the steps for the first three, the rows from the fourth on, and Play again.
QStringList podiumNeeds(int players)
{
    // Six players give place0 to place2 and other.0 to other.2, as the rows have their own count
    // from 0. Two players give two places and no rows.
    QStringList out = numbered(u"party.arcade.podium.place"_s, std::min(players, 3));
    out.append(numbered(u"party.arcade.podium.other."_s, std::max(players - 3, 0)));
    out.append(u"party.arcade.playAgain"_s);
    return out;
}

// Asked for in one scene or two of each arcade game and not repeated in the rest.
const QStringList kArcadeHeader{u"party.arcade.title"_s, u"party.arcade.close"_s, u"party.arcade.minimize"_s};

// Builds the phases of the game as closures; nothing is pushed until a scene's show is called.
// They capture by value because they outlive this function together with the helper lambda inside
// it.
QList<Scene> headsUpScenes()
{
    const auto headsUp = [](HeadsUpGameDTO::Phase phase, bool youGuess) {
        HeadsUpGameDTO dto;
        dto.phase = phase;
        dto.turn = 2;
        dto.turnCount = 6;
        // user(1) is the viewer, so this choice decides whether the sheet is seen from the
        // guesser's side or from that of someone giving clues.
        dto.guesserUserID = youGuess ? user(1) : user(2);
        dto.youAreGuesser = youGuess;
        dto.category = u"Things you find in a grandmother's attic"_s;
        dto.word = u"Gramophone cabinet"_s;
        dto.wordIndex = 3;
        return dto;
    };
    return {
        {"ready-cluegiver",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::HeadsUp, headsUp(HeadsUpGameDTO::Phase::Ready, false), players, 5000);
             return Expect{
                 kArcadeHeader
                 + QStringList{u"party.arcade.headsup.readyTitle"_s, u"party.arcade.headsup.readyCountdown"_s}};
         }},
        {"ready-guesser",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::HeadsUp, headsUp(HeadsUpGameDTO::Phase::Ready, true), players, 5000);
             return Expect{QStringList{u"party.arcade.headsup.readyTitle"_s, u"party.arcade.headsup.readyCountdown"_s}};
         }},
        {"playing-cluegiver",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::HeadsUp, headsUp(HeadsUpGameDTO::Phase::Playing, false), players, 42000);
             return Expect{kArcadeHeader
                               + QStringList{u"party.arcade.headsup.word"_s,
                                             u"party.arcade.headsup.word.clueLine"_s,
                                             u"party.arcade.headsup.pass"_s,
                                             u"party.arcade.headsup.got"_s},
                           {{u"party.arcade.headsup.pass"_s, u"party.arcade.headsup.got"_s}}};
         }},
        {"playing-guesser",
         [=](GameSheetFitTest &t, int players) {
             HeadsUpGameDTO dto = headsUp(HeadsUpGameDTO::Phase::Playing, true);
             // One hit and one pass, so that both counters have something to show.
             dto.results = {{u"Teapot"_s, true}, {u"Rocking horse"_s, false}};
             t.pushArcade(ArcadeGameDTO::Kind::HeadsUp, dto, players, 42000);
             return Expect{QStringList{u"party.arcade.headsup.countdown"_s,
                                       u"party.arcade.headsup.gotCount"_s,
                                       u"party.arcade.headsup.passCount"_s}};
         }},
        {"turnend",
         [=](GameSheetFitTest &t, int players) {
             HeadsUpGameDTO dto = headsUp(HeadsUpGameDTO::Phase::TurnEnd, false);
             for (int i = 0; i < 14; ++i) {
                 // Indexes 0, 3, 6, 9 and 12 are passes, which leaves 9 hits of 14 and matches the
                 // turnPoints set below. All fourteen rows must be reachable, so a small window
                 // needs a scroll with a visible bar.
                 dto.results.append({u"A rather long attic treasure %1"_s.arg(i + 1), i % 3 != 0});
             }
             dto.turnPoints = 9;
             t.pushArcade(ArcadeGameDTO::Kind::HeadsUp, dto, players, 6000);
             return Expect{QStringList{u"party.arcade.headsup.turnEndTitle"_s, u"party.arcade.headsup.scores"_s}
                           + numbered(u"party.arcade.headsup.result."_s, 14)};
         }},
        {"podium",
         [=](GameSheetFitTest &t, int players) {
             // The podium is pushed without a deadline, as nothing runs out there.
             t.pushArcade(ArcadeGameDTO::Kind::HeadsUp, headsUp(HeadsUpGameDTO::Phase::Podium, false), players);
             return Expect{podiumNeeds(players)};
         }},
    };
}

QList<Scene> triviaScenes()
{
    const auto trivia = [](TriviaGameDTO::Phase phase, int players) {
        TriviaGameDTO dto;
        dto.phase = phase;
        dto.question = 3;
        dto.questionCount = 8;
        dto.category = u"Geography of the far northern hemisphere"_s;
        // The prompt and the options are long enough to wrap, since short texts would fit in a
        // small window without testing anything.
        dto.prompt = u"Which of these cities lies furthest north, counting only the ones with a million people?"_s;
        dto.options = {u"Saint Petersburg, on the Gulf of Finland"_s,
                       u"Stockholm, across fourteen islands"_s,
                       u"Helsinki, the capital of Finland"_s,
                       u"Oslo, at the head of its fjord"_s};
        for (int i = 0; i < players; ++i) {
            // Every second player has answered, so the dots for the players show both states.
            dto.answered.append({user(i + 1), i % 2 == 0});
        }
        return dto;
    };
    return {
        {"question",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Trivia, trivia(TriviaGameDTO::Phase::Question, players), players, 14000);
             return Expect{kArcadeHeader + QStringList{u"party.arcade.trivia.prompt"_s, u"party.arcade.trivia.footer"_s}
                           + numbered(u"party.arcade.trivia.option."_s, 4)};
         }},
        {"answered",
         [=](GameSheetFitTest &t, int players) {
             TriviaGameDTO dto = trivia(TriviaGameDTO::Phase::Question, players);
             // Choice and streak are what set this scene apart from the plain question: the streak
             // and the dots must now find room beside the same four options.
             dto.yourChoice = 1;
             dto.yourStreak = 3;
             t.pushArcade(ArcadeGameDTO::Kind::Trivia, dto, players, 9000);
             return Expect{QStringList{u"party.arcade.trivia.prompt"_s,
                                       u"party.arcade.trivia.streak"_s,
                                       u"party.arcade.readyDots"_s}
                           + numbered(u"party.arcade.trivia.option."_s, 4)};
         }},
        {"reveal",
         [=](GameSheetFitTest &t, int players) {
             TriviaGameDTO dto = trivia(TriviaGameDTO::Phase::Reveal, players);
             dto.yourChoice = 1;
             TriviaGameDTO::Reveal reveal;
             reveal.correctChoice = 0;
             for (int i = 0; i < players; ++i) {
                 // With six players the choices are 0, 1, 2, 3, 0 and none. Choice 0 is correct,
                 // so the first and the fifth gain 150. The last player has not answered, which
                 // covers the empty case.
                 reveal.results.append({user(i + 1),
                                        i == players - 1 ? std::nullopt : std::optional<qint64>(i % 4),
                                        i % 4 == 0,
                                        i % 4 == 0 ? 150 : 0});
             }
             dto.reveal = reveal;
             t.pushArcade(ArcadeGameDTO::Kind::Trivia, dto, players, 5000);
             return Expect{QStringList{u"party.arcade.trivia.prompt"_s,
                                       u"party.arcade.trivia.results"_s,
                                       u"party.arcade.trivia.scores"_s}
                           + numbered(u"party.arcade.trivia.option."_s, 4)};
         }},
        {"podium",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Trivia, trivia(TriviaGameDTO::Phase::Podium, players), players);
             return Expect{podiumNeeds(players)};
         }},
    };
}

QList<Scene> quipScenes()
{
    const auto quip = [](QuipGameDTO::Phase phase, int players) {
        QuipGameDTO dto;
        dto.phase = phase;
        dto.prompt = u"The worst possible thing to say when you meet your partner's grandparents for the first time"_s;
        dto.promptNumber = 2;
        dto.promptCount = 3;
        for (int i = 0; i < players; ++i) {
            // The viewer at index 0 starts with both flags false, which is why the submitted scene
            // sets the viewer's own flag by hand.
            dto.status.append({user(i + 1), i % 2 == 1, i % 3 == 1});
        }
        return dto;
    };
    const QString longAnswer = u"So which one of you is leaving me the house? I have already measured the lounge"_s;
    return {
        {"writing",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Quip, quip(QuipGameDTO::Phase::Writing, players), players, 75000);
             return Expect{kArcadeHeader
                           + QStringList{u"party.arcade.quip.prompt"_s,
                                         u"party.arcade.quip.field"_s,
                                         u"party.arcade.quip.submit"_s,
                                         u"party.arcade.timerBar"_s,
                                         u"party.arcade.readyDots"_s}};
         }},
        {"submitted",
         [=](GameSheetFitTest &t, int players) {
             QuipGameDTO dto = quip(QuipGameDTO::Phase::Writing, players);
             dto.yourText = longAnswer;
             dto.status[0].submitted = true;
             t.pushArcade(ArcadeGameDTO::Kind::Quip, dto, players, 40000);
             return Expect{QStringList{u"party.arcade.quip.field"_s,
                                       u"party.arcade.quip.submit"_s,
                                       u"party.arcade.quip.submitted"_s,
                                       u"party.arcade.readyDots"_s}};
         }},
        {"watching",
         [=](GameSheetFitTest &t, int players) {
             // The final false makes the viewer an onlooker. The writing field is then not asked
             // for, but a note about watching is.
             t.pushArcade(ArcadeGameDTO::Kind::Quip, quip(QuipGameDTO::Phase::Writing, players), players, 40000, false);
             return Expect{QStringList{u"party.arcade.quip.prompt"_s, u"party.arcade.quip.watching"_s}};
         }},
        {"voting",
         [=](GameSheetFitTest &t, int players) {
             QuipGameDTO dto = quip(QuipGameDTO::Phase::Voting, players);
             QList<QuipGameDTO::Entry> entries;
             for (int i = 0; i < players; ++i) {
                 // Entry ids start at 1 and the names on the sheet are built from the id, so the
                 // needed names below are taken from the entries and not from numbered(), which
                 // starts at 0.
                 entries.append({i + 1, longAnswer + u" (%1)"_s.arg(i + 1), i == 1});
             }
             dto.entries = entries;
             dto.yourVote = 1;
             t.pushArcade(ArcadeGameDTO::Kind::Quip, dto, players, 35000);
             QStringList needed{u"party.arcade.readyDots"_s};
             for (const auto &entry : entries) {
                 needed.append(u"party.arcade.quip.entry."_s + QString::number(entry.id));
             }
             return Expect{needed};
         }},
        {"results",
         [=](GameSheetFitTest &t, int players) {
             QuipGameDTO dto = quip(QuipGameDTO::Phase::Results, players);
             QList<QuipGameDTO::EntryResult> results;
             for (int i = 0; i < players; ++i) {
                 QList<UserID> voters;
                 for (int v = 0; v < players; ++v) {
                     // An answer is voted for by players at the same even or odd position, its
                     // writer excepted. With six players the first answer gets users 3 and 5 and
                     // 200 points; with two players nobody gets a vote, so the empty list is
                     // covered too.
                     if (v != i && (v + i) % 2 == 0) {
                         voters.append(user(v + 1));
                     }
                 }
                 results.append({i + 1, user(i + 1), longAnswer, voters, 100 * voters.size(), i == 0});
             }
             dto.results = results;
             t.pushArcade(ArcadeGameDTO::Kind::Quip, dto, players, 8000);
             return Expect{QStringList{u"party.arcade.quip.scores"_s}
                           + numbered(u"party.arcade.quip.result."_s, players)};
         }},
        {"podium",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Quip, quip(QuipGameDTO::Phase::Podium, players), players);
             return Expect{podiumNeeds(players)};
         }},
    };
}

QList<Scene> wavelengthScenes()
{
    const auto wave = [](WavelengthGameDTO::Phase phase, bool psychic, int players) {
        WavelengthGameDTO dto;
        dto.phase = phase;
        dto.turn = 2;
        dto.turnCount = players;
        dto.psychicUserID = psychic ? user(1) : user(2);
        dto.youArePsychic = psychic;
        dto.left = u"Something you would whisper in a library"_s;
        dto.right = u"Something you would shout at a stadium"_s;
        // The target is filled in only when the viewer may know it: as the psychic, or once it is
        // revealed.
        if (psychic || phase == WavelengthGameDTO::Phase::Reveal) {
            dto.target = 72;
        }
        if (phase != WavelengthGameDTO::Phase::Clue) {
            dto.clue = u"Ordering a pizza over a bad phone line"_s;
        }
        for (int i = 0; i < players; ++i) {
            // Leaves the psychic out, who gives the clue and has no guess to lock.
            if (i + 1 != (psychic ? 1 : 2)) {
                dto.locked.append({user(i + 1), i % 2 == 0});
            }
        }
        return dto;
    };
    // The two end labels are long and share one line, so they are the likeliest to run into each
    // other. Each scene before the podium checks this pair.
    const QList<std::pair<QString, QString>> ends{
        {u"party.arcade.wavelength.leftEnd"_s, u"party.arcade.wavelength.rightEnd"_s}};
    return {
        {"clue-psychic",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength,
                          wave(WavelengthGameDTO::Phase::Clue, true, players),
                          players,
                          45000);
             return Expect{kArcadeHeader
                               + QStringList{u"party.arcade.wavelength.needles"_s,
                                             u"party.arcade.wavelength.leftEnd"_s,
                                             u"party.arcade.wavelength.rightEnd"_s,
                                             u"party.arcade.wavelength.clueField"_s,
                                             u"party.arcade.wavelength.sendClue"_s},
                           ends};
         }},
        {"clue-waiting",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength,
                          wave(WavelengthGameDTO::Phase::Clue, false, players),
                          players,
                          45000);
             return Expect{QStringList{u"party.arcade.wavelength.waiting"_s}, ends};
         }},
        {"guessing-guesser",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength,
                          wave(WavelengthGameDTO::Phase::Guessing, false, players),
                          players,
                          30000);
             // A guesser gets a dial to turn and a button to lock it. The two guessing scenes
             // after this ask for the needles instead, as the psychic and an onlooker have nothing
             // to set.
             return Expect{QStringList{u"party.arcade.wavelength.clueText"_s,
                                       u"party.arcade.wavelength.dial"_s,
                                       u"party.arcade.wavelength.leftEnd"_s,
                                       u"party.arcade.wavelength.rightEnd"_s,
                                       u"party.arcade.wavelength.lock"_s},
                           ends};
         }},
        {"guessing-psychic",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength,
                          wave(WavelengthGameDTO::Phase::Guessing, true, players),
                          players,
                          30000);
             return Expect{QStringList{u"party.arcade.wavelength.clueText"_s,
                                       u"party.arcade.wavelength.needles"_s,
                                       u"party.arcade.readyDots"_s},
                           ends};
         }},
        {"guessing-watcher",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength,
                          wave(WavelengthGameDTO::Phase::Guessing, false, players),
                          players,
                          30000,
                          false);
             return Expect{QStringList{u"party.arcade.wavelength.clueText"_s,
                                       u"party.arcade.wavelength.needles"_s,
                                       u"party.arcade.wavelength.watching"_s},
                           ends};
         }},
        {"reveal",
         [=](GameSheetFitTest &t, int players) {
             WavelengthGameDTO dto = wave(WavelengthGameDTO::Phase::Reveal, false, players);
             WavelengthGameDTO::Reveal reveal;
             for (int i = 0; i < players; ++i) {
                 if (i != 1) {
                     // With six players the guesses are 64, 70, 73, 76 and 79 around the target of
                     // 72. They lie close together on purpose of the check below: captions this
                     // near are hard to keep apart.
                     reveal.results.append({user(i + 1), 64 + i * 3, i % 3 == 0 ? 3 : 0});
                 }
             }
             reveal.psychicGained = 2;
             dto.reveal = reveal;
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength, dto, players, 6000);
             QList<std::pair<QString, QString>> apart = ends;
             // Compares each pair of captions once. There is one for each guess, so six players
             // give 5 captions and 10 pairs. Index b starts after a, so no caption is compared
             // with itself.
             for (int a = 0; a < players - 1; ++a) {
                 for (int b = a + 1; b < players - 1; ++b) {
                     apart.append({u"party.arcade.wavelength.caption."_s + QString::number(a),
                                   u"party.arcade.wavelength.caption."_s + QString::number(b)});
                 }
             }
             // Asks for one result row more than there are guesses, so the psychic, who has no
             // guess, needs a row as well.
             return Expect{QStringList{u"party.arcade.wavelength.needles"_s}
                               + numbered(u"party.arcade.wavelength.result."_s, players),
                           apart};
         }},
        {"podium",
         [=](GameSheetFitTest &t, int players) {
             t.pushArcade(ArcadeGameDTO::Kind::Wavelength,
                          wave(WavelengthGameDTO::Phase::Podium, false, players),
                          players);
             return Expect{podiumNeeds(players)};
         }},
    };
}

QList<Scene> sketchScenes()
{
    const auto sketch = [](DrawingGameDTO::Phase phase, bool drawer) {
        DrawingGameDTO dto;
        dto.phase = phase;
        dto.turn = 1;
        dto.youArePlayer = true;
        dto.youAreDrawer = drawer;
        dto.drawerUserID = drawer ? user(1) : user(2);
        return dto;
    };
    return {
        {"choose",
         [=](GameSheetFitTest &t, int players) {
             DrawingGameDTO dto = sketch(DrawingGameDTO::Phase::Choosing, true);
             dto.wordChoices =
                 QList<QString>{u"Hot air balloon festival"_s, u"Lighthouse keeper"_s, u"Grandfather clock"_s};
             // Set here because pushSketch adds no deadline of its own.
             dto.deadlineMs = t.nowMs() + 15000;
             t.pushSketch(dto, players);
             return Expect{QStringList{u"party.sketch.close"_s} + numbered(u"party.sketch.choice."_s, 3)};
         }},
        {"waiting",
         [=](GameSheetFitTest &t, int players) {
             DrawingGameDTO dto = sketch(DrawingGameDTO::Phase::Choosing, false);
             dto.deadlineMs = t.nowMs() + 15000;
             t.pushSketch(dto, players);
             return Expect{QStringList{u"party.sketch.waiting.title"_s}};
         }},
        {"drawer",
         [=](GameSheetFitTest &t, int players) {
             DrawingGameDTO dto = sketch(DrawingGameDTO::Phase::Drawing, true);
             dto.word = u"Hot air balloon festival"_s;
             dto.deadlineMs = t.nowMs() + 60000;
             t.pushSketch(dto, players);
             // The fullest of the drawing scenes: nine colours, three brushes, undo and clear must
             // all be reachable next to the canvas, also in the mini window.
             return Expect{QStringList{u"party.sketch.close"_s,
                                       u"party.sketch.word"_s,
                                       u"party.sketch.canvas"_s,
                                       u"party.sketch.undo"_s,
                                       u"party.sketch.clear"_s}
                           + numbered(u"party.sketch.color."_s, 9) + numbered(u"party.sketch.brush."_s, 3)};
         }},
        {"guesser",
         [=](GameSheetFitTest &t, int players) {
             DrawingGameDTO dto = sketch(DrawingGameDTO::Phase::Drawing, false);
             // The blanks match the drawer's phrase in the scene above, with words of 3, 3, 7 and
             // 8 letters, so the mask is as wide as a real one.
             dto.maskedWord = u"___ ___ _______ ________"_s;
             dto.deadlineMs = t.nowMs() + 60000;
             dto.feed = {{1, user(2), DrawingGameDTO::FeedEntry::Kind::Guess, u"a very tall tower"_s}};
             t.pushSketch(dto, players);
             return Expect{QStringList{u"party.sketch.mask"_s,
                                       u"party.sketch.canvas"_s,
                                       u"party.sketch.guessField"_s,
                                       u"party.sketch.guessSend"_s}};
         }},
        {"turnend",
         [=](GameSheetFitTest &t, int players) {
             DrawingGameDTO dto = sketch(DrawingGameDTO::Phase::TurnEnd, false);
             dto.deadlineMs = t.nowMs() + 6000;
             DrawingGameDTO::TurnSummary summary;
             summary.word = u"Hot air balloon festival"_s;
             summary.drawerUserID = user(2);
             for (int i = 0; i < players; ++i) {
                 // The awards fall by 20 from 100. With six players the last one gets 0, so a row
                 // without points must be shown as well.
                 summary.awards.append({user(i + 1), 100 - 20 * i});
             }
             dto.turnSummary = summary;
             t.pushSketch(dto, players);
             return Expect{QStringList{u"party.sketch.revealWord"_s} + numbered(u"party.sketch.award."_s, players)};
         }},
        {"podium",
         [=](GameSheetFitTest &t, int players) {
             t.pushSketch(sketch(DrawingGameDTO::Phase::Podium, false), players);
             return Expect{QStringList{u"party.sketch.playAgain"_s} + numbered(u"party.sketch.standing."_s, players)};
         }},
    };
}

QList<Scene> imposterScenes()
{
    // The deadline is left unset in all the imposter scenes.
    const auto imposter = [](ImposterGameDTO::Phase phase) {
        ImposterGameDTO dto;
        dto.phase = phase;
        dto.yourWord = u"Travel-sized toothpaste"_s;
        return dto;
    };
    return {
        {"card",
         [=](GameSheetFitTest &t, int players) {
             t.pushImposter(imposter(ImposterGameDTO::Phase::Clues), players);
             // This scene and the next two push the same phase. What differs is how far the intro
             // is walked, which the panel keeps on its own side.
             t.walkImposterIntro(0);
             return Expect{QStringList{u"party.game.close"_s, u"party.game.intro.card"_s, u"party.game.intro.next"_s}};
         }},
        {"order",
         [=](GameSheetFitTest &t, int players) {
             t.pushImposter(imposter(ImposterGameDTO::Phase::Clues), players);
             t.walkImposterIntro(1);
             return Expect{QStringList{u"party.game.intro.play"_s} + numbered(u"party.game.order."_s, players)};
         }},
        {"clues",
         [=](GameSheetFitTest &t, int players) {
             t.pushImposter(imposter(ImposterGameDTO::Phase::Clues), players);
             t.walkImposterIntro(2);
             return Expect{QStringList{u"party.game.secret"_s, u"party.game.callVote"_s}};
         }},
        {"voting",
         [=](GameSheetFitTest &t, int players) {
             t.pushImposter(imposter(ImposterGameDTO::Phase::Voting), players);
             // One vote row for every player is required, the viewer's included.
             return Expect{numbered(u"party.game.vote."_s, players)};
         }},
        {"reveal",
         [=](GameSheetFitTest &t, int players) {
             ImposterGameDTO dto = imposter(ImposterGameDTO::Phase::Reveal);
             ImposterGameDTO::Reveal reveal;
             // The imposter is another player, so the viewer sees the result from the side of the
             // crew, who win here.
             reveal.imposterUserID = user(2);
             reveal.secretWord = u"Travel-sized toothpaste"_s;
             reveal.crewWon = true;
             dto.reveal = reveal;
             t.pushImposter(dto, players);
             return Expect{QStringList{u"party.game.crewWon"_s, u"party.game.playAgain"_s}};
         }},
    };
}

QList<Scene> scenesOf(Family family)
{
    // There is no default label, so a compiler can warn when a new family has no case. The empty
    // list at the end would make a test run no scenes at all.
    switch (family) {
    case Family::HeadsUp:
        return headsUpScenes();
    case Family::Trivia:
        return triviaScenes();
    case Family::Quip:
        return quipScenes();
    case Family::Wavelength:
        return wavelengthScenes();
    case Family::Sketch:
        return sketchScenes();
    case Family::Imposter:
        return imposterScenes();
    }
    return {};
}

TEST_P(GameSheetFitTest, EveryPhaseKeepsWhatItNeedsWithinReach)
{
    const auto [family, sizeIndex] = GetParam();
    const WindowSize &size = kSizes[sizeIndex];
    for (const int players : {2, 4, 6}) {
        // One screen serves all scenes of a player count. This tries the change from phase to
        // phase on a live screen, and it is why each push clears the last game first.
        showScreen(size.size, players);
        // Catches a view that did not load; the scenes would otherwise use a broken window.
        if (HasFatalFailure()) {
            return;
        }
        for (const Scene &scene : scenesOf(family)) {
            const Expect expect = scene.show(*this, players);
            // Gives names such as headsup-mini-2p-podium, used for the pictures, the failure trace
            // and the contrast table alike.
            const QString name =
                u"%1-%2-%3p-%4"_s.arg(QString::fromLatin1(familyName(family)), QString::fromLatin1(size.name))
                    .arg(players)
                    .arg(QString::fromLatin1(scene.name));
            // The pictures come first because check() scrolls the views, and people should see the
            // sheet as it opens.
            shoot(name);
            check(expect, name);
            checkContrast(name);
        }
    }
}

// Six families at three sizes make 18 tests, so a failure names its game and window, and single
// ones can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Games,
                         GameSheetFitTest,
                         ::testing::Combine(::testing::Values(Family::HeadsUp,
                                                              Family::Trivia,
                                                              Family::Quip,
                                                              Family::Wavelength,
                                                              Family::Sketch,
                                                              Family::Imposter),
                                            ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<Family, int>> &info) {
                             // Test names may hold letters, digits and underscores only and must
                             // differ from each other, hence the underscore in results like
                             // headsup_mini.
                             return std::string(familyName(std::get<0>(info.param))) + "_"
                                    + kSizes[std::get<1>(info.param)].name;
                         });

} // namespace
} // namespace hv::partysession
