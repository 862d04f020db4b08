#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace hv::design {

//! The state rules of the two button styles, in one place so that they are tested without QML.
//! Squishy: a plain or icon button whose label keeps its own look and only fades and shrinks.
//! Bubble: a filled, tinted primary button. The first matching state wins: disabled, pressed, hovered.
class ButtonLook : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    //! Length of the ease-out that follows a press or a release, and of the one that follows hover.
    Q_PROPERTY(int pressDuration READ pressDuration CONSTANT)
    Q_PROPERTY(int hoverDuration READ hoverDuration CONSTANT)

public:
    static constexpr int kPressDurationMs = 100;
    static constexpr int kHoverDurationMs = 120;

    using QObject::QObject;

    int pressDuration() const { return kPressDurationMs; }
    int hoverDuration() const { return kHoverDurationMs; }

    Q_INVOKABLE static double squishyOpacity(bool enabled, bool pressed, bool hovered);
    Q_INVOKABLE static double squishyScale(bool pressed);

    Q_INVOKABLE static double bubbleFillOpacity(bool enabled, bool pressed, bool hovered);
    Q_INVOKABLE static double bubbleBorderOpacity(bool enabled);
    Q_INVOKABLE static double bubbleShadowOpacity(bool enabled, bool pressed);
    Q_INVOKABLE static double bubbleScale(bool pressed);
    //! Opacity of the whole primary button, on top of its fill's.
    Q_INVOKABLE static double bubbleOpacity(bool enabled);
    //! Dark text on the accent, white on any other tint.
    Q_INVOKABLE static QColor bubbleForeground(const QColor &tint);
};

} // namespace hv::design
