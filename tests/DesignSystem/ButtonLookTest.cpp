/*
 * Pins the opacities, scales and text colours that ButtonLook computes from a button's state. A
 * table drives both opacity functions through combinations of enabled, pressed and hovered, and
 * the other tests cover the primary button's shadow, border, scale and label colour. No window is
 * needed, since the functions take plain values and return plain values.
 */
#include "DesignSystem/ButtonLook.h"
#include "DesignSystem/Theme.h"

#include <gtest/gtest.h>

namespace hv::design {
namespace {

// One row of input and the two opacities expected for it. The flags stand in the order in which
// the functions take them.
struct StateCase
{
    bool enabled;
    bool pressed;
    bool hovered;
    double squishy;
    double bubbleFill;
};

// Disabled beats pressed beats hovered.
constexpr StateCase kStates[] = {
    {true, false, false, 1.0, 1.0},
    {true, false, true, 0.9, 0.9},
    {true, true, false, 0.72, 0.78},
    {true, true, true, 0.72, 0.78},
    {false, false, false, 0.45, 0.48},
    {false, false, true, 0.45, 0.48},
    {false, true, true, 0.45, 0.48},
};

TEST(ButtonLookTest, OpacityOfEachStateFirstMatchWins)
{
    for (const auto &s : kStates) {
        EXPECT_DOUBLE_EQ(ButtonLook::squishyOpacity(s.enabled, s.pressed, s.hovered), s.squishy)
            << s.enabled << s.pressed << s.hovered;
        EXPECT_DOUBLE_EQ(ButtonLook::bubbleFillOpacity(s.enabled, s.pressed, s.hovered), s.bubbleFill)
            << s.enabled << s.pressed << s.hovered;
    }
}

TEST(ButtonLookTest, PrimaryButtonLosesShadowWhenPressedAndFadesTwiceWhenDisabled)
{
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleShadowOpacity(true, false), 0.08);
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleShadowOpacity(true, true), 0.0);
    // Pressing and disabling each remove the shadow entirely rather than dimming it.
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleShadowOpacity(false, false), 0.0);
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleScale(true), 0.985);
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleScale(false), 1.0);
    EXPECT_DOUBLE_EQ(ButtonLook::squishyScale(true), 0.99);
    // The two factors multiply when the fill is drawn, giving 0.2304 for a disabled button.
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleOpacity(false) * ButtonLook::bubbleFillOpacity(false, false, false),
                     0.48 * 0.48);
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleBorderOpacity(true), 0.1);
    EXPECT_DOUBLE_EQ(ButtonLook::bubbleBorderOpacity(false), 0.04);
}

TEST(ButtonLookTest, DarkTextOnTheAccentWhiteOnAnyOtherTint)
{
    EXPECT_EQ(ButtonLook::bubbleForeground(Theme::s_accent), Theme::s_onAccent);
    EXPECT_EQ(ButtonLook::bubbleForeground(Theme::s_blue), QColor(Qt::white));
    EXPECT_EQ(ButtonLook::bubbleForeground(Theme::s_green), QColor(Qt::white));
}

} // namespace
} // namespace hv::design
