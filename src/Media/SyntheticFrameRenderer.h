#pragma once

#include "Media/CaptureRecords.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

namespace hv {

//! What one synthetic frame shows beyond the label's colour.
struct SyntheticFrameState
{
    std::int64_t index = 0;
    CameraPosition position = CameraPosition::Front;
    double zoom = 1.0;
    //! The focus spot, both coordinates in [0, 1] from the top-left.
    std::optional<QPointF> pulsePoint;
};

//! The synthetic camera's picture, 1280 × 720: the label's colour, and unless plain a moving white bar, a line
//! of text (label, clock, side, zoom) and a fading spot where focus was asked.
namespace SyntheticFrameRenderer {
inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 720;
inline constexpr double kFps = 30.0;
//! Frames the bar takes to cross the picture (4 seconds).
inline constexpr int kBarCycle = 120;

//! The label's colour: a djb2 hash of its UTF-8 bytes picks the hue; saturation 0.55, value 0.45.
QColor colorForLabel(const QString &label);
//! The text line, e.g. "Ana  00:03.17", "Ana  00:00.00  REAR  2.0x".
QString textLine(const QString &label, const SyntheticFrameState &state);
//! Left edge of the bar, in pixels from the left.
double barX(const SyntheticFrameState &state);
//! Draws the frame into `target` (1280 × 720, a 32-bit premultiplied format).
void draw(QImage &target, const QString &label, const QColor &color, bool plain, const SyntheticFrameState &state);
} // namespace SyntheticFrameRenderer

} // namespace hv
