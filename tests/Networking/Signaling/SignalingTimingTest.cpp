/*
 * Exercises reconnect delay growth and server clock estimation with fixed inputs, so neither
 * network traffic nor real waiting is involved. Backoff tests pass a callable returning a chosen
 * unit value to make jitter exact, then use the default source and check bounds only. Clock tests
 * feed hand-built envelopes with local send and receive times into an estimate, then read back its
 * samples and chosen offset. Samples accumulate within one estimate, so the order of record calls
 * matters.
 */
#include "Networking/Signaling/ReconnectBackoff.h"
#include "Networking/Signaling/ServerClockEstimate.h"

#include <gtest/gtest.h>

using namespace hv;

namespace {

ServerClockEstimate::WallTime atMS(double ms)
{
    // A floating-point duration does not convert implicitly to an integer-tick clock duration,
    // hence the explicit cast, which truncates any fraction of a tick.
    return ServerClockEstimate::WallTime(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

SignalEnvelope pong(JSONValue payload)
{
    return SignalEnvelope::make(1, "pong", 1, std::move(payload));
}

} // namespace

TEST(ReconnectBackoffTest, DelaysGrowToTheCapWithinTheJitterBounds)
{
    // Delays in seconds double from 0.5; the sixth would be 16 but is capped at 15.
    const double expectedBeforeJitter[] = {0.5, 1, 2, 4, 8, 15, 15, 15};
    for (double unit : {0.0, 0.5, 1.0}) {
        ReconnectBackoff backoff;
        for (double base : expectedBeforeJitter) {
            // The unit value scales the base by 0.8 to 1.2: at the cap, 0 gives 12, 0.5 gives 15
            // and 1 gives 18.
            EXPECT_DOUBLE_EQ(backoff
                                 .next([unit] {
                                     return unit;
                                 })
                                 .count(),
                             base * (0.8 + 0.4 * unit));
        }
        // The attempt count keeps rising after the delay reaches its cap.
        EXPECT_EQ(backoff.attempt, 8);
    }
    ReconnectBackoff backoff;
    for (int i = 0; i < 200; ++i) {
        const double delay = backoff.next().count();
        // From index 5 the base is 15, so the floor is 15 * 0.8 = 12; before that only the
        // smallest delay, 0.5 * 0.8 = 0.4, is required.
        EXPECT_GE(delay, i >= 5 ? 12.0 : 0.4);
        EXPECT_LE(delay, 18.0);
    }
    backoff.reset();
    EXPECT_EQ(backoff.attempt, 0);
    EXPECT_DOUBLE_EQ(backoff
                         .next([] {
                             return 0.5;
                         })
                         .count(),
                     0.5);
}

TEST(ServerClockEstimateTest, WorkedExample)
{
    ServerClockEstimate withReceipt;
    withReceipt.record(pong(JSONObjectBuilder()
                                .set("server_received_at_ms", JSONValue::unsignedInteger(1'000'540))
                                .set("server_sent_at_ms", JSONValue::unsignedInteger(1'000'560))
                                .build()),
                       atMS(1'000'000),
                       atMS(1'000'100));
    ASSERT_EQ(withReceipt.samples().size(), 1u);
    // Server processing took 20 ms, so the round trip is 100 - 20 = 80. The offset averages both
    // directions: (540 + 460) / 2 = 500.
    EXPECT_EQ(withReceipt.samples().front(), (ServerClockEstimate::Sample{80, 500}));

    ServerClockEstimate withoutReceipt;
    withoutReceipt.record(pong(JSONObjectBuilder().set("server_sent_at_ms", JSONValue::number(1'000'560.0)).build()),
                          atMS(1'000'000),
                          atMS(1'000'100));
    // With no receipt time the full 100 ms counts, and the send time is compared with the local
    // midpoint: 1000560 - 1000050 = 510.
    EXPECT_EQ(withoutReceipt.samples().front(), (ServerClockEstimate::Sample{100, 510}));
    EXPECT_EQ(withoutReceipt.offsetMS(), 510);
}

TEST(ServerClockEstimateTest, PicksTheServerTimeAndIgnoresUnusablePongs)
{
    struct Case
    {
        const char *name;
        JSONValue payload;
        std::optional<ServerClockEstimate::Sample> expected;
    };
    // Local times are 1000 and 1100, so a server time of 2050 against the midpoint 1050 gives
    // offset 1000. A non-numeric send time falls back to server_now_ms, and a receipt later than
    // the send is disregarded.
    const Case cases[] = {
        {"now only",
         JSONObjectBuilder().set("server_now_ms", JSONValue::unsignedInteger(2050)).build(),
         ServerClockEstimate::Sample{100, 1000}},
        {"sent is a string",
         JSONObjectBuilder()
             .set("server_sent_at_ms", JSONValue::string("9"))
             .set("server_now_ms", JSONValue::unsignedInteger(2050))
             .build(),
         ServerClockEstimate::Sample{100, 1000}},
        {"receipt after sending",
         JSONObjectBuilder()
             .set("server_sent_at_ms", JSONValue::unsignedInteger(2050))
             .set("server_received_at_ms", JSONValue::unsignedInteger(2060))
             .build(),
         ServerClockEstimate::Sample{100, 1000}},
        {"no server time", JSONObjectBuilder().set("x", JSONValue::unsignedInteger(1)).build(), std::nullopt},
        {"not an object", JSONValue::unsignedInteger(5), std::nullopt},
    };
    for (const auto &c : cases) {
        ServerClockEstimate estimate;
        estimate.record(pong(c.payload), atMS(1000), atMS(1100));
        if (c.expected) {
            // Must be fatal, because front() on an empty container is undefined.
            ASSERT_EQ(estimate.samples().size(), 1u) << c.name;
            EXPECT_EQ(estimate.samples().front(), *c.expected) << c.name;
        } else {
            EXPECT_TRUE(estimate.samples().empty()) << c.name;
        }
    }
    ServerClockEstimate estimate;
    // A usable server time is not enough: an envelope of another type adds no sample.
    estimate.record(
        SignalEnvelope::make(1,
                             "hello",
                             1,
                             JSONObjectBuilder().set("server_now_ms", JSONValue::unsignedInteger(5)).build()),
        atMS(0),
        atMS(1));
    EXPECT_TRUE(estimate.samples().empty());
    EXPECT_EQ(estimate.offsetMS(), std::nullopt);

    // A clock stepped back gives a negative round trip, clamped to zero; the sample is kept.
    estimate.record(pong(JSONObjectBuilder().set("server_now_ms", JSONValue::unsignedInteger(1000)).build()),
                    atMS(1100),
                    atMS(1000));
    EXPECT_EQ(estimate.samples().front().roundTripMS, 0);
}

TEST(ServerClockEstimateTest, KeepsEightSamplesAndPrefersTheOldestShortestRoundTrip)
{
    ServerClockEstimate estimate;
    auto add = [&estimate](double roundTrip, double serverNow) {
        estimate.record(pong(JSONObjectBuilder().set("server_now_ms", JSONValue::number(serverNow)).build()),
                        atMS(0),
                        atMS(roundTrip));
    };
    add(10, 1000); // dropped by the ninth sample
    add(40, 2020);
    add(40, 3020);
    for (int i = 0; i < 6; ++i) {
        add(50, 9000);
    }
    EXPECT_EQ(estimate.samples().size(), 8u);
    // The 40 ms samples give 2020 - 20 = 2000 and 3020 - 20 = 3000; the tie goes to the older. Had
    // the 10 ms sample survived, the result would be 995.
    EXPECT_EQ(estimate.offsetMS(), 2000);
}
