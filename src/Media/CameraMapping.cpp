/*
 * Maps angles to the nearest capture orientation, and taps on a cropped preview to device
 * coordinates. `devicePoint` first undoes the preview's scaling and cropping, then the mirroring,
 * and last turns the upright picture's axes into the device's.
 */
#include "Media/CameraMapping.h"

#include <algorithm>
#include <cmath>

namespace hv {

double CameraRotationMapping::normalizedDegrees(double degrees)
{
    // `fmod` keeps the sign of its input: -90 stays -90 here and becomes 270 below.
    double r = std::fmod(degrees, 360.0);
    if (r < 0) {
        r += 360.0;
    }
    return r;
}

CaptureOrientation CameraRotationMapping::orientation(double degrees)
{
    const double a = normalizedDegrees(degrees);
    auto distance = [a](CaptureOrientation c) {
        // Measured the short way round the circle: 350 and 0 are 10 apart, not 350.
        const double d = std::abs(a - hv::degrees(c));
        return std::min(d, 360.0 - d);
    };
    CaptureOrientation best = CaptureOrientation::Portrait;
    for (CaptureOrientation c : kAllCaptureOrientations) {
        if (distance(c) < distance(best)) {
            best = c;
        }
    }
    return best;
}

namespace {

bool positive(double v)
{
    return v > 0; // false for NaN too
}

double clamp01(double v)
{
    // Written as a negation so that NaN gives 0 instead of passing through.
    if (!(v > 0)) {
        return 0;
    }
    return v > 1 ? 1 : v;
}

} // namespace

std::optional<QPointF> CameraFocusMapping::devicePoint(QPointF location,
                                                       QSizeF viewportSize,
                                                       QSizeF bufferSize,
                                                       double rotationDegrees,
                                                       bool mirrored)
{
    const double vw = viewportSize.width();
    const double vh = viewportSize.height();
    if (!positive(vw) || !positive(vh) || !positive(bufferSize.width()) || !positive(bufferSize.height())) {
        return std::nullopt;
    }
    const auto o = CameraRotationMapping::orientation(rotationDegrees);
    const bool landscape = o == CaptureOrientation::LandscapeLeft || o == CaptureOrientation::LandscapeRight;
    const double w = landscape ? bufferSize.width() : bufferSize.height();
    const double h = landscape ? bufferSize.height() : bufferSize.width();
    // The larger ratio fills the viewport and crops the other axis. A 1280 × 720 landscape picture
    // in a 360 × 360 viewport has s = 0.5 and sw = 640, so 140 is hidden on each side and a tap at
    // x = 0 gives u = 140 / 640 = 0.21875.
    const double s = std::max(vw / w, vh / h);
    const double sw = w * s;
    const double sh = h * s;
    double u = clamp01((location.x() + (sw - vw) * 0.5) / sw);
    const double v = clamp01((location.y() + (sh - vh) * 0.5) / sh);
    if (mirrored) {
        u = 1 - u;
    }
    QPointF p;
    switch (o) {
    case CaptureOrientation::Portrait:
        p = {v, 1 - u};
        break;
    case CaptureOrientation::LandscapeLeft:
        p = {u, v};
        break;
    case CaptureOrientation::LandscapeRight:
        p = {1 - u, 1 - v};
        break;
    case CaptureOrientation::PortraitUpsideDown:
        p = {1 - v, u};
        break;
    }
    return QPointF(clamp01(p.x()), clamp01(p.y()));
}

} // namespace hv
