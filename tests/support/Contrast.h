#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace hv::test {

//! The relative luminance of an opaque sRGB colour, as the readability guidelines define it.
inline double luminance(const QColor &colour)
{
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

//! The colour a translucent text colour shows over an opaque background, as the scene graph blends it.
inline QColor over(const QColor &text, const QColor &background)
{
    const double a = text.alphaF();
    return QColor::fromRgbF(text.redF() * a + background.redF() * (1 - a),
                            text.greenF() * a + background.greenF() * (1 - a),
                            text.blueF() * a + background.blueF() * (1 - a));
}

//! The contrast ratio of `text` (translucent or not) drawn over the opaque `background`: 1 to 21.
inline double contrast(const QColor &text, const QColor &background)
{
    const double a = luminance(over(text, background));
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace hv::test
