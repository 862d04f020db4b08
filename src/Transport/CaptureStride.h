#pragma once

#include <algorithm>
#include <mutex>

namespace hv {

//! Thins the camera's frames under thermal pressure: with a stride of n the n-th, 2n-th, 3n-th frame after the
//! last change is kept. One counter for every camera feed of a transport, so a restarted feed does not start a
//! new count. Any thread.
class CaptureStride
{
public:
    //! Sets the stride (below 1 counts as 1) and starts counting anew; returns the stride stored.
    int set(int stride)
    {
        std::lock_guard lock(m_lock);
        m_stride = std::max(1, stride);
        m_counter = 0;
        return m_stride;
    }
    //! Counts a frame; whether it is kept.
    bool admit()
    {
        std::lock_guard lock(m_lock);
        if (++m_counter < m_stride) {
            return false;
        }
        m_counter = 0;
        return true;
    }

private:
    std::mutex m_lock;
    int m_stride = 1;
    int m_counter = 0;
};

} // namespace hv
