/*
 * Exercises SignedInGraph with its parties store and chats replaced by fakes, driven by a virtual
 * clock. The graph builds both through injected factories, and each fake leaves something the
 * tests can read: a raw store pointer and a shared stats record per party. Push rings go in
 * through one channel that the fixture keeps and hands to every graph. Work runs on later turns of
 * the loop, so a test acts, calls test::settle and only then reads logs and counters. The cases
 * cover push handling, start and shutdown, eviction of party states, chat restarts and one-time
 * create requests.
 */
#include "Async/VirtualClock.h"
#include "FakeGraphParts.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <map>

using namespace std::chrono_literals;

namespace hv {
namespace {

class SignedInGraphTest : public ::testing::Test
{
protected:
    //! A graph over `pushRings` whose parties store is a fake (kept in `stores`, newest last).
    SignedInGraph *makeGraph(UserID viewer = UserID(QUuid::createUuid()))
    {
        SignedInGraph::Inputs inputs;
        inputs.viewerID = viewer;
        inputs.pushRings = pushRings;
        inputs.clock = clock;
        // The graph owns the store and the fixture keeps only a raw pointer, which must not be
        // used once that graph is destroyed. Entries follow the order of makeGraph calls, so
        // stores[1] belongs to the second graph.
        inputs.factories.partiesStore = [this](SignedInGraphFactories::PartiesInputs) {
            auto store = std::make_unique<test::FakePartiesStore>();
            stores.push_back(store.get());
            return std::unique_ptr<PartiesStoring>(std::move(store));
        };
        // The stats are shared with the fake, so stops and destroyed can still be read after the
        // graph has dropped the chat. A second chat for the same party would replace the map entry
        // and begin with fresh counts.
        inputs.factories.chat = [this](SignedInGraphFactories::ChatInputs chat) {
            auto stats = std::make_shared<test::FakeChat::Stats>();
            stats->liveTextOnly = chat.liveTextOnly;
            chats[chat.partyID.rawValue()] = stats;
            return std::unique_ptr<ChatRunning>(std::make_unique<test::FakeChat>(stats));
        };
        graphs.push_back(std::make_unique<SignedInGraph>(std::move(inputs)));
        return graphs.back().get();
    }
    void TearDown() override
    {
        // Cancelled runners end on later turns of the loop: let them, so nothing is left suspended.
        graphs.clear();
        test::spin(std::chrono::milliseconds(20));
    }
    RingEventDTO ring(Clock::Duration expiresIn) const
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        // The cast to milliseconds cuts off any finer part. An offset of 0s puts the expiry at the
        // current wall time, which the push test expects to count as expired already.
        r.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(clock->wallNow() + expiresIn);
        return r;
    }
    static QString text(const QUuid &id) { return test::FakePartiesStore::text(id); }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Unbounded buffering keeps events yielded before a graph reads them, and OutlivesReaders
    // keeps the channel open when a reader is cancelled.
    AsyncChannel<PushRingEvent> pushRings{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};
    std::vector<test::FakePartiesStore *> stores;
    std::map<QUuid, std::shared_ptr<test::FakeChat::Stats>> chats;
    // Declared last and so destroyed first, while the members that the factories reach through
    // `this` still exist.
    std::vector<std::unique_ptr<SignedInGraph>> graphs;
};

TEST_F(SignedInGraphTest, PushLoopResolvesExpiredRingsAndHandsLiveOnesAndCancelsToTheStore)
{
    auto graph = makeGraph();
    const RingEventDTO expired = ring(0s);
    const RingEventDTO live = ring(30s);
    // Carries the live ring's attempt id, so the log can tie the cancel to that ring.
    const RingCancelDTO cancel(live.partyID, live.sessionID, QStringLiteral("timeout"), live.attemptID);
    // Yielded before the graph starts: the stream buffers them for the runner.
    pushRings.yield(PushRingEvent::ring(expired));
    graph->start();
    pushRings.yield(PushRingEvent::ring(live));
    pushRings.yield(PushRingEvent::cancel(cancel));
    test::settle(*clock);
    // The whole log is compared, so order counts and an expired ring that also produced a "ring"
    // entry would fail.
    EXPECT_EQ(stores[0]->log,
              (QStringList{u"resolved " + text(expired.attemptID),
                           u"external " + text(live.attemptID),
                           u"ring " + text(live.attemptID) + u" push",
                           u"cancel " + text(live.attemptID) + u" timeout"}));
}

TEST_F(SignedInGraphTest, StartingTwiceRunsOneRunnerAndAShutDownGraphNeverStarts)
{
    auto graph = makeGraph();
    graph->start();
    graph->start();
    test::settle(*clock);
    EXPECT_EQ(stores[0]->bootstraps, 1);
    EXPECT_TRUE(graph->isRunning());

    auto stopped = makeGraph();
    stopped->shutdown(SignedInGraphShutdownReason::SignOut);
    // A shutdown before the first start is final: this call must not bootstrap the store.
    stopped->start();
    test::settle(*clock);
    EXPECT_EQ(stores[1]->bootstraps, 0);
}

TEST_F(SignedInGraphTest, ShutdownStopsEveryChatCancelsTheRunnerAndKeepsNoState)
{
    auto graph = makeGraph();
    graph->start();
    // Lets the runner enter its bootstrap; otherwise there would be no running bootstrap for the
    // shutdown to stop, and bootstrapsStopped could not show it.
    test::settle(*clock);
    std::vector<PartyID> parties;
    for (int i = 0; i < 3; ++i) {
        parties.emplace_back(QUuid::createUuid());
        graph->callState(parties.back(), false)->start();
    }
    test::settle(*clock);
    // Creates a control intent so that its absence after the shutdown proves something.
    graph->callScenes()->controlIntent(parties[0])->setMuted(true);

    graph->shutdown(SignedInGraphShutdownReason::IdentityChanged);
    test::settle(*clock);
    EXPECT_EQ(stores[0]->log, QStringList{QStringLiteral("shutdown identityChanged")});
    EXPECT_EQ(stores[0]->bootstrapsStopped, 1);
    for (const auto &party : parties) {
        EXPECT_EQ(chats[party.rawValue()]->stops, 1);
        EXPECT_TRUE(chats[party.rawValue()]->destroyed) << "its run ended";
        EXPECT_FALSE(graph->isRetained(party));
    }
    EXPECT_TRUE(graph->partyCallStateLRU().empty());
    EXPECT_FALSE(graph->callScenes()->hasControlIntent(parties[0]));
}

TEST_F(SignedInGraphTest, KeepsTheEightMostRecentPartiesButNeverTheCurrentOne)
{
    auto graph = makeGraph();
    graph->start();
    std::vector<PartyID> parties;
    for (int i = 0; i < 9; ++i) {
        parties.emplace_back(QUuid::createUuid());
    }
    for (int i = 0; i < 8; ++i) {
        graph->callState(parties[i], false);
    }
    // The ninth party exceeds the limit of eight, so parties[0], the oldest, is dropped and its
    // chat stopped. The oldest one left is parties[1].
    graph->callState(parties[8], false);
    EXPECT_FALSE(graph->isRetained(parties[0]));
    EXPECT_EQ(chats[parties[0].rawValue()]->stops, 1);
    EXPECT_EQ(graph->partyCallStateLRU().size(), 8u);

    // The least recently used party is current now: the next one goes instead.
    stores[0]->current = parties[1];
    const PartyID tenth(QUuid::createUuid());
    graph->callState(tenth, false);
    EXPECT_TRUE(graph->isRetained(parties[1]));
    EXPECT_FALSE(graph->isRetained(parties[2]));

    // The party holding the media is protected the same way.
    graph->callScenes()->media()->acquire(parties[3], CallSurfaceID::macMain());
    // parties[1] is still current and parties[3] holds the media, so both are passed over and
    // parties[4] is the oldest that may go.
    graph->callState(PartyID(QUuid::createUuid()), false);
    EXPECT_TRUE(graph->isRetained(parties[3]));
    EXPECT_FALSE(graph->isRetained(parties[4]));
}

TEST_F(SignedInGraphTest, RetainedStateKeepsItsChatMode)
{
    auto graph = makeGraph();
    const PartyID party(QUuid::createUuid());
    PartyCallState *first = graph->callState(party, true);
    // The second call asks for the other mode but must return the same state. Had it built a new
    // chat, the stats entry would now say liveTextOnly is false.
    EXPECT_EQ(graph->callState(party, false), first);
    EXPECT_TRUE(chats[party.rawValue()]->liveTextOnly);
    first->controlIntent()->setMuted(true);
    EXPECT_TRUE(graph->callScenes()->controlIntent(party)->isMuted())
        << "one intent per party, kept by the call scenes";
    EXPECT_EQ(chats.size(), 1u);
}

TEST_F(SignedInGraphTest, EndedSessionStopsTheChatAndKeepsTheState)
{
    auto graph = makeGraph();
    const PartyID party(QUuid::createUuid());
    graph->callState(party, false)->start();
    test::settle(*clock);
    // The graph was never started here, so the session's end has to reach the chat without the
    // runner.
    stores[0]->sessionEnded(party);
    test::settle(*clock);
    EXPECT_TRUE(graph->isRetained(party));
    EXPECT_EQ(chats[party.rawValue()]->stops, 1);
    EXPECT_FALSE(graph->callState(party, false)->hasRunner());
    graph->callState(party, false)->start();
    test::settle(*clock);
    // A count of 2 also shows that the same chat was reused, since a new one would have brought
    // its own stats starting over.
    EXPECT_EQ(chats[party.rawValue()]->runs, 2) << "shown again, started again";
}

TEST_F(SignedInGraphTest, CreateRequestIsHandedOutOnceToItsId)
{
    auto graph = makeGraph();
    QSignalSpy spy(graph, &SignedInGraph::createRequestChanged);
    const QSet<UserID> picks{UserID(QUuid::createUuid())};
    const QUuid id = graph->requestCreateParty(picks);
    EXPECT_FALSE(graph->consumeCreateRequest(QUuid::createUuid()));
    // The one signal so far came from the request itself; the matching consume below adds the
    // second, and the repeated consume adds none.
    EXPECT_EQ(spy.count(), 1) << "a wrong id changes nothing";
    EXPECT_EQ(graph->consumeCreateRequest(id), picks);
    EXPECT_FALSE(graph->consumeCreateRequest(id));
    EXPECT_FALSE(graph->hasCreateRequest());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(SignedInGraphTest, PushStreamOutlivesAShutDownGraphForTheNext)
{
    auto first = makeGraph();
    first->start();
    test::settle(*clock);
    first->shutdown(SignedInGraphShutdownReason::SignOut);
    test::settle(*clock);
    // Destroys the first graph and its store, so stores[0] dangles from here on and only stores[1]
    // is read.
    graphs.front().reset();
    test::settle(*clock);

    auto second = makeGraph();
    second->start();
    test::settle(*clock);
    const RingEventDTO live = ring(30s);
    pushRings.yield(PushRingEvent::ring(live));
    test::settle(*clock);
    EXPECT_FALSE(pushRings.isTerminated());
    EXPECT_EQ(stores[1]->log,
              (QStringList{u"external " + text(live.attemptID), u"ring " + text(live.attemptID) + u" push"}));
}

TEST_F(SignedInGraphTest, ShutdownReasonsHaveTheirRawValues)
{
    EXPECT_EQ(rawValue(SignedInGraphShutdownReason::SignOut), u"signout");
    EXPECT_EQ(rawValue(SignedInGraphShutdownReason::IdentityChanged), u"identityChanged");
    EXPECT_EQ(signedInGraphShutdownReason(QStringLiteral("identityChanged")),
              SignedInGraphShutdownReason::IdentityChanged);
    // Parsing is case-sensitive: the raw value is "signout", so "signOut" gives no reason.
    EXPECT_FALSE(signedInGraphShutdownReason(QStringLiteral("signOut")));
}

} // namespace
} // namespace hv
