#include "FakePartiesPorts.h"

#include "Async/VirtualClock.h"
#include "Features/Parties/RingDeclines.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace hv {
namespace {

using test::runTask;

class RingDeclinesTest : public ::testing::Test
{
protected:
    std::shared_ptr<test::FakePartiesAPI> api = std::make_shared<test::FakePartiesAPI>();
    test::FakeSignaling signaling;
    std::optional<QString> token = u"token"_s;
    bool realtime = true;
    std::unique_ptr<RingDeclines> declines;

    void make(bool withSignaling)
    {
        RingDeclines::Dependencies deps;
        deps.api = api;
        deps.signaling = withSignaling ? &signaling : nullptr;
        deps.bearer = [this] {
            return token;
        };
        deps.realtime = [this] {
            return realtime;
        };
        declines = std::make_unique<RingDeclines>(std::move(deps));
    }

    static RingEventDTO ring()
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        return r;
    }
};

TEST_F(RingDeclinesTest, StaleAnswersAreRecognised)
{
    EXPECT_TRUE(RingDeclines::isStaleRingError(std::make_exception_ptr(APIFailure::status(409))));
    EXPECT_TRUE(RingDeclines::isStaleRingError(std::make_exception_ptr(APIFailure::status(409, u"gone"_s))));
    EXPECT_TRUE(RingDeclines::isStaleRingError(
        std::make_exception_ptr(SignalingFailure::server(u"decline: stale ring session or attempt"_s))));
    EXPECT_FALSE(RingDeclines::isStaleRingError(std::make_exception_ptr(APIFailure::status(410))));
    EXPECT_FALSE(RingDeclines::isStaleRingError(std::make_exception_ptr(SignalingFailure::server(u"Stale Ring"_s))));
    EXPECT_FALSE(RingDeclines::isStaleRingError(std::make_exception_ptr(APIFailure::transport(u"down"_s))));
}

TEST_F(RingDeclinesTest, SignalingThenRestThenKept)
{
    struct Case
    {
        const char *name;
        bool withSignaling;
        bool hasToken;
        QList<std::exception_ptr> signalingFailures;
        QList<std::exception_ptr> apiFailures;
        bool result;
        QStringList signalingCalls;
        QStringList apiCalls;
        bool kept;
    };
    const QStringList once{u"declineRing"_s};
    const QList<Case> cases{
        {"signaling answers", true, true, {}, {}, true, once, {}, false},
        {"signaling calls it stale", true, true, {std::make_exception_ptr(SignalingFailure::server(u"stale ring session or attempt"_s))}, {}, false, once, {}, false},
        {"signaling fails, REST answers", true, true, {std::make_exception_ptr(SignalingFailure::notConnected())}, {}, true, once, once, false},
        {"REST answers 409", false, true, {}, {std::make_exception_ptr(APIFailure::status(409))}, false, {}, once, false},
        {"REST fails", false, true, {}, {std::make_exception_ptr(APIFailure::status(503))}, true, {}, once, true},
        {"no token", true, false, {std::make_exception_ptr(SignalingFailure::notConnected())}, {}, true, once, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signaling.calls.clear();
        api->calls.clear();
        signaling.declineFailures = c.signalingFailures;
        api->declineFailures = c.apiFailures;
        token = c.hasToken ? std::optional(u"token"_s) : std::nullopt;
        make(c.withSignaling);
        EXPECT_EQ(runTask(declines->sendDecline(ring())), c.result);
        EXPECT_EQ(signaling.calls.filter(u"declineRing"_s), c.signalingCalls);
        EXPECT_EQ(api->calls.filter(u"declineRing"_s), c.apiCalls);
        EXPECT_EQ(declines->pendingDeclines().size(), c.kept ? 1 : 0);
    }
}

TEST_F(RingDeclinesTest, KeptDeclinesAreFlushedOnceTheChannelIsBackAndStaleOnesDropped)
{
    token.reset();
    make(false);
    const RingEventDTO first = ring();
    const RingEventDTO second = ring();
    const RingEventDTO third = ring();
    EXPECT_TRUE(runTask(declines->sendDecline(first)));
    EXPECT_TRUE(runTask(declines->sendDecline(first)));
    EXPECT_TRUE(runTask(declines->sendDecline(second)));
    EXPECT_TRUE(runTask(declines->sendDecline(third)));
    ASSERT_EQ(declines->pendingDeclines().size(), 3);

    // Still no token: every one stays, in order.
    runTask(declines->flushPendingDeclines());
    EXPECT_EQ(declines->pendingDeclines(), (QList<RingEventDTO>{first, second, third}));

    token = u"token"_s;
    api->declineFailures = {std::make_exception_ptr(APIFailure::status(409)), std::make_exception_ptr(APIFailure::status(500))};
    runTask(declines->flushPendingDeclines());
    EXPECT_EQ(api->calls.filter(u"declineRing"_s).size(), 3);
    EXPECT_EQ(declines->pendingDeclines(), QList<RingEventDTO>{second}) << "409 dropped, 500 kept, success sent";

    // A decline kept while the channel was down goes over the channel once it is up.
    token.reset();
    realtime = false;
    make(true);
    signaling.declineFailures = {std::make_exception_ptr(SignalingFailure::notConnected())};
    EXPECT_TRUE(runTask(declines->sendDecline(first)));
    ASSERT_EQ(declines->pendingDeclines().size(), 1);
    realtime = true;
    signaling.calls.clear();
    runTask(declines->flushPendingDeclines());
    EXPECT_EQ(signaling.calls.filter(u"declineRing"_s).size(), 1);
    EXPECT_TRUE(declines->pendingDeclines().isEmpty());
}

QCoro::Task<void> countRefresh(int *refreshes)
{
    ++*refreshes;
    co_return;
}

TEST_F(RingDeclinesTest, TheFallbackPollRefreshesAndFlushesEverySixSecondsOnlyWhileTheChannelIsDown)
{
    auto clock = std::make_shared<VirtualClock>();
    int refreshes = 0;
    RingDeclines::Dependencies deps;
    deps.api = api;
    deps.bearer = [this] {
        return token;
    };
    deps.realtime = [this] {
        return realtime;
    };
    deps.clock = clock;
    deps.refresh = [&refreshes] {
        return countRefresh(&refreshes);
    };
    declines = std::make_unique<RingDeclines>(std::move(deps));
    token.reset();
    EXPECT_TRUE(runTask(declines->sendDecline(ring())));
    token = u"token"_s;

    std::stop_source stop;
    auto polling = declines->runFallbackPoll(stop.get_token());
    realtime = true;
    clock->advance(12s);
    EXPECT_EQ(refreshes, 0) << "the channel is up: the poll only sleeps";
    EXPECT_EQ(declines->pendingDeclines().size(), 1);

    realtime = false;
    clock->advance(5999ms);
    EXPECT_EQ(refreshes, 0);
    clock->advance(1ms);
    ASSERT_TRUE(test::runUntil([&refreshes] { return refreshes == 1; }));
    ASSERT_TRUE(test::runUntil([this] { return declines->pendingDeclines().isEmpty(); }));
    EXPECT_EQ(api->calls.filter(u"declineRing"_s).size(), 1);

    stop.request_stop();
    runTask(std::move(polling));
}

} // namespace
} // namespace hv
