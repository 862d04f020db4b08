// A call's video item on screen: each new frame is drawn, a still picture draws nothing more, and a tile hidden
// while frames keep coming shows the newest one when it shows again, and goes on following the stream.
#include "Hovella/CallSurfaces/CallVideoItem.h"
#include "Transport/VideoStreamHandle.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QVideoFrameFormat>

#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! Paints a call's 4:2:0 frame one limited-range colour, in place: copies of it see the new colour.
void paint(QVideoFrame &frame, uchar y, uchar u, uchar v)
{
    if (frame.map(QVideoFrame::WriteOnly)) {
        const uchar values[] = {y, u, v};
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? frame.height() : frame.height() / 2;
            std::memset(frame.bits(plane), values[plane], size_t(frame.bytesPerLine(plane)) * size_t(rows));
        }
        frame.unmap();
    }
}

QVideoFrame solid(uchar y, uchar u, uchar v, QSize size = QSize(64, 48))
{
    QVideoFrame frame(QVideoFrameFormat(size, kCallVideoPixelFormat));
    paint(frame, y, u, v);
    return frame;
}

//! A tile of 160x90 holding the item, in a window of its own.
class CallVideoItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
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
        video = qobject_cast<CallVideoItem *>(ui.item(u"video"_s));
        ASSERT_TRUE(video);
        tile = ui.item(u"tile"_s);
    }

    bool showing(const QColor &colour)
    {
        const QRect area = ui.rectOf(tile);
        return test::runUntil(
            [&] {
                return test::UiDriver::regionMatches(ui.grab(), area, colour);
            },
            std::chrono::seconds(10));
    }

    test::UiDriver ui;
    CallVideoItem *video = nullptr;
    QQuickItem *tile = nullptr;
};

TEST_F(CallVideoItemTest, DrawsEachNewFrameNothingForAStillPictureAndTheNewestOnceShownAgain)
{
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

// The delivering thread converts each frame as it comes: a frame painted over after it was presented, before the
// window could draw, still shows as it was. Of a burst the newest is drawn. A hidden tile, or one in a hidden window,
// converts nothing: what waits is converted once it shows again.
TEST_F(CallVideoItemTest, TheDeliveringThreadConvertsEachFrameAndAnUnseenTileNone)
{
    ASSERT_TRUE(ui.settles());

    // This thread waits for the camera, so the window cannot draw before the frames are painted over.
    QVideoFrame red = solid(81, 90, 240);
    std::thread camera([&] {
        video->present(solid(145, 54, 34));
        video->present(red);
    });
    camera.join();
    paint(red, 41, 240, 110);
    EXPECT_TRUE(showing(QColor(255, 0, 0))) << "converted when it came, the newest of the two";
    EXPECT_TRUE(ui.settles()) << "a still picture draws nothing";

    tile->setVisible(false);
    QVideoFrame green = solid(145, 54, 34);
    std::thread hidden([&] {
        video->present(green);
    });
    hidden.join();
    paint(green, 41, 240, 110);
    tile->setVisible(true);
    EXPECT_TRUE(showing(QColor(0, 0, 255))) << "waiting unconverted while hidden";

    // Nor while its window is hidden.
    ui.window()->hide();
    QVideoFrame white = solid(235, 128, 128);
    std::thread minimised([&] {
        video->present(white);
    });
    minimised.join();
    paint(white, 81, 90, 240);
    ui.window()->show();
    EXPECT_TRUE(showing(QColor(255, 0, 0))) << "waiting unconverted while the window is hidden";
}

// A shared screen lies whole in the tile on what is behind it (here white): a 4:3 frame between bars at the sides, a
// 21:9 one between bars above and below. Rounded corners show what is behind them too, and a camera fills the tile.
TEST_F(CallVideoItemTest, AWholePictureLiesOnWhatIsBehindItAndRoundedCornersShowIt)
{
    const QRect area = ui.rectOf(tile);
    const QColor red(255, 0, 0);
    const QColor white(255, 255, 255);
    const auto matches = [&](const QRect &region, const QColor &colour) {
        return test::runUntil(
            [&] {
                return test::UiDriver::regionMatches(ui.grab(), region.translated(area.topLeft()), colour);
            },
            std::chrono::seconds(10));
    };
    video->setFitsWhole(true);
    video->present(solid(81, 90, 240, QSize(64, 48)));
    EXPECT_TRUE(matches({21, 1, 118, 88}, red)) << "all of the 4:3 frame, 120 points wide";
    EXPECT_TRUE(matches({0, 0, 19, 90}, white));
    EXPECT_TRUE(matches({141, 0, 19, 90}, white));

    video->present(solid(81, 90, 240, QSize(84, 36)));
    EXPECT_TRUE(matches({1, 12, 158, 67}, red)) << "all of the 21:9 frame, 69 points high";
    EXPECT_TRUE(matches({0, 0, 160, 10}, white));
    EXPECT_TRUE(matches({0, 81, 160, 9}, white));

    video->setFitsWhole(false);
    video->setCornerRadius(20);
    video->present(solid(81, 90, 240));
    EXPECT_TRUE(matches({0, 20, 160, 50}, red)) << "a camera fills the tile";
    for (const QRect corner : {QRect(0, 0, 3, 3), QRect(157, 0, 3, 3), QRect(0, 87, 3, 3), QRect(157, 87, 3, 3)}) {
        EXPECT_TRUE(matches(corner, white)) << corner.x() << "," << corner.y();
    }
}

// A call's stream reaches its item from QML as a typed value, as a tile hands its stream on: the item draws what
// that stream's track delivers, moves to another stream's track when handed one, and lets go of the track when
// handed none (undefined, as a tile's stream goes a moment before the tile does), without a warning.
TEST(CallVideoStreamTest, TheItemFollowsTheStreamItIsHandedAndNoneLetsItGo)
{
    test::UiDriver ui;
    QObject *root = ui.loadText(R"(
import QtQuick
import Hv.AppViews
Rectangle {
    id: root
    property var stream
    color: "white"
    Item {
        objectName: "tile"
        width: 160
        height: 90
        CallVideoItem {
            id: video
            objectName: "video"
            anchors.fill: parent
            handle: root.stream
        }
        Item {
            objectName: "passedOn"
            property videoStreamHandle handle: video.handle
        }
    }
}
)",
                                {200, 120});
    ASSERT_TRUE(root);
    auto *video = qobject_cast<CallVideoItem *>(ui.item(u"video"_s));
    ASSERT_TRUE(video);
    const QRect tile = ui.rectOf(ui.item(u"tile"_s));
    const auto showing = [&](const QColor &colour) {
        return test::runUntil(
            [&] {
                return test::UiDriver::regionMatches(ui.grab(), tile, colour);
            },
            std::chrono::seconds(10));
    };
    auto first = std::make_shared<VideoTrack>(u"r-first"_s);
    auto second = std::make_shared<VideoTrack>(u"r-second"_s);
    const VideoStreamHandle one(QUuid::createUuid(), false, VideoTrackKind::Camera, first);
    const VideoStreamHandle other(QUuid::createUuid(), false, VideoTrackKind::Screen, second);
    EXPECT_TRUE(video->handle().isNull());

    root->setProperty("stream", QVariant::fromValue(one));
    EXPECT_EQ(video->handle(), one);
    EXPECT_EQ(ui.item(u"passedOn"_s)->property("handle").value<VideoStreamHandle>(), one) << "passed on as itself";
    EXPECT_EQ(first->rendererCount(), 2u) << "the stream's own receipt and the item";
    first->deliver(solid(81, 90, 240));
    EXPECT_TRUE(showing(QColor(255, 0, 0)));

    root->setProperty("stream", QVariant::fromValue(other));
    EXPECT_EQ(first->rendererCount(), 1u) << "the item let go of the first track";
    EXPECT_EQ(second->rendererCount(), 2u);
    second->deliver(solid(145, 54, 34));
    EXPECT_TRUE(showing(QColor(0, 255, 0)));

    root->setProperty("stream", QVariant());
    EXPECT_TRUE(video->handle().isNull());
    EXPECT_TRUE(ui.item(u"passedOn"_s)->property("handle").value<VideoStreamHandle>().isNull());
    EXPECT_EQ(second->rendererCount(), 1u) << "no stream: the item holds no track";
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
}

} // namespace
} // namespace hv
