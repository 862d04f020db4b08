#include "Transport/CallMediaWarmUp.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace hv {
namespace {

// After the warm-up a call's pipeline finds GStreamer started and its encoder's and WebRTC's plugins in memory.
TEST(CallMediaWarmUpTest, StartsGStreamerAndLoadsTheCallsPlugins)
{
    ASSERT_TRUE(warmUpCallMedia());
    EXPECT_TRUE(gst_is_initialized());
    for (const char *name : {"vpx", "webrtc", "nice", "opus"}) {
        GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), name);
        ASSERT_NE(plugin, nullptr) << name;
        EXPECT_TRUE(gst_plugin_is_loaded(plugin)) << name;
        gst_object_unref(plugin);
    }
}

} // namespace
} // namespace hv
