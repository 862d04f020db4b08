#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace hv {

//! Watches the main thread for turns that hold it longer than `threshold`, for trace runs: each becomes one "stall"
//! interval of the "MainThread" signposts (bench/ counts them during a call). A watcher thread posts a ping to the
//! main thread every `period`; a ping still unanswered after the threshold opens a stall, its answer closes it.
//! The main thread only answers the pings: nothing wakes it on a timer of its own.
//!
//! Made and destroyed on the main thread, whose event loop must outlive it.
class MainThreadStallWatch
{
public:
    static constexpr std::chrono::milliseconds kStallThreshold{250};
    static constexpr std::chrono::milliseconds kPingPeriod{100};

    //! `context` lives on the main thread and outlives the watch; pings are answered there.
    explicit MainThreadStallWatch(QObject *context,
                                  std::chrono::milliseconds threshold = kStallThreshold,
                                  std::chrono::milliseconds period = kPingPeriod);
    ~MainThreadStallWatch();
    MainThreadStallWatch(const MainThreadStallWatch &) = delete;
    MainThreadStallWatch &operator=(const MainThreadStallWatch &) = delete;

    //! Stalls seen so far.
    int stallCount() const { return m_stalls.load(std::memory_order_relaxed); }

private:
    struct Pings;

    void run(std::stop_token token);

    QObject *const m_context;
    const std::chrono::milliseconds m_threshold;
    const std::chrono::milliseconds m_period;
    const std::shared_ptr<Pings> m_pings;
    std::atomic<int> m_stalls{0};
    std::jthread m_thread; //!< last: stopped and joined before the fields above go
};

} // namespace hv
