#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace hv {

//! Holds the newest value one thread hands another, such as a video frame between the thread that decodes it and
//! the one that shows it: a value put while another waits replaces it, so a taker that stalls finds the newest and
//! no backlog, at the cost of one value of memory. `put` says when nothing waited, for the giver to ask the taker
//! to come for it, once per emptying. Any thread.
template <typename T> class NewestValue
{
public:
    //! True when nothing waited. The value it replaces, never taken, goes to `replaced` when given.
    bool put(T value, std::optional<T> *replaced = nullptr)
    {
        std::optional<T> previous; // let go of outside the lock
        {
            std::lock_guard lock(m_mutex);
            previous = std::exchange(m_waiting, std::move(value));
        }
        const bool wasEmpty = !previous.has_value();
        if (replaced) {
            *replaced = std::move(previous);
        }
        return wasEmpty;
    }

    //! The value waiting, if any; nothing waits after it.
    std::optional<T> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_waiting, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<T> m_waiting;
};

} // namespace hv
