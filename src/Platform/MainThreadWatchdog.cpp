/*
 * Measures how long this object's thread takes to reach a queued call, and reports lags at or over
 * the threshold. A worker thread posts the pings, while answer() runs in the event loop of the
 * object's thread and calls the handler there, so a stall is reported once it is over.
 */
#include "Platform/MainThreadWatchdog.h"

#include <QMetaObject>

namespace hv {

MainThreadWatchdog::MainThreadWatchdog(StallHandler onStall,
                                       std::chrono::milliseconds interval,
                                       std::chrono::milliseconds threshold,
                                       QObject *parent)
    : QObject(parent)
    , m_onStall(std::move(onStall))
    , m_interval(interval)
    , m_threshold(threshold)
    , m_thread([this] {
        run();
    })
{ }

MainThreadWatchdog::~MainThreadWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the worker cannot miss the wake-up between checking the flag and
        // starting to wait.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MainThreadWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // One ping at a time: a long stall gives one report, not a backlog.
        if (!m_pingPending) {
            m_pingPending = true;
            const auto sentAt = std::chrono::steady_clock::now();
            // Queued to this object: a ping still in the queue when the watchdog is destroyed is dropped.
            QMetaObject::invokeMethod(
                this,
                [this, sentAt] {
                    answer(sentAt);
                },
                Qt::QueuedConnection);
        }
        // Waiting releases the mutex, which lets answer() clear the pending flag.
        m_wake.wait_for(lock, m_interval, [this] {
            return m_stopping;
        });
    }
}

void MainThreadWatchdog::answer(std::chrono::steady_clock::time_point sentAt)
{
    const auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sentAt);
    {
        std::lock_guard lock(m_mutex);
        m_pingPending = false;
    }
    if (lag >= m_threshold && m_onStall) {
        m_onStall(lag);
    }
}

} // namespace hv

#include "moc_MainThreadWatchdog.cpp"
