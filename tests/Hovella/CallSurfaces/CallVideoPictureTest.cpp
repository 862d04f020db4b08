#include "Hovella/CallSurfaces/CallVideoPicture.h"

#include <gtest/gtest.h>

#include <QVideoFrameFormat>

#include <cstring>
#include <thread>
#include <vector>

namespace hv {
namespace {

// The frame's aspect is kept: the item's shorter proportion takes the whole frame, the other side is cropped evenly.
TEST(CallVideoPictureTest, TheCropKeepsTheFramesAspectAndCentresIt)
{
    struct Case
    {
        QSize frame;
        QSizeF item;
        QRect source;
    };
    const Case cases[] = {
        {{640, 480}, {320, 240}, {0, 0, 640, 480}}, // same aspect: all of it
        {{640, 480}, {1280, 480}, {0, 120, 640, 240}}, // a wide item: the middle rows
        {{640, 480}, {480, 640}, {140, 0, 360, 480}}, // a tall item: the middle columns
        {{640, 480}, {1, 1000}, {319, 0, 1, 480}}, // a sliver keeps a column
        {{640, 480}, {0, 240}, {}}, // no area: nothing to draw
        {{0, 0}, {320, 240}, {}}, // no frame yet
    };
    for (const Case &c : cases) {
        EXPECT_EQ(croppedSource(c.frame, c.item), c.source) << c.item.width() << "x" << c.item.height();
    }
}

// A shared screen lies whole in its item, centred on whole points; a camera fills the item. A 4:3 window and a 21:9
// one in the other member's 1136x652 tile, as seen there.
TEST(CallVideoPictureTest, AWholePictureKeepsAllOfTheFrameCentredInTheItem)
{
    struct Case
    {
        QSize frame;
        QSizeF item;
        bool whole;
        QRect source;
        QRectF rect;
    };
    const Case cases[] = {
        {{400, 300}, {1136, 652}, true, {0, 0, 400, 300}, {134, 0, 869, 652}}, // pillarboxed
        {{840, 360}, {1136, 652}, true, {0, 0, 840, 360}, {0, 83, 1136, 487}}, // letterboxed
        {{1136, 652}, {1136, 652}, true, {0, 0, 1136, 652}, {0, 0, 1136, 652}}, // the same aspect fills it
        {{400, 300}, {1136, 652}, false, {0, 35, 400, 230}, {0, 0, 1136, 652}}, // a camera is cropped to fill it
        {{400, 300}, {0, 652}, true, {}, {}}, // no area: nothing to draw
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.width() << "x" << c.frame.height() << " whole " << c.whole);
        const PictureShape shape{c.whole, 0};
        EXPECT_EQ(shownSource(c.frame, c.item, shape), c.source);
        EXPECT_EQ(pictureRect(c.frame, c.item, shape), c.rect);
    }
}

// Rounded corners are transparent outside the outline with a one-point edge, every corner alike, and leave the rest
// of the picture as it was; the radius never passes half the picture's shorter side.
TEST(CallVideoPictureTest, RoundedCornersClearOnlyWhatLiesOutsideTheOutline)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    roundCorners(image, 10, 1);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 29), QPoint(39, 29)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    // Just outside the outline, on it, and inside it, at the top leading corner and its mirror at the bottom trailing.
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(37, 27)), 0);
    const int onEdge = qAlpha(image.pixel(3, 2));
    EXPECT_GT(onEdge, 0);
    EXPECT_LT(onEdge, 255);
    EXPECT_EQ(image.pixel(4, 4), qRgb(200, 40, 40));
    EXPECT_EQ(image.pixel(20, 0), qRgb(200, 40, 40)) << "the straight edges stay whole";
    EXPECT_EQ(image.pixel(0, 15), qRgb(200, 40, 40));

    // 28 points on a picture of 40 points' height rounds by 20; at three image pixels a point, by 60 pixels.
    EXPECT_DOUBLE_EQ(imageRadius({0, 0, 360, 120}, {0, 0, 120, 40}, {false, 28}), 60.0);
    EXPECT_DOUBLE_EQ(imageRadius({0, 0, 360, 120}, {0, 0, 120, 40}, {false, 0}), 0.0);

    // The picture made for an item is rounded there, and a spare that was rounded is written over whole.
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_YUV420P));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    for (int plane = 0; plane < 3; ++plane) {
        std::memset(frame.bits(plane),
                    plane == 0 ? 235 : 128,
                    size_t(frame.bytesPerLine(plane)) * size_t(plane == 0 ? 48 : 24));
    }
    frame.unmap();
    FramePicture rounded = shapedPicture(frame, {64, 48}, {false, 8});
    EXPECT_EQ(rounded.radius, 8.0);
    EXPECT_EQ(qAlpha(rounded.image.pixel(0, 0)), 0);
    const QImage again = pictureOf(frame, rounded.part, std::move(rounded.image));
    EXPECT_EQ(again.format(), QImage::Format_RGB32);
    EXPECT_EQ(again.pixel(0, 0), qRgb(255, 255, 255));
}

// A burst from the delivering thread while nobody draws leaves one frame, the newest; each emptying asks anew.
TEST(CallVideoPictureTest, TheMailboxKeepsOnlyTheNewestFrameAndAsksOncePerEmptying)
{
    FrameMailbox mailbox;
    EXPECT_FALSE(mailbox.take().has_value());
    int asks = 0;
    std::thread camera([&] {
        for (int i = 1; i <= 100; ++i) {
            asks += mailbox.put(
                {QVideoFrame(QVideoFrameFormat(QSize(2 * i, 2), QVideoFrameFormat::Format_YUV420P)), {}, {}});
        }
    });
    camera.join();
    EXPECT_EQ(asks, 1);
    const std::optional<FramePicture> newest = mailbox.take();
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->frame.size(), QSize(200, 2));
    EXPECT_FALSE(mailbox.take().has_value());
    EXPECT_TRUE(mailbox.put(*newest));

    // The picture of a frame replaced before anyone took it comes back, to be written over.
    const QImage picture(2, 2, QImage::Format_RGB32);
    std::optional<FramePicture> replaced;
    EXPECT_FALSE(mailbox.put({newest->frame, QRect(0, 0, 2, 2), picture}, &replaced));
    EXPECT_FALSE(mailbox.put(*newest, &replaced));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->image.constBits(), picture.constBits());
}

//! A 4:2:0 frame whose every pixel is one colour.
QVideoFrame solid(QSize size, uchar y, uchar u, uchar v)
{
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_YUV420P));
    if (frame.map(QVideoFrame::WriteOnly)) {
        const uchar values[] = {y, u, v};
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? size.height() : (size.height() + 1) / 2;
            std::memset(frame.bits(plane), values[plane], size_t(frame.bytesPerLine(plane)) * size_t(rows));
        }
        frame.unmap();
    }
    return frame;
}

void expectNear(QRgb actual, QRgb expected, const char *what)
{
    EXPECT_NEAR(qRed(actual), qRed(expected), 2) << what;
    EXPECT_NEAR(qGreen(actual), qGreen(expected), 2) << what;
    EXPECT_NEAR(qBlue(actual), qBlue(expected), 2) << what;
    EXPECT_EQ(qAlpha(actual), 255) << what;
}

// Limited-range colours as a camera or the decoder gives them; BT.601 for standard definition, BT.709 above 576
// lines, as Qt's own video output assumed for frames that name no colour space.
TEST(CallVideoPictureTest, TheConverterGivesKnownColoursWithEachLineCountsMatrix)
{
    struct Case
    {
        const char *what;
        int height;
        uchar y, u, v;
        QRgb rgb;
    };
    const Case cases[] = {
        {"black", 480, 16, 128, 128, qRgb(0, 0, 0)},
        {"white", 480, 235, 128, 128, qRgb(255, 255, 255)},
        {"601 red", 480, 81, 90, 240, qRgb(255, 0, 0)},
        {"601 green", 480, 145, 54, 34, qRgb(0, 255, 0)},
        {"601 blue", 480, 41, 240, 110, qRgb(0, 0, 255)},
        {"709 red", 720, 63, 102, 240, qRgb(255, 0, 0)},
        {"709 blue", 720, 32, 240, 118, qRgb(0, 0, 255)},
        {"below black clamps", 480, 0, 128, 128, qRgb(0, 0, 0)},
    };
    for (const Case &c : cases) {
        const QImage picture = pictureOf(solid(QSize(8, c.height), c.y, c.u, c.v), QRect(2, 2, 4, 4));
        ASSERT_EQ(picture.size(), QSize(4, 4)) << c.what;
        ASSERT_EQ(picture.format(), QImage::Format_RGB32) << c.what;
        expectNear(picture.pixel(3, 3), c.rgb, c.what);
    }
    // Not a call's format, or a part outside the frame: nothing.
    EXPECT_TRUE(
        pictureOf(QVideoFrame(QVideoFrameFormat(QSize(8, 8), QVideoFrameFormat::Format_BGRA8888)), QRect(0, 0, 8, 8))
            .isNull());
    EXPECT_TRUE(pictureOf(solid(QSize(8, 8), 16, 128, 128), QRect(4, 4, 8, 8)).isNull());
}

// The last picture's memory is written over only once nothing else holds it: a texture still reading it keeps it.
TEST(CallVideoPictureTest, APictureIsWrittenOverOnlyWhenNobodyElseHoldsIt)
{
    const QRect part(0, 0, 8, 8);
    QImage spare(8, 8, QImage::Format_RGB32);
    const uchar *memory = spare.constBits();
    QImage black = pictureOf(solid(QSize(8, 8), 16, 128, 128), part, std::move(spare));
    EXPECT_EQ(black.constBits(), memory);

    const QImage uploading = black; // what a texture holds until it has uploaded it
    const QImage white = pictureOf(solid(QSize(8, 8), 235, 128, 128), part, std::move(black));
    EXPECT_NE(white.constBits(), uploading.constBits());
    expectNear(uploading.pixel(4, 4), qRgb(0, 0, 0), "the held picture is untouched");
    expectNear(white.pixel(4, 4), qRgb(255, 255, 255), "the new one");
}

// A crop that starts on an odd column or row reads the chroma sample of each pixel's own 2x2 block.
TEST(CallVideoPictureTest, AnOddCropReadsEachPixelsOwnChroma)
{
    // 4x4 luma; chroma 2x2: blue-ish on the left blocks, red-ish on the right, top and bottom alike.
    const std::vector<uchar> luma(16, 81);
    const uchar u[] = {240, 90, 240, 90};
    const uchar v[] = {110, 240, 110, 240};
    const YuvPlanes planes{luma.data(), 4, u, 2, v, 2};
    QImage out(2, 3, QImage::Format_RGB32);
    convertYuv420(planes, QRect(1, 1, 2, 3), YuvMatrix::Bt601, out);
    for (int row = 0; row < 3; ++row) {
        EXPECT_GT(qBlue(out.pixel(0, row)), 200) << "column 1 lies in the left block";
        EXPECT_LT(qRed(out.pixel(0, row)), 60);
        EXPECT_GT(qRed(out.pixel(1, row)), 240) << "column 2 lies in the right block";
        EXPECT_LT(qBlue(out.pixel(1, row)), 20);
    }
}

} // namespace
} // namespace hv
