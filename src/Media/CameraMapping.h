#pragma once

#include "Media/CaptureRecords.h"

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace hv {

//! Rotation angles to orientations.
namespace CameraRotationMapping {
//! The angle folded into [0, 360).
double normalizedDegrees(double degrees);
//! The nearest orientation; ties keep the earlier case in declaration order (45° is portrait, 315° landscapeLeft).
CaptureOrientation orientation(double degrees);
} // namespace CameraRotationMapping

//! A tap on a preview that covers its viewport (scaled to fill, cropped symmetrically) to a point of interest of
//! the capture device, both coordinates in [0, 1]. None for an empty or not-a-number viewport or buffer.
namespace CameraFocusMapping {
std::optional<QPointF>
devicePoint(QPointF location, QSizeF viewportSize, QSizeF bufferSize, double rotationDegrees, bool mirrored);
} // namespace CameraFocusMapping

} // namespace hv
