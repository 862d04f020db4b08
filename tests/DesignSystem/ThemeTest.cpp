#include "DesignSystem/ButtonLook.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "support/Contrast.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Qt::StringLiterals;

namespace hv::design {
namespace {

// DJB2 over UTF-8 with wrapping, written the obvious way, to check the allocation-free one against.
int referenceIndex(const QString &name)
{
    std::uint64_t hash = 5381;
    for (const char byte : name.toUtf8()) {
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    return static_cast<int>(hash % 6);
}

TEST(ThemeTest, AvatarColourFollowsTheHashOfTheNamesBytes)
{
    struct Case
    {
        QString name;
        int index;
        QColor colour;
    };
    const Case cases[] = {
        {u""_s, 5, Theme::s_teal},
        {u"abc"_s, 3, Theme::s_pink},
        {u"A"_s, 2, Theme::s_purple},
        {u"ABC"_s, 1, Theme::s_blue},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Theme::avatarColorIndex(c.name), c.index) << c.name.toStdString();
        EXPECT_EQ(Theme::avatarColor(c.name), c.colour) << c.name.toStdString();
    }
}

TEST(ThemeTest, AvatarColourHashesUtf8BytesAndWrapsOnLongNames)
{
    // "é" is two bytes, so it takes two hash steps: 5381*33 + 0xC3, then *33 + 0xA9.
    const std::uint64_t twoSteps = (5381ull * 33 + 0xC3) * 33 + 0xA9;
    EXPECT_EQ(Theme::avatarColorIndex(u"é"_s), static_cast<int>(twoSteps % 6));
    const QString names[] = {
        u"Ada Lovelace"_s,
        u"李小龍"_s,
        u"emoji 🎉 party"_s,
        QString(400, u'z'), // passes 2^64 many times over
        u"Zoë Ñandú"_s,
    };
    for (const auto &name : names) {
        const int index = Theme::avatarColorIndex(name);
        EXPECT_EQ(index, referenceIndex(name)) << name.toStdString();
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 6);
    }
}

TEST(ThemeTest, PaletteOrderIsFixed)
{
    const QList<QColor> expected{Theme::s_green,
                                 Theme::s_blue,
                                 Theme::s_purple,
                                 Theme::s_pink,
                                 Theme::s_coral,
                                 Theme::s_teal};
    EXPECT_EQ(Theme::avatarPalette(), expected);
    EXPECT_EQ(Theme::s_accent, QColor::fromRgbF(0.45f, 0.83f, 0.15f));
}

TEST(ThemeTest, InitialsTakeFirstGraphemeOfTheFirstTwoSpaceSeparatedWords)
{
    const std::pair<QString, QString> cases[] = {
        {u"blue sky walker"_s, u"BS"_s},
        {u"x"_s, u"X"_s},
        {u""_s, u"?"_s},
        {u"   "_s, u"?"_s},
        {u"blue    sky"_s, u"BS"_s}, // several spaces: empty pieces dropped
        {u"  ada  lovelace  "_s, u"AL"_s},
        {u"blue\tsky"_s, u"B"_s}, // a tab does not separate words
        {u"e\u0301mile zola"_s, u"E\u0301Z"_s}, // the combining accent stays with its letter
        {u"ßeta"_s, u"SS"_s}, // full upper-case mapping
        {u"🎉 party"_s, u"🎉P"_s}, // a surrogate pair is one grapheme
    };
    for (const auto &[name, initials] : cases) {
        EXPECT_EQ(Theme::initials(name), initials) << name.toStdString();
    }
}

TEST(ThemeTest, FontsComeFromTheBundledFamily)
{
    Theme theme(nullptr);
    const QFontInfo info(Theme::bodyFont());
    EXPECT_EQ(info.family(), u"Inter"_s);
    EXPECT_EQ(Theme::largeTitleFont().pixelSize(), 26);
    EXPECT_EQ(Theme::largeTitleFont().weight(), QFont::Bold);
    EXPECT_EQ(Theme::subheadlineSemiboldFont().weight(), QFont::DemiBold);
    EXPECT_EQ(QFontInfo(Theme::monospacedCalloutFont()).family(), u"DejaVu Sans Mono"_s);
}

TEST(ThemeTest, MonospacedDigitFontHasDigitsOfOneWidth)
{
    EXPECT_EQ(QFontInfo(Theme::title3MonospacedDigitFont()).family(), u"Roboto"_s);
    const QFontMetricsF metrics(Theme::title3MonospacedDigitFont());
    const qreal zero = metrics.horizontalAdvance(u'0');
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QChar(digit)), zero) << char(digit);
    }
}

using hv::test::contrast;
using hv::test::over;

TEST(ThemeTest, EveryTextColourReadsOnEverySurfaceItIsDrawnOnInBothSchemes)
{
    // Body text needs 4.5:1. Only text set in the large title (26 px bold, above the 18.7 px bold that counts as
    // large) may use a colour that reaches 3:1 alone; today every text role reaches 4.5:1, so all are held to it.
    constexpr double kBody = 4.5;
    QProcessEnvironment noOverrides;
    DesktopAppearance appearance(QDBusConnection(QString()), noOverrides);
    Theme theme(&appearance);
    for (const bool dark : {false, true}) {
        appearance.setDesktopDark(dark);
        ASSERT_EQ(theme.isDark(), dark);
        const char *scheme = dark ? " (dark)" : " (light)";
        QColor glow = theme.accent();
        glow.setAlphaF(theme.contentGlowOpacity());
        const QColor detail = over(glow, theme.windowBackground()); // the detail column at its brightest corner
        // Opaque surfaces: pages, the home's columns, popovers; every text role is drawn on them.
        const std::pair<const char *, QColor> pages[] = {
            {"window", theme.windowBackground()},
            {"control", theme.controlBackground()},
            {"under page", theme.underPageBackground()},
            {"sidebar", theme.sidebarBackground()},
            {"toolbar", theme.toolbarBackground()},
            {"inspector", theme.inspectorBackground()},
            {"detail column under the glow", detail},
            {"popover", theme.popoverBackground()},
        };
        const std::pair<const char *, QColor> textColours[] = {
            {"label", theme.label()},
            {"secondary label", theme.secondaryLabel()},
            {"accent text", theme.accentText()},
            {"error text", theme.errorText()},
            {"success text", theme.successText()},
        };
        for (const auto &[textName, text] : textColours) {
            for (const auto &[surfaceName, surface] : pages) {
                EXPECT_GE(contrast(text, surface), kBody) << textName << " on " << surfaceName << scheme;
            }
        }
        // Translucent fills, over what they lie on; cards and selected rows carry the two labels only.
        const std::pair<std::string, QColor> fills[] = {
            {"card on the detail column", over(theme.cardFill(), detail)},
            {"hovered card on the detail column", over(theme.cardHoverFill(), detail)},
            {"card on the inspector", over(theme.cardFill(), theme.inspectorBackground())},
            {"hovered card on the inspector", over(theme.cardHoverFill(), theme.inspectorBackground())},
            {"selected row on the under page", over(theme.selectionFill(), theme.underPageBackground())},
        };
        for (const auto &[surfaceName, surface] : fills) {
            EXPECT_GE(contrast(theme.label(), surface), kBody) << "label on " << surfaceName << scheme;
            if (surfaceName.find("selected") == std::string::npos) {
                EXPECT_GE(contrast(theme.secondaryLabel(), surface), kBody)
                    << "secondary label on " << surfaceName << scheme;
            }
        }
        // A disabled primary button: its fill faded twice over the page, its label in the disabled colour.
        QColor fadedAccent = theme.accent();
        fadedAccent.setAlphaF(ButtonLook::bubbleOpacity(false) * ButtonLook::bubbleFillOpacity(false, false, false));
        for (const auto &[surfaceName, surface] : pages) {
            EXPECT_GE(contrast(theme.disabledLabel(), over(fadedAccent, surface)), kBody)
                << "disabled label on " << surfaceName << scheme;
        }
        // Labels drawn on fills: the accent button's label, white on the dark call screen, and the placeholder of
        // the in-call text fields on their faint fill over the call's panels.
        EXPECT_GE(contrast(theme.onAccent(), theme.accent()), kBody);
        EXPECT_GE(contrast(QColor(Qt::white), theme.callBackground()), kBody);
        const QColor callField = over(Theme::s_callFieldFill, Theme::s_callPanelBackground);
        EXPECT_GE(contrast(theme.callPlaceholderText(), callField), kBody);
        EXPECT_GE(contrast(theme.callPlaceholderText(), over(Theme::s_callFieldFill, theme.callBackground())), kBody);
    }
}

TEST(ThemeTest, DynamicColoursFollowTheAppearanceAndNotifyOnChangeOnly)
{
    QProcessEnvironment noOverrides;
    DesktopAppearance appearance(QDBusConnection(QString()), noOverrides);
    appearance.setDesktopDark(false);
    Theme theme(&appearance);
    QSignalSpy dark(&theme, &Theme::darkChanged);
    const QColor lightWindow = theme.windowBackground();

    appearance.setDesktopDark(true);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(dark.count(), 1);
    EXPECT_NE(theme.windowBackground(), lightWindow);
    EXPECT_LT(theme.windowBackground().lightness(), lightWindow.lightness());

    appearance.setDesktopDark(true);
    EXPECT_EQ(dark.count(), 1);
}

TEST(ThemeTest, EnvironmentOverridesTheDesktop)
{
    QProcessEnvironment env;
    env.insert(u"HOVELLA_COLOR_SCHEME"_s, u"dark"_s);
    env.insert(u"HOVELLA_REDUCE_TRANSPARENCY"_s, u"1"_s);
    DesktopAppearance appearance(QDBusConnection(QString()), env);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.reduceTransparency());
    appearance.setDesktopDark(false);
    appearance.setDesktopReduceTransparency(false);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.reduceTransparency());
}

TEST(ThemeTest, ReducedMotionTurnsAnimationsOff)
{
    DesktopAppearance appearance{QDBusConnection(QString()), QProcessEnvironment()};
    Theme theme(&appearance);
    QSignalSpy animations(&theme, &Theme::animationsEnabledChanged);
    EXPECT_TRUE(theme.animationsEnabled());

    appearance.setDesktopReduceMotion(true);
    EXPECT_FALSE(theme.animationsEnabled());
    EXPECT_EQ(animations.count(), 1);

    theme.setAnimationsEnabled(false); // no visible change while motion is reduced
    EXPECT_EQ(animations.count(), 1);
    appearance.setDesktopReduceMotion(false);
    EXPECT_FALSE(theme.animationsEnabled());
    theme.setAnimationsEnabled(true);
    EXPECT_TRUE(theme.animationsEnabled());
    EXPECT_EQ(animations.count(), 2);
}

} // namespace
} // namespace hv::design
