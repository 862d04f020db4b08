#include "Transport/FrameLease.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>

namespace hv {
namespace {

GQuark frameMark()
{
    return g_quark_from_static_string("hv-frame-lease-test-mark");
}

// A camera frame goes into the call as a lease: the call reads capture's pixels in capture's layout and may stamp
// the buffer anew; while the call holds it, capture's pool hands out other frames; once both let go, the pool
// hands out the very same frame again instead of allocating a new one.
TEST(FrameLeaseTest, AFrameLeasedToTheCallGoesBackToItsPoolAndIsReused)
{
    gst_init(nullptr, nullptr);
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGRA, 64, 48);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstBufferPool *pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, guint(info.size), 1, 0);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    ASSERT_TRUE(gst_buffer_pool_set_config(pool, config));
    ASSERT_TRUE(gst_buffer_pool_set_active(pool, TRUE));

    GstBuffer *frame = nullptr;
    ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &frame, nullptr), GST_FLOW_OK);
    gst_mini_object_set_qdata(GST_MINI_OBJECT(frame), frameMark(), GINT_TO_POINTER(1), nullptr);
    GstMapInfo written;
    ASSERT_TRUE(gst_buffer_map(frame, &written, GST_MAP_WRITE));
    for (gsize i = 0; i < written.size; ++i) {
        written.data[i] = guint8(i * 7);
    }
    gst_buffer_unmap(frame, &written);

    GstBuffer *lease = leaseFrame(frame);
    ASSERT_NE(lease, nullptr);
    EXPECT_TRUE(gst_buffer_is_writable(lease)) << "the call restamps what it is given";
    GST_BUFFER_PTS(lease) = GST_CLOCK_TIME_NONE;
    const GstVideoMeta *layout = gst_buffer_get_video_meta(lease);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->width, 64u);
    EXPECT_EQ(layout->stride[0], GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
    GstMapInfo read;
    ASSERT_TRUE(gst_buffer_map(lease, &read, GST_MAP_READ));
    GstMapInfo source;
    ASSERT_TRUE(gst_buffer_map(frame, &source, GST_MAP_READ));
    ASSERT_EQ(read.size, source.size);
    EXPECT_EQ(std::memcmp(read.data, source.data, read.size), 0);
    gst_buffer_unmap(frame, &source);
    gst_buffer_unmap(lease, &read);

    // Capture lets go first; the call still reads the frame, so the pool gives out another.
    gst_buffer_unref(frame);
    GstBuffer *other = nullptr;
    ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &other, nullptr), GST_FLOW_OK);
    EXPECT_EQ(gst_mini_object_get_qdata(GST_MINI_OBJECT(other), frameMark()), nullptr);

    // The call lets go: the frame is back in the pool, whole, and is handed out again.
    gst_buffer_unref(lease);
    GstBuffer *again = nullptr;
    ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool, &again, nullptr), GST_FLOW_OK);
    EXPECT_NE(gst_mini_object_get_qdata(GST_MINI_OBJECT(again), frameMark()), nullptr)
        << "the pool threw the frame away and allocated a new one";

    gst_buffer_unref(again);
    gst_buffer_unref(other);
    gst_buffer_pool_set_active(pool, FALSE);
    gst_object_unref(pool);
    gst_caps_unref(caps);
}

} // namespace
} // namespace hv
