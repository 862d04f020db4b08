#pragma once

#include "Media/PixelBuffer.h"

#include <QPointF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace hv {

//! Which camera a source shows. On a desktop, front is the chosen camera and back the first other camera.
enum class CameraPosition { Front, Back };

//! The rotation a consumer applies to show a picture upright.
enum class CaptureOrientation { Portrait, LandscapeLeft, LandscapeRight, PortraitUpsideDown };

//! Every case, in declaration order (the order the rotation mapping breaks ties in).
inline constexpr std::array<CaptureOrientation, 4> kAllCaptureOrientations{CaptureOrientation::Portrait,
                                                                           CaptureOrientation::LandscapeLeft,
                                                                           CaptureOrientation::LandscapeRight,
                                                                           CaptureOrientation::PortraitUpsideDown};

//! The orientation's angle: portrait 90, landscapeLeft 0, landscapeRight 180, portraitUpsideDown 270.
constexpr double degrees(CaptureOrientation orientation)
{
    constexpr std::array<double, 4> table{90, 0, 180, 270};
    return table[static_cast<std::size_t>(orientation)];
}

//! One captured picture. Copies share the pixel buffer. Every source of ours emits landscapeLeft.
struct CapturedFrame
{
    PixelBuffer pixelBuffer;
    std::int64_t timestampNs = 0;
    CaptureOrientation rotation = CaptureOrientation::LandscapeLeft;
};

//! A closed range of zoom factors.
struct ZoomRange
{
    double lower = 1.0;
    double upper = 1.0;

    double clamp(double value) const { return value < lower ? lower : (value > upper ? upper : value); }
    bool operator==(const ZoomRange &) const = default;
};

//! What a source can do.
struct CaptureCapabilities
{
    bool canSwitchCamera = false;
    std::optional<ZoomRange> zoomRange;
    bool supportsTapToFocus = false;

    bool operator==(const CaptureCapabilities &) const = default;
};

//! The zoom state of a source. Presets compare in order: the same factors in another order are another value.
struct ZoomInfo
{
    double current = 1.0;
    ZoomRange range;
    std::vector<double> presets;

    //! What a source without zoom answers.
    static ZoomInfo none() { return {1.0, {1.0, 1.0}, {}}; }
    bool operator==(const ZoomInfo &) const = default;
};

//! A tap on the local preview, in the preview's own coordinates (origin top-left, y down).
struct FocusRequest
{
    QPointF location;
    QSizeF viewportSize;

    bool operator==(const FocusRequest &) const = default;
};

//! What a focus request applied: a focus point (with exposure where possible), or only an exposure point.
enum class FocusOutcome { FocusAndExposure, ExposureOnly };

} // namespace hv
