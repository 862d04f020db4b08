#include "Transport/CallMediaWarmUp.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <thread>

namespace hv {
namespace {

// After the warm-up a call's pipeline finds GStreamer started and its encoder's and WebRTC's plugins in memory.
TEST(CallMediaWarmUpTest, StartsGStreamerAndLoadsTheCallsPlugins)
{
    ASSERT_TRUE(warmUpCallMedia());
    EXPECT_TRUE(gst_is_initialized());
    for (const char *name : {"vpx", "webrtc", "nice", "opus", "dtls"}) {
        GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), name);
        ASSERT_NE(plugin, nullptr) << name;
        EXPECT_TRUE(gst_plugin_is_loaded(plugin)) << name;
        gst_object_unref(plugin);
    }
}

// The quit finishes the warm-up before anything is torn down: the step under way ends, the steps not yet begun are
// left out, and nothing of it runs afterwards, not even a start that comes late.
TEST(CallMediaWarmUpTest, FinishingWaitsForTheStepUnderWayAndLeavesOutTheRest)
{
    std::atomic<bool> began = false;
    std::atomic<bool> firstStepEnded = false;
    std::atomic<int> runs = 0;
    std::atomic<bool> secondStepRan = false;
    CallMediaWarmUp warmUp([&](std::stop_token stop) {
        ++runs;
        // The step under way (the registry's build, the key) takes until the quit has asked for the stop.
        std::binary_semaphore stopAsked(0);
        const std::stop_callback onStop(stop, [&stopAsked] {
            stopAsked.release();
        });
        began = true;
        began.notify_all();
        stopAsked.acquire();
        firstStepEnded = true;
        if (!stop.stop_requested()) {
            secondStepRan = true;
        }
    });
    warmUp.start();
    warmUp.start();
    began.wait(false);
    warmUp.finish();
    EXPECT_TRUE(firstStepEnded) << "finish() returned while the warm-up still ran";
    EXPECT_FALSE(secondStepRan);
    warmUp.start();
    warmUp.finish();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace hv
