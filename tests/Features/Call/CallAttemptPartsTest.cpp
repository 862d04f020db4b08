/*
 * Tests the small parts a call attempt is built from: a gate that coroutines wait on, a record of
 * transport events, the retry delays and the mapping from exceptions to failure reasons. The gate
 * tests start a waiter, let the event loop run, and then open the gate or request a stop. The
 * other parts are called directly with fixed times and durations, so they need no waiting.
 */
#include "Async/Detach.h"
#include "Features/Call/CallRetryPolicy.h"
#include "Features/Call/TransportEventState.h"
#include "Features/Call/TransportRunGate.h"
#include "Media/CaptureError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace hv {
namespace {

using namespace std::chrono_literals;

TEST(TransportRunGateTest, OpensOnceWhetherBeforeOrAfterTheWait)
{
    TransportRunGate early;
    // Opening twice does no harm, and a wait begun afterwards returns. The empty stop token can
    // never request a stop, so the open gate alone ends this wait.
    early.open();
    early.open();
    test::runTask(early.wait({}), 1s);

    TransportRunGate late;
    bool returned = false;
    // Gate and flag are passed as parameters because a coroutine copies those into its frame,
    // while captures would stay in the lambda object.
    auto waiter = [](TransportRunGate *gate, bool *done) -> QCoro::Task<void> {
        co_await gate->wait({});
        *done = true;
    };
    detach(waiter(&late, &returned));
    // Gives the waiter a chance to run on; without it, a false flag would not show that the gate
    // holds it.
    test::spin();
    EXPECT_FALSE(returned);
    // Opens the gate from another thread. join() guarantees that open() has returned, but the
    // waiter may resume later, so the flag is polled.
    std::thread([&late] {
        late.open();
    }).join();
    EXPECT_TRUE(test::runUntil([&] {
        return returned;
    }));
}

TEST(TransportRunGateTest, AStopWhileWaitingOpensTheGateAndTheWaitReturns)
{
    TransportRunGate gate;
    std::stop_source stop;
    bool returned = false;
    auto waiter = [](TransportRunGate *gate, std::stop_token token, bool *done) -> QCoro::Task<void> {
        co_await gate->wait(token);
        *done = true;
    };
    detach(waiter(&gate, stop.get_token(), &returned));
    test::spin();
    stop.request_stop();
    EXPECT_TRUE(test::runUntil([&] {
        return returned;
    }));
    // The stop opens the gate itself and does not just end this one wait.
    EXPECT_TRUE(gate.isOpen());
}

TEST(TransportEventStateTest, KeepsTheFirstConnectionAndAnyFailure)
{
    TransportEventState state;
    const Clock::TimePoint t0(10s);
    state.record(TransportState::Connecting, t0);
    // Of the two connections the first counts, at 11s. The one at 13s neither replaces it nor
    // clears the failure recorded in between.
    state.record(TransportState::Connected, t0 + 1s);
    state.record(TransportState::Failed, t0 + 2s);
    state.record(TransportState::Connected, t0 + 3s);
    const auto snapshot = state.snapshot();
    EXPECT_EQ(snapshot.connectedAt, t0 + 1s);
    EXPECT_TRUE(snapshot.failed);
    EXPECT_FALSE(snapshot.finished) << "only the event task finishes an attempt";
}

TEST(CallRetryPolicyTest, BackoffDoublesFromTheBaseUpToTheMaximumAndAHealthyConnectionResetsIt)
{
    const auto policy = CallRetryPolicy::standard();
    struct Case
    {
        int failuresBefore;
        std::optional<Clock::Duration> connectedFor;
        int count;
        Clock::Duration delay;
    };
    // Without a healthy connection the count rises by one and the delay is 250ms doubled once per
    // earlier failure: 3 gives 2s, while 5 would give 8s and is held at 5s.
    const Case cases[] = {
        {0, std::nullopt, 1, 250ms},
        {1, std::nullopt, 2, 500ms},
        {2, std::nullopt, 3, 1s},
        {3, std::nullopt, 4, 2s},
        {4, std::nullopt, 5, 4s},
        {5, std::nullopt, 6, 5s},
        {19, std::nullopt, 20, 5s},
        {7, 12s, 1, 250ms}, // lasted the healthy interval
        {2, 3s, 3, 1s}, // connected, but too briefly to count
        {3, 10s, 1, 250ms}, // exactly the interval is healthy
    };
    for (const auto &c : cases) {
        const auto step = policy.next(c.failuresBefore, c.connectedFor);
        EXPECT_EQ(step.failureCount, c.count) << c.failuresBefore;
        EXPECT_EQ(step.delay, c.delay) << c.failuresBefore;
    }
    // The base of 7s is cut to 5s from the first failure on, and doubling does not lift it.
    const CallRetryPolicy slowBase{7s, 5s, 10s};
    EXPECT_EQ(slowBase.next(0, std::nullopt).delay, 5s) << "a base above the maximum waits the maximum";
    EXPECT_EQ(slowBase.next(3, std::nullopt).delay, 5s);
}

TEST(CallRetryPolicyTest, ErrorsMapToTheirFailureReasons)
{
    EXPECT_EQ(callFailureReason(std::make_exception_ptr(TransportFailure(TransportError::MicrophonePermissionDenied))),
              CallFailureReason::MicrophonePermissionDenied);
    EXPECT_EQ(callFailureReason(std::make_exception_ptr(TransportFailure(TransportError::AudioSessionFailed))),
              CallFailureReason::AudioUnavailable);
    EXPECT_EQ(callFailureReason(std::make_exception_ptr(TransportFailure(TransportError::SdpFailed))),
              CallFailureReason::Connection);
    EXPECT_EQ(callFailureReason(std::make_exception_ptr(CaptureError::noCamera())),
              CallFailureReason::CameraUnavailable);
    EXPECT_EQ(callFailureReason(std::make_exception_ptr(CaptureError::permissionDenied())),
              CallFailureReason::CameraPermissionDenied);
    // An exception of an unrelated type falls back to Connection, the same reason as SdpFailed.
    EXPECT_EQ(callFailureReason(std::make_exception_ptr(std::runtime_error("x"))), CallFailureReason::Connection);
}

} // namespace
} // namespace hv
