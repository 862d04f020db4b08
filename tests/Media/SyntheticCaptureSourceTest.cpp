/*
 * Tests a synthetic camera at two levels. The renderer tests draw single frames from a given state
 * and compare chosen pixels with colours worked out by hand, so they need no timing. The source
 * tests run the capture itself: coroutines read its frame streams into local variables while the
 * test thread waits for conditions on them. Geometry recurs throughout: a 1280×720 picture, a 160
 * wide bar in rows 40 to 120, and the text line below it.
 */
#include "Media/SyntheticCaptureSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

// Draws one frame from an explicit state, without a source or a clock, so that a test can pick any
// frame index.
QImage render(const QString &label, const SyntheticFrameState &state, bool plain = false)
{
    QImage image(SyntheticFrameRenderer::kWidth, SyntheticFrameRenderer::kHeight, QImage::Format_ARGB32_Premultiplied);
    SyntheticFrameRenderer::draw(image, label, SyntheticFrameRenderer::colorForLabel(label), plain, state);
    return image;
}

// Channel-wise closeness: antialiasing and rounding may move a value by a step or two.
::testing::AssertionResult near(QRgb actual, QRgb expected, int tolerance = 2)
{
    // Only the colour channels are compared; alpha is left out.
    if (std::abs(qRed(actual) - qRed(expected)) <= tolerance && std::abs(qGreen(actual) - qGreen(expected)) <= tolerance
        && std::abs(qBlue(actual) - qBlue(expected)) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
}

QRgb overWhite(QColor base, double alpha)
{
    auto mix = [alpha](int c) {
        return static_cast<int>(std::lround(255 * alpha + c * (1 - alpha)));
    };
    return qRgb(mix(base.red()), mix(base.green()), mix(base.blue()));
}

TEST(SyntheticFrameRendererTest, TheLabelPicksAStableColour)
{
    const QColor empty = SyntheticFrameRenderer::colorForLabel(QString());
    // Hue 341 at saturation 0.55 and value 0.45.
    EXPECT_NEAR(empty.redF(), 0.45, 1e-3);
    // The smallest channel is 0.45 × (1 − 0.55) = 0.2025. Hue 341 lies 19 degrees short of pure
    // red, so blue stands 19/60 of the way from 0.2025 to 0.45: 0.2025 + 0.2475 × 19/60 = 0.2809.
    EXPECT_NEAR(empty.greenF(), 0.2025, 1e-3);
    EXPECT_NEAR(empty.blueF(), 0.2809, 1e-3);
    EXPECT_EQ(SyntheticFrameRenderer::colorForLabel(u"Ana"_s), SyntheticFrameRenderer::colorForLabel(u"Ana"_s));
    EXPECT_NE(SyntheticFrameRenderer::colorForLabel(u"Ana"_s), SyntheticFrameRenderer::colorForLabel(u"Ben"_s));
}

TEST(SyntheticFrameRendererTest, TheBarCrossesLeftToRightInFrontAndRightToLeftInBack)
{
    const QColor colour = SyntheticFrameRenderer::colorForLabel(u"Ana"_s);
    struct Case
    {
        std::int64_t index;
        CameraPosition position;
        double barLeft;
    };
    // One crossing takes 120 frames over 1280 − 160 = 1120 pixels, so frame 60 stands at 560 and
    // frame 120 is back at the start. The back camera mirrors the path: frame 119 is at 1120 −
    // 1110.67 = 9.33.
    const std::vector<Case> cases{
        {0, CameraPosition::Front, 0},
        {60, CameraPosition::Front, 560},
        {119, CameraPosition::Front, 119.0 / 120 * 1120},
        {120, CameraPosition::Front, 0},
        {0, CameraPosition::Back, 1120},
        {60, CameraPosition::Back, 560},
        {119, CameraPosition::Back, 1.0 / 120 * 1120},
    };
    for (const auto &c : cases) {
        const SyntheticFrameState state{c.index, c.position, 1.0, std::nullopt};
        EXPECT_NEAR(SyntheticFrameRenderer::barX(state), c.barLeft, 1e-9);
        const QImage image = render(u"Ana"_s, state);
        // The middle column of the 160 wide bar, well away from its antialiased edges even when
        // barLeft is a fraction.
        const int inside = static_cast<int>(c.barLeft) + 80;
        EXPECT_TRUE(near(image.pixel(inside, 80), overWhite(colour, 0.9))) << c.index;
        // Just outside the bar, above and below it: the plain colour.
        EXPECT_TRUE(near(image.pixel(inside, 30), colour.rgb())) << c.index;
        EXPECT_TRUE(near(image.pixel(inside, 130), colour.rgb())) << c.index;
        // Samples 20 pixels outside the bar on whichever side lies within the picture: left of it
        // at 1120 (column 1100), right of it at 0 (column 180).
        const int beside = c.barLeft >= 200 ? static_cast<int>(c.barLeft) - 20 : static_cast<int>(c.barLeft) + 180;
        EXPECT_TRUE(near(image.pixel(beside, 80), colour.rgb())) << c.index;
    }
}

TEST(SyntheticFrameRendererTest, TheTextLineCarriesClockSideAndZoom)
{
    // The clock counts 30 frames a second: 95 frames are 3 s and 5 frames, and 5/30 rounds to .17.
    // Frame 1830 is 61 s, shown as 01:01.00. The front side and a zoom of 1.0 add nothing to the
    // line.
    EXPECT_EQ(SyntheticFrameRenderer::textLine(u"Ana"_s, {95, CameraPosition::Front, 1.0, {}}), u"Ana  00:03.17"_s);
    EXPECT_EQ(SyntheticFrameRenderer::textLine(u"Ana"_s, {1830, CameraPosition::Front, 2.0, {}}),
              u"Ana  01:01.00  2.0x"_s);
    EXPECT_EQ(SyntheticFrameRenderer::textLine(u"Ana"_s, {0, CameraPosition::Back, 0.5, {}}),
              u"Ana  00:00.00  REAR  0.5x"_s);

    // The text is drawn in white on its baseline row; below the text and far right there is only colour.
    const QImage image = render(u"Ana"_s, {95, CameraPosition::Front, 1.0, {}});
    if (const QByteArray dir = qgetenv("HV_MEDIA_DUMP_DIR"); !dir.isEmpty()) { // for people to look at
        image.save(QString::fromLocal8Bit(dir) + u"/synthetic-front.png"_s);
        render(u"Ana"_s, {60, CameraPosition::Back, 2.0, QPointF(0.3, 0.6)})
            .save(QString::fromLocal8Bit(dir) + u"/synthetic-back-zoom-pulse.png"_s);
    }
    const QColor colour = SyntheticFrameRenderer::colorForLabel(u"Ana"_s);
    // Counts near white pixels where the text should be. A lower bound is used because the exact
    // number depends on the font and its antialiasing.
    int white = 0;
    for (int y = 150; y < 200; ++y) {
        for (int x = 48; x < 600; ++x) {
            white += near(image.pixel(x, y), qRgb(255, 255, 255), 8) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 1000);
    EXPECT_TRUE(near(image.pixel(1200, 180), colour.rgb()));
    EXPECT_TRUE(near(image.pixel(300, 400), colour.rgb()));
}

TEST(SyntheticFrameRendererTest, PlainFramesAreOneColourAndZoomScalesAboutTheCentre)
{
    const QColor colour = SyntheticFrameRenderer::colorForLabel(u"Plain"_s);
    // The state asks for a moved bar, a zoom and a focus pulse at once, so a plain frame has to
    // suppress them all. The tolerance below is 0, because a flat fill has no edges to blend.
    const QImage plain = render(u"Plain"_s, {60, CameraPosition::Back, 2.0, QPointF(0.5, 0.5)}, true);
    for (int y = 0; y < plain.height(); y += 37) {
        for (int x = 0; x < plain.width(); x += 41) {
            ASSERT_TRUE(near(plain.pixel(x, y), colour.rgb(), 0)) << x << "," << y;
        }
    }
    // At zoom 2 the front bar of frame 60 (x 560…720, y 40…120) doubles about (640, 360): x 480…800, y -280…-120
    // lies above the picture, so the top rows hold no bar.
    const QImage zoomed = render(u"Plain"_s, {60, CameraPosition::Front, 2.0, std::nullopt});
    // Without zoom this pixel is in the middle of the bar, so it would be whitened if the zoom
    // were ignored.
    EXPECT_TRUE(near(zoomed.pixel(640, 80), colour.rgb()));
}

TEST(SyntheticFrameRendererTest, TheFocusPulseIsASpotAroundItsPoint)
{
    const QColor colour = SyntheticFrameRenderer::colorForLabel(u"Ana"_s);
    // The focus point is given as fractions of the picture: (0.5, 0.5) is pixel (640, 360).
    const QImage image = render(u"Ana"_s, {0, CameraPosition::Front, 1.0, QPointF(0.5, 0.5)});
    EXPECT_TRUE(near(image.pixel(640, 360), overWhite(colour, 0.5), 3));
    // Fading outwards, and nothing beyond the radius of 190.
    EXPECT_GT(qRed(image.pixel(640, 360)), qRed(image.pixel(640 + 120, 360)));
    EXPECT_TRUE(near(image.pixel(640 + 195, 360), colour.rgb()));
    EXPECT_TRUE(near(image.pixel(640, 360 + 195), colour.rgb()));
}

TEST(SyntheticCaptureSourceTest, ZoomClampsPerSideAndSwitchingSidesResetsIt)
{
    SyntheticCaptureSource source(u"Ana"_s);
    EXPECT_EQ(source.capabilities(), CaptureCapabilities{});
    EXPECT_EQ(test::runTask(source.zoomInfo()), (ZoomInfo{1.0, {1.0, 3.0}, {1.0, 2.0, 3.0}}));
    // Requests outside the side's range are clamped, not refused, and the answer carries the zoom
    // that took effect: 0.5 becomes 1.0 and 4.0 becomes 3.0 on the front.
    EXPECT_EQ(test::runTask(source.setZoom(0.5))->current, 1.0);
    EXPECT_EQ(test::runTask(source.setZoom(4.0))->current, 3.0);

    test::runTask(source.setPosition(CameraPosition::Back));
    EXPECT_EQ(source.position(), CameraPosition::Back);
    EXPECT_EQ(test::runTask(source.zoomInfo()), (ZoomInfo{1.0, {0.5, 6.0}, {0.5, 1.0, 2.0}}));
    EXPECT_EQ(test::runTask(source.setZoom(10.0))->current, 6.0);
    EXPECT_EQ(test::runTask(source.setZoom(0.1))->current, 0.5);
    EXPECT_EQ(test::runTask(source.setZoom(2.0))->current, 2.0);
    // Choosing the side already in use keeps the zoom at 2.0; only a real change of side puts it
    // back to 1.0.
    test::runTask(source.setPosition(CameraPosition::Back));
    EXPECT_EQ(test::runTask(source.zoomInfo())->current, 2.0);
    test::runTask(source.setPosition(CameraPosition::Front));
    EXPECT_EQ(test::runTask(source.zoomInfo())->current, 1.0);
}

TEST(SyntheticCaptureSourceTest, FocusAnswersPerSideAndMirrorsTheFront)
{
    SyntheticCaptureSource source(u"Ana"_s);
    EXPECT_EQ(test::runTask(source.focus({{400, 225}, {800, 450}})), FocusOutcome::ExposureOnly);
    // A view with no width gives no position to focus on, so there is no outcome.
    EXPECT_EQ(test::runTask(source.focus({{0, 100}, {0, 300}})), std::nullopt);
    test::runTask(source.setPosition(CameraPosition::Back));
    EXPECT_EQ(test::runTask(source.focus({{0, 225}, {800, 450}})), FocusOutcome::FocusAndExposure);
}

// What a reader coroutine has seen so far. The coroutine writes through a plain pointer, so this
// has to outlive it: tests declare it before the reader's task.
struct Received
{
    int frames = 0;
    bool ended = false;
    QImage last;
    QSize size;
    QString format;
};

// Takes the stream by value, so the subscription lives in the coroutine for as long as it reads.
// The loop leaves when next() yields nothing, which is how the end of a stream shows.
QCoro::Task<void> readFrames(FrameStream stream, Received *into)
{
    while (auto frame = co_await stream.next()) {
        ++into->frames;
        into->size = frame->pixelBuffer.size();
        into->format = frame->pixelBuffer.format();
        into->last = frame->pixelBuffer.toImage();
    }
    into->ended = true;
}

TEST(SyntheticCaptureSourceTest, DeliversFramesUntilStopAndALaterStartReachesOnlyNewSubscriptions)
{
    auto source = std::make_shared<SyntheticCaptureSource>(u"Ana"_s);
    Received early;
    auto earlyReader = readFrames(source->frames(), &early); // opened before start: waits for the first frame
    test::runTask(source->start());
    test::runTask(source->start()); // idempotent
    ASSERT_TRUE(test::runUntil([&] {
        return early.frames >= 3;
    }));
    EXPECT_EQ(early.size, QSize(1280, 720));
    EXPECT_EQ(early.format, u"BGRA"_s);
    // Row 650 is far below the bar and the text, so it shows the background whatever frame arrived
    // last.
    EXPECT_TRUE(near(early.last.pixel(640, 650), source->color().rgb()));

    test::runTask(source->stop());
    ASSERT_TRUE(test::runUntil([&] {
        return early.ended;
    }));
    // A subscription opened while the source is stopped neither receives frames nor ends; it waits
    // for the next start. The pause gives stray frames time to show up.
    Received late;
    auto lateReader = readFrames(source->frames(), &late);
    test::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(late.frames, 0);
    test::runTask(source->start());
    ASSERT_TRUE(test::runUntil([&] {
        return late.frames >= 1;
    }));
    test::runTask(source->stop());
    ASSERT_TRUE(test::runUntil([&] {
        return late.ended;
    }));
}

// Borrows the stream, which the caller must keep alive until the task is done. A stream that has
// ended gives a null image.
QCoro::Task<QImage> firstFrame(FrameStream *stream)
{
    auto frame = co_await stream->next();
    co_return frame ? frame->pixelBuffer.toImage() : QImage();
}

TEST(SyntheticCaptureSourceTest, TheClockRunsOnAcrossStopAndStart)
{
    // QImage's comparison also demands equal formats, so the reference is converted first. The
    // equality check on the first run also shows that the later inequality is not just a format
    // mismatch.
    const QImage frameZero =
        render(u"Ana"_s, {0, CameraPosition::Front, 1.0, std::nullopt}).convertToFormat(QImage::Format_RGB32);
    // Covers the text line and starts below row 120, where the bar ends, so a difference found
    // here comes from the clock and not from the moving bar.
    const QRect clock(48, 140, 560, 80);
    auto source = std::make_shared<SyntheticCaptureSource>(u"Ana"_s);
    FrameStream first = source->frames();
    test::runTask(source->start());
    EXPECT_EQ(test::runTask(firstFrame(&first)).copy(clock), frameZero.copy(clock));
    test::spin(std::chrono::milliseconds(300)); // ticks go on, and count, without anyone reading
    test::runTask(source->stop());

    FrameStream second = source->frames();
    test::runTask(source->start());
    // A clock that began again at the second start would show 00:00.00 here, just like the
    // reference frame.
    EXPECT_NE(test::runTask(firstFrame(&second)).copy(clock), frameZero.copy(clock));
    test::runTask(source->stop());
}

TEST(SyntheticCaptureSourceTest, PlainModeComesFromTheEnvironmentAtCreation)
{
    // The variable is read when a source is constructed, so it can be unset before the checks.
    // Only "1" turns plain mode on here; "true" does not.
    qputenv("HOVELLA_SYNTH_CAM_PLAIN", "1");
    auto plain = std::make_shared<SyntheticCaptureSource>(u"Ana"_s);
    qputenv("HOVELLA_SYNTH_CAM_PLAIN", "true");
    SyntheticCaptureSource other(u"Ana"_s);
    qunsetenv("HOVELLA_SYNTH_CAM_PLAIN");
    EXPECT_TRUE(plain->plainFrames());
    EXPECT_FALSE(other.plainFrames());

    Received received;
    auto reader = readFrames(plain->frames(), &received);
    // Aims a pulse at the middle of the view before the first frame. The two pixels checked at the
    // end, (640, 360) under the pulse and (100, 80) under the bar of frame 0, would be whitened if
    // plain mode let either through.
    test::runTask(plain->focus({{400, 225}, {800, 450}}));
    test::runTask(plain->start());
    ASSERT_TRUE(test::runUntil([&] {
        return received.frames >= 1;
    }));
    test::runTask(plain->stop());
    // The stop ends the stream, and with it the reader: nothing is left waiting when the test ends.
    ASSERT_TRUE(test::runUntil([&] {
        return received.ended;
    }));
    EXPECT_EQ(received.last.pixel(640, 360), plain->color().rgb());
    EXPECT_EQ(received.last.pixel(100, 80), plain->color().rgb());
}

} // namespace
} // namespace hv
