/*
 * Checks by table how a size in points and a scale become the pixel size of a screen capture:
 * even, at least 2 a side and within 1920 by 1080.
 */
#include "Media/ScreenCaptureSizing.h"

#include <gtest/gtest.h>

#include <limits>

namespace hv {
namespace {

TEST(ScreenCaptureSizingTest, FitsDisplaysAndWindowsIntoTheSharingLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        QSizeF points;
        double scale;
        QSize expected;
    };
    // 1512×982 at 2 is 3024×1964; bringing the height to 1080 makes the width 1662.9, cut to 1662.
    // Scale 0.5 counts as 1: 333 gives 332.
    const std::vector<Case> cases{
        {{1512, 982}, 2, {1662, 1080}},
        {{1920, 1080}, 1, {1920, 1080}},
        {{300, 201}, 1, {300, 200}},
        {{0, 0}, 1, {2, 2}},
        {{2560, 1440}, 2, {1920, 1080}},
        {{333, 333}, 2, {666, 666}},
        {{333, 333}, 0.5, {332, 332}},
        {{nan, 100}, nan, {2, 100}},
        {{1, 1}, 1, {2, 2}},
        {{4000, 100}, 1, {1920, 48}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ScreenCaptureSizing::fitScreenCaptureSize(c.points, c.scale), c.expected)
            << c.points.width() << "x" << c.points.height() << " @" << c.scale;
    }
}

} // namespace
} // namespace hv
