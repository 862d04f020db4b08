/*
 * A loop on its own thread numbers its pings, queues each on the context's event loop and waits on
 * a condition variable for the answer. The answer stores its number under the shared mutex, then
 * notifies. The stop token can end each wait early.
 */
#include "Performance/MainThreadStallWatch.h"

#include "Performance/Signposts.h"

#include <QMetaObject>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace hv {

//! Shared with the posted answers, which may run after the watch is gone.
struct MainThreadStallWatch::Pings
{
    std::mutex mutex;
    std::condition_variable_any answered;
    std::uint64_t lastAnswered = 0;
};

MainThreadStallWatch::MainThreadStallWatch(QObject *context,
                                           std::chrono::milliseconds threshold,
                                           std::chrono::milliseconds period)
    : m_context(context)
    , m_threshold(threshold)
    , m_period(period)
    , m_pings(std::make_shared<Pings>())
    , m_thread([this](std::stop_token token) {
        run(token);
    })
{ }

MainThreadStallWatch::~MainThreadStallWatch()
{
    // The thread that answers pings is blocked in this join, so the last ping may stay unanswered;
    // the stop request wakes the waits instead.
    m_thread.request_stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void MainThreadStallWatch::run(std::stop_token token)
{
    std::uint64_t ping = 0;
    while (!token.stop_requested()) {
        const auto sentAt = std::chrono::steady_clock::now();
        const std::uint64_t sent = ++ping;
        QMetaObject::invokeMethod(
            m_context,
            [pings = m_pings, sent] {
                {
                    std::lock_guard lock(pings->mutex);
                    pings->lastAnswered = sent;
                }
                pings->answered.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(m_pings->mutex);
        const auto isAnswered = [this, sent] {
            return m_pings->lastAnswered >= sent;
        };
        // With a 250 ms threshold and an answer after 400 ms, the interval opens at 250 and closes
        // at 400, so it spans 150 ms.
        if (!m_pings->answered.wait_until(lock, token, sentAt + m_threshold, isAnswered)) {
            if (token.stop_requested()) {
                return;
            }
            m_stalls.fetch_add(1, std::memory_order_relaxed);
            const SignpostInterval stall = Signposts::mainThread().beginInterval("stall");
            m_pings->answered.wait(lock, token, isAnswered);
            Signposts::mainThread().endInterval(stall);
        }
        // The predicate never holds, so this sleeps until one period after sending or a stop;
        // after a 400 ms stall with a 100 ms period it returns at once.
        m_pings->answered.wait_until(lock, token, sentAt + m_period, [] {
            return false;
        });
    }
}

} // namespace hv
