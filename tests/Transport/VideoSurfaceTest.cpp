#include "Transport/VideoSurface.h"

#include <gtest/gtest.h>

#include <QVideoFrameFormat>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

QVideoFrame testFrame()
{
    return QVideoFrame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_YUV420P));
}

TEST(VideoStreamHandleTest, ReceiptRunsItsActionOnceWhenFramesComeFromSeveralThreads)
{
    auto track = std::make_shared<VideoTrack>(u"v-x"_s);
    std::atomic<int> runs = 0;
    const VideoStreamHandle handle(QUuid::createUuid(), false, VideoTrackKind::Camera, track, [&runs] {
        ++runs;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&track] {
            for (int i = 0; i < 50; ++i) {
                track->deliver(testFrame());
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(handle.frameCount(), 200u);
}

//! A 4:2:0 frame filled plane by plane; `speck` puts one luma value at the middle.
QVideoFrame filledFrame(QVideoFrameFormat::PixelFormat format, int luma, int chroma, std::optional<int> speck = {})
{
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), format));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        std::memset(frame.bits(plane), plane == 0 ? luma : chroma, size_t(frame.mappedBytes(plane)));
    }
    if (speck) {
        // The grid's points lie off the exact middle, so the speck is a block, as a decoder makes one.
        for (int row = 12; row < 24; ++row) {
            std::memset(frame.bits(0) + row * frame.bytesPerLine(0) + 20, *speck, 24);
        }
    }
    frame.unmap();
    return frame;
}

TEST(VideoStreamHandleTest, TellsTheBlackPictureOfACameraSwitchedOffFromDarkPictures)
{
    const struct
    {
        const char *what;
        QVideoFrame frame;
        bool off;
    } cases[] = {
        {"flat video-range black", filledFrame(QVideoFrameFormat::Format_YUV420P, 16, 128), true},
        {"black as a decoder gives it back", filledFrame(QVideoFrameFormat::Format_YUV420P, 18, 127), true},
        {"a dark grey", filledFrame(QVideoFrameFormat::Format_YUV420P, 24, 128), false},
        {"black with a lit patch", filledFrame(QVideoFrameFormat::Format_YUV420P, 16, 128, 90), false},
        {"black luma, coloured chroma", filledFrame(QVideoFrameFormat::Format_YUV420P, 16, 100), false},
        {"another pixel format", filledFrame(QVideoFrameFormat::Format_NV12, 16, 128), false},
        {"no frame", QVideoFrame(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VideoFrameReceipt::isCameraOffPicture(c.frame), c.off);
    }

    // The handle tells what its newest frame says.
    auto track = std::make_shared<VideoTrack>(u"v-x"_s);
    const VideoStreamHandle handle(QUuid::createUuid(), false, VideoTrackKind::Camera, track);
    track->deliver(cases[0].frame);
    EXPECT_TRUE(handle.showsCameraOff());
    track->deliver(cases[3].frame);
    EXPECT_FALSE(handle.showsCameraOff());
}

TEST(VideoStreamHandleTest, HandlesOfOneTrackAreEqualWhateverTheirKindAndTheLastCopyDetaches)
{
    auto track = std::make_shared<VideoTrack>(u"s-x"_s);
    auto other = std::make_shared<VideoTrack>(u"v-x"_s);
    {
        const VideoStreamHandle camera(QUuid::createUuid(), false, VideoTrackKind::Camera, track);
        const VideoStreamHandle screen(QUuid::createUuid(), true, VideoTrackKind::Screen, track);
        EXPECT_EQ(camera, screen);
        EXPECT_NE(camera, VideoStreamHandle(QUuid(), false, VideoTrackKind::Camera, other));
        EXPECT_EQ(camera.id(), u"s-x"_s);
        const VideoStreamHandle copy = camera; // copies share one receipt
        EXPECT_EQ(track->rendererCount(), 2u);
        track->deliver(QVideoFrame()); // a missing frame is ignored
        EXPECT_EQ(copy.frameCount(), 0u);
    }
    EXPECT_EQ(track->rendererCount(), 0u);
}

//! Counts the frames it is handed.
class CountingRenderer final : public VideoRenderer
{
public:
    void renderFrame(const QVideoFrame &) override { ++frames; }
    std::atomic<int> frames = 0;
};

TEST(VideoSurfaceTest, AttachesOncePerTrackMovesBetweenTracksAndFeedsItsRenderer)
{
    auto renderer = std::make_shared<CountingRenderer>();
    auto first = std::make_shared<VideoTrack>(u"v-a"_s);
    auto second = std::make_shared<VideoTrack>(u"v-b"_s);
    {
        VideoSurface neverAttached; // dismantling one that never showed anything does nothing
    }
    VideoSurface surface;
    surface.setRenderer(renderer);
    const QUuid member = QUuid::createUuid();
    surface.setHandle(VideoStreamHandle(member, false, VideoTrackKind::Camera, first));
    surface.setHandle(VideoStreamHandle(member, false, VideoTrackKind::Screen, first)); // same track
    // The renderer once, and the receipt of the handle the surface holds; the first handle is gone.
    EXPECT_EQ(first->rendererCount(), 2u);
    first->deliver(testFrame());
    EXPECT_EQ(renderer->frames, 1);

    surface.setHandle(VideoStreamHandle(member, false, VideoTrackKind::Camera, second));
    EXPECT_EQ(first->rendererCount(), 0u);
    EXPECT_EQ(surface.attachedTrack(), second);
    first->deliver(testFrame());
    second->deliver(testFrame());
    EXPECT_EQ(renderer->frames, 2);

    // Without a renderer the track is let go of.
    surface.setRenderer(nullptr);
    EXPECT_FALSE(second->hasRenderer(renderer.get()));
    second->deliver(testFrame());
    EXPECT_EQ(renderer->frames, 2);
}

} // namespace
} // namespace hv
