/*
 * Backs the clock interface with the standard clocks and Qt timers. A scheduled callback is owned
 * by its timer object, runs from the event loop at most once, and is dropped when the handle is
 * cancelled or destroyed.
 */
#include "Async/SystemClock.h"

#include <QObject>
#include <QTimerEvent>

namespace hv {

namespace {

class SystemTimer final : public QObject, public TimerHandle
{
public:
    SystemTimer(std::chrono::milliseconds delay, std::function<void()> callback)
        : m_callback(std::move(callback))
    {
        m_timerId = startTimer(delay, Qt::PreciseTimer);
    }

    ~SystemTimer() override { cancel(); }

    void cancel() override
    {
        if (m_timerId != 0) {
            killTimer(m_timerId);
            m_timerId = 0;
        }
        m_callback = nullptr;
    }

protected:
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != m_timerId) {
            return;
        }
        // Qt timers repeat until killed, so the first event ends this one.
        killTimer(m_timerId);
        m_timerId = 0;
        // Last statement: the callback may destroy this timer.
        auto callback = std::exchange(m_callback, nullptr);
        // The local keeps the closure alive while it runs, even if the call deletes this object.
        if (callback) {
            callback();
        }
    }

private:
    std::function<void()> m_callback;
    int m_timerId = 0;
};

} // namespace

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

std::unique_ptr<TimerHandle> SystemClock::schedule(TimePoint deadline, std::function<void()> callback)
{
    // Rounds up and clamps: 1.2 ms left becomes 2 ms, and a deadline 3 ms ago becomes 0, which
    // fires from the event loop, not inside this call.
    const auto delay =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now()), std::chrono::milliseconds(0));
    return std::make_unique<SystemTimer>(delay, std::move(callback));
}

} // namespace hv
