/*
 * Pins down the bookkeeping of RingLifecycle: which attempts are active, which have ended, and
 * which attention ids belong to them. The present time is passed in as a value, so no clock is
 * needed and each expiry case is an offset from kNow. Calls that end rings return a RingCleanup
 * with the attempts and attention ids they let go, and the tests compare it whole, order included.
 */
#include "Hovella/Rings/RingLifecycle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace hv {
namespace {

const Instant kNow = instantFromUnixSeconds(1'700'000'000);
const SessionID kSession(QUuid::fromString(u"11111111-1111-4111-8111-111111111111"));
const SessionID kOtherSession(QUuid::fromString(u"22222222-2222-4222-8222-222222222222"));

// The party is the same for every ring and the session defaults to kSession, so a test names only
// what sets its rings apart.
RingEventDTO ring(const char *attempt, Instant expiresAt, SessionID session = kSession)
{
    RingEventDTO r;
    r.partyID = PartyID(QUuid::fromString(u"33333333-3333-4333-8333-333333333333"));
    r.sessionID = session;
    r.attemptID = QUuid::fromString(QLatin1StringView(attempt));
    r.expiresAt = expiresAt;
    return r;
}

QUuid id(const char *text)
{
    return QUuid::fromString(QLatin1StringView(text));
}

// Attempt ids chosen so that text order (digits before letters) differs from QUuid's own order.
constexpr auto kA = "a0000000-0000-4000-8000-000000000000";
constexpr auto kB = "0b000000-0000-4000-8000-000000000000";
constexpr auto kC = "f0000000-0000-4000-8000-000000000000";

TEST(RingLifecycleTest, BeginRefusesExpiredDuplicateAndEndedAttempts)
{
    RingLifecycle life;
    EXPECT_FALSE(life.begin(ring(kA, kNow), kNow)) << "an expiry equal to now is over";
    EXPECT_EQ(life.activeCount(), 0);

    // The same attempt is accepted now: being refused as expired did not mark it as ended.
    ASSERT_TRUE(life.begin(ring(kA, kNow + 30s), kNow));
    ASSERT_TRUE(life.recordAttention(7, id(kA), kNow));
    // A later expiry does not help a duplicate; the entry begun first is neither replaced nor
    // extended.
    EXPECT_FALSE(life.begin(ring(kA, kNow + 60s), kNow));
    EXPECT_EQ(life.endAttempt(id(kA)), (RingCleanup{{id(kA)}, {7}}))
        << "the first entry, attention id included, stayed";

    // Ending an attempt that never began still names it in the cleanup and remembers it, so a ring
    // that arrives after its own end is refused.
    const RingCleanup neverBegun = life.endAttempt(id(kB));
    EXPECT_EQ(neverBegun, (RingCleanup{{id(kB)}, {}}));
    EXPECT_FALSE(life.begin(ring(kB, kNow + 30s), kNow));

    ASSERT_TRUE(life.begin(ring(kC, kNow + 30s), kNow));
    life.endAll();
    EXPECT_FALSE(life.begin(ring(kC, kNow + 30s), kNow));
}

TEST(RingLifecycleTest, ExpiredRingStaysActiveButIsNoLongerLive)
{
    RingLifecycle life;
    ASSERT_TRUE(life.begin(ring(kA, kNow + 30s), kNow));
    EXPECT_TRUE(life.correlation(id(kA), kNow + 29s));
    // The ring is over at exactly its expiry, yet it stays active until a call ends it.
    EXPECT_FALSE(life.recordAttention(1, id(kA), kNow + 30s));
    EXPECT_TRUE(life.isActive(id(kA)));
    EXPECT_FALSE(life.correlation(id(kA), kNow + 30s));
}

TEST(RingLifecycleTest, SecondAttentionReplacesTheFirst)
{
    RingLifecycle life;
    ASSERT_TRUE(life.begin(ring(kA, kNow + 30s), kNow));
    EXPECT_TRUE(life.recordAttention(1, id(kA), kNow));
    EXPECT_TRUE(life.recordAttention(2, id(kA), kNow));
    // An attempt holds one attention id at a time, so only the latest comes back.
    EXPECT_EQ(life.endAttempt(id(kA)).attentionRequestIDs, QList<qint64>{2});
}

TEST(RingLifecycleTest, EndSessionEndsOnlyItsRingsInTextAndNumericOrder)
{
    RingLifecycle life;
    ASSERT_TRUE(life.begin(ring(kA, kNow + 30s), kNow));
    ASSERT_TRUE(life.begin(ring(kB, kNow + 30s), kNow));
    ASSERT_TRUE(life.begin(ring(kC, kNow + 30s, kOtherSession), kNow));
    life.recordAttention(9, id(kA), kNow);
    life.recordAttention(4, id(kB), kNow);

    // kA began first, but "0b…" sorts before "a0…" as text, so kB leads. The attention ids are
    // sorted by number, 4 before 9.
    EXPECT_EQ(life.endSession(kSession), (RingCleanup{{id(kB), id(kA)}, {4, 9}}));
    EXPECT_TRUE(life.isActive(id(kC)));

    RingLifecycle empty;
    EXPECT_EQ(empty.endSession(kSession), RingCleanup{});
    // Ending a session without rings marks no attempt as ended.
    EXPECT_FALSE(empty.hasEnded(id(kA)));
}

TEST(RingLifecycleTest, ClearAttentionTakesEveryIdOnceAndKeepsTheRings)
{
    RingLifecycle life;
    ASSERT_TRUE(life.begin(ring(kA, kNow + 30s), kNow));
    ASSERT_TRUE(life.begin(ring(kB, kNow + 5s), kNow));
    life.recordAttention(5, id(kA), kNow);
    life.recordAttention(3, id(kB), kNow);
    EXPECT_EQ(life.clearAttention(), (QList<qint64>{3, 5})) << "the expired ring's id too (checked later)";
    EXPECT_TRUE(life.clearAttention().isEmpty());
    // At 10 s kB is past its 5 s expiry, while kA, whose id was taken as well, is still live.
    EXPECT_TRUE(life.correlation(id(kA), kNow + 10s));
    // Both rings are listed, the expired one too, but without attention ids, since
    // clearAttention() has already handed them out.
    EXPECT_EQ(life.endAll(), (RingCleanup{{id(kB), id(kA)}, {}}));
    EXPECT_EQ(RingLifecycle().endAll(), RingCleanup{});
}

TEST(RingLifecycleTest, CleanupsCompareInOrder)
{
    // The same two ids in another order must differ, or the order checks above would prove
    // nothing.
    EXPECT_NE((RingCleanup{{id(kA), id(kB)}, {}}), (RingCleanup{{id(kB), id(kA)}, {}}));
}

} // namespace
} // namespace hv
