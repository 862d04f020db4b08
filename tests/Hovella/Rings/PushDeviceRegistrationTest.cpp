/*
 * Drives PushDeviceRegistration on a virtual clock against a fake API that records every call with
 * its time, so schedules of many seconds are checked exactly and without real waiting. A test
 * queues failures or a latency in the fake, starts an upload with syncTokens() or a withdrawal
 * with signOut(), moves time with pass(), and then compares the recorded POST or DELETE times. The
 * fake and the object under test share one clock, so both read the same moment. State is checked
 * after pass(), because that is where started work gets its turn.
 */
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "FakePushDeviceAPI.h"
#include "Hovella/Rings/PushDeviceRegistration.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace hv {
namespace {

// Meant to be detached, so the bearer is taken by value while `devices` and `done` must outlive
// the coroutine. `done` turns true only after unregister() has completed, which is how a test sees
// that sign-out is no longer waiting.
QCoro::Task<void> signOut(PushDeviceRegistration *devices, QString bearer, bool *done)
{
    co_await devices->unregister(std::move(bearer));
    *done = true;
}

class PushDeviceRegistrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The provider reads the member at each call instead of a copy, so a test can take the
        // bearer away between two attempts.
        devices.setBearerProvider([this] {
            return bearer;
        });
    }
    //! Lets what was just started begin, then moves time.
    void pass(Clock::Duration d)
    {
        // The order matters: new work first arms its waits at the present time, and the second
        // step then runs them out.
        clock->advance(0s);
        clock->advance(d);
    }
    static APIFailure unavailable() { return APIFailure::status(503); }
    std::vector<Clock::Duration> times(const QString &method) const
    {
        // Calls keep their recorded order, so one comparison with a vector checks number, order
        // and time together.
        std::vector<Clock::Duration> result;
        for (const auto &call : api->calls) {
            if (call.method == method) {
                result.push_back(call.at);
            }
        }
        return result;
    }

    // The clock is declared first because the initializers of `api` and `devices` below use it.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<test::FakePushDeviceAPI> api = std::make_shared<test::FakePushDeviceAPI>(clock);
    PushDeviceRegistration devices{api, clock};
    std::optional<QString> bearer = QStringLiteral("token-1");
};

TEST_F(PushDeviceRegistrationTest, NothingToSendLeavesItIdle)
{
    struct Case
    {
        const char *name;
        bool signedIn;
        bool withToken;
    };
    // Each case lacks just one of the two things an upload needs, a bearer or a token.
    for (const Case &c : {Case{"signed out", false, true}, Case{"no tokens", true, false}}) {
        SCOPED_TRACE(c.name);
        PushDeviceRegistration local{api, clock};
        std::optional<QString> localBearer = c.signedIn ? std::optional(QStringLiteral("t")) : std::nullopt;
        local.setBearerProvider([localBearer] {
            return localBearer;
        });
        if (c.withToken) {
            local.setToken(DeviceTokenKind::Alert, QStringLiteral("0aff00"));
        }
        local.syncTokens();
        pass(20s);
        // The sync counts as a generation even though it sends nothing; setToken() adds none, as
        // both cases read 1.
        EXPECT_EQ(local.generation(), 1u);
        EXPECT_FALSE(local.isUploading());
    }
    EXPECT_TRUE(api->calls.empty());
}

TEST_F(PushDeviceRegistrationTest, RetriesAtZeroOneFourAndTwelveSecondsThenGivesUp)
{
    api->failures = {unavailable(), unavailable(), unavailable(), unavailable()};
    devices.setToken(DeviceTokenKind::Alert, QStringLiteral("0aff00"));
    devices.syncTokens();
    pass(60s);
    // These are attempt times, not gaps: the waits between them are 1 s, 3 s and 8 s. Running on
    // to 60 s leaves 48 s in which a fifth attempt would show.
    EXPECT_EQ(times(QStringLiteral("POST")), (std::vector<Clock::Duration>{0s, 1s, 4s, 12s}));
    EXPECT_FALSE(devices.isUploading());
    EXPECT_EQ(api->calls.front().token, u"0aff00");
    EXPECT_EQ(api->calls.front().bearer, u"token-1");
}

TEST_F(PushDeviceRegistrationTest, SecondAttemptSucceedsAfterOneSecond)
{
    api->failures = {unavailable()};
    devices.setToken(DeviceTokenKind::Alert, QStringLiteral("aa"));
    devices.syncTokens();
    pass(30s);
    EXPECT_EQ(times(QStringLiteral("POST")), (std::vector<Clock::Duration>{0s, 1s}));
    EXPECT_FALSE(devices.isUploading());
}

TEST_F(PushDeviceRegistrationTest, TwoQuickSyncsSendOnce)
{
    devices.setToken(DeviceTokenKind::Alert, QStringLiteral("aa"));
    devices.setToken(DeviceTokenKind::Voip, QStringLiteral("bb"));
    devices.syncTokens();
    devices.syncTokens();
    pass(30s);
    // Two entries stand for two tokens. Had the first sync's run also sent, there would be four.
    EXPECT_EQ(times(QStringLiteral("POST")), (std::vector<Clock::Duration>{0s, 0s})) << "each token once";
    EXPECT_FALSE(devices.isUploading());
}

TEST_F(PushDeviceRegistrationTest, OvertakenRunWithARequestInFlightDoesNotRetry)
{
    api->failures = {unavailable()};
    api->latency = 100ms;
    devices.setToken(DeviceTokenKind::Alert, QStringLiteral("aa"));
    devices.syncTokens();
    pass(50ms); // the first request is in flight and will fail
    devices.syncTokens();
    pass(30s);
    // The first request is answered with its failure at 100 ms, so a retry would fall due about a
    // second later. None comes in 30 s, because the sync at 50 ms has taken over.
    EXPECT_EQ(times(QStringLiteral("POST")), (std::vector<Clock::Duration>{0s, 50ms}));
    EXPECT_FALSE(devices.isUploading());
}

TEST_F(PushDeviceRegistrationTest, BearerGoneBetweenAttemptsEndsTheRun)
{
    api->failures = {unavailable()};
    devices.setToken(DeviceTokenKind::Alert, QStringLiteral("aa"));
    devices.syncTokens();
    pass(0s); // the first attempt fails
    bearer.reset();
    pass(30s);
    EXPECT_EQ(api->calls.size(), 1u);
    EXPECT_TRUE(devices.isUploading()) << "the handle is left as it was";
}

TEST_F(PushDeviceRegistrationTest, SignOutDuringAWaitSendsOnlyTheDelete)
{
    api->failures = {unavailable()};
    devices.setToken(DeviceTokenKind::Alert, QStringLiteral("aa"));
    devices.syncTokens();
    // Half a second lies inside the 1 s wait between the first and second attempt.
    pass(500ms);
    bool done = false;
    detach(signOut(&devices, QStringLiteral("outgoing"), &done));
    pass(30s);
    EXPECT_TRUE(done);
    EXPECT_EQ(times(QStringLiteral("POST")).size(), 1u);
    ASSERT_EQ(times(QStringLiteral("DELETE")), (std::vector<Clock::Duration>{500ms}));
    // The withdrawal uses the bearer handed to unregister(), not the provider's "token-1".
    EXPECT_EQ(api->calls.back().bearer, u"outgoing");
    EXPECT_FALSE(devices.isUploading());
}

TEST_F(PushDeviceRegistrationTest, WithdrawalEndsOnAnUnknownInstallationOrARefusedToken)
{
    for (const int status : {401, 404, 410}) {
        SCOPED_TRACE(status);
        api->calls.clear();
        api->failures = {APIFailure::status(status)};
        bool done = false;
        detach(signOut(&devices, QStringLiteral("outgoing"), &done));
        pass(0s);
        // No time has passed, so these statuses must end the withdrawal at once, without a retry
        // wait.
        EXPECT_TRUE(done);
        EXPECT_EQ(api->calls.size(), 1u);
    }
}

TEST_F(PushDeviceRegistrationTest, WithdrawalRetriesThenGivesUpWithinItsLimit)
{
    api->failures = {unavailable(), unavailable(), unavailable(), unavailable()};
    bool done = false;
    detach(signOut(&devices, QStringLiteral("outgoing"), &done));
    // One millisecond short of the limit the attempt at 4 s has been made and the one at 12 s has
    // not, so the limit lies above 4 s and at most at 12 s.
    pass(PushDeviceRegistration::kWithdrawalLimit - 1ms);
    EXPECT_FALSE(done);
    EXPECT_EQ(times(QStringLiteral("DELETE")), (std::vector<Clock::Duration>{0s, 1s, 4s}));
    pass(1ms);
    EXPECT_TRUE(done) << "sign-out does not wait for the 12-second attempt";
}

TEST_F(PushDeviceRegistrationTest, HangingWithdrawalIsAbandonedAtTheLimit)
{
    api->latency = 15s; // an unreachable back end: each request runs into its own timeout
    bool done = false;
    detach(signOut(&devices, QStringLiteral("outgoing"), &done));
    pass(PushDeviceRegistration::kWithdrawalLimit);
    // The answer would come only at 15 s, so it is the limit that ends the wait, with the first
    // request still open.
    EXPECT_TRUE(done);
    EXPECT_EQ(api->calls.size(), 1u);
}

} // namespace
} // namespace hv
