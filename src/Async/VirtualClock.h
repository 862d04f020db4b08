#pragma once

#include "Async/Clock.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace hv {

//! A clock for tests: time moves only through `advance`. Use from one thread (the test's).
class VirtualClock final : public Clock
{
public:
    //! Starts at monotonic `start` and wall time `wallStart` (default 2024-01-01T00:00:00Z); both move together.
    explicit VirtualClock(TimePoint start = TimePoint(std::chrono::hours(1)), WallTime wallStart = kDefaultWallStart);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    TimePoint now() const override;
    WallTime wallNow() const override;
    //! The callback runs inside a later `advance` that reaches `deadline` (a deadline already passed fires at the
    //! next `advance`, even `advance(0)`).
    [[nodiscard]] std::unique_ptr<TimerHandle> schedule(TimePoint deadline, std::function<void()> callback) override;

    //! Moves time forward by `d`. Fires every timer due by then in deadline order (ties in scheduling order),
    //! setting now() to each timer's deadline as it fires; after each, delivers the thread's posted events, so
    //! that coroutines woken by the timer run at that time (and may schedule further timers, which fire within
    //! this advance when due). Ends with now() = the old now() + d.
    void advance(Duration d);
    //! `advance(deadline - now())`; does nothing when `deadline` has passed.
    void advanceTo(TimePoint deadline);

    //! Timers scheduled and neither fired nor cancelled.
    std::size_t pendingTimers() const;
    //! The earliest pending deadline.
    std::optional<TimePoint> nextDeadline() const;

    static constexpr WallTime kDefaultWallStart = WallTime(std::chrono::seconds(1704067200));

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace hv
