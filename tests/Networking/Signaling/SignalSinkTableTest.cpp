/*
 * Checks how a sink table passes signals on: each delivery names a run, reaches the streams
 * registered for that run, and is held back when there are none. Most tests share a policy with
 * tiny limits, so four or five deliveries are enough to overflow a buffer. Streams are emptied
 * between steps, so an expectation sees only what came since the last one. The final test replaces
 * the table's own holding with callbacks that keep state outside it.
 */
#include "Networking/Signaling/SignalSinkTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>

using namespace hv;
using namespace hv::test;

namespace {

// A feature signal for the tests: a party and a label; "resync" marks loss.
struct TestSignal
{
    int party = 0;
    std::string label;
    bool operator==(const TestSignal &) const = default;
};

// The size check keeps next() from waiting on an open stream with nothing queued. Reading consumes
// the entries, even through the const reference.
std::vector<std::string> drain(const AsyncChannel<TestSignal> &channel)
{
    std::vector<std::string> out;
    while (channel.size() > 0) {
        out.push_back(runTask(channel.next())->label);
    }
    return out;
}

SignalSinkPolicy<TestSignal> chatLike()
{
    SignalSinkPolicy<TestSignal> policy;
    policy.streamCapacity = 4;
    policy.hold = SignalSinkPolicy<TestSignal>::Hold::Newest;
    policy.holdLimit = 3;
    policy.lossMarker = TestSignal{0, "resync"};
    policy.isLossMarker = [](const TestSignal &s) {
        return s.label == "resync";
    };
    policy.connectionEdgeSignal = TestSignal{0, "resync"};
    return policy;
}

} // namespace

TEST(SignalSinkTableTest, HoldsNewestUntilAConsumerRegistersThenReplaysInOrder)
{
    QObject owner;
    SignalSinkTable<TestSignal> table(&owner, chatLike());
    // Four signals meet a hold limit of three, so "a", the oldest, is pushed out.
    for (const char *label : {"a", "b", "c", "d"}) {
        table.deliver(TestSignal{1, label}, 1);
    }
    auto first = table.registerSink(1);
    // The first registration has already taken the held signals, so this sink starts empty and
    // sees only "e".
    auto second = table.registerSink(1);
    EXPECT_EQ(drain(first), (std::vector<std::string>{"b", "c", "d"}));
    table.deliver(TestSignal{1, "e"}, 1);
    EXPECT_EQ(drain(first), std::vector<std::string>{"e"});
    EXPECT_EQ(drain(second), std::vector<std::string>{"e"}); // both live sinks get every signal
    EXPECT_TRUE(table.held().empty());
}

TEST(SignalSinkTableTest, FullStreamMarksLossAndStopsAtMarkers)
{
    QObject owner;
    SignalSinkTable<TestSignal> table(&owner, chatLike());
    auto stalled = table.registerSink(1);
    // Labels "0" to "3" fill the four places; "4" is the first delivery that finds no room.
    for (int i = 0; i < 5; ++i) {
        table.deliver(TestSignal{1, std::to_string(i)}, 1);
    }
    // The marker itself pushes out the rest of a stream nobody reads, until only markers remain.
    EXPECT_EQ(drain(stalled), (std::vector<std::string>{"resync", "resync", "resync", "resync"}));
    for (int i = 0; i < 4; ++i) {
        table.deliver(TestSignal{1, std::to_string(i)}, 1);
    }
    EXPECT_EQ(drain(stalled), (std::vector<std::string>{"0", "1", "2", "3"})); // no loss, no marker
    table.connectionEdge(1);
    EXPECT_EQ(drain(stalled), std::vector<std::string>{"resync"});
}

TEST(SignalSinkTableTest, SinksOfAnotherRunAreNotLiveAndFinishEndsThem)
{
    QObject owner;
    auto policy = chatLike();
    policy.hold = SignalSinkPolicy<TestSignal>::Hold::Latest;
    SignalSinkTable<TestSignal> table(&owner, policy);
    auto old = table.registerSink(1);
    // The only sink belongs to run 1, so signals of run 2 are held rather than given to it; "y"
    // then replaces "x".
    table.deliver(TestSignal{1, "x"}, 2);
    table.deliver(TestSignal{1, "y"}, 2);
    EXPECT_TRUE(drain(old).empty());
    EXPECT_EQ(table.held().size(), 1u); // latest only
    auto current = table.registerSink(2);
    EXPECT_EQ(drain(current), std::vector<std::string>{"y"});
    table.finish();
    EXPECT_TRUE(current.isTerminated());
    EXPECT_TRUE(old.isTerminated());
    EXPECT_EQ(table.sinkCount(), 0u);
}

TEST(SignalSinkTableTest, ConsumerThatLeavesIsRemoved)
{
    QObject owner;
    SignalSinkTable<TestSignal> table(&owner, chatLike());
    auto leaving = table.registerSink(1);
    EXPECT_EQ(table.sinkCount(), 1u);
    leaving.cancel();
    // Waits for the removal instead of expecting it to be done when cancel() returns.
    EXPECT_TRUE(runUntil([&] {
        return table.sinkCount() == 0;
    }));
}

TEST(SignalSinkTableTest, FilteredSinksWithLatestStatePerFilter)
{
    // Music-like: states kept per party whatever the sinks, commands lost without a sink.
    QObject owner;
    std::map<int, TestSignal> latestState;
    SignalSinkPolicy<TestSignal, int> policy;
    policy.streamCapacity = 16;
    policy.filterOf = [](const TestSignal &s) {
        return s.party;
    };
    // Runs even when no sink is registered, which is how "state1" is remembered. The rfind call
    // with position 0 is a prefix test, so "command" is not stored.
    policy.observe = [&latestState](const TestSignal &s) {
        if (s.label.rfind("state", 0) == 0) {
            latestState[s.party] = s;
        }
    };
    // The callbacks refer to latestState, which is declared before the table and therefore
    // outlives it. A sink registered without a filter would get no replay here.
    policy.replayExtra = [&latestState](const std::optional<int> &party) {
        std::vector<TestSignal> out;
        if (party && latestState.contains(*party)) {
            out.push_back(latestState[*party]);
        }
        return out;
    };
    policy.clearExtra = [&latestState] {
        latestState.clear();
    };
    SignalSinkTable<TestSignal, int> table(&owner, policy);
    table.deliver(TestSignal{1, "state1"}, 1);
    table.deliver(TestSignal{1, "command"}, 1);
    auto partyOne = table.registerSink(1, 1);
    auto partyTwo = table.registerSink(1, 2);
    EXPECT_EQ(drain(partyOne), std::vector<std::string>{"state1"});
    table.deliver(TestSignal{1, "state2"}, 1);
    EXPECT_EQ(drain(partyOne), std::vector<std::string>{"state2"});
    EXPECT_TRUE(drain(partyTwo).empty());
    auto later = table.registerSink(1, 1);
    EXPECT_EQ(drain(later), std::vector<std::string>{"state2"}); // the entry stays
    table.finish();
    EXPECT_TRUE(latestState.empty());
}
