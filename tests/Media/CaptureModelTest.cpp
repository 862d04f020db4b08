/*
 * Checks the arithmetic and bookkeeping behind camera capture with no camera involved: angles
 * turned into orientations, taps on a preview turned into device points, and record equality and
 * error texts. The later tests drive FrameSubscriptions, where open() hands each consumer a
 * FrameStream and deliver() feeds the open ones. Their frames carry no picture and are told apart
 * by timestamp, which nextStamp() awaits and test::runTask() brings back to plain test code.
 */
#include "Media/CameraMapping.h"
#include "Media/CaptureError.h"
#include "Media/FrameStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

TEST(CameraRotationMappingTest, PicksTheNearestOrientationAndKeepsTheEarlierCaseOnTies)
{
    // Multiples of 45 that are not multiples of 90 lie exactly between two orientations, so these
    // rows pin the tie order: 45 and 135 both go to Portrait (90), 225 to LandscapeRight rather
    // than 270, and 315 to LandscapeLeft, reached by wrapping 360 to 0. 314.9 is 44.9 from 270 but
    // 45.1 from 360, so it is no tie.
    const std::vector<std::pair<double, CaptureOrientation>> cases{
        {45, CaptureOrientation::Portrait},
        {135, CaptureOrientation::Portrait},
        {225, CaptureOrientation::LandscapeRight},
        {315, CaptureOrientation::LandscapeLeft},
        {314.9, CaptureOrientation::PortraitUpsideDown},
        {360, CaptureOrientation::LandscapeLeft},
        {720, CaptureOrientation::LandscapeLeft},
        {-90, CaptureOrientation::PortraitUpsideDown},
        {0, CaptureOrientation::LandscapeLeft},
        {90, CaptureOrientation::Portrait},
    };
    for (const auto &[angle, expected] : cases) {
        EXPECT_EQ(CameraRotationMapping::orientation(angle), expected) << angle;
    }
    EXPECT_DOUBLE_EQ(CameraRotationMapping::normalizedDegrees(-90), 270);
    EXPECT_DOUBLE_EQ(CameraRotationMapping::normalizedDegrees(725), 5);
}

TEST(CameraFocusMappingTest, MapsTapsOnACoveringPreviewToDevicePoints)
{
    struct Case
    {
        QPointF tap;
        QSizeF viewport;
        QSizeF buffer;
        double rotation;
        bool mirrored;
        QPointF expected;
    };
    // The preview covers the viewport, so the larger scale wins and the excess is cropped equally
    // on both sides. In the first row max(400/1280, 300/720) gives a picture 533.3 wide, with 66.7
    // hidden at the left, and a tap at x = 0 lands at 66.7/533.3 = 0.125. In the mirrored row (100
    // + 66.7)/533.3 = 0.3125 flips to 0.6875, while y stays 75/300.
    const std::vector<Case> cases{
        {{0, 0}, {400, 300}, {1280, 720}, 0, false, {0.125, 0.0}},
        {{200, 150}, {400, 300}, {1280, 720}, 0, false, {0.5, 0.5}},
        {{100, 75}, {400, 300}, {1280, 720}, 0, true, {0.6875, 0.25}},
        // Outside the viewport: clamped into [0, 1].
        {{-500, 900}, {400, 300}, {1280, 720}, 0, false, {0.0, 1.0}},
        // Portrait: the buffer's axes swap and the point turns.
        {{200, 150}, {400, 300}, {1280, 720}, 90, false, {0.5, 0.5}},
        {{0, 0}, {720, 1280}, {1280, 720}, 90, false, {0.0, 1.0}},
        {{0, 0}, {1280, 720}, {1280, 720}, 180, false, {1.0, 1.0}},
        {{0, 0}, {720, 1280}, {1280, 720}, 270, false, {1.0, 0.0}},
    };
    for (const auto &c : cases) {
        const auto point = CameraFocusMapping::devicePoint(c.tap, c.viewport, c.buffer, c.rotation, c.mirrored);
        ASSERT_TRUE(point.has_value());
        EXPECT_NEAR(point->x(), c.expected.x(), 1e-9) << c.tap.x() << "," << c.tap.y() << " @" << c.rotation;
        EXPECT_NEAR(point->y(), c.expected.y(), 1e-9) << c.tap.x() << "," << c.tap.y() << " @" << c.rotation;
    }
}

TEST(CameraFocusMappingTest, DegenerateSizesGiveNoPoint)
{
    // NaN compares false with everything, so a guard written as "width <= 0" would let it through;
    // the last case below covers that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(CameraFocusMapping::devicePoint({1, 1}, {0, 300}, {1280, 720}, 0, false));
    EXPECT_FALSE(CameraFocusMapping::devicePoint({1, 1}, {400, -1}, {1280, 720}, 0, false));
    EXPECT_FALSE(CameraFocusMapping::devicePoint({1, 1}, {400, 300}, {0, 720}, 0, false));
    EXPECT_FALSE(CameraFocusMapping::devicePoint({1, 1}, {nan, 300}, {1280, 720}, 0, false));
}

TEST(CaptureRecordsTest, ZoomInfoComparesPresetsInOrderAndErrorsCarryTheirTexts)
{
    const ZoomInfo a{1.0, {0.5, 6.0}, {0.5, 1.0, 2.0}};
    ZoomInfo b = a;
    EXPECT_EQ(a, b);
    // Same values in another order: equality must see the presets as a sequence, not as a set.
    b.presets = {1.0, 0.5, 2.0};
    EXPECT_NE(a, b);
    EXPECT_EQ(ZoomInfo::none(), (ZoomInfo{1.0, {1.0, 1.0}, {}}));
    EXPECT_EQ(CaptureError::noCamera().description(), u"The requested camera is unavailable."_s);
    EXPECT_EQ(CaptureError::permissionDenied().description(), u"Camera access is denied."_s);
    EXPECT_EQ(degrees(CaptureOrientation::Portrait), 90);
    EXPECT_EQ(degrees(CaptureOrientation::PortraitUpsideDown), 270);
}

CapturedFrame frameAt(std::int64_t ns)
{
    return CapturedFrame{{}, ns, CaptureOrientation::LandscapeLeft};
}

// Turns the end of the stream into nullopt, so a test can compare the result directly. The
// coroutine keeps the pointer across its suspension, so the stream must stay in place until the
// task has finished.
QCoro::Task<std::optional<std::int64_t>> nextStamp(FrameStream *stream)
{
    auto frame = co_await stream->next();
    co_return frame ? std::optional<std::int64_t>(frame->timestampNs) : std::nullopt;
}

TEST(FrameSubscriptionsTest, EverySubscriberGetsEveryFrameAndASlowOneHoldsOnlyTheNewest)
{
    auto table = FrameSubscriptions::create();
    FrameStream fast = table->open();
    FrameStream slow = table->open();
    EXPECT_EQ(table->count(), 2u);
    // fast reads after each delivery and so sees 1, 2 and 3. slow does not read until the loop is
    // over, by which time 3 has replaced 1 and 2 in its buffer.
    for (std::int64_t i = 1; i <= 3; ++i) {
        table->deliver(frameAt(i), FrameSubscriptions::OnTerminatedYield::Remove);
        EXPECT_EQ(test::runTask(nextStamp(&fast)), i);
    }
    EXPECT_EQ(slow.buffered(), 1u);
    EXPECT_EQ(test::runTask(nextStamp(&slow)), 3);
}

TEST(FrameSubscriptionsTest, AConsumerThatLeavesIsRemovedAndFinishAllEndsTheRest)
{
    auto table = FrameSubscriptions::create();
    FrameStream staying = table->open();
    {
        // The inner scope ends this stream's life; its destruction alone must take the
        // subscription out of the table.
        FrameStream leaving = table->open();
        EXPECT_EQ(table->count(), 2u);
    }
    EXPECT_EQ(table->count(), 1u);

    FrameStream cancelled = table->open();
    std::stop_source stop;
    // Stop is requested before next() is called, so the wait begins already cancelled. It must
    // throw, and also drop the subscription while the stream object itself still exists.
    stop.request_stop();
    EXPECT_THROW(test::runTask(cancelled.next(stop.get_token())), CancelledError);
    EXPECT_EQ(table->count(), 1u);

    table->finishAll();
    EXPECT_EQ(table->count(), 0u);
    EXPECT_EQ(test::runTask(nextStamp(&staying)), std::nullopt);
    // A stream that outlives its table ends quietly.
    FrameStream orphan = table->open();
    table.reset();
    orphan.cancel();
}

TEST(FrameSubscriptionsTest, AWaitingConsumerIsWokenByTheNextFrame)
{
    auto table = FrameSubscriptions::create();
    FrameStream stream = table->open();
    // A QCoro task starts running at once, so the consumer is already suspended on an empty stream
    // here. The delivery below is queued and cannot run until the event loop turns, which puts the
    // wait before the frame.
    auto waiting = nextStamp(&stream);
    QMetaObject::invokeMethod(
        qApp,
        [table] {
            table->deliver(frameAt(42), FrameSubscriptions::OnTerminatedYield::Leave);
        },
        Qt::QueuedConnection);
    EXPECT_EQ(test::runTask(std::move(waiting)), 42);
}

} // namespace
} // namespace hv
