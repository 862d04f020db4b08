/*
 * Feeds push dictionaries to VoipPushPayload::parse and checks which become a ring, which a cancel
 * and which nothing. Each case starts from a valid dictionary made by ringPush or cancelPush and
 * alters it through with or without. The current time is passed in as kNoon, so the seconds to
 * expiry are exact. The delivery tests then follow a push through VoipPushDelivery to one of two
 * handlers and on to the completion.
 */
#include "Session/VoipPushPayload.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace hv {
namespace {

using json::Json;
using namespace std::chrono_literals;

// The IDs differ in their last digit, so a parser that swapped two fields would be caught.
// kSession is in lower case and the others in upper case, so both spellings are covered.
const char *const kParty = "6F1C1E2A-0000-4000-8000-000000000001";
const char *const kSession = "6f1c1e2a-0000-4000-8000-000000000002";
const char *const kAttempt = "6F1C1E2A-0000-4000-8000-000000000003";
const char *const kCaller = "6F1C1E2A-0000-4000-8000-000000000004";
// 2030-01-01T12:00:00Z
const Instant kNoon = instantFromUnixSeconds(1893499200);

// A valid ring that expires 30 seconds after kNoon; the tables below rely on these values for the
// fields they leave alone.
Json ringPush()
{
    return Json{{"aps", Json::object({{"alert", "Ring"}})},
                {"type", "ring"},
                {"party_id", kParty},
                {"session_id", kSession},
                {"attempt_id", kAttempt},
                {"caller_user_id", kCaller},
                {"expires_at", "2030-01-01T12:00:30Z"},
                {"party_name", "Friday"},
                {"caller_display_name", "Ada"},
                {"generation", 7}};
}

Json cancelPush()
{
    return Json{{"aps", Json::object()},
                {"type", "ring_cancel"},
                {"party_id", kParty},
                {"session_id", kSession},
                {"attempt_id", kAttempt},
                {"reason", "answered"}};
}

// Works on its own copy of the push and either adds the key or overwrites it.
Json with(Json push, const char *key, Json value)
{
    push[key] = std::move(value);
    return push;
}

Json without(Json push, const char *key)
{
    push.erase(key);
    return push;
}

// Text that is no UUID would give a null QUuid, so pass only well-formed constants.
QUuid uuid(const char *text)
{
    return QUuid::fromString(QLatin1String(text));
}

TEST(VoipPushPayloadTest, ParsesARingIntoARingEvent)
{
    const auto payload = VoipPushPayload::parse(ringPush(), kNoon);
    ASSERT_TRUE(payload && payload->ring());
    const RingEventDTO &e = payload->ring()->event;
    EXPECT_EQ(e.partyID, PartyID(uuid(kParty)));
    EXPECT_EQ(e.sessionID, SessionID(uuid(kSession)));
    EXPECT_EQ(e.attemptID, uuid(kAttempt));
    EXPECT_EQ(e.callerUserID, UserID(uuid(kCaller)));
    EXPECT_EQ(e.partyName, QStringLiteral("Friday"));
    EXPECT_EQ(e.callerDisplayName, QStringLiteral("Ada"));
    EXPECT_EQ(e.generation, 7);
    EXPECT_EQ(e.expiresInSecs, 30);
    EXPECT_EQ(e.expiresAt, kNoon + 30s);
}

TEST(VoipPushPayloadTest, RingFieldTable)
{
    struct Case
    {
        const char *name;
        Json push;
        // Whole seconds from kNoon, rounded up and never below 0: 12:00:04.001 gives 5, and
        // 14:00:10+02:00 is 12:00:10 UTC, so 10. The far-future row is 251508801599.999 seconds
        // away and gives 251508801600.
        qint64 expiresInSecs;
        // A number with a whole value that fits qint64 is kept, so 3.0 gives 3 and -2 stays.
        // Anything else falls back to 1, including 3.5, the string "12" and 2^63, which is one
        // above the largest qint64.
        qint64 generation;
        // A missing name, or one of another type, gets a fallback ("Party" or "Someone"), while an
        // empty string is kept as sent.
        const char *partyName;
        const char *callerName;
    };
    const std::vector<Case> cases = {
        {"fraction", with(ringPush(), "expires_at", "2030-01-01T12:00:00.200Z"), 1, 7, "Friday", "Ada"},
        {"offset", with(ringPush(), "expires_at", "2030-01-01T14:00:10+02:00"), 10, 7, "Friday", "Ada"},
        {"fraction rounds up", with(ringPush(), "expires_at", "2030-01-01T12:00:04.001Z"), 5, 7, "Friday", "Ada"},
        {"past expiry", with(ringPush(), "expires_at", "2029-12-31T23:59:59Z"), 0, 7, "Friday", "Ada"},
        {"expiry now", with(ringPush(), "expires_at", "2030-01-01T12:00:00Z"), 0, 7, "Friday", "Ada"},
        {"far future", with(ringPush(), "expires_at", "9999-12-31T23:59:59.999Z"), 251508801600, 7, "Friday", "Ada"},
        {"generation string", with(ringPush(), "generation", "12"), 30, 1, "Friday", "Ada"},
        {"generation 3.0", with(ringPush(), "generation", 3.0), 30, 3, "Friday", "Ada"},
        {"generation 3.5", with(ringPush(), "generation", 3.5), 30, 1, "Friday", "Ada"},
        {"generation negative", with(ringPush(), "generation", -2), 30, -2, "Friday", "Ada"},
        {"generation bool", with(ringPush(), "generation", true), 30, 1, "Friday", "Ada"},
        {"generation null", with(ringPush(), "generation", nullptr), 30, 1, "Friday", "Ada"},
        {"generation 2^63", with(ringPush(), "generation", 9223372036854775808ull), 30, 1, "Friday", "Ada"},
        {"generation 1e300", with(ringPush(), "generation", 1e300), 30, 1, "Friday", "Ada"},
        {"no names", without(without(ringPush(), "party_name"), "caller_display_name"), 30, 7, "Party", "Someone"},
        {"empty party name", with(ringPush(), "party_name", ""), 30, 7, "", "Ada"},
        {"name of another type", with(ringPush(), "caller_display_name", 5), 30, 7, "Friday", "Someone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto payload = VoipPushPayload::parse(c.push, kNoon);
        // Ends the whole test at the first row that does not parse, because the lines below
        // dereference the ring.
        ASSERT_TRUE(payload && payload->ring());
        EXPECT_EQ(payload->ring()->event.expiresInSecs, c.expiresInSecs);
        EXPECT_EQ(payload->ring()->event.generation, c.generation);
        EXPECT_EQ(payload->ring()->event.partyName, QString::fromUtf8(c.partyName));
        EXPECT_EQ(payload->ring()->event.callerDisplayName, QString::fromUtf8(c.callerName));
    }
}

TEST(VoipPushPayloadTest, ParsesARingCancel)
{
    const auto payload = VoipPushPayload::parse(cancelPush(), kNoon);
    ASSERT_TRUE(payload && payload->cancel());
    EXPECT_EQ(
        *payload->cancel(),
        RingCancelDTO(PartyID(uuid(kParty)), SessionID(uuid(kSession)), QStringLiteral("answered"), uuid(kAttempt)));
    // An empty reason is accepted, unlike a missing one or a number. QString() compares equal to
    // any empty string.
    EXPECT_EQ(VoipPushPayload::parse(with(cancelPush(), "reason", ""), kNoon)->cancel()->reason, QString());
}

TEST(VoipPushPayloadTest, RejectsAnythingMalformed)
{
    // Unlike the names and the generation, these fields have no fallback: one bad value rejects
    // the whole push. Some rows hold values a looser reader would take, such as a UUID in braces,
    // which QUuid itself reads, or 1893499230, which is the valid expiry as a number.
    const std::vector<std::pair<const char *, Json>> cases = {
        {"no aps", without(ringPush(), "aps")},
        {"aps string", with(ringPush(), "aps", "x")},
        {"aps null", with(ringPush(), "aps", nullptr)},
        {"type case", with(ringPush(), "type", "Ring")},
        {"cancel type case", with(cancelPush(), "type", "RING_CANCEL")},
        {"other type", with(ringPush(), "type", "ring_state")},
        {"type number", with(ringPush(), "type", 1)},
        {"no type", without(ringPush(), "type")},
        {"party not uuid", with(ringPush(), "party_id", "party-1")},
        {"session braces", with(ringPush(), "session_id", "{6F1C1E2A-0000-4000-8000-000000000002}")},
        {"attempt number", with(ringPush(), "attempt_id", 5)},
        {"no caller", without(ringPush(), "caller_user_id")},
        {"expiry without zone", with(ringPush(), "expires_at", "2030-01-01T12:00:30")},
        {"expiry date only", with(ringPush(), "expires_at", "2030-01-01")},
        {"expiry number", with(ringPush(), "expires_at", 1893499230)},
        // Two forms and nothing else: text between "." and the zone is not cut away as the records' rule does.
        {"expiry fraction letters", with(ringPush(), "expires_at", "2030-01-01T12:00:00.xyzZ")},
        {"expiry empty fraction", with(ringPush(), "expires_at", "2030-01-01T12:00:00.Z")},
        {"expiry two fractions", with(ringPush(), "expires_at", "2030-01-01T12:00:00.1.2Z")},
        {"expiry fraction space", with(ringPush(), "expires_at", "2030-01-01T12:00:00. +02:00")},
        {"no expiry", without(ringPush(), "expires_at")},
        {"cancel without session", without(cancelPush(), "session_id")},
        {"cancel session null", with(cancelPush(), "session_id", nullptr)},
        {"cancel without reason", without(cancelPush(), "reason")},
        {"cancel reason number", with(cancelPush(), "reason", 3)},
        {"not an object", Json::array({ringPush()})},
    };
    for (const auto &[name, push] : cases) {
        EXPECT_FALSE(VoipPushPayload::parse(push, kNoon)) << name;
    }
}

TEST(VoipPushPayloadTest, SecondsUntilSaturates)
{
    const Instant max = Instant::max();
    const Instant min = Instant::min();
    // The true distance does not fit in 64 bits, so the result must stop at the largest value and
    // not wrap to a negative one.
    EXPECT_EQ(VoipPushPayload::secondsUntil(max, min), std::numeric_limits<qint64>::max());
    EXPECT_EQ(VoipPushPayload::secondsUntil(min, max), 0);
    // The division drops the remainder and the + 1 rounds up. The largest 64-bit millisecond count
    // ends in 807 and kNoon is a whole second, so 807 ms are left over.
    EXPECT_EQ(VoipPushPayload::secondsUntil(max, kNoon), (max - kNoon).count() / 1000 + 1);
}

struct DeliveryLog
{
    std::vector<VoipPushPayload> pushes;
    std::vector<QUuid> malformed;
    int completions = 0;
};

// A free coroutine, because its parameters are copied into its frame, whereas a coroutine lambda's
// captures stay in the lambda object. `log` is a bare pointer and must outlive the task.
QCoro::Task<void> recordPush(DeliveryLog *log, VoipPushPayload payload)
{
    log->pushes.push_back(std::move(payload));
    co_return;
}

QCoro::Task<void> recordMalformed(DeliveryLog *log, QUuid attempt)
{
    log->malformed.push_back(attempt);
    co_return;
}

TEST(VoipPushDeliveryTest, HandsEachPushToExactlyOneHandlerThenCompletes)
{
    DeliveryLog log;
    auto onPush = [&log](VoipPushPayload p) {
        return recordPush(&log, std::move(p));
    };
    auto onMalformed = [&log](QUuid attempt) {
        return recordMalformed(&log, attempt);
    };
    auto completion = [&log] {
        ++log.completions;
    };

    test::runTask(VoipPushDelivery::deliver(cancelPush(), onPush, onMalformed, completion));
    EXPECT_EQ(log.pushes.size(), 1u);
    EXPECT_EQ(log.completions, 1);

    // The push is rejected for its missing aps, yet its attempt_id is still readable and must
    // reach the malformed handler.
    test::runTask(VoipPushDelivery::deliver(without(ringPush(), "aps"), onPush, onMalformed, completion));
    ASSERT_EQ(log.malformed.size(), 1u);
    EXPECT_EQ(log.malformed[0], uuid(kAttempt));

    // With no attempt to report, delivery makes up an ID. The same push is sent twice to show that
    // the ID is new each time.
    const Json anonymous = without(ringPush(), "attempt_id");
    test::runTask(VoipPushDelivery::deliver(anonymous, onPush, onMalformed, completion));
    test::runTask(VoipPushDelivery::deliver(anonymous, onPush, onMalformed, completion));
    ASSERT_EQ(log.malformed.size(), 3u);
    EXPECT_FALSE(log.malformed[1].isNull());
    EXPECT_NE(log.malformed[1], log.malformed[2]) << "a fresh attempt for each push without one";
    EXPECT_EQ(log.pushes.size(), 1u);
    // Four deliveries give four completions: a malformed push is completed just like a good one.
    EXPECT_EQ(log.completions, 4);
}

} // namespace
} // namespace hv
