/*
 * Checks WindowRouter's request queue and the moves between call surfaces that
 * CallPresentationCoordinator makes through it. A request becomes current, is marked as opened by
 * a host, is confirmed or fails, and then gives way to the next one. Its outcome goes to a waiting
 * coroutine, or is recorded until someone claims it. A VirtualClock decides when timeouts and the
 * watchdog fire, so the tests can stop one millisecond before a limit. The coordinator tests reuse
 * the router fixture and play the host's part by hand.
 */
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/Windows/WindowRouter.h"
#include "support/Settle.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace hv {
namespace {

// Waits for one request and notes, at the moment it resumes, which request the router then holds
// as current. Both pointers must stay valid until the detached coroutine ends; currentSeen may be
// null when a test does not need it.
QCoro::Task<void> awaitRouted(WindowRouter *router,
                              QUuid id,
                              std::optional<Clock::Duration> timeout,
                              std::optional<bool> *outcome,
                              std::optional<QUuid> *currentSeen)
{
    auto waiting = router->waitUntilRouted(id, timeout);
    *outcome = co_await waiting;
    if (currentSeen) {
        *currentSeen = router->currentRequest() ? std::optional(router->currentRequest()->id) : std::nullopt;
    }
}

// Leaves outcome empty while the move is in flight, which lets a test tell a waiting move from a
// refused one.
QCoro::Task<void> awaitMove(CallPresentationCoordinator *coordinator,
                            WindowDestination destination,
                            WindowRouter *router,
                            std::optional<bool> *outcome)
{
    auto moving = coordinator->move(destination, router, CallPresentationCoordinator::kMoveTimeout);
    *outcome = co_await moving;
}

class WindowRouterTest : public ::testing::Test
{
protected:
    //! Runs what is posted, without moving time.

    void present(const QUuid &id)
    {
        // The mark has to come first, because a confirmation for a request that no host has opened
        // is ignored.
        router.markHostOpened(id);
        router.confirmPresented(id);
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    WindowRouter router{clock};
};

TEST_F(WindowRouterTest, ServesRequestsFirstInFirstOut)
{
    QSignalSpy currentSpy(&router, &WindowRouter::currentRequestChanged);
    const QUuid first = router.requestMain();
    const QUuid second = router.requestMain();
    ASSERT_TRUE(router.currentRequest());
    EXPECT_EQ(router.currentRequest()->id, first);
    EXPECT_TRUE(router.currentRequest()->activatesApp);
    // The current request still counts as queued, so two requests give two entries even though the
    // first is already being served.
    EXPECT_EQ(router.queued().size(), 2u);
    EXPECT_EQ(currentSpy.count(), 1);

    present(first);
    ASSERT_TRUE(router.currentRequest());
    EXPECT_EQ(router.currentRequest()->id, second);
    // The host's mark belonged to the first request and must not carry over, or the second could
    // be confirmed before any host opened it.
    EXPECT_FALSE(router.hostOpenedRequestID());
    present(second);
    EXPECT_FALSE(router.currentRequest());
    // Three changes in all: the first request becomes current, then the second, then none.
    // Queueing the second behind the first gave no signal.
    EXPECT_EQ(currentSpy.count(), 3);
    EXPECT_EQ(router.recordedOutcome(first), true);
    EXPECT_EQ(router.recordedOutcome(second), true);
}

TEST_F(WindowRouterTest, ConfirmationBeforeTheHostsMarkIsIgnored)
{
    const QUuid id = router.request(WindowDestination::MiniCall, false);
    router.confirmPresented(id);
    EXPECT_EQ(router.currentRequest()->id, id);
    // A mark for any other id must not open the way for confirming the current request.
    router.markHostOpened(QUuid::createUuid()); // not current: ignored
    EXPECT_FALSE(router.hostOpenedRequestID());
    router.markHostOpened(id);
    EXPECT_EQ(router.currentWindow(), u"miniCall");
    router.confirmPresented(id);
    EXPECT_FALSE(router.currentRequest());
}

TEST_F(WindowRouterTest, WaiterRunsAfterTheRouterHasMovedOn)
{
    const QUuid first = router.requestMain();
    const QUuid second = router.requestMain();
    std::optional<QUuid> currentSeen;
    // The coroutine writes through a raw pointer into this slot, so the slot has to live until the
    // wait is over.
    auto slot = std::make_shared<std::optional<bool>>();
    detach(awaitRouted(&router, first, std::nullopt, slot.get(), &currentSeen));
    present(first);
    // Confirming must not resume the waiter on the spot. It would then run in the middle of the
    // router's own change and could see the old current request; settle runs the posted resumption
    // afterwards.
    EXPECT_FALSE(*slot) << "resumed inside confirmPresented";
    test::settle(*clock);
    EXPECT_EQ(*slot, true);
    EXPECT_EQ(currentSeen, second);
    EXPECT_FALSE(router.recordedOutcome(first)) << "handed to the waiter, not recorded";
}

TEST_F(WindowRouterTest, TimeoutWhileQueuedFailsOnlyThatRequest)
{
    const QUuid first = router.requestMain();
    const QUuid second = router.requestMain();
    auto slot = std::make_shared<std::optional<bool>>();
    detach(awaitRouted(&router, second, 3s, slot.get(), nullptr));
    // The timeout counts from the wait, even though the request is still second in the queue. At
    // 2999 ms nothing has happened, and the next millisecond fails it and takes it out, leaving
    // the first request current.
    clock->advance(2999ms);
    EXPECT_FALSE(*slot);
    clock->advance(1ms);
    EXPECT_EQ(*slot, false);
    EXPECT_EQ(router.currentRequest()->id, first);
    EXPECT_EQ(router.queued().size(), 1u);
}

TEST_F(WindowRouterTest, SuccessBeforeTheTimeoutCancelsTheTimer)
{
    const QUuid id = router.requestMain();
    auto slot = std::make_shared<std::optional<bool>>();
    detach(awaitRouted(&router, id, 3s, slot.get(), nullptr));
    present(id);
    test::settle(*clock);
    EXPECT_EQ(*slot, true);
    // The only timer left is the next request's watchdog.
    const QUuid next = router.requestMain();
    // This lands exactly where the cancelled 3 s timer would have fired, yet stays below the new
    // request's five-second watchdog, so the request must survive.
    clock->advance(3s);
    EXPECT_EQ(router.currentRequest()->id, next);
}

TEST_F(WindowRouterTest, RecordedOutcomeIsTakenOnceAtOnce)
{
    const QUuid id = router.requestMain();
    router.fail(id);
    // Looking at a recorded outcome does not use it up. The wait below does, and it also removes
    // the id from the completed order.
    EXPECT_EQ(router.recordedOutcome(id), false);
    auto slot = std::make_shared<std::optional<bool>>();
    detach(awaitRouted(&router, id, std::nullopt, slot.get(), nullptr));
    EXPECT_EQ(*slot, false) << "no suspension for a recorded outcome";
    EXPECT_FALSE(router.recordedOutcome(id));
    EXPECT_TRUE(router.completedOrder().empty());
}

TEST_F(WindowRouterTest, KeepsTheSixtyFourNewestUnclaimedOutcomes)
{
    std::vector<QUuid> ids;
    // With 65 unclaimed outcomes and room for 64, the oldest one is dropped. The order then starts
    // with ids[1], and the newest outcome is still there.
    for (int i = 0; i < 65; ++i) {
        ids.push_back(router.requestMain());
        present(ids.back());
    }
    EXPECT_EQ(router.completedOrder().size(), 64u);
    EXPECT_FALSE(router.recordedOutcome(ids.front()));
    EXPECT_EQ(router.completedOrder().front(), ids[1]);
    EXPECT_EQ(router.recordedOutcome(ids.back()), true);
}

TEST_F(WindowRouterTest, WatchdogFailsAnUnconfirmedCurrentRequestAndTheQueueMovesOn)
{
    const QUuid lost = router.requestMain();
    router.markHostOpened(lost);
    const QUuid next = router.requestMain();
    auto slot = std::make_shared<std::optional<bool>>();
    detach(awaitRouted(&router, lost, std::nullopt, slot.get(), nullptr));
    // The host opened this request but never confirmed it, so the mark alone does not stop the
    // watchdog.
    clock->advance(WindowRouter::kWatchdogTimeout - 1ms);
    EXPECT_EQ(router.currentRequest()->id, lost);
    clock->advance(1ms);
    EXPECT_EQ(*slot, false);
    EXPECT_EQ(router.currentRequest()->id, next);
    // The next request's own five seconds start now.
    clock->advance(4s);
    // Nine seconds have passed since this request was made but only four since it became current,
    // so its watchdog has not fired.
    present(next);
    EXPECT_EQ(router.recordedOutcome(next), true);
}

TEST_F(WindowRouterTest, WaitOnAnUnknownIdEndsFalseAtItsTimeout)
{
    // No request will ever finish this wait, so its timeout is what ends it. Without one the
    // coroutine would stay suspended.
    auto slot = std::make_shared<std::optional<bool>>();
    detach(awaitRouted(&router, QUuid::createUuid(), 3s, slot.get(), nullptr));
    clock->advance(3s);
    EXPECT_EQ(*slot, false);
}

TEST_F(WindowRouterTest, FailOfAnUnknownIdChangesNothing)
{
    const QUuid id = router.requestMain();
    // Created after the request, so the signal for that request becoming current is not counted
    // and zero is the right number.
    QSignalSpy currentSpy(&router, &WindowRouter::currentRequestChanged);
    EXPECT_FALSE(router.fail(QUuid::createUuid()));
    EXPECT_EQ(router.currentRequest()->id, id);
    EXPECT_TRUE(router.completedOrder().empty());
    EXPECT_EQ(currentSpy.count(), 0);
}

class CallPresentationCoordinatorTest : public WindowRouterTest
{
protected:
    CallPresentationCoordinator coordinator;
};

TEST_F(CallPresentationCoordinatorTest, RoutedMoveMakesTheMiniCallWindowActive)
{
    QSignalSpy surfaceSpy(&coordinator, &CallPresentationCoordinator::activeSurfaceChanged);
    std::optional<bool> moved;
    detach(awaitMove(&coordinator, WindowDestination::MiniCall, &router, &moved));
    // The move runs as far as its first suspension inside detach, so the transition and the
    // router's request already exist here without settling.
    ASSERT_TRUE(coordinator.transition());
    EXPECT_EQ(coordinator.transition()->source, WindowDestination::Main);
    EXPECT_FALSE(router.currentRequest()->activatesApp) << "the mini window does not take focus";
    present(router.currentRequest()->id);
    test::settle(*clock);
    EXPECT_EQ(moved, true);
    EXPECT_TRUE(coordinator.isMiniCallActive());
    EXPECT_FALSE(coordinator.transition());
    // The surface changes once, when the move succeeds; starting the move does not announce it.
    EXPECT_EQ(surfaceSpy.count(), 1);
}

TEST_F(CallPresentationCoordinatorTest, SecondMoveWhileOneWaitsIsRefusedWithoutARequest)
{
    std::optional<bool> first;
    std::optional<bool> second;
    detach(awaitMove(&coordinator, WindowDestination::MiniCall, &router, &first));
    detach(awaitMove(&coordinator, WindowDestination::Main, &router, &second));
    // The refusal is there at once, without settling, and the queue still holds just the first
    // move's request.
    EXPECT_EQ(second, false);
    EXPECT_EQ(router.queued().size(), 1u);
    // Ends the waiting first move with false, so no coroutine is left holding pointers to the
    // locals of this test.
    coordinator.reset(&router);
    test::settle(*clock);
    EXPECT_EQ(first, false);
}

TEST_F(CallPresentationCoordinatorTest, ResetDuringAMoveWins)
{
    std::optional<bool> moved;
    detach(awaitMove(&coordinator, WindowDestination::MiniCall, &router, &moved));
    coordinator.reset(&router);
    test::settle(*clock);
    EXPECT_EQ(moved, false);
    EXPECT_EQ(coordinator.activeSurface(), WindowDestination::Main);
    // Reset must also take the move's request out of the router, or a host could still open the
    // mini window after the call is back on the main one.
    EXPECT_TRUE(router.queued().empty());
}

TEST_F(CallPresentationCoordinatorTest, TimedOutMoveKeepsTheSurface)
{
    std::optional<bool> moved;
    detach(awaitMove(&coordinator, WindowDestination::MiniCall, &router, &moved));
    // No host marks or confirms the request, so the move's own timeout ends it and clears the
    // transition without touching the active surface.
    clock->advance(CallPresentationCoordinator::kMoveTimeout);
    EXPECT_EQ(moved, false);
    EXPECT_EQ(coordinator.activeSurface(), WindowDestination::Main);
    EXPECT_FALSE(coordinator.transition());
}

TEST_F(CallPresentationCoordinatorTest, ResetOnMainWithNothingInFlightNotifiesNobody)
{
    QSignalSpy surfaceSpy(&coordinator, &CallPresentationCoordinator::activeSurfaceChanged);
    QSignalSpy transitionSpy(&coordinator, &CallPresentationCoordinator::transitionChanged);
    // Both spies guard against signals for a state that did not change.
    coordinator.reset(&router);
    EXPECT_EQ(surfaceSpy.count(), 0);
    EXPECT_EQ(transitionSpy.count(), 0);
}

} // namespace
} // namespace hv
