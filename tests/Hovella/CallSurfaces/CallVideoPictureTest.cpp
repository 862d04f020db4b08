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
