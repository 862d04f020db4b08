/*
 * Tests a helper that awaits a task and hands back how it ended as an outcome object instead of
 * throwing. Small source coroutines produce a value, a failure or a cancellation. The settle
 * coroutines take such a task by value, await it through settled and record what the outcome says
 * in a SettledSeen owned by the test. Sources that sleep use a virtual clock, so a test advances
 * it or requests a stop and then turns the event loop until the record changes.
 */
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Async/VirtualClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {

// Counts its copies alive, so a value destroyed twice or never shows.
struct CountedValue
{
    explicit CountedValue(std::shared_ptr<int> alive, int value)
        : alive(std::move(alive))
        , value(value)
    {
        // The parameter hides the member of the same name and has just been moved from, so without
        // this-> the line would dereference a null pointer.
        ++*this->alive;
    }
    CountedValue(const CountedValue &other)
        : alive(other.alive)
        , value(other.value)
    {
        ++*alive;
    }
    // Copies the pointer instead of moving it, because the moved-from object still runs its
    // destructor and needs the counter there.
    CountedValue(CountedValue &&other) noexcept
        : alive(other.alive)
        , value(other.value)
    {
        ++*alive;
    }
    // A default assignment would replace the pointer without adjusting either count.
    CountedValue &operator=(const CountedValue &) = delete;
    ~CountedValue() { --*alive; }

    std::shared_ptr<int> alive;
    int value;
};

QCoro::Task<CountedValue> countedAfter(hv::Clock::Duration d, std::shared_ptr<int> alive, hv::Clock *clock)
{
    co_await hv::sleepFor(d, {}, *clock);
    co_return CountedValue(std::move(alive), 42);
}

// Ends without suspending, so this task is already done when it is handed to settled.
QCoro::Task<CountedValue> countedAtOnce(std::shared_ptr<int> alive)
{
    co_return CountedValue(std::move(alive), 7);
}

QCoro::Task<void> refusalAfter(hv::Clock::Duration d, hv::Clock *clock)
{
    co_await hv::sleepFor(d, {}, *clock);
    throw std::runtime_error("refused");
}

// The result is reached if the full hour passes; a stop leaves through the exception from
// sleepFor.
QCoro::Task<int> sleptUntilStopped(std::stop_token token, hv::Clock *clock)
{
    co_await hv::sleepFor(1h, token, *clock);
    co_return 1;
}

struct SettledSeen
{
    bool ended = false;
    std::optional<int> value;
    std::string failure;
    bool cancelled = false;
    bool awaitedAfterFailure = false;
};

QCoro::Task<void> settleValue(QCoro::Task<CountedValue> task, SettledSeen *seen)
{
    auto outcome = co_await hv::settled(task);
    // A failure would leave value empty while ended is still set, so the test's check of the value
    // would show it.
    if (outcome) {
        seen->value = outcome->value;
    }
    seen->ended = true;
}

// The point of the helper: the failure is handled after the await, where a handler may await again.
QCoro::Task<void> settleFailure(QCoro::Task<void> task, hv::Clock *clock, SettledSeen *seen)
{
    auto outcome = co_await hv::settled(task);
    if (!outcome) {
        try {
            // Throws the stored exception again just to read its message. C++ forbids co_await
            // inside a handler, so the sleep comes after the handler has been left.
            outcome.rethrow();
        } catch (const std::exception &error) {
            seen->failure = error.what();
        }
        co_await hv::sleepFor(1s, {}, *clock);
        seen->awaitedAfterFailure = true;
    }
    seen->ended = true;
}

QCoro::Task<void> settleStopped(QCoro::Task<int> task, SettledSeen *seen)
{
    auto outcome = co_await hv::settled(task);
    seen->cancelled = outcome.cancelled();
    seen->ended = true;
}

} // namespace

TEST(SettledTest, GivesTheValueOfATaskThatSuspendsOrIsDoneAlreadyAndDestroysItOnce)
{
    hv::VirtualClock clock;
    auto alive = std::make_shared<int>(0);
    {
        // The inner block destroys both tasks and their frames before the counter is read. A
        // leaked copy would leave it above 0, a double destruction below 0.
        SettledSeen later;
        auto running = settleValue(countedAfter(2s, alive, &clock), &later);
        EXPECT_FALSE(later.ended);
        clock.advance(2s);
        ASSERT_TRUE(hv::test::runUntil([&] {
            return later.ended;
        }));
        EXPECT_EQ(later.value, 42);

        SettledSeen atOnce;
        auto done = settleValue(countedAtOnce(alive), &atOnce);
        ASSERT_TRUE(hv::test::runUntil([&] {
            return atOnce.ended;
        }));
        EXPECT_EQ(atOnce.value, 7);
    }
    EXPECT_EQ(*alive, 0);
}

TEST(SettledTest, AFailureComesBackAsTheOutcomeAndItsHandlerMayAwait)
{
    hv::VirtualClock clock;
    SettledSeen seen;
    auto running = settleFailure(refusalAfter(1s, &clock), &clock, &seen);
    clock.advance(1s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        // Waits for the failure text rather than for ended, which cannot be set yet: the refusal
        // comes at 1 s, then the coroutine sleeps until 2 s.
        return !seen.failure.empty();
    }));
    EXPECT_EQ(seen.failure, "refused");
    EXPECT_FALSE(seen.ended);
    clock.advance(1s);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return seen.ended;
    }));
    EXPECT_TRUE(seen.awaitedAfterFailure);
}

TEST(SettledTest, ACancellationIsToldApart)
{
    hv::VirtualClock clock;
    std::stop_source stop;
    SettledSeen seen;
    auto running = settleStopped(sleptUntilStopped(stop.get_token(), &clock), &seen);
    // The clock stands still in this test, so the hour-long sleep can end through the stop alone.
    stop.request_stop();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return seen.ended;
    }));
    EXPECT_TRUE(seen.cancelled);
}
