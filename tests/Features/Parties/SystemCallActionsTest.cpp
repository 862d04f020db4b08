#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/SystemCallActions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::runTask;
using test::runUntil;

QCoro::Task<bool> recordCall(QStringList *log, QString line, bool result)
{
    log->append(line);
    co_return result;
}

class SystemCallActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IncomingRings::Dependencies ringDeps;
        ringDeps.clock = clock;
        ringDeps.join = [this](RingEventDTO ring) {
            return recordCall(&log, u"join "_s + ring.partyName, true);
        };
        ringDeps.sendDecline = [this](RingEventDTO ring) {
            return recordCall(&log, u"decline "_s + ring.partyName, true);
        };
        rings = std::make_unique<IncomingRings>(std::move(ringDeps));
        SystemCallActions::Dependencies deps;
        deps.rings = rings.get();
        deps.clock = clock;
        deps.currentSessionID = [this] {
            return live;
        };
        deps.muteBinding = [this] {
            return binding;
        };
        actions = std::make_unique<SystemCallActions>(std::move(deps));
    }

    RingEventDTO ring(QString party)
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        r.generation = 1;
        r.partyName = std::move(party);
        r.callerDisplayName = u"Ada"_s;
        r.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow()) + 30s;
        return r;
    }
    static std::shared_ptr<SystemCallActionRequest> requestFor(const RingEventDTO &r)
    {
        return SystemCallActionRequest::create(r.sessionID, RingCorrelation::fromRing(r), [](bool) {});
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QStringList log;
    std::optional<SessionID> live;
    std::optional<SystemMuteBinding> binding;
    std::unique_ptr<IncomingRings> rings;
    std::unique_ptr<SystemCallActions> actions;
};

TEST_F(SystemCallActionsTest, AnswerWaitsBrieflyForItsRingAndDeclineAdvancesTheQueue)
{
    const RingEventDTO first = ring(u"Friday"_s);
    const RingEventDTO second = ring(u"Saturday"_s);

    // The action comes before its ring is shown: it waits for it.
    auto answering = actions->perform(SystemCallAction::answer(requestFor(first)), {});
    clock->advance(500ms);
    runTask(rings->handleIncomingRing(first, true));
    clock->advance(40ms);
    EXPECT_TRUE(runTask(std::move(answering)));
    EXPECT_EQ(log, QStringList{u"join Friday"_s});

    // A ring that never shows: given up after 2 s.
    auto late = actions->perform(SystemCallAction::answer(requestFor(second)), {});
    clock->advance(2100ms);
    EXPECT_FALSE(runTask(std::move(late)));

    const RingEventDTO third = ring(u"Sunday"_s);
    runTask(rings->handleIncomingRing(second, true));
    runTask(rings->handleIncomingRing(third, true));
    EXPECT_TRUE(runTask(actions->perform(SystemCallAction::decline(requestFor(second)), {})));
    EXPECT_EQ(log.last(), u"decline Saturday"_s);
    EXPECT_EQ(rings->incomingRing()->attemptID, third.attemptID) << "the queued ring is shown next";

    // A request that is no longer pending is not carried out.
    auto finished = requestFor(third);
    finished->fail();
    EXPECT_FALSE(runTask(actions->perform(SystemCallAction::decline(finished), {})));
    EXPECT_EQ(rings->incomingRing()->attemptID, third.attemptID);
}

TEST_F(SystemCallActionsTest, MuteFromTheDesktopReachesOnlyTheBoundEngineOfTheLiveSession)
{
    const SessionID session(QUuid::createUuid());
    live = session;
    QStringList applied;
    binding = SystemMuteBinding{session, QUuid::createUuid(), [&applied](bool muted) {
                                    return recordCall(&applied, muted ? u"mute"_s : u"unmute"_s, true);
                                }};
    const auto request = [&session] {
        return SystemCallActionRequest::create(session, std::nullopt, [](bool) {});
    };

    EXPECT_TRUE(runTask(actions->perform(SystemCallAction::setMuted(true, request()), {})));
    EXPECT_EQ(applied, QStringList{u"mute"_s});

    // Another live session, or no binding: unroutable.
    live = SessionID(QUuid::createUuid());
    EXPECT_FALSE(runTask(actions->perform(SystemCallAction::setMuted(false, request()), {})));
    live = session;
    const auto kept = binding;
    binding.reset();
    EXPECT_FALSE(runTask(actions->perform(SystemCallAction::setMuted(false, request()), {})));
    EXPECT_EQ(applied.size(), 1);

    // A newer engine bound while the change was applied: the answer is not trusted.
    binding = kept;
    binding->handler = [this, &applied, session](bool muted) {
        binding = SystemMuteBinding{session, QUuid::createUuid(), {}};
        return recordCall(&applied, muted ? u"mute"_s : u"unmute"_s, true);
    };
    EXPECT_FALSE(runTask(actions->perform(SystemCallAction::setMuted(false, request()), {})));
    EXPECT_EQ(applied.last(), u"unmute"_s);
}

TEST_F(SystemCallActionsTest, TheLoopCompletesEachRequestWithItsOutcomeInOrder)
{
    AsyncChannel<SystemCallAction> channel(Buffering::unbounded());
    std::stop_source stop;
    auto running = actions->run(channel, stop.get_token());
    QList<bool> outcomes;
    const RingEventDTO shown = ring(u"Friday"_s);
    runTask(rings->handleIncomingRing(shown, true));
    channel.yield(SystemCallAction::decline(
        SystemCallActionRequest::create(shown.sessionID, RingCorrelation::fromRing(shown), [&outcomes](bool ok) {
            outcomes << ok;
        })));
    channel.yield(SystemCallAction::end(
        SystemCallActionRequest::create(SessionID(QUuid::createUuid()), std::nullopt, [&outcomes](bool ok) {
            outcomes << ok;
        })));
    ASSERT_TRUE(runUntil([&outcomes] {
        return outcomes.size() == 2;
    }));
    EXPECT_EQ(outcomes, (QList<bool>{true, false})) << "declined; no live call to end";
    channel.finish();
    runTask(std::move(running));
}

} // namespace
} // namespace hv
