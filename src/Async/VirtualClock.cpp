/*
 * Simulates time with an ordered map of timers that fire only while the clock is being advanced.
 * Each due timer is taken out, the time is set, its callback runs, and the thread's posted events
 * are delivered before the next timer is looked up. This lets woken coroutines run at the
 * simulated time and add timers to the same pass.
 */
#include "Async/VirtualClock.h"

#include <QCoreApplication>

#include <cstdint>
#include <map>
#include <utility>

namespace hv {

// Timer handles hold the state weakly, so a handle may outlive its clock.
struct VirtualClock::State
{
    using Key = std::pair<TimePoint, std::uint64_t>; // deadline, then scheduling order

    TimePoint start;
    TimePoint now;
    WallTime wallStart;
    // Makes keys unique: two timers for the same deadline get, say, 0 and 1, so both are kept and
    // fire in that order.
    std::uint64_t nextSequence = 0;
    std::map<Key, std::function<void()>> timers;
};

namespace {

// State is private to the clock, so the handle has only an opaque weak pointer, to test that it is
// alive, and a function that erases by key.
class VirtualTimer final : public TimerHandle
{
public:
    VirtualTimer(std::weak_ptr<void> state,
                 std::function<void(const std::pair<Clock::TimePoint, std::uint64_t> &)> erase,
                 std::pair<Clock::TimePoint, std::uint64_t> key)
        : m_state(std::move(state))
        , m_erase(std::move(erase))
        , m_key(key)
    { }
    ~VirtualTimer() override { cancel(); }

    void cancel() override
    {
        if (auto alive = m_state.lock()) {
            m_erase(m_key);
        }
        m_state.reset();
    }

private:
    std::weak_ptr<void> m_state;
    std::function<void(const std::pair<Clock::TimePoint, std::uint64_t> &)> m_erase;
    std::pair<Clock::TimePoint, std::uint64_t> m_key;
};

void deliverPostedEvents()
{
    // Without an application object there is nothing to deliver, and timers still work.
    if (QCoreApplication::instance()) {
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace

VirtualClock::VirtualClock(TimePoint start, WallTime wallStart)
    : m_state(std::make_shared<State>())
{
    m_state->start = start;
    m_state->now = start;
    m_state->wallStart = wallStart;
}

VirtualClock::~VirtualClock() = default;

Clock::TimePoint VirtualClock::now() const
{
    return m_state->now;
}

Clock::WallTime VirtualClock::wallNow() const
{
    // Wall time moves by the monotonic time elapsed: 90 s after the default start it reads
    // 00:01:30.
    return m_state->wallStart + (m_state->now - m_state->start);
}

std::unique_ptr<TimerHandle> VirtualClock::schedule(TimePoint deadline, std::function<void()> callback)
{
    const State::Key key{deadline, m_state->nextSequence++};
    m_state->timers.emplace(key, std::move(callback));
    State *raw = m_state.get();
    // The erase function is only called while the weak pointer locks, so `raw` is alive then.
    return std::make_unique<VirtualTimer>(
        m_state,
        [raw](const State::Key &k) {
            // Does nothing if the timer has already fired, as its key is gone.
            raw->timers.erase(k);
        },
        key);
}

// From 10 s with timers at 12 s and 15 s, advancing by 4 s fires the first at 12 s and ends at 14
// s; the second stays pending. If the first callback schedules one for 13 s, that fires too. A
// negative duration counts as zero.
void VirtualClock::advance(Duration d)
{
    const TimePoint target = m_state->now + std::max(d, Duration(0));
    // Hold the state: a callback may destroy this clock's owner's other objects, never the state under our feet.
    const std::shared_ptr<State> state = m_state;
    while (!state->timers.empty() && state->timers.begin()->first.first <= target) {
        // Extracted before the call, so the callback may cancel its own handle or change the map
        // freely.
        auto node = state->timers.extract(state->timers.begin());
        // An overdue timer fires at the current time; it must not turn the clock back.
        state->now = std::max(state->now, node.key().first);
        if (node.mapped()) {
            node.mapped()();
        }
        deliverPostedEvents();
    }
    state->now = target;
    // Delivers events even when no timer was due.
    deliverPostedEvents();
}

void VirtualClock::advanceTo(TimePoint deadline)
{
    if (deadline > m_state->now) {
        advance(deadline - m_state->now);
    }
}

std::size_t VirtualClock::pendingTimers() const
{
    return m_state->timers.size();
}

// May lie before now() when a timer was scheduled with a deadline already passed.
std::optional<Clock::TimePoint> VirtualClock::nextDeadline() const
{
    if (m_state->timers.empty()) {
        return std::nullopt;
    }
    return m_state->timers.begin()->first.first;
}

} // namespace hv
