#include "Transport/VideoSurface.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QVideoFrameFormat>

#include <atomic>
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

TEST(VideoSurfaceTest, AttachesOncePerTrackMovesBetweenTracksAndFeedsItsSink)
{
    QVideoSink sink;
    QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
    auto first = std::make_shared<VideoTrack>(u"v-a"_s);
    auto second = std::make_shared<VideoTrack>(u"v-b"_s);
    {
        VideoSurface neverAttached; // dismantling one that never showed anything does nothing
    }
    VideoSurface surface;
    surface.setVideoSink(&sink);
    const QUuid member = QUuid::createUuid();
    surface.setHandle(VideoStreamHandle(member, false, VideoTrackKind::Camera, first));
    surface.setHandle(VideoStreamHandle(member, false, VideoTrackKind::Screen, first)); // same track
    // The sink once, and the receipt of the handle the surface holds; the first handle is gone.
    EXPECT_EQ(first->rendererCount(), 2u);
    first->deliver(testFrame());
    ASSERT_TRUE(test::runUntil([&] {
        return frames.count() == 1;
    }));

    surface.setHandle(VideoStreamHandle(member, false, VideoTrackKind::Camera, second));
    EXPECT_EQ(first->rendererCount(), 0u);
    EXPECT_EQ(surface.attachedTrack(), second);
    first->deliver(testFrame());
    second->deliver(testFrame());
    ASSERT_TRUE(test::runUntil([&] {
        return frames.count() == 2;
    }));
    QTest::qWait(20);
    EXPECT_EQ(frames.count(), 2);
}

// While the sink's thread is busy, a camera keeps delivering: the frames waiting must not pile up, and when the
// thread is back the sink shows the newest frame once rather than replaying the stale ones.
TEST(VideoSurfaceTest, AFrameBurstDuringAStallLeavesOnlyTheNewestFrameQueued)
{
    QVideoSink sink;
    QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
    auto track = std::make_shared<VideoTrack>(u"v-a"_s);
    VideoSurface surface;
    surface.setVideoSink(&sink);
    surface.setHandle(VideoStreamHandle(QUuid::createUuid(), false, VideoTrackKind::Camera, track));

    // The main thread runs no loop meanwhile: a stall, as a slow layout or a blocking call makes.
    std::vector<QVideoFrame> burst;
    for (int i = 0; i < 200; ++i) {
        burst.push_back(QVideoFrame(QVideoFrameFormat(QSize(16 + 2 * i, 16), QVideoFrameFormat::Format_YUV420P)));
    }
    std::thread camera([&] {
        for (const QVideoFrame &frame : burst) {
            track->deliver(frame);
        }
    });
    camera.join();
    ASSERT_TRUE(test::runUntil([&] {
        return frames.count() >= 1;
    }));
    QTest::qWait(20);
    ASSERT_EQ(frames.count(), 1);
    EXPECT_EQ(sink.videoFrame().size(), burst.back().size());

    // Once delivered, the next frame goes through as before.
    track->deliver(burst.front());
    ASSERT_TRUE(test::runUntil([&] {
        return frames.count() == 2;
    }));
    EXPECT_EQ(sink.videoFrame().size(), burst.front().size());
}

} // namespace
} // namespace hv
