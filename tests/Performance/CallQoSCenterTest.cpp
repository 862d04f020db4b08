/*
 * Drives the call quality measurement through its life: begin, marks, reconnects, then end or
 * cancel. A virtual clock supplies all times, so the intervals in the resulting beacon can be
 * compared exactly. Calls that name a party take effect only if it is the one being measured, and
 * a beacon appears only when the call was seated and has a session. A finished beacon can be seen
 * as the last beacon, as a log line and as a post to the sink; the posts run detached, so the
 * event loop must spin before the sink is read.
 */
#include "Async/VirtualClock.h"
#include "FakeTelemetrySink.h"
#include "Performance/CallQoSCenter.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace hv {
namespace {

using Mark = CallQoSCenter::Mark;

const PartyID kParty(QUuid(u"11111111-1111-4111-8111-111111111111"_s));
const PartyID kOtherParty(QUuid(u"22222222-2222-4222-8222-222222222222"_s));
const SessionID kSession(QUuid(u"33333333-3333-4333-8333-333333333333"_s));
const SessionID kLaterSession(QUuid(u"44444444-4444-4444-8444-444444444444"_s));

class CallQoSCenterTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the sink and the clock must stand before the
    // center that takes them.
    std::shared_ptr<test::FakeTelemetrySink> sink = std::make_shared<test::FakeTelemetrySink>();
    VirtualClock clock;
    CallQoSCenter center{sink, clock};

    //! Lets the detached posts run.
    std::vector<CallQoSBeacon> posted()
    {
        test::spin();
        return sink->beacons;
    }
};

TEST_F(CallQoSCenterTest, BuildsTheBeaconFromTheMarksOfOneCall)
{
    const QUuid id = center.begin(kParty);
    clock.advance(120ms);
    center.mark(Mark::Seated, kParty, kSession);
    clock.advance(30ms);
    center.mark(Mark::TransportStarted, kParty);
    clock.advance(400ms);
    center.mark(Mark::Connected, kParty);
    center.recordReconnect(kParty);
    center.recordReconnect(kParty);
    clock.advance(250ms);
    center.mark(Mark::FirstRemoteVideo, kParty);
    clock.advance(10s);
    // Captures from here on, so the log check below covers just what end() writes.
    test::MessageCapture log;
    center.end(kParty, u"left"_s);

    CallQoSBeacon expected;
    expected.operationID = id;
    expected.partyID = kParty;
    expected.sessionID = kSession;
    expected.platform = u"linux"_s;
    expected.joinToSeatMs = 120;
    // Seated at 120 ms and connected at 120 + 30 + 400 = 550 ms, which leaves 430. The transport
    // mark in between has no interval of its own.
    expected.seatToConnectedMs = 430;
    expected.connectedToFirstVideoMs = 250;
    expected.joinToFirstVideoMs = 800;
    expected.reconnects = 2;
    // Runs from begin to end: 120 + 30 + 400 + 250 + 10000 = 10800 ms.
    expected.durationMs = 10800;
    expected.endReason = u"left"_s;
    EXPECT_EQ(center.lastBeacon(), expected);
    EXPECT_EQ(log.messages(), QStringList{u"call ended: joinToFirstVideo=800ms reconnects=2 reason=left"_s});
    EXPECT_EQ(posted(), std::vector{expected});
    EXPECT_FALSE(center.isMeasuring());
}

TEST_F(CallQoSCenterTest, RoundsHalvesAwayFromZeroAndNegativeIntervalsToZero)
{
    struct Case
    {
        Clock::Duration seatAfter;
        Clock::Duration connectAfterSeat; // negative: connected before seated
        std::optional<qint64> joinToSeat;
        std::optional<qint64> seatToConnected;
    };
    // 2500us is 2.5 ms and rounds up to 3. One nanosecond less must give 2, which would fail if
    // the value were first rounded to microseconds and then to milliseconds.
    const Case cases[] = {
        {2500us, 1ms, 3, 1},
        {2400us, 1ms, 2, 1},
        {2499999ns, 1ms, 2, 1},
        {0ns, 0ns, 0, 0},
        {5ms, -3ms, 5, 0}, // a connected mark earlier than seated
    };
    for (const Case &c : cases) {
        const Clock::TimePoint start = clock.now();
        center.begin(kParty);
        // The clock is moved forward only, so the earlier mark has to be set first. With 5ms and
        // -3ms, connected falls at 2 ms and seated at 5 ms; the interval of -3 ms is reported as
        // 0.
        if (c.connectAfterSeat < 0ns) {
            clock.advanceTo(start + c.seatAfter + c.connectAfterSeat);
            center.mark(Mark::Connected, kParty);
            clock.advanceTo(start + c.seatAfter);
            center.mark(Mark::Seated, kParty, kSession);
        } else {
            clock.advanceTo(start + c.seatAfter);
            center.mark(Mark::Seated, kParty, kSession);
            clock.advance(c.connectAfterSeat);
            center.mark(Mark::Connected, kParty);
        }
        center.end(kParty, u"left"_s);
        ASSERT_TRUE(center.lastBeacon());
        EXPECT_EQ(center.lastBeacon()->joinToSeatMs, c.joinToSeat) << c.seatAfter.count();
        EXPECT_EQ(center.lastBeacon()->seatToConnectedMs, c.seatToConnected) << c.seatAfter.count();
    }
    // A missing time gives no value, which is different from the 0 given for an end that lies
    // before its start.
    EXPECT_EQ(millisecondsBetween(std::nullopt, clock.now()), std::nullopt);
    EXPECT_EQ(millisecondsBetween(clock.now() + 3500us, clock.now()), 0);
}

TEST_F(CallQoSCenterTest, BeginWhileMeasuringDiscardsTheOldMeasurementWithoutABeacon)
{
    // The first measurement is already seated with a session, so ending it would have yielded a
    // beacon; being replaced must not.
    const QUuid first = center.begin(kParty);
    center.mark(Mark::Seated, kParty, kSession);
    test::MessageCapture log;
    QSignalSpy beaconChanges(&center, &CallQoSCenter::lastBeaconChanged);
    const QUuid second = center.begin(kOtherParty);
    // Each measurement gets its own id, so a late caller holding the old one can't touch the new
    // measurement.
    EXPECT_NE(first, second);
    EXPECT_EQ(center.lastBeacon(), std::nullopt);
    EXPECT_EQ(beaconChanges.count(), 0);
    EXPECT_TRUE(log.messages().isEmpty());

    // The old party no longer matches; the new measurement runs on.
    center.end(kParty, u"left"_s);
    EXPECT_TRUE(center.isMeasuring());
    center.mark(Mark::Seated, kOtherParty, kSession);
    center.end(kOtherParty, u"left"_s);
    ASSERT_TRUE(center.lastBeacon());
    EXPECT_EQ(center.lastBeacon()->operationID, second);
    EXPECT_EQ(center.lastBeacon()->partyID, kOtherParty);
}

TEST_F(CallQoSCenterTest, AMeasurementWithoutAPartyMatchesNoneUntilItIsAttached)
{
    const QUuid id = center.begin(std::nullopt);
    center.mark(Mark::Seated, kParty, kSession); // ignored, session too
    center.attachParty(QUuid::createUuid(), kParty); // another operation: ignored
    center.end(kParty, u"left"_s);
    EXPECT_TRUE(center.isMeasuring());

    // With the right operation id the party is set, and from then on calls for that party match.
    center.attachParty(id, kParty);
    center.end(kParty, u"left"_s);
    EXPECT_FALSE(center.isMeasuring());
    EXPECT_EQ(center.lastBeacon(), std::nullopt); // the ignored mark left no session
}

TEST_F(CallQoSCenterTest, ASecondMarkKeepsItsFirstTimeButTakesTheNewSession)
{
    center.begin(kParty);
    center.mark(Mark::Seated, kParty, kSession);
    clock.advance(100ms);
    center.mark(Mark::Connected, kParty);
    clock.advance(100ms);
    // At 200 ms the connected time stays at 100 ms, so the interval is still 100, but the session
    // id is replaced. The beacon thus names the session reported last.
    center.mark(Mark::Connected, kParty, kLaterSession);
    center.end(kParty, u"remote_end"_s);
    ASSERT_TRUE(center.lastBeacon());
    EXPECT_EQ(center.lastBeacon()->seatToConnectedMs, 100);
    EXPECT_EQ(center.lastBeacon()->sessionID, kLaterSession);
}

TEST_F(CallQoSCenterTest, CallsForAnotherPartyChangeNothing)
{
    center.begin(kParty);
    center.mark(Mark::Seated, kParty, kSession);
    // Had this mark been taken, it would have set the connected time and replaced the session; the
    // checks at the end rule out both.
    center.mark(Mark::Connected, kOtherParty, kLaterSession);
    center.recordReconnect(kOtherParty);
    center.cancelForParty(kOtherParty);
    center.cancel(QUuid::createUuid());
    center.end(kOtherParty, u"left"_s);
    EXPECT_TRUE(center.isMeasuring());
    center.end(kParty, u"left"_s);
    ASSERT_TRUE(center.lastBeacon());
    EXPECT_EQ(center.lastBeacon()->sessionID, kSession);
    EXPECT_EQ(center.lastBeacon()->reconnects, 0);
    EXPECT_EQ(center.lastBeacon()->seatToConnectedMs, std::nullopt);
}

TEST_F(CallQoSCenterTest, EndingWithoutASessionOrBeforeSeatingYieldsNoBeacon)
{
    // Covers the whole test, because none of the endings below may log anything.
    test::MessageCapture log;
    center.begin(kParty);
    center.end(kParty, u"left"_s); // no session reported
    EXPECT_FALSE(center.isMeasuring());

    center.begin(kParty);
    center.mark(Mark::Connected, kParty, kSession); // a session, but never seated
    // Ends whatever runs without naming a party. The session is known here, so the missing seated
    // mark alone holds the beacon back.
    center.endActive(u"signout"_s);
    EXPECT_FALSE(center.isMeasuring());

    const QUuid id = center.begin(kParty);
    center.mark(Mark::Seated, kParty, kSession);
    // Seated with a session, this call would qualify for a beacon; cancelling drops it all the
    // same.
    center.cancel(id);
    EXPECT_FALSE(center.isMeasuring());

    center.begin(kParty);
    center.mark(Mark::Seated, kParty, kSession);
    center.cancelForParty(kParty);

    center.endActive(u"signout"_s); // nothing runs
    EXPECT_EQ(center.lastBeacon(), std::nullopt);
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_TRUE(posted().empty());
}

TEST_F(CallQoSCenterTest, EndActiveAfterSeatingReportsTheCallWithItsOwnParty)
{
    center.begin(kParty);
    clock.advance(40ms);
    center.mark(Mark::Seated, kParty, kSession);
    clock.advance(1s);
    test::MessageCapture log;
    center.endActive(u"identityChanged"_s);
    ASSERT_TRUE(center.lastBeacon());
    // endActive() is given no party, so the beacon must take it from the measurement itself.
    EXPECT_EQ(center.lastBeacon()->partyID, kParty);
    EXPECT_EQ(center.lastBeacon()->endReason, u"identityChanged"_s);
    EXPECT_EQ(center.lastBeacon()->durationMs, 1040);
    // A call without video: no video intervals, and the log shows -1.
    EXPECT_EQ(center.lastBeacon()->connectedToFirstVideoMs, std::nullopt);
    EXPECT_EQ(center.lastBeacon()->joinToFirstVideoMs, std::nullopt);
    EXPECT_EQ(log.messages(), QStringList{u"call ended: joinToFirstVideo=-1ms reconnects=0 reason=identityChanged"_s});
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(CallQoSCenterTest, WithoutASinkTheBeaconIsStillKeptAndLogged)
{
    // A separate center on the same clock. Only the post depends on the sink; the kept beacon, its
    // signal and the log line do not.
    CallQoSCenter unsunk(nullptr, clock);
    QSignalSpy beaconChanges(&unsunk, &CallQoSCenter::lastBeaconChanged);
    unsunk.begin(kParty);
    unsunk.mark(Mark::Seated, kParty, kSession);
    test::MessageCapture log;
    unsunk.end(kParty, u"expired"_s);
    ASSERT_TRUE(unsunk.lastBeacon());
    EXPECT_EQ(beaconChanges.count(), 1);
    EXPECT_EQ(log.messages(), QStringList{u"call ended: joinToFirstVideo=-1ms reconnects=0 reason=expired"_s});
}

TEST_F(CallQoSCenterTest, EveryChangeOfTheMeasurementNotifies)
{
    QSignalSpy changes(&center, &CallQoSCenter::activeChanged);
    center.begin(kParty);
    center.mark(Mark::Seated, kParty, kSession);
    center.mark(Mark::Seated, kParty); // equal, still an assignment
    center.mark(Mark::Seated, kOtherParty); // no match: no assignment
    center.end(kParty, u"left"_s);
    // One for begin, one for each of the two matching marks and one for end. The mark for the
    // other party adds none.
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(CallQoSCenterTest, MarksReadFromExactlyTheirRawValues)
{
    EXPECT_EQ(CallQoSCenter::markFromName(u"seated"_s), Mark::Seated);
    EXPECT_EQ(CallQoSCenter::markFromName(u"transportStarted"_s), Mark::TransportStarted);
    EXPECT_EQ(CallQoSCenter::markFromName(u"connected"_s), Mark::Connected);
    EXPECT_EQ(CallQoSCenter::markFromName(u"firstRemoteVideo"_s), Mark::FirstRemoteVideo);
    // Names are matched with their case, and an unknown or empty name gives no mark instead of a
    // default.
    EXPECT_EQ(CallQoSCenter::markFromName(u"Seated"_s), std::nullopt);
    EXPECT_EQ(CallQoSCenter::markFromName(u""_s), std::nullopt);
}

} // namespace
} // namespace hv
