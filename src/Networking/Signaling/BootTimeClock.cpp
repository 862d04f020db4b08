/*
 * Reads the boot-time and wall clocks and runs one-shot timers on the kernel's boot-time clock.
 * schedule() hands out a BootTimer that owns a timerfd and a notifier on it; when the deadline
 * passes, the event loop calls fire(), which runs the callback at most once.
 */
#include "Networking/Signaling/BootTimeClock.h"

#include <QSocketNotifier>

#include <stdexcept>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace hv {

namespace {

class BootTimer final : public TimerHandle
{
public:
    BootTimer(Clock::TimePoint deadline, std::function<void()> callback)
        : m_callback(std::move(callback))
    {
        m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0) {
            throw std::runtime_error("timerfd_create(CLOCK_BOOTTIME) failed");
        }
        // The deadline is absolute on the same clock as now(), so no remaining delay is computed.
        auto ns = deadline.time_since_epoch().count();
        if (ns <= 0) {
            ns = 1; // an all-zero value would disarm the timer; the deadline has passed anyway
        }
        itimerspec spec{};
        // 2'500'000'000 ns becomes 2 s and 500'000'000 ns; tv_nsec must stay below one second.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            fire();
        });
    }
    ~BootTimer() override
    {
        // The notifier goes first, so that the event loop never watches a closed descriptor.
        m_notifier.reset();
        ::close(m_fd);
    }

    void cancel() override
    {
        // Dropping the callback also covers an activation that still arrives: fire() then finds
        // nothing to call.
        m_callback = nullptr;
        if (m_notifier) {
            m_notifier->setEnabled(false);
        }
    }

private:
    void fire()
    {
        // Reading takes the expiry count and makes the descriptor unreadable again.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const auto readBytes = ::read(m_fd, &expirations, sizeof expirations);
        m_notifier->setEnabled(false);
        // The callback may destroy this handle, so nothing touches a member after it.
        if (auto callback = std::exchange(m_callback, nullptr)) {
            callback();
        }
    }

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_callback;
};

} // namespace

Clock::TimePoint BootTimeClock::now() const
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

Clock::WallTime BootTimeClock::wallNow() const
{
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

std::unique_ptr<TimerHandle> BootTimeClock::schedule(TimePoint deadline, std::function<void()> callback)
{
    return std::make_unique<BootTimer>(deadline, std::move(callback));
}

} // namespace hv
