#include "Async/AsyncChannel.h"
#include "Async/Detach.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "Async/VirtualClock.h"
#include "Features/Arcade/GameKit.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace hv;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

//! The least a game needs for the kit's nudge.
struct KitGame
{
    QUuid roundID;
    bool youArePlayer = true;
    std::optional<quint64> nextEventMs;
};

//! A store with nothing of its own: its requests wait on `reply` and its feed is a channel of numbers.
class KitStore final : public GameStoreBase
{
public:
    KitStore(Clock &clock, GameServerClock::CalibratedOffset offset, AsyncChannel<int> feed)
        : feed(std::move(feed))
        , serverClock(clock, std::move(offset))
    { }

    QCoro::Task<void> request()
    {
        ++started;
        return gated(
            [this] {
                return reply.wait(lifetime());
            },
            [this](int value) {
                applied.push_back(value);
            });
    }
    QCoro::Task<void> action()
    {
        return ungated([this] {
            return reply.wait(lifetime());
        });
    }
    QCoro::Task<bool> observe(std::stop_token token)
    {
        return follow(feed, std::move(token), [this](int value) {
            applied.push_back(value);
        });
    }
    void nudgeFor(std::optional<KitGame> next)
    {
        game = std::move(next);
        serverClock.scheduleNudge<KitGame>(
            this,
            [this]() -> const std::optional<KitGame> & {
                return game;
            },
            [this](QUuid round, std::stop_token) -> QCoro::Task<void> {
                nudged.push_back(round);
                co_return;
            });
    }

    OneShot<int> reply;
    AsyncChannel<int> feed;
    std::vector<int> applied;
    int started = 0;
    GameServerClock serverClock;
    std::optional<KitGame> game;
    std::vector<QUuid> nudged;
};

//! The virtual clock's wall time at the start, in milliseconds since 1970.
constexpr quint64 kKitWallStartMs = 1704067200000;
const QUuid kKitRound(u"8c3f2e90-5c66-4e90-9f4d-3b8e3f405c01"_s);
const QUuid kKitNextRound(u"8c3f2e90-5c66-4e90-9f4d-3b8e3f405c02"_s);

class GameKitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_unique<KitStore>(
            clock,
            [this] {
                return calibrated;
            },
            feed);
    }
    void settle() { clock.advance(0ms); }

    VirtualClock clock;
    AsyncChannel<int> feed; // the channel's, so it outlives the store
    std::optional<double> calibrated;
    std::unique_ptr<KitStore> store;
};

} // namespace

TEST_F(GameKitTest, TheBusyGateRunsOneRequestAtATimeAndNamesEachFailure)
{
    struct Row
    {
        const char *name;
        std::exception_ptr failure; // none: the reply 7 arrives
        QString sentence;
    };
    const Row rows[] = {
        {"a reply", nullptr, {}},
        {"the back end's refusal",
         std::make_exception_ptr(SignalingFailure::server(u"Not your turn."_s)),
         u"Not your turn."_s},
        {"a timeout", std::make_exception_ptr(SignalingFailure::timeout()), arcade::unreachableSentence()},
        {"anything else", std::make_exception_ptr(std::runtime_error("socket")), arcade::unreachableSentence()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        QSignalSpy busy(store.get(), &GameStoreBase::busyChanged);
        detach(store->request());
        detach(store->request()); // turned away: the first is in flight
        settle();
        EXPECT_TRUE(store->busy());
        EXPECT_EQ(busy.count(), 1);
        row.failure ? store->reply.fail(row.failure) : store->reply.resolve(7);
        settle();
        EXPECT_FALSE(store->busy());
        EXPECT_EQ(store->lastError(), row.sentence);
        EXPECT_EQ(store->applied, row.failure ? std::vector<int>{} : std::vector<int>{7});
    }
    // The next request clears the last error as it starts; one without the gate does the same.
    store->reply = OneShot<int>();
    detach(store->action());
    settle();
    EXPECT_TRUE(store->lastError().isEmpty());
    EXPECT_FALSE(store->busy());
}

TEST_F(GameKitTest, AStoreThatGoesStopsItsRequestsAndTheFeedSaysSo)
{
    bool stillHere = true;
    detach([](KitStore &kit, bool &result) -> QCoro::Task<void> {
        result = co_await kit.observe({});
    }(*store, stillHere));
    detach(store->request());
    feed.yield(3);
    settle();
    EXPECT_EQ(store->applied, std::vector<int>{3});
    // The request in flight is stopped with the store, and the feed's loop ends without touching it.
    store.reset();
    feed.yield(4);
    settle();
    EXPECT_FALSE(stillHere);
}

TEST_F(GameKitTest, TheFeedEndsWithItsTokenAndTheStoreStays)
{
    std::stop_source stop;
    std::optional<bool> stillHere;
    detach([](KitStore &kit, std::stop_token token, std::optional<bool> &result) -> QCoro::Task<void> {
        result = co_await kit.observe(std::move(token));
    }(*store, stop.get_token(), stillHere));
    settle();
    stop.request_stop();
    settle();
    EXPECT_EQ(stillHere, true);
}

TEST_F(GameKitTest, TheServerClockPrefersTheChannelsMeasurement)
{
    // A state made 2 s ahead of the local clock sets the offset, and says so once.
    EXPECT_TRUE(store->serverClock.calibrate(kKitWallStartMs + 2000));
    EXPECT_FALSE(store->serverClock.calibrate(kKitWallStartMs + 2000));
    EXPECT_DOUBLE_EQ(store->serverClock.offsetMs(), 2000);
    EXPECT_DOUBLE_EQ(store->serverClock.secondsLeft(kKitWallStartMs + 3000), 1.0);
    EXPECT_DOUBLE_EQ(store->serverClock.secondsLeft(kKitWallStartMs), 0.0);
    // A replayed state an hour old moves nothing once the channel has measured the clock itself.
    calibrated = -500.0;
    store->serverClock.calibrate(kKitWallStartMs - 3'600'000);
    EXPECT_DOUBLE_EQ(store->serverClock.offsetMs(), -500);
}

TEST_F(GameKitTest, TheNudgeGoesOnceAfterTheEventAndOnlyForAPlayer)
{
    store->nudgeFor(KitGame{kKitRound, true, kKitWallStartMs + 1000});
    EXPECT_TRUE(store->serverClock.nudgePending());
    clock.advance(1000ms + arcade::kNudgeLag - 1ms);
    EXPECT_TRUE(store->nudged.empty());
    clock.advance(1ms);
    EXPECT_EQ(store->nudged, std::vector<QUuid>{kKitRound});
    EXPECT_EQ(store->serverClock.lastNudgedEventMs(), kKitWallStartMs + 1000);
    // The same event again is not nudged twice; a watcher never nudges.
    store->nudgeFor(KitGame{kKitRound, true, kKitWallStartMs + 1000});
    EXPECT_FALSE(store->serverClock.nudgePending());
    store->nudgeFor(KitGame{kKitRound, false, kKitWallStartMs + 5000});
    EXPECT_FALSE(store->serverClock.nudgePending());
    // A game that moved on before the moment drops the pending nudge: it is never sent for the old round.
    store->nudgeFor(KitGame{kKitRound, true, kKitWallStartMs + 9000});
    store->game = KitGame{kKitNextRound, true, kKitWallStartMs + 9000};
    clock.advance(10s);
    EXPECT_EQ(store->nudged.size(), 1u);
    // A store that goes takes its nudge with it.
    store->nudgeFor(KitGame{kKitNextRound, true, kKitWallStartMs + 20000});
    store.reset();
    clock.advance(20s);
}

TEST(GameKitNudgeDelay, AnEventPastOrAbsurdlyFarIsNudgedWithinADay)
{
    const Clock::Duration lag = arcade::kNudgeLag;
    const Clock::Duration longest = std::chrono::duration_cast<Clock::Duration>(arcade::kLongestNudgeWait) + lag;
    const struct
    {
        double remainingMs;
        Clock::Duration expected;
    } rows[] = {
        {1500.0, 1500ms + lag},
        {-2000.0, lag},
        {0.0, lag},
        {std::numeric_limits<double>::quiet_NaN(), lag},
        {-std::numeric_limits<double>::infinity(), lag},
        {std::numeric_limits<double>::infinity(), longest},
        // Further than 64-bit nanoseconds reach: a state whose event lies some centuries ahead.
        {1.5431e19, longest},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(arcade::nudgeDelay(row.remainingMs), row.expected) << row.remainingMs;
    }
}
