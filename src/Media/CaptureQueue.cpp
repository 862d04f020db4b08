#include "Media/CaptureQueue.h"

#include <pthread.h>

namespace hv {

CaptureQueue::CaptureQueue(std::string name)
{
    m_thread = std::thread([this] {
        loop();
    });
    // Thread names show in debuggers and profilers; Linux keeps 15 characters.
    pthread_setname_np(m_thread.native_handle(), name.substr(0, 15).c_str());
}

CaptureQueue::~CaptureQueue()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_work);
    }
    m_wake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
    // Destroying the jobs drops their one-shots' last producer reference: the waiters get CancelledError.
}

void CaptureQueue::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

bool CaptureQueue::isCurrent() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

void CaptureQueue::loop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] {
                return m_stopping || !m_work.empty();
            });
            if (m_stopping) {
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

} // namespace hv
