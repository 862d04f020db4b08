/*
 * Checks a preview feed against a fake camera whose start fails but whose frame stream still
 * works. The test pushes solid-colour frames through the camera's shared subscriptions, waits for
 * the feed to count each one, and samples the picture it then holds. Stopping the feed must reach
 * the camera's stop, which finishes the subscriptions.
 */
#include "Features/PartySession/SyntheticPreview.h"
#include "Media/CaptureError.h"
#include "Media/CaptureSource.h"
#include "Media/FrameStream.h"
#include "support/TestSupport.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

namespace hv::partysession {
namespace {

using test::runUntil;

//! A camera that refuses to start yet delivers the frames the test hands it, one at a time.
class HandFedCamera final : public CaptureSource
{
public:
    CaptureCapabilities capabilities() const override { return {}; }
    CameraPosition position() const override { return CameraPosition::Front; }
    FrameStream frames() override { return subscriptions->open(); }
    QCoro::Task<void> start() override
    {
        ++starts;
        throw CaptureError::noCamera();
        // Never reached, but it makes this function a coroutine, so the error is kept in the task
        // and rethrown where that is awaited instead of escaping from the call itself.
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        subscriptions->finishAll();
        co_return;
    }
    QCoro::Task<void> setPosition(CameraPosition) override { co_return; }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override { co_return std::nullopt; }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest) override { co_return std::nullopt; }

    //! A 16 × 9 BGRA frame of one colour.
    void deliver(QColor color)
    {
        QImage picture(16, 9, QImage::Format_ARGB32);
        picture.fill(color);
        // The bytes are copied because the picture dies with this call. ARGB32 pixels lie in
        // memory as B, G, R, A on a little-endian machine, which matches the caps, and rows of 16
        // × 4 = 64 bytes need no padding.
        GstBuffer *buffer = gst_buffer_new_memdup(picture.constBits(), picture.sizeInBytes());
        GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRA,width=16,height=9,framerate=30/1");
        CapturedFrame frame{PixelBuffer::adopt(gst_sample_new(buffer, caps, nullptr, nullptr)), 0};
        // The sample holds its own references to the buffer and caps, so the local ones are
        // dropped here.
        gst_buffer_unref(buffer);
        gst_caps_unref(caps);
        subscriptions->deliver(frame, FrameSubscriptions::OnTerminatedYield::Remove);
    }

    std::shared_ptr<FrameSubscriptions> subscriptions = FrameSubscriptions::create();
    int starts = 0;
    int stops = 0;
};

// Every third frame is shown, from a source whose start failed; stopping ends the stream.
TEST(SyntheticPreviewTest, ShowsEveryThirdFrameEvenWhenTheSourceRefusedToStart)
{
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    auto camera = std::make_shared<HandFedCamera>();
    SyntheticPreviewFeed feed(camera);
    feed.start();
    ASSERT_TRUE(runUntil([&] {
        return camera->starts == 1 && camera->subscriptions->count() == 1;
    })) << "the start error does not end the frame loop";

    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::white};
    QList<QRgb> shown;
    for (int i = 0; i < colours.size(); ++i) {
        camera->deliver(colours[i]);
        // Waiting after each delivery ties every sampled picture to one known frame count.
        ASSERT_TRUE(runUntil([&] {
            return feed.framesSeen() == i + 1;
        }));
        // A null image is recorded as 0, which cannot be mistaken for a colour since the opaque
        // ones used here have alpha 255.
        shown.append(feed.image().isNull() ? 0 : feed.image().pixel(8, 4));
    }
    const QRgb none = 0;
    // Frames three and six, blue and magenta, replace the picture; the frames between leave it as
    // it was, so white, the seventh, still shows magenta.
    EXPECT_EQ(shown,
              (QList<QRgb>{none,
                           none,
                           QColor(Qt::blue).rgb(),
                           QColor(Qt::blue).rgb(),
                           QColor(Qt::blue).rgb(),
                           QColor(Qt::magenta).rgb(),
                           QColor(Qt::magenta).rgb()}));

    feed.stop();
    EXPECT_TRUE(runUntil([&] {
        return camera->stops == 1 && camera->subscriptions->count() == 0;
    }));
}

} // namespace
} // namespace hv::partysession
