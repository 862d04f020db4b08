/*
 * Drives a GameStore through the fake signaling: states enter by `push` on the feed, requests by
 * `run` or `detach`, and the tests compare the store's game, busy flag and error sentence with
 * what the fake logged. The fixture's observer must be subscribed before the first push, since the
 * fake makes a new feed on subscription. `run` suits requests that finish on their own; a request
 * held by the fake has to be detached, released and then given turns with `spin`.
 */
#include "Async/Detach.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "FakeSketchSignaling.h"
#include "Features/Sketch/GameStore.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kImposterParty(QUuid(u"4a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a01"_s));
const PartyID kOtherImposterParty(QUuid(u"4a1f0c7e-3a44-4c7e-9d2b-1f6c1d2e3a02"_s));
const UserID kImposterViewer(QUuid(u"3b2e1d8f-4b55-4d8f-8e3c-2a7d2e3f4b01"_s));
const QUuid kImposterRound(u"2c3f2e90-5c66-4e90-9f4d-3b8e3f405c01"_s);

// Two calls with the same arguments give equal states, so a test can compare the store with a
// fresh one. Phase and category are the parts varied to make states differ.
ImposterGameDTO imposterGame(ImposterGameDTO::Phase phase = ImposterGameDTO::Phase::Clues,
                             QString category = u"Fruit"_s)
{
    ImposterGameDTO g;
    g.roundID = kImposterRound;
    g.phase = phase;
    g.category = std::move(category);
    g.youArePlayer = true;
    g.yourWord = u"Mango"_s;
    return g;
}

} // namespace

class GameStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_unique<GameStore>(kImposterParty, kImposterViewer, signaling);
        // The tests push straight after SetUp, so the subscription has to be in place by the time
        // `start` returns.
        observing.start([this](std::stop_token token) {
            return store->observe(std::move(token));
        });
    }
    // The observer works on the store by raw access, so it is cancelled before the fixture's
    // members are destroyed.
    void TearDown() override { observing.cancel(); }

    void push(std::optional<ImposterGameDTO> g, PartyID party = kImposterParty)
    {
        signaling.gameFeed.yield(GameSignal{std::move(party), std::move(g)});
        spin();
    }
    // Pass only tasks that finish within the two spins: the wrapper writes to a local flag of this
    // call.
    void run(QCoro::Task<void> task)
    {
        bool done = false;
        // The lambda captures nothing and takes the task and the flag as parameters, because
        // parameters are kept in the coroutine frame while captures would die with the temporary
        // closure.
        detach([](QCoro::Task<void> t, bool &flag) -> QCoro::Task<void> {
            co_await std::move(t);
            flag = true;
        }(std::move(task), done));
        spin();
        spin();
        EXPECT_TRUE(done);
    }

    FakeSketchSignaling signaling;
    std::unique_ptr<GameStore> store;
    TaskHandle observing;
};

TEST_F(GameStoreTest, FollowsItsOwnPartyAndNotifiesOnlyOnChange)
{
    QSignalSpy changed(store.get(), &GameStore::gameChanged);
    push(imposterGame());
    EXPECT_EQ(store->game(), imposterGame());
    EXPECT_EQ(changed.count(), 1);
    // An equal state is no change, so the count stays at 1.
    push(imposterGame());
    EXPECT_EQ(changed.count(), 1);
    // The phase differs from the stored one, so taking in the other party's state by mistake would
    // show in the comparison.
    push(imposterGame(ImposterGameDTO::Phase::Voting), kOtherImposterParty);
    EXPECT_EQ(store->game(), imposterGame());
    push(imposterGame(ImposterGameDTO::Phase::Voting));
    EXPECT_EQ(changed.count(), 2);
    push(std::nullopt);
    EXPECT_FALSE(store->hasGame());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(GameStoreTest, RequestsNeedAGameExceptStartAndShareOneBusyGate)
{
    // With no game there is no round to name, so these three return without reaching the fake.
    run(store->callVote());
    run(store->vote(kImposterViewer));
    run(store->end());
    EXPECT_TRUE(signaling.calls.isEmpty());

    push(imposterGame());
    signaling.imposterReply = imposterGame(ImposterGameDTO::Phase::Voting);
    signaling.hold();
    detach(store->callVote());
    spin();
    EXPECT_TRUE(store->busy());
    // Both arrive while the first request is held and are dropped, not queued: the log keeps its
    // single line, even for `start`, which needs no game.
    detach(store->vote(kImposterViewer));
    detach(store->start());
    spin();
    EXPECT_EQ(signaling.calls, QStringList{u"call vote "_s + kImposterRound.toString(QUuid::WithoutBraces)});
    // A feed state during the request is overwritten by the reply, the requester's newest view.
    push(imposterGame(ImposterGameDTO::Phase::Clues, u"Animals"_s));
    signaling.release();
    spin();
    spin();
    EXPECT_FALSE(store->busy());
    EXPECT_EQ(store->game(), imposterGame(ImposterGameDTO::Phase::Voting));

    // The store checks neither phase nor target: a vote for oneself goes out as it is.
    run(store->vote(kImposterViewer));
    EXPECT_EQ(signaling.calls.last(),
              u"vote %1 %2"_s.arg(kImposterRound.toString(QUuid::WithoutBraces), kImposterViewer.description()));

    // The reply to an end carries no game and clears it at once.
    signaling.imposterReply = std::nullopt;
    run(store->end());
    EXPECT_FALSE(store->hasGame());
}

TEST_F(GameStoreTest, AFailureKeepsTheGameAndBecomesOneSentence)
{
    struct Row
    {
        const char *name;
        std::exception_ptr failure;
        QString expected;
    };
    // A server message is passed on word for word. An empty one still counts as a sentence that is
    // present, which differs from `std::nullopt`. Timeout and lost connection share one text.
    const Row rows[] = {
        {"server",
         std::make_exception_ptr(SignalingFailure::server(u"No vote for yourself"_s)),
         u"No vote for yourself"_s},
        {"empty server message", std::make_exception_ptr(SignalingFailure::server(QString())), QString()},
        {"timeout", std::make_exception_ptr(SignalingFailure::timeout()), u"Can't reach the party right now."_s},
        {"not connected",
         std::make_exception_ptr(SignalingFailure::notConnected()),
         u"Can't reach the party right now."_s},
    };
    push(imposterGame());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        signaling.failNext = row.failure;
        // The target is a random user because the failure arrives whoever is voted for.
        run(store->vote(UserID(QUuid::createUuid())));
        EXPECT_EQ(store->lastErrorSentence(), row.expected);
        EXPECT_EQ(store->game(), imposterGame());
        EXPECT_FALSE(store->busy());
    }
    // A state does not clear the sentence; the next request does.
    push(imposterGame(ImposterGameDTO::Phase::Voting));
    EXPECT_TRUE(store->lastErrorSentence().has_value());
    // Without a reply to carry, the successful `start` would answer with no game.
    signaling.imposterReply = imposterGame(ImposterGameDTO::Phase::Voting);
    run(store->start());
    EXPECT_EQ(store->lastErrorSentence(), std::nullopt);
}

TEST_F(GameStoreTest, AStateWithMoreRowsThanAPartyHoldsIsRefusedFromTheFeedAndFromAReply)
{
    push(imposterGame());
    // Each state breaks the limit in one list only, `crowded` in its players and `votes` in the
    // reveal's votes, so each check is proved separately.
    ImposterGameDTO crowded = imposterGame(ImposterGameDTO::Phase::Voting);
    crowded.players.resize(GameStateLimits::kMembers + 1);
    ImposterGameDTO votes = imposterGame(ImposterGameDTO::Phase::Reveal);
    votes.reveal = ImposterGameDTO::Reveal{};
    votes.reveal->votes.resize(GameStateLimits::kMembers + 1);
    for (const ImposterGameDTO &refused : {crowded, votes}) {
        push(refused);
        EXPECT_EQ(store->game(), imposterGame());
        // The same state now comes back as the answer to a request, which is the second way into
        // the store.
        signaling.imposterReply = refused;
        run(store->callVote());
        EXPECT_EQ(store->game(), imposterGame());
    }
    // A full party is still a party.
    crowded.players.resize(GameStateLimits::kMembers);
    // The limit itself is allowed: `kMembers` rows pass where `kMembers + 1` were refused.
    push(crowded);
    EXPECT_EQ(store->game(), crowded);
}
