/*
 * Turns a content size in points into the even pixel size at which a share is captured.
 */
#include "Media/ScreenCaptureSizing.h"

#include <algorithm>
#include <cmath>

namespace hv::ScreenCaptureSizing {

QSize fitScreenCaptureSize(QSizeF points, double scale, QSize maximum)
{
    double w = points.width();
    double h = points.height();
    if (scale > 1) {
        w *= scale;
        h *= scale;
    }
    // std::max(NaN, 2) keeps NaN; the comparisons below turn anything not above 2 into 2.
    w = w > 2 ? w : 2;
    h = h > 2 ? h : 2;
    // A 1440 × 900 display at scale 2 is 2880 × 1800: r = min(0.667, 0.6, 1) = 0.6, which gives
    // 1728 × 1080.
    const double r = std::min({maximum.width() / w, maximum.height() / h, 1.0});
    const int width = std::max(2 * static_cast<int>(std::floor(w * r / 2)), 2);
    const int height = std::max(2 * static_cast<int>(std::floor(h * r / 2)), 2);
    return {width, height};
}

} // namespace hv::ScreenCaptureSizing
