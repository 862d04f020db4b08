#include "Hovella/Windows/FramePacer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace hv {
namespace {

using namespace std::chrono_literals;
using Duration = FramePacer::Duration;

// The wait after a swap, given how long after the last one it came, on a 60 Hz screen unless a case says otherwise.
TEST(FramePacerTest, AnEarlySwapWaitsOutTheRefreshAndAnOnTimeOneGoesOutAtOnce)
{
    const Duration refresh = 16'666'667ns;
    struct Case
    {
        const char *what;
        Duration sinceLastSwap;
        Duration refresh;
        Duration wait;
    };
    const Case cases[] = {
        {"a swap that returned at once waits for the next refresh", 4ms, refresh, refresh - 4ms},
        {"right after the last one it waits nearly the whole refresh", 0ns, refresh, refresh},
        {"one that waited for the display comes at the refresh", refresh, refresh, 0ns},
        {"within the slack of the refresh it is on time", refresh - FramePacer::kSlack, refresh, 0ns},
        {"just beyond the slack it waits the rest", refresh - 2ms, refresh, 2ms},
        {"a late frame, or the first after a still spell, goes at once", 3s, refresh, 0ns},
        {"a faster screen is paced to its own refresh", 4ms, 6'944'444ns, 2'944'444ns},
        {"an unknown refresh paces nothing", 4ms, 0ns, 0ns},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FramePacer::waitAfterSwap(c.sinceLastSwap, c.refresh), c.wait) << c.what;
    }
}

} // namespace
} // namespace hv
