/*
 * Maps a button's enabled, pressed and hovered flags to the opacities, scales and label colour it
 * is drawn with. The functions are pure and independent, so QML can bind to each one separately
 * and gets the same answer for the same flags.
 */
#include "DesignSystem/ButtonLook.h"

#include "DesignSystem/Theme.h"

namespace hv::design {

double ButtonLook::squishyOpacity(bool enabled, bool pressed, bool hovered)
{
    if (!enabled) {
        return 0.45;
    }
    if (pressed) {
        return 0.72;
    }
    return hovered ? 0.9 : 1.0;
}

double ButtonLook::squishyScale(bool pressed)
{
    return pressed ? 0.99 : 1.0;
}

double ButtonLook::bubbleFillOpacity(bool enabled, bool pressed, bool hovered)
{
    if (!enabled) {
        return 0.48;
    }
    if (pressed) {
        return 0.78;
    }
    return hovered ? 0.9 : 1.0;
}

double ButtonLook::bubbleBorderOpacity(bool enabled)
{
    return enabled ? 0.1 : 0.04;
}

double ButtonLook::bubbleShadowOpacity(bool enabled, bool pressed)
{
    return enabled && !pressed ? 0.08 : 0.0;
}

double ButtonLook::bubbleScale(bool pressed)
{
    return pressed ? 0.985 : 1.0;
}

double ButtonLook::bubbleOpacity(bool enabled)
{
    return enabled ? 1.0 : 0.48;
}

// The match is exact: a tint that differs from the accent only in alpha already gets white.
QColor ButtonLook::bubbleForeground(const QColor &tint)
{
    return tint == Theme::s_accent ? Theme::s_onAccent : QColor(Qt::white);
}

} // namespace hv::design

#include "moc_ButtonLook.cpp"
