#pragma once

#include "Async/Cancellation.h"
#include "Async/OneShot.h"

#include <QCoroTask>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace hv {

//! A serial work queue on a thread of its own: every change to a capture device runs here, one piece at a
//! time, so device work never overlaps and never blocks the caller's thread. Work still queued when the queue
//! is destroyed is dropped; a caller awaiting it gets `CancelledError`.
class CaptureQueue
{
public:
    explicit CaptureQueue(std::string name);
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue &) = delete;
    CaptureQueue &operator=(const CaptureQueue &) = delete;

    //! Runs `work` on the queue later.
    void post(std::function<void()> work);
    //! Whether the calling thread is the queue's.
    bool isCurrent() const;

    //! Runs `work` on the queue; the caller suspends (without blocking its thread) and resumes on its own
    //! context with the result or with what `work` threw.
    template <typename F> QCoro::Task<std::invoke_result_t<F>> run(F work)
    {
        using R = std::invoke_result_t<F>;
        auto shot = std::make_shared<OneShot<R>>();
        auto outcome = shot->wait();
        post(Job<F, R>{std::move(shot), std::make_shared<F>(std::move(work))}); // the job holds the only producer
        co_return co_await std::move(outcome);
    }

private:
    template <typename F, typename R> struct Job
    {
        std::shared_ptr<OneShot<R>> shot;
        std::shared_ptr<F> work;
        void operator()() const
        {
            try {
                if constexpr (std::is_void_v<R>) {
                    (*work)();
                    shot->resolve();
                } else {
                    shot->resolve((*work)());
                }
            } catch (...) {
                shot->fail(std::current_exception());
            }
        }
    };

    // Shared with the thread, which may outlive the queue when the queue is destroyed from its own thread (the
    // last owner of a source let go inside a job): the thread then finds `stopping` and ends.
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };
    static void loop(std::shared_ptr<Shared> shared);

    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
};

} // namespace hv
