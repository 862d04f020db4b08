// A call's video item on screen: each new frame is drawn, a still picture draws nothing more, and a tile hidden
// while frames keep coming shows the newest one when it shows again, and goes on following the stream.
#include "Hovella/CallSurfaces/CallVideoItem.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QVideoFrameFormat>

#include <cstring>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! A call's 4:2:0 frame of one limited-range colour.
QVideoFrame solid(uchar y, uchar u, uchar v)
{
    const QSize size(64, 48);
    QVideoFrame frame(QVideoFrameFormat(size, kCallVideoPixelFormat));
    if (frame.map(QVideoFrame::WriteOnly)) {
        const uchar values[] = {y, u, v};
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? size.height() : size.height() / 2;
            std::memset(frame.bits(plane), values[plane], size_t(frame.bytesPerLine(plane)) * size_t(rows));
        }
        frame.unmap();
    }
    return frame;
}

TEST(CallVideoItemTest, DrawsEachNewFrameNothingForAStillPictureAndTheNewestOnceShownAgain)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(R"(
import QtQuick
import Hv.AppViews
Rectangle {
    color: "white"
    Item { objectName: "tile"; width: 160; height: 90; CallVideoItem { objectName: "video"; anchors.fill: parent } }
}
)",
                                {200, 120});
    ASSERT_TRUE(root);
    auto *video = qobject_cast<CallVideoItem *>(ui.item(u"video"_s));
    ASSERT_TRUE(video);
    QQuickItem *tile = ui.item(u"tile"_s);
    const QRect area = ui.rectOf(tile);
    const auto showing = [&](const QColor &colour) {
        return test::runUntil(
            [&] {
                return test::UiDriver::regionMatches(ui.grab(), area, colour);
            },
            std::chrono::seconds(10));
    };

    video->present(solid(81, 90, 240));
    EXPECT_TRUE(showing(QColor(255, 0, 0))) << "the first frame fills the tile";
    EXPECT_TRUE(video->hasPicture());
    EXPECT_TRUE(ui.settles()) << "a still picture draws nothing";

    // Frames keep coming while the tile is hidden; shown again, it has the newest and follows the stream.
    tile->setVisible(false);
    video->present(solid(145, 54, 34));
    test::spin(std::chrono::milliseconds(50));
    video->present(solid(41, 240, 110));
    test::spin(std::chrono::milliseconds(50));
    tile->setVisible(true);
    EXPECT_TRUE(showing(QColor(0, 0, 255)));
    video->present(solid(145, 54, 34));
    EXPECT_TRUE(showing(QColor(0, 255, 0)));
}

} // namespace
} // namespace hv
