/*
 * Runs posted jobs one at a time, in posting order, on one thread. post() and the destructor
 * change the shared state under its mutex and then signal `wake`; loop() sleeps until there is
 * work or `stopping` is set.
 */
#include "Media/CaptureQueue.h"

#include <pthread.h>

namespace hv {

CaptureQueue::CaptureQueue(std::string name)
{
    m_thread = std::thread(&CaptureQueue::loop, m_shared);
    // Thread names show in debuggers and profilers; Linux keeps 15 characters.
    pthread_setname_np(m_thread.native_handle(), name.substr(0, 15).c_str());
}

CaptureQueue::~CaptureQueue()
{
    // Outlives the lock below, so the jobs' destructors run without the mutex held.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        dropped.swap(m_shared->work);
    }
    m_shared->wake.notify_all();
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
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping) {
            return;
        }
        m_shared->work.push_back(std::move(work));
    }
    m_shared->wake.notify_one();
}

bool CaptureQueue::isCurrent() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

void CaptureQueue::loop(std::shared_ptr<Shared> shared)
{
    for (;;) {
        // Declared inside the loop, so a finished job and all it captured are destroyed before the
        // next wait.
        std::function<void()> work;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&shared] {
                return shared->stopping || !shared->work.empty();
            });
            // Tested before the queue is read: stopping wins over waiting work.
            if (shared->stopping) {
                return;
            }
            work = std::move(shared->work.front());
            shared->work.pop_front();
        }
        work();
    }
}

} // namespace hv
