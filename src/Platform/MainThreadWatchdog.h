#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace hv {

//! Notices when the event loop of the thread that made it stops answering: a helper thread posts a ping every
//! `interval`, and a ping handled `threshold` or more after it was posted is reported as a stall of that
//! length. At most one ping is in flight, so a blocked loop costs nothing and reports one stall when it
//! recovers. Reports run on the watched thread.
class MainThreadWatchdog : public QObject
{
    Q_OBJECT

public:
    using StallHandler = std::function<void(std::chrono::milliseconds)>;

    static constexpr auto kInterval = std::chrono::milliseconds(100);
    static constexpr auto kThreshold = std::chrono::milliseconds(250);

    explicit MainThreadWatchdog(StallHandler onStall,
                                std::chrono::milliseconds interval = kInterval,
                                std::chrono::milliseconds threshold = kThreshold,
                                QObject *parent = nullptr);
    //! Stops and joins the helper thread.
    ~MainThreadWatchdog() override;

private:
    void run();
    void answer(std::chrono::steady_clock::time_point sentAt);

    const StallHandler m_onStall;
    const std::chrono::milliseconds m_interval;
    const std::chrono::milliseconds m_threshold;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_pingPending = false;
    std::thread m_thread; // last: started once everything above exists
};

} // namespace hv
