#pragma once

#include <QSize>
#include <QSizeF>

namespace hv::ScreenCaptureSizing {

//! The largest sharing size.
inline constexpr QSize kMaximum{1920, 1080};

//! The pixel size to capture `points` at: scaled by `scale` when that is above 1, never below 2 × 2, shrunk
//! (never enlarged) to fit `maximum` with the aspect kept, and rounded down to even numbers (encoders want them).
QSize fitScreenCaptureSize(QSizeF points, double scale, QSize maximum = kMaximum);

} // namespace hv::ScreenCaptureSizing
