/*
 * Drives real QML buttons with simulated pointer and keyboard input and checks what they show,
 * count and announce. Each test loads the scene afresh, finds buttons by objectName, acts through
 * the driver, and then reads item properties, the click counters on the root, or grabbed pixels.
 * Teardown adds a check for missing symbols and QML warnings, so a test can fail there after its
 * own expectations pass.
 */
#include "DesignSystem/Theme.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QQuickItem>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

// The click handlers reach the counters through parent.parent, that is from button to Column to
// root Item. Wrapping a button in another item would break that path. The tests look buttons up by
// objectName, so those names must stay unique.
constexpr auto kButtons = R"(
import QtQuick
import Hv.DesignSystem

Item {
    property int squishyClicks: 0
    property int bubbleClicks: 0

    Column {
        x: 20; y: 20
        spacing: 16
        SquishyButton { objectName: "squishy"; text: "Plain"; onClicked: parent.parent.squishyClicks++ }
        SquishyButton { objectName: "squishy.disabled"; text: "Off"; enabled: false }
        SquishyButton { objectName: "squishy.icon"; symbol: "mic.slash.fill"; Accessible.name: "Unmute" }
        SquishyButton { objectName: "squishy.small"; text: "Same"; squishScale: 0.8 }
        SquishyButton { objectName: "squishy.large"; text: "Same"; squishScale: 1.2 }
        BubbleButton { objectName: "bubble"; text: "Start Hang"; onClicked: parent.parent.bubbleClicks++ }
        BubbleButton { objectName: "bubble.blue"; text: "Join"; tint: Theme.blue }
        BubbleButton { objectName: "bubble.disabled"; text: "Off"; enabled: false }
    }
}
)";

class ButtonStylesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp makes GoogleTest skip the test body, so the tests can use
        // root without checking it.
        root = ui.loadText(kButtons, {400, 480});
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    // An unknown property name reads as 0.0, because an invalid QVariant converts to zero. An
    // expected 0.0 therefore means something only where the same name also reads non-zero in
    // another state, as shadowOpacity does with 0.08.
    static double number(QObject *item, const char *property) { return item->property(property).toDouble(); }

    test::UiDriver ui;
    QObject *root = nullptr;
};

TEST_F(ButtonStylesTest, PlainButtonFadesOnHoverAndPressAndShrinksWhilePressed)
{
    QQuickItem *button = ui.item(u"squishy"_s);
    ASSERT_TRUE(button);
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);

    ui.hover(button);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.9);
    ui.press(button); // pressed while hovered: the pressed look wins
    EXPECT_DOUBLE_EQ(button->opacity(), 0.72);
    EXPECT_DOUBLE_EQ(button->scale(), 0.99);
    // The pointer is still over the button after the release, so the opacity goes back to the
    // hovered 0.9; it takes leave() to restore 1.0.
    ui.release(button);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.9);
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);
    EXPECT_EQ(root->property("squishyClicks").toInt(), 1);
    ui.leave();
    EXPECT_DOUBLE_EQ(button->opacity(), 1.0);
}

TEST_F(ButtonStylesTest, DisabledPlainButtonIgnoresHover)
{
    QQuickItem *button = ui.item(u"squishy.disabled"_s);
    ASSERT_TRUE(button);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
    ui.hover(button);
    EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
    ui.click(button);
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);
}

TEST_F(ButtonStylesTest, PressScaleGivenByCallersDoesNotChangeTheLook)
{
    QQuickItem *small = ui.item(u"squishy.small"_s);
    QQuickItem *large = ui.item(u"squishy.large"_s);
    ASSERT_TRUE(small && large);
    ui.press(small);
    // Read while the button is held down, since the release puts the scale back.
    const double pressedSmall = small->scale();
    ui.release(small);
    ui.press(large);
    EXPECT_DOUBLE_EQ(large->scale(), pressedSmall);
    ui.release(large);
    // Without this the large button would still be hovered and drawn at 0.9 opacity, and the
    // images would differ.
    ui.leave();
    const QImage image = ui.grab();
    // Both buttons carry the same text, so their pixels must match exactly; a difference in size
    // alone would also make the images unequal.
    EXPECT_EQ(image.copy(ui.rectOf(small)), image.copy(ui.rectOf(large)));
}

TEST_F(ButtonStylesTest, PrimaryButtonStates)
{
    QQuickItem *button = ui.item(u"bubble"_s);
    ASSERT_TRUE(button);
    EXPECT_DOUBLE_EQ(number(button, "fillOpacity"), 1.0);
    EXPECT_DOUBLE_EQ(number(button, "shadowOpacity"), 0.08);

    ui.hover(button);
    EXPECT_DOUBLE_EQ(number(button, "fillOpacity"), 0.9);
    ui.press(button);
    EXPECT_DOUBLE_EQ(number(button, "fillOpacity"), 0.78);
    EXPECT_DOUBLE_EQ(number(button, "shadowOpacity"), 0.0);
    EXPECT_DOUBLE_EQ(button->scale(), 0.985);
    ui.release(button);
    EXPECT_DOUBLE_EQ(number(button, "shadowOpacity"), 0.08);
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);
    EXPECT_EQ(root->property("bubbleClicks").toInt(), 1);

    QQuickItem *disabled = ui.item(u"bubble.disabled"_s);
    ASSERT_TRUE(disabled);
    // The background fades once more; the label does not, and turns to the dimmed label colour, so that it
    // still reads on the faded fill.
    EXPECT_DOUBLE_EQ(disabled->opacity(), 1.0);
    // The fade sits on the background item because opacity on the button itself would pass down to
    // the label.
    EXPECT_DOUBLE_EQ(disabled->property("background").value<QQuickItem *>()->opacity(), 0.48);
    const QColor disabledText = disabled->findChild<QQuickItem *>(u"bubble.label"_s)->property("color").value<QColor>();
    // rgb() leaves out the alpha, so this compares the colour alone; the alpha is checked
    // separately on the next line.
    EXPECT_NE(disabledText.rgb(), Theme::s_onAccent.rgb());
    // 0.7 * 255 is 178.5, which qRound takes up to 179.
    EXPECT_EQ(disabledText.alpha(), qRound(0.7 * 255));
    // Combined with the background's own 0.48, the fill ends at about 0.23.
    EXPECT_DOUBLE_EQ(number(disabled, "fillOpacity"), 0.48);
    EXPECT_DOUBLE_EQ(number(disabled, "shadowOpacity"), 0.0);
}

TEST_F(ButtonStylesTest, PrimaryButtonDrawsItsTintWithMatchingText)
{
    QQuickItem *accent = ui.item(u"bubble"_s);
    QQuickItem *blue = ui.item(u"bubble.blue"_s);
    ASSERT_TRUE(accent && blue);
    // No button has been hovered or pressed yet, so the fill is at full opacity and its pixels
    // show the tint itself.
    const QImage image = ui.grab();
    // A strip inside the left padding: the fill alone, away from the text and the rounded corners.
    const auto fillStrip = [&](QQuickItem *button) {
        // For a button whose left edge is at x = 20 this covers x from 25 to 30, six rows high
        // around the middle.
        const QRect r = ui.rectOf(button);
        return QRect(r.left() + 5, r.center().y() - 3, 6, 6);
    };
    EXPECT_TRUE(test::UiDriver::regionMatches(image, fillStrip(accent), Theme::s_accent, 3))
        << test::UiDriver::averageColor(image, fillStrip(accent)).name().toStdString();
    EXPECT_TRUE(test::UiDriver::regionMatches(image, fillStrip(blue), Theme::s_blue, 3));

    const auto textColour = [](QQuickItem *button) {
        return button->findChild<QQuickItem *>(u"bubble.label"_s)->property("color").value<QColor>();
    };
    // QML keeps colours at 8 bits a channel.
    EXPECT_EQ(textColour(accent).rgb(), Theme::s_onAccent.rgb());
    EXPECT_EQ(textColour(blue).rgb(), QColor(Qt::white).rgb());
}

TEST_F(ButtonStylesTest, KeyboardActivatesAndShowsFocus)
{
    QQuickItem *squishy = ui.item(u"squishy"_s);
    QQuickItem *bubble = ui.item(u"bubble"_s);
    ASSERT_TRUE(squishy && bubble);

    ui.focus(squishy);
    // Qt Quick Controls sets visualFocus only when focus arrives by a keyboard reason, so plain
    // active focus would not be enough here.
    EXPECT_TRUE(squishy->property("visualFocus").toBool());
    ui.keyClick(Qt::Key_Space);
    ui.keyClick(Qt::Key_Return);
    EXPECT_EQ(root->property("squishyClicks").toInt(), 2);

    ui.focus(bubble);
    // Key_Enter is the keypad key and distinct from Key_Return, so between them the two buttons
    // cover both. Each key press must count as exactly one click.
    ui.keyClick(Qt::Key_Enter);
    ui.keyClick(Qt::Key_Space);
    EXPECT_EQ(root->property("bubbleClicks").toInt(), 2);
}

TEST_F(ButtonStylesTest, ButtonsHaveAccessibleNames)
{
    // This button has a symbol and no text, so its name can come only from Accessible.name; the
    // other two set none and are announced by their text.
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"squishy.icon"_s)), u"Unmute"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"bubble"_s)), u"Start Hang"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"squishy"_s)), u"Plain"_s);
}

} // namespace
} // namespace hv::design
