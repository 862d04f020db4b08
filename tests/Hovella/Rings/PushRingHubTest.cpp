/*
 * Checks how PushRingHub turns a received ring into reports to the desktop and events on a
 * channel, and how it ends a ring that nobody settled. The fake reporter logs its reports as text
 * and the channel collects the events, so a test calls receive(), moves the virtual clock and
 * reads both sides. Reading the channel empties it, so a later drain() shows only what came since
 * the one before.
 */
#include "Async/Sleep.h"
#include "Async/VirtualClock.h"
#include "FakeCallReporter.h"
#include "Hovella/Rings/PushRingHub.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace hv {
namespace {

class PushRingHubTest : public ::testing::Test
{
protected:
    // The expiry is counted from the clock's present wall time and cut to whole milliseconds. Ids
    // are random, so each call makes a new attempt unless one is passed in.
    RingEventDTO ring(Clock::Duration expiresIn, QUuid attempt = QUuid::createUuid()) const
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = attempt;
        r.partyName = QStringLiteral("Friday");
        r.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow() + expiresIn);
        return r;
    }
    void receive(const RingEventDTO &r) { test::runTask(hub.receive(r)); }
    //! Everything yielded so far.
    std::vector<PushRingEvent> drain()
    {
        std::vector<PushRingEvent> events;
        // The size is asked first so that next() is called only for an event that is already
        // there.
        while (stream.size() > 0) {
            events.push_back(*test::runTask(stream.next()));
        }
        return events;
    }
    static QString attemptText(const RingEventDTO &r) { return r.attemptID.toString(QUuid::WithoutBraces); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<test::FakeCallReporter> reporter = std::make_shared<test::FakeCallReporter>();
    AsyncChannel<PushRingEvent> stream{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};
    // The hub is built from the three members above, so it is declared last and destroyed first.
    PushRingHub hub{reporter, stream, clock};
};

TEST_F(PushRingHubTest, RingExpiringNowIsOnlyReportedEnded)
{
    const RingEventDTO r = ring(0s);
    receive(r);
    EXPECT_EQ(reporter->log, QStringList{u"terminal " + attemptText(r)});
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(hub.hasPending());
}

TEST_F(PushRingHubTest, UnsettledRingTimesOutOnceAtItsExpiry)
{
    const RingEventDTO r = ring(30s);
    receive(r);
    EXPECT_TRUE(hub.hasPending());
    // One millisecond before the expiry only the ring itself has been yielded.
    clock->advance(29'999ms);
    EXPECT_EQ(drain(), std::vector{PushRingEvent::ring(r)});
    clock->advance(1ms);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].asCancel());
    // The cancel repeats the ring's own party, session and attempt, so a reader can match it to
    // the ring it ends.
    EXPECT_EQ(*events[0].asCancel(), RingCancelDTO(r.partyID, r.sessionID, QStringLiteral("timeout"), r.attemptID));
    EXPECT_EQ(reporter->log, (QStringList{u"incoming " + attemptText(r), u"ended " + attemptText(r) + u" unanswered"}));
    EXPECT_FALSE(hub.hasPending());
    EXPECT_FALSE(hub.isArmed(r.attemptID));
    clock->advance(60s);
    EXPECT_TRUE(drain().empty());
}

TEST_F(PushRingHubTest, SettledRingNeverTimesOut)
{
    const RingEventDTO r = ring(30s);
    receive(r);
    hub.settle(RingCorrelation::fromRing(r));
    EXPECT_FALSE(hub.hasPending());
    clock->advance(60s);
    EXPECT_EQ(drain(), std::vector{PushRingEvent::ring(r)});
    // The single entry is the incoming report: settling adds no "ended" line.
    EXPECT_EQ(reporter->log.size(), 1);

    hub.settle(RingCorrelation::fromRing(ring(30s))); // never seen: nothing happens
    hub.settle(RingCorrelation::fromRing(r)); // twice: nothing more
    EXPECT_FALSE(hub.hasPending());
}

TEST_F(PushRingHubTest, SecondReceiveOfAnAttemptReplacesItsExpiry)
{
    const RingEventDTO r = ring(30s);
    receive(r);
    clock->advance(10s);
    RingEventDTO again = r;
    // The new expiry is 40 s after the start. Time stands at 10 s here, so the next 20 s reach the
    // old expiry at 30 s, and the last 10 s reach the new one.
    again.expiresAt += 10s;
    receive(again);
    EXPECT_EQ(hub.pendingAttempts().size(), 1);
    clock->advance(20s); // the first expiry's time: cancelled
    EXPECT_EQ(drain(), (std::vector{PushRingEvent::ring(r), PushRingEvent::ring(again)}));
    clock->advance(10s);
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].asCancel());
}

TEST_F(PushRingHubTest, TheAppsOwnRingShowsWithoutWaitingForTheDesktopsAnswer)
{
    // The captured clock lives in the lambda object, not in the coroutine's frame, so the reporter
    // must keep the lambda while the coroutine sleeps.
    reporter->whileIncoming = [clock = clock]() -> QCoro::Task<void> {
        auto sleeping = sleepFor(2s, {}, *clock);
        co_await sleeping;
    };
    const RingEventDTO r = ring(30s);
    // The task is held instead of run to its end, because the reporter's answer needs the clock to
    // move by 2 s first.
    auto receiving = hub.receive(r);
    EXPECT_EQ(reporter->log, QStringList{u"incoming " + attemptText(r)});
    EXPECT_EQ(drain(), std::vector{PushRingEvent::ring(r)}) << "handed over while the notification server answers";
    clock->advance(2s);
    test::runTask(std::move(receiving));
    EXPECT_TRUE(hub.isArmed(r.attemptID));
}

TEST_F(PushRingHubTest, RefusedRingIsWithdrawnYetYieldedAndExpires)
{
    reporter->refuseIncoming = true;
    const RingEventDTO r = ring(5s);
    receive(r);
    EXPECT_EQ(reporter->log, (QStringList{u"incoming " + attemptText(r), u"withdraw " + attemptText(r)}));
    EXPECT_TRUE(hub.hasPending());
    clock->advance(5s);
    // The ring and its cancel: a refusal by the desktop stops neither the event nor the expiry.
    EXPECT_EQ(drain().size(), 2u);
    EXPECT_FALSE(hub.hasPending());
}

} // namespace
} // namespace hv
