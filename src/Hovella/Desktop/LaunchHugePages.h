#pragma once

#include <QQmlAbstractUrlInterceptor>

#include <mutex>
#include <vector>

namespace hv {

//! While the launch runs, the heaps of the threads that load QML are backed by huge pages where the kernel leaves the
//! choice to the program. Loading the first screen allocates megabytes on the QML loader's thread, the launch's
//! critical path, and each new page costs a fault (dearer still on a virtual machine); a huge page costs one fault
//! for 512 of them. glibc's malloc does this itself only when told at start (its hugetlb tunable, an environment
//! setting), so it is done here from the engine's own threads: resolving a URL is the first thing each of them does
//! for the engine, and the interceptor sees each URL on the thread that resolves it. After the first frame the advice
//! is withdrawn, so that the kernel gathers no more huge pages into those heaps for the rest of the run.
class LaunchHugePages final : public QQmlAbstractUrlInterceptor
{
public:
    //! glibc's heaps for threads other than the main one are mappings of this size, aligned to it, on 64-bit.
    static constexpr std::size_t kThreadHeapSize = std::size_t(64) * 1024 * 1024;

    //! Returns `url` unchanged; the first call on a thread advises that thread's heap.
    QUrl intercept(const QUrl &url, DataType type) override;
    //! Withdraws the advice from every heap it gave it to; later calls give none.
    void end();

    //! Advises huge pages for the calling thread's heap, unless it is the main heap (grown by brk, in steps of its
    //! own); the heap's start, or null when none was advised.
    static void *adviseThisThreadsHeap();
    //! How many heaps are advised now.
    int advisedHeaps() const;

private:
    mutable std::mutex m_mutex;
    std::vector<void *> m_heaps;
    bool m_ended = false;
};

} // namespace hv
