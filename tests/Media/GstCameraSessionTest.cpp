#include "ElementCensus.h"
#include "Media/GstCameraBackend.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

namespace hv {
namespace {

using namespace Qt::StringLiterals;

//! A device whose node is no camera: v4l2src opens it, finds no capture device and fails the session's start.
class NotACamera final : public CameraDeviceHandle
{
public:
    const CameraDescriptor &descriptor() const override { return m_descriptor; }
    bool supportsFocusPoint() const override { return false; }
    bool supportsExposurePoint() const override { return false; }
    bool applyPointOfInterest(QPointF, bool, bool) override { return false; }

private:
    CameraDescriptor m_descriptor{u"null"_s, u"Not a camera"_s, u"/dev/null"_s};
};

// A camera the session cannot take leaves nothing of the pipeline it tried: the state changes and the error its
// elements posted on the way are released with their messages.
TEST(GstCameraSessionTest, ASessionThatCannotTakeTheCameraLeavesNoElementAlive)
{
    if (!ensureGStreamer()) {
        GTEST_SKIP() << "GStreamer does not start";
    }
    if (GstElementFactory *v4l2 = gst_element_factory_find("v4l2src")) {
        gst_object_unref(v4l2);
    } else {
        GTEST_SKIP() << "v4l2src is not installed";
    }
    GstCameraBackend backend;
    test::ElementCensus census;
    int lost = 0;
    auto session = backend.makeSession([](PixelBuffer, std::int64_t) {},
                                       [&] {
                                           ++lost;
                                       });
    EXPECT_FALSE(session->setInput(std::make_shared<NotACamera>()));
    EXPECT_EQ(session->input(), nullptr);
    EXPECT_GT(census.recorded(), 0);
    EXPECT_TRUE(census.waitUntilGone()) << census.alive().join(u", "_s).toStdString();
    session.reset();
    EXPECT_EQ(lost, 0); // a camera being tried is not a playing one lost
}

} // namespace
} // namespace hv
