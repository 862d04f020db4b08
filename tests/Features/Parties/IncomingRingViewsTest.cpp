/*
 * Checks how an incoming ring is worded, drawn and answered, with a real IncomingRings and
 * IncomingRingModel on a virtual clock. show hands a ring to the store, the model turns it into
 * words and signals, and the overlay or banner loaded by a test reads the model. An answer goes
 * back through the model to the join or decline function, which notes the hang's name in the log
 * that the tests wait on. Load the view before showing a ring if its on-screen timing matters,
 * because without a window that timing ends at once.
 */
#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Parties/IncomingRingModel.h"
#include "Features/Parties/IncomingRings.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QSignalSpy>

#include <tuple>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

// A free function that takes the ring by value, called from a plain lambda. Were the lambda itself
// the coroutine, it would reach its captures through the lambda object, which can be gone when it
// resumes.
QCoro::Task<bool> recordJoin(QStringList *log, RingEventDTO ring)
{
    log->append(u"join "_s + ring.partyName);
    co_return true;
}

// Writes to the same log as recordJoin, so a comparison with the whole log also shows that the
// other answer was not sent.
QCoro::Task<bool> recordDecline(QStringList *log, RingEventDTO ring)
{
    log->append(u"decline "_s + ring.partyName);
    co_return true;
}

class IncomingRingViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Just the clock, join and decline are filled in; the other dependencies, the desktop's
        // reporter among them, keep their defaults.
        IncomingRings::Dependencies deps;
        deps.clock = clock;
        deps.join = [this](RingEventDTO ring) {
            return recordJoin(&log, std::move(ring));
        };
        deps.sendDecline = [this](RingEventDTO ring) {
            return recordDecline(&log, std::move(ring));
        };
        rings = std::make_unique<IncomingRings>(std::move(deps));
        model = std::make_unique<IncomingRingModel>(rings.get());
    }
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    // New ids on each call make two rings unrelated even with equal names. To deliver a copy of a
    // ring, pass the same object to show again.
    RingEventDTO ring(QString caller, QString party)
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        r.generation = 1;
        r.partyName = std::move(party);
        r.callerUserID = UserID(QUuid::createUuid());
        r.callerDisplayName = std::move(caller);
        // Measured on the virtual clock, so the ring does not run out however long a test waits
        // for frames. The cast fits the millisecond precision of expiresAt.
        r.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow()) + 30s;
        return r;
    }
    // False marks a ring that did not come by push.
    void show(const RingEventDTO &r) { test::runTask(rings->handleIncomingRing(r, false)); }

    bool load(const char *view, QSize size)
    {
        // Set before loading, since the view binds its model to this name as it is created.
        ui.engine().rootContext()->setContextProperty(u"testModel"_s, model.get());
        // The view's name is pasted into the QML, so it has to be a type that Hv.Parties exports.
        const QByteArray qml = "import QtQuick\nimport Hv.Parties\n" + QByteArray(view) + " { model: testModel }\n";
        return ui.loadText(qml, size) != nullptr;
    }

    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR).
    void shoot(const QString &screen)
    {
        // Grabs both appearances even when nothing is saved, so a warning that shows up in one of
        // them still reaches TearDown.
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            const QImage image = ui.grab();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + screen + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }

    // The order counts: the model holds a plain pointer to rings and the QML reads the model, so
    // ui is destroyed first, then the model, then the rings, and the log they write to after them.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QStringList log;
    std::unique_ptr<IncomingRings> rings;
    std::unique_ptr<IncomingRingModel> model;
    test::UiDriver ui;
};

TEST_F(IncomingRingViewsTest, TheModelFollowsTheShownRingAndWordsItAsTheViewsSayIt)
{
    // The spies are attached before the first ring, so their counts below start from nothing
    // shown.
    QSignalSpy present(model.get(), &IncomingRingModel::presentChanged);
    QSignalSpy words(model.get(), &IncomingRingModel::ringChanged);
    EXPECT_FALSE(model->isPresent());

    struct Case
    {
        QString caller;
        QString party;
        QString overlay;
        QString banner;
    };
    // A hang named exactly like its caller is worded without its name: Ada in Ada gives "wants you
    // to hop in" and "calling". The comparison minds case, so "ada" keeps its name.
    const QList<Case> cases{
        {u"Ada"_s, u"Friday"_s, u"wants you in Friday"_s, u"Friday"_s},
        {u"Ada"_s, u"Ada"_s, u"wants you to hop in"_s, u"calling"_s},
        {u"Ada"_s, u"ada"_s, u"wants you in ada"_s, u"ada"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.party.toStdString());
        const RingEventDTO r = ring(c.caller, c.party);
        EXPECT_EQ(IncomingRingModel::overlaySubtitle(r), c.overlay);
        EXPECT_EQ(IncomingRingModel::bannerSubtitle(r), c.banner);
    }

    RingEventDTO first = ring(u"Ada"_s, u"Friday"_s);
    show(first);
    EXPECT_TRUE(model->isPresent());
    EXPECT_FALSE(rings->onScreenTiming().openAttempt().has_value())
        << "with no window to draw it, the ring's timing ends where the desktop took it";
    EXPECT_FALSE(model->awaitsAnswer()) << "drawn nowhere";
    EXPECT_EQ(model->callerName(), u"Ada"_s);
    EXPECT_EQ(model->acceptLabel(), u"Accept call from Ada"_s);
    EXPECT_EQ(model->declineLabel(), u"Decline call from Ada"_s);
    EXPECT_EQ(present.size(), 1);
    EXPECT_EQ(words.size(), 1);

    // A newer copy of the same ring with the same words changes nothing the views show.
    first.generation = 2;
    show(first);
    EXPECT_EQ(present.size(), 1);
    EXPECT_EQ(words.size(), 1);

    // Goes through the model as a button would, and the ring's hang name must come out in the log.
    model->decline();
    ASSERT_TRUE(test::runUntil([this] {
        return !log.isEmpty();
    }));
    EXPECT_EQ(log, QStringList{u"decline Friday"_s});
    EXPECT_FALSE(model->isPresent());
    EXPECT_EQ(model->callerName(), u"Ada"_s) << "the words stay while the views fade out";
    // One signal for the ring's arrival and one for its end.
    EXPECT_EQ(present.size(), 2);
}

TEST_F(IncomingRingViewsTest, OverlayShowsTheCallerAndJoinAnswers)
{
    ASSERT_TRUE(load("IncomingRingOverlay", {720, 560}));
    // The first child of the window's content is the loaded view itself, so the whole overlay is
    // hidden, and a hidden item takes no clicks from what lies below.
    EXPECT_FALSE(ui.window()->contentItem()->childItems().first()->isVisible()) << "empty while nobody rings";

    const RingEventDTO shown = ring(u"Ada Lovelace"_s, u"Friday Night"_s);
    show(shown);
    // The window on screen draws it: the ring's timing waits for the frame that shows it whole, then ends.
    EXPECT_EQ(rings->onScreenTiming().openAttempt(), shown.attemptID);
    // Read right after show, before the waits below let frames through.
    EXPECT_FALSE(model->awaitsAnswer());
    ASSERT_TRUE(test::runUntil([this] {
        return ui.window()->contentItem()->childItems().first()->isVisible();
    }));
    // Visible comes first and the end of the timing later, so each has its own wait; awaitsAnswer
    // turns true with the second.
    ASSERT_TRUE(test::runUntil([this] {
        return !rings->onScreenTiming().openAttempt().has_value();
    }));
    EXPECT_TRUE(model->awaitsAnswer()) << "from the frame that ended its timing";
    // Two levels above the title sits the item whose opacity is checked: it has to be fully opaque
    // by the time the timing ends.
    EXPECT_DOUBLE_EQ(ui.item(u"ring.title"_s)->parentItem()->parentItem()->opacity(), 1.0);
    EXPECT_EQ(ui.item(u"ring.title"_s)->property("text").toString(), u"Ada Lovelace"_s);
    EXPECT_EQ(ui.item(u"ring.subtitle"_s)->property("text").toString(), u"wants you in Friday Night"_s);
    // The overlay's buttons have short accessible names, while the banner's accept button names
    // the caller too.
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"ring.decline"_s)), u"Decline"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"ring.accept"_s)), u"Join"_s);
    // Dark whatever the desktop says: the backdrop under the title area is near black in both appearances.
    for (const bool dark : {false, true}) {
        ui.theme()->appearance()->setDesktopDark(dark);
        const QColor corner = test::UiDriver::averageColor(ui.grab(), {4, 4, 16, 16});
        // QColor's lightness runs from 0 to 255, so below 40 is close to black.
        EXPECT_LT(corner.lightness(), 40) << (dark ? "dark" : "light");
    }
    ui.theme()->appearance()->setDesktopDark(std::nullopt);
    shoot(u"ring-overlay"_s);

    // Reduced motion: the rings stand still and faint.
    EXPECT_DOUBLE_EQ(ui.item(u"ring.pulse0"_s)->opacity(), 0.8);
    // The values are read with no wait after the switch, so a pulse has to drop to its still state
    // at once: opacity from 0.8 to 0.3, scale at 1.
    ui.theme()->appearance()->setDesktopReduceMotion(true);
    EXPECT_DOUBLE_EQ(ui.item(u"ring.pulse0"_s)->opacity(), 0.3);
    EXPECT_DOUBLE_EQ(ui.item(u"ring.pulse1"_s)->scale(), 1.0);
    ui.theme()->appearance()->setDesktopReduceMotion(false);

    // awaitsAnswer is read before the loop runs on, so it must turn false with the click itself
    // and not with the join's result.
    ui.click(ui.item(u"ring.accept"_s));
    EXPECT_FALSE(model->awaitsAnswer()) << "answered: from here on the window draws what the answer brings";
    ASSERT_TRUE(test::runUntil([this] {
        return !log.isEmpty();
    }));
    EXPECT_EQ(log, QStringList{u"join Friday Night"_s});
    // The overlay may still be fading when the join is logged, hence a wait of its own.
    ASSERT_TRUE(test::runUntil([this] {
        return !ui.window()->contentItem()->childItems().first()->isVisible();
    }));
}

// The keyboard is the ring's while it rings: Join takes the focus from the home under it, Tab and Shift+Tab go
// between Decline and Join only, and the home's control has the focus again once the ring is answered.
TEST_F(IncomingRingViewsTest, TheRingHoldsTheKeyboardWhileItRingsAndGivesItBack)
{
    // Builds its own scene instead of calling load, because the ring needs a focusable control
    // under it to take the focus from and give it back to.
    ui.engine().rootContext()->setContextProperty(u"testModel"_s, model.get());
    ASSERT_TRUE(ui.loadText("import QtQuick\nimport QtQuick.Controls\nimport Hv.Parties\n"
                            "Item {\n"
                            "    Button { objectName: \"home.newHang\"; text: \"New Hang\" }\n"
                            "    IncomingRingOverlay { anchors.fill: parent; model: testModel }\n"
                            "}\n",
                            {720, 560}));
    QQuickItem *home = ui.item(u"home.newHang"_s);
    home->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(home->hasActiveFocus());

    show(ring(u"Ada Lovelace"_s, u"Friday Night"_s));
    QQuickItem *accept = ui.item(u"ring.accept"_s);
    QQuickItem *decline = ui.item(u"ring.decline"_s);
    ASSERT_TRUE(test::runUntil(
        [&] {
            return accept->hasActiveFocus();
        },
        10s));
    // The steps build on each other from Join: Tab to Decline, Tab around to Join, then Shift+Tab
    // the same way back. The focus wraps in both directions without reaching New Hang. Qt reports
    // Shift+Tab as Key_Backtab.
    for (const auto &[key, modifiers, next] : {std::tuple{Qt::Key_Tab, Qt::NoModifier, decline},
                                               std::tuple{Qt::Key_Tab, Qt::NoModifier, accept},
                                               std::tuple{Qt::Key_Backtab, Qt::ShiftModifier, decline},
                                               std::tuple{Qt::Key_Backtab, Qt::ShiftModifier, accept}}) {
        ui.keyClick(key, modifiers);
        EXPECT_TRUE(next->hasActiveFocus())
            << "after " << key << ": "
            << qPrintable(ui.window()->activeFocusItem() ? ui.window()->activeFocusItem()->objectName() : u"nothing"_s);
    }

    // The loop ended on Join, so one Tab reaches Decline, and Space presses the focused button:
    // the ring is answered without the mouse.
    ui.keyClick(Qt::Key_Tab);
    ASSERT_TRUE(decline->hasActiveFocus());
    shoot(u"ring-overlay-keyboard"_s);
    ui.keyClick(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([this] {
        return !log.isEmpty();
    }));
    EXPECT_EQ(log, QStringList{u"decline Friday Night"_s});
    // The test does not focus the home's button again, so the focus has to come back from the
    // overlay itself.
    EXPECT_TRUE(test::runUntil(
        [&] {
            return home->hasActiveFocus();
        },
        10s));
}

// Anyone may ring: a caller's or a hang's name that looks like markup shows as typed, never restyling the ring.
TEST_F(IncomingRingViewsTest, NamesThatLookLikeMarkupShowAsTyped)
{
    // Holds tags and an entity, so a text that parsed markup would lose the tags and turn "&amp;"
    // into "&".
    const QString caller = u"<b>Ada</b>&amp;<i>co</i>"_s;
    const QString party = u"<u>Friday</u> <font color=red>Night</font>"_s;
    ASSERT_TRUE(load("IncomingRingOverlay", {720, 560}));
    show(ring(caller, party));
    ASSERT_TRUE(test::runUntil([this] {
        return test::UiDriver::shown(ui.item(u"ring.title"_s));
    }));
    // The text property returns the raw string however it is drawn, so these two lines catch names
    // altered on the way. The loop after them looks for items that would read the names as markup.
    EXPECT_EQ(ui.item(u"ring.title"_s)->property("text").toString(), caller);
    EXPECT_EQ(ui.item(u"ring.subtitle"_s)->property("text").toString(), u"wants you in "_s + party);
    for (const QString &typed : {caller, party}) {
        EXPECT_EQ(ui.textsReadingMarkup(typed), QStringList()) << typed.toStdString();
    }
    shoot(u"ring-overlay-markup-names"_s);
}

TEST_F(IncomingRingViewsTest, BannerStaysOneLineWithinItsWidthAndDeclineDeclines)
{
    ASSERT_TRUE(load("IncomingRingBanner", {520, 120}));
    show(ring(u"Bartholomew Montgomery-Featherstonehaugh the Third"_s,
              u"The Very Long Named Saturday Afternoon Board Game Club"_s));
    ASSERT_TRUE(test::runUntil([this] {
        return ui.item(u"ring.title"_s)->isVisible();
    }));
    QQuickItem *title = ui.item(u"ring.title"_s);
    // Text sets truncated when it has to cut its content. Together with the limit of 380 in a
    // window of 520 this shows that the long name is shortened and does not widen the banner.
    EXPECT_TRUE(title->property("truncated").toBool());
    EXPECT_LE(title->parentItem()->parentItem()->parentItem()->width(), 380);
    // The property keeps the full name even where the drawn line is cut. The banner's subtitle is
    // the hang's name alone, without the overlay's "wants you in".
    EXPECT_EQ(ui.item(u"ring.subtitle"_s)->property("text").toString(),
              u"The Very Long Named Saturday Afternoon Board Game Club"_s);
    // A screen reader still gets the caller's whole name, though the title on screen is cut.
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"ring.accept"_s)),
              u"Accept call from Bartholomew Montgomery-Featherstonehaugh the Third"_s);
    shoot(u"ring-banner"_s);

    ui.click(ui.item(u"ring.decline"_s));
    ASSERT_TRUE(test::runUntil([this] {
        return !log.isEmpty();
    }));
    EXPECT_EQ(log.first(), u"decline The Very Long Named Saturday Afternoon Board Game Club"_s);
}

} // namespace
} // namespace hv
