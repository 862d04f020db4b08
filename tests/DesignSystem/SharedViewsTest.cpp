#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "support/FakeSettingsPortal.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QThread>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

class SharedViewsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    test::UiDriver ui;
};

// The views' theme is the one QML makes; it must read the desktop's portal on the session bus at start and follow
// it live, as the app's windows do.
TEST(ThemeSingletonTest, QmlThemeFollowsTheDesktopsDarkModeThroughThePortal)
{
    if (!test::PrivateDBus::available()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // The theme connects to this process's session bus, which must be the private one: CTest runs each test in a
    // process of its own.
    if (QDBusConnection(u"qt_default_session_bus"_s).isConnected()) {
        GTEST_SKIP() << "an earlier test of this process connected the session bus";
    }
    test::PrivateDBus bus;
    ASSERT_TRUE(bus.start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    qunsetenv("HOVELLA_COLOR_SCHEME");
    QDBusConnection portalBus = bus.connect(u"portal"_s);
    test::FakeSettingsPortal portal(portalBus);
    portal.preset(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 1u);
    // The theme's first read blocks; the portal answers from a thread of its own, as from its own process.
    QThread portalThread;
    portalThread.start();
    portal.moveToThread(&portalThread);
    const auto stop = qScopeGuard([&] {
        portalThread.quit();
        portalThread.wait();
    });
    ASSERT_TRUE(portalBus.registerObject(QString::fromLatin1(DesktopAppearance::kPortalPath),
                                         &portal,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(QString::fromLatin1(DesktopAppearance::kPortalService)));

    test::UiDriver ui;
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
Rectangle { objectName: "page"; color: Theme.windowBackground }
)",
                            {60, 60}));
    ASSERT_TRUE(ui.theme());
    EXPECT_TRUE(ui.theme()->isDark());
    EXPECT_TRUE(test::UiDriver::regionMatches(ui.grab(), {20, 20, 20, 20}, QColor(0x32, 0x32, 0x32), 1));

    // The desktop turns light while the app runs.
    test::spin(std::chrono::milliseconds(200)); // the signal match resolves the portal's name first
    portal.set(u"org.freedesktop.appearance"_s, u"color-scheme"_s, 2u);
    ASSERT_TRUE(test::runUntil([&] {
        return !ui.theme()->isDark();
    }));
    EXPECT_TRUE(test::UiDriver::regionMatches(ui.grab(), {20, 20, 20, 20}, QColor(0xEC, 0xEC, 0xEC), 1));
}

// The driver's walk finds a control a screen reader cannot name, a focusable item too, and leaves named, hidden and
// plain items alone: the walks of the windows' tests rest on it.
TEST_F(SharedViewsTest, TheDriversWalkListsOnlyControlsWithoutANameThatAScreenReaderReaches)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import QtQuick.Controls
Column {
    Button { objectName: "named"; text: "Send" }
    Button { objectName: "unnamed"; width: 40; height: 40 }
    Button { objectName: "hidden"; visible: false }
    Item { objectName: "focusable"; width: 10; height: 10; activeFocusOnTab: true; Accessible.role: Accessible.Pane }
    Text { text: "A label" }
}
)"));
    const QStringList unnamed = ui.unnamedControls();
    ASSERT_EQ(unnamed.size(), 2) << unnamed.join(u"; "_s).toStdString();
    EXPECT_TRUE(unnamed[0].startsWith(u"Button unnamed"_s)) << unnamed[0].toStdString();
    EXPECT_TRUE(unnamed[1].startsWith(u"Pane focusable"_s)) << unnamed[1].toStdString();
}

TEST_F(SharedViewsTest, AvatarShowsInitialsOnTheNamesColour)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
Item {
    PlayfulAvatar { objectName: "walker"; x: 10; y: 10; name: "blue sky walker"; size: 60 }
    PlayfulAvatar { objectName: "nobody"; x: 100; y: 10; name: "   "; size: 60 }
})",
                            {200, 100}));
    const auto initials = [&](const QString &avatar) {
        return ui.item(avatar)->findChild<QQuickItem *>(u"avatar.initials"_s)->property("text").toString();
    };
    EXPECT_EQ(initials(u"walker"_s), u"BS"_s);
    EXPECT_EQ(initials(u"nobody"_s), u"?"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"walker"_s)), u"blue sky walker"_s);

    const QImage image = ui.grab();
    // Left of the letters, inside the circle.
    const auto disc = [&](const QString &avatar) {
        const QRect r = ui.rectOf(ui.item(avatar));
        return QRect(r.left() + 6, r.center().y() - 2, 4, 4);
    };
    EXPECT_TRUE(test::UiDriver::regionMatches(image, disc(u"walker"_s), Theme::avatarColor(u"blue sky walker"_s), 3));
    EXPECT_TRUE(test::UiDriver::regionMatches(image, disc(u"nobody"_s), Theme::s_teal, 3));
}

TEST_F(SharedViewsTest, StatusRowKeepsTheValueTrailingAndLosesTheMiddleOfALongOne)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import QtQuick.Layouts
import Hv.DesignSystem
ColumnLayout {
    StatusRow { objectName: "plain"; Layout.fillWidth: true; label: "Region"; value: "eu-west" }
    StatusRow { objectName: "bad"; Layout.fillWidth: true; label: "Media"; value: "failed"; ok: false }
    StatusRow {
        objectName: "long"; Layout.fillWidth: true; label: "Session"; ok: true
        value: "8f14e45f-ceea-467f-a0e7-4c2a9e3f1b7d-8f14e45f-ceea-467f-a0e7-4c2a9e3f1b7d"
    }
})",
                            {300, 120}));
    const auto part = [&](const QString &row, const QString &name) {
        return ui.item(row)->findChild<QQuickItem *>(name);
    };
    const auto right = [&](QQuickItem *item) {
        return item->mapToScene(QPointF(item->width(), 0)).x();
    };

    EXPECT_FALSE(part(u"plain"_s, u"status.symbol"_s)->isVisible());
    EXPECT_NEAR(right(part(u"plain"_s, u"status.value"_s)), 300, 0.5);

    QQuickItem *badSymbol = part(u"bad"_s, u"status.symbol"_s);
    EXPECT_TRUE(badSymbol->isVisible());
    EXPECT_EQ(badSymbol->property("name").toString(), u"xmark.octagon.fill"_s);
    EXPECT_EQ(part(u"long"_s, u"status.symbol"_s)->property("name").toString(), u"checkmark.circle.fill"_s);

    QQuickItem *longValue = part(u"long"_s, u"status.value"_s);
    EXPECT_TRUE(longValue->property("truncated").toBool());
    EXPECT_NEAR(right(longValue), 300, 0.5);
    EXPECT_GT(longValue->width(), 100);
    // The label keeps its full text.
    EXPECT_FALSE(part(u"long"_s, u"status.label"_s)->property("truncated").toBool());
}

TEST_F(SharedViewsTest, AmbientBackgroundTurnsSolidAtOnceWhenTransparencyIsReduced)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
Item {
    AmbientBackground { anchors.fill: parent }
})",
                            {100, 200}));
    Theme *theme = ui.theme();
    ASSERT_TRUE(theme);
    const auto topAndBottom = [&] {
        const QImage image = ui.grab();
        return std::pair(test::UiDriver::averageColor(image, {40, 2, 20, 4}),
                         test::UiDriver::averageColor(image, {40, 194, 20, 4}));
    };
    theme->appearance()->setDesktopReduceTransparency(false);
    auto [top, bottom] = topAndBottom();
    EXPECT_GT(top.lightness() - bottom.lightness(), 10); // window background above, under-page below

    theme->appearance()->setDesktopReduceTransparency(true);
    std::tie(top, bottom) = topAndBottom();
    EXPECT_EQ(top, bottom);
    EXPECT_TRUE(test::UiDriver::regionMatches(ui.grab(), {40, 100, 20, 4}, theme->windowBackground(), 1));
}

// A cached shadow is drawn once into a texture of its own and shown from it: the shadow drawn layer by layer, as
// dark on each side and reaching as far beyond the shape (the software renderer may round a layer's edge to the
// next pixel row inside the texture, so the sides are compared, not each pixel).
TEST_F(SharedViewsTest, ACachedShadowLooksAsTheShadowDrawnLayerByLayer)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
Rectangle {
    color: "white"
    component Shadow: SoftShadow { y: 30; width: 80; height: 60; cornerRadius: 12; blur: 14; offsetY: 6
                                   shadowColor: Qt.rgba(0, 0, 0, 0.35) }
    Shadow { x: 30 }
    Shadow { x: 170; cached: true }
})",
                            {280, 130}));
    const QImage image = ui.grab();
    // How dark a part of the picture is: what its pixels lack of white, summed.
    const auto darkness = [&image](const QRect &part) {
        double sum = 0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x) {
                sum += 255 - qGray(image.pixel(x, y));
            }
        }
        return sum;
    };
    // Each shadow with the room its blur takes around it (7 to the sides and above, 13 below), by halves.
    const QRect plain(30 - 8, 30 - 8, 80 + 16, 60 + 22);
    const QList<QRect> halves{QRect(plain.topLeft(), QSize(plain.width(), plain.height() / 2)),
                              QRect(plain.left(), plain.center().y(), plain.width(), plain.height() / 2),
                              QRect(plain.topLeft(), QSize(plain.width() / 2, plain.height())),
                              QRect(plain.center().x(), plain.top(), plain.width() / 2, plain.height())};
    for (const QRect &half : halves) {
        const double drawn = darkness(half);
        EXPECT_GT(drawn, 0);
        EXPECT_NEAR(darkness(half.translated(140, 0)), drawn, drawn * 0.02) << half.y() << " " << half.x();
    }
    // The blur below the shape, past its bounds, is there in both.
    EXPECT_LT(qGray(image.pixel(70, 30 + 60 + 6)), 235);
    EXPECT_LT(qGray(image.pixel(210, 30 + 60 + 6)), 235);
}

TEST_F(SharedViewsTest, CatchBounceRunsOnlyWhenTheTriggerChanges)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
Item {
    id: root
    property int count: 0
    property real lowest: 1
    property real highest: 1
    Rectangle {
        id: badge
        objectName: "badge"
        width: 20; height: 20
        onScaleChanged: { root.lowest = Math.min(root.lowest, scale); root.highest = Math.max(root.highest, scale) }
    }
    CatchBounce { objectName: "bounce"; target: badge; trigger: root.count; dip: 0.8; peak: 1.2 }
    Rectangle { id: still; objectName: "still"; width: 20; height: 20 }
    CatchBounce { target: still; trigger: root.count; dip: 1; peak: 1 }
})",
                            {100, 100}));
    Theme *theme = ui.theme();
    theme->setAnimationsEnabled(true);
    QObject *root = ui.window()->contentItem()->childItems().constFirst();
    QQuickItem *badge = ui.item(u"badge"_s);
    QQuickItem *still = ui.item(u"still"_s);
    test::spin(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(root->property("lowest").toDouble(), 1.0); // shown, never bounced

    root->setProperty("count", 1);
    EXPECT_TRUE(test::runUntil([&] {
        return root->property("highest").toDouble() > 1.15 && badge->scale() == 1.0;
    }));
    EXPECT_NEAR(root->property("lowest").toDouble(), 0.8, 0.03);
    EXPECT_DOUBLE_EQ(still->scale(), 1.0);

    // Without animations a change leaves the target still.
    theme->setAnimationsEnabled(false);
    root->setProperty("lowest", 1.0);
    root->setProperty("count", 2);
    test::spin(std::chrono::milliseconds(50));
    EXPECT_DOUBLE_EQ(root->property("lowest").toDouble(), 1.0);
}

TEST_F(SharedViewsTest, ReducedGlassIsSolidBlackWithAHairlineAndGlyphBlurHides)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
Rectangle {
    color: "white"
    GlassSurface { objectName: "glass"; x: 10; y: 10; width: 60; height: 40; reduced: true }
    GlassSurface { objectName: "active"; x: 80; y: 10; width: 60; height: 40; reduced: true; active: true }
    GlyphBlur { objectName: "blur"; x: 10; y: 60; shown: false; Symbol { name: "bell.fill"; size: 20 } }
})",
                            {160, 100}));
    const QImage image = ui.grab();
    // Black at 0.45 over white inside; the 1-pixel edge adds white at 0.18 over that.
    const int inside = qRound(255 * 0.55);
    EXPECT_TRUE(test::UiDriver::regionMatches(image, {30, 25, 10, 10}, QColor(inside, inside, inside), 1));
    const int edge = qRound(inside * 0.82 + 255 * 0.18);
    EXPECT_TRUE(test::UiDriver::regionMatches(image, {30, 10, 10, 1}, QColor(edge, edge, edge), 1))
        << test::UiDriver::averageColor(image, {30, 10, 10, 1}).name().toStdString();
    EXPECT_TRUE(test::UiDriver::regionMatches(image, {100, 25, 10, 10}, Theme::s_accent, 2));

    QQuickItem *blur = ui.item(u"blur"_s);
    EXPECT_FALSE(blur->isVisible());
    EXPECT_DOUBLE_EQ(blur->opacity(), 0.0);
    blur->setProperty("shown", true);
    EXPECT_TRUE(blur->isVisible());
    EXPECT_DOUBLE_EQ(blur->property("blur").toDouble(), 0.0);
}

TEST_F(SharedViewsTest, GalleryShowsEveryViewWithTheAccentAndTheDarkCallBackdrop)
{
    ASSERT_TRUE(ui.load(QUrl::fromLocalFile(test::sourcePath(u"DesignSystem/gallery/Gallery.qml"_s))));
    const QImage image = ui.grab();
    const QRect accent = ui.rectOf(ui.item(u"gallery.bubble.accent"_s));
    EXPECT_TRUE(test::UiDriver::regionMatches(image,
                                              QRect(accent.left() + 5, accent.center().y() - 3, 6, 6),
                                              Theme::s_accent,
                                              3));
    const QRect call = ui.rectOf(ui.item(u"gallery.call"_s));
    // Near the top edge of the call backdrop (clear of its rounded corners), the gradient starts near black.
    EXPECT_TRUE(test::UiDriver::regionMatches(image,
                                              QRect(call.center().x() - 60, call.top() + 1, 8, 2),
                                              Theme::s_nearBlack,
                                              4))
        << test::UiDriver::averageColor(image, QRect(call.center().x() - 60, call.top() + 1, 8, 2))
               .name()
               .toStdString();
}

} // namespace
} // namespace hv::design

#include "support/moc_FakeSettingsPortal.cpp"
