#include "Hovella/Desktop/LaunchHugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace hv {

void *LaunchHugePages::adviseThisThreadsHeap()
{
    // A small block comes from the calling thread's own heap; its address, rounded down, is that heap's start.
    void *probe = std::malloc(1);
    const auto address = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    if (address == 0 || address < reinterpret_cast<std::uintptr_t>(sbrk(0))) {
        return nullptr;
    }
    void *heap = reinterpret_cast<void *>(address & ~(std::uintptr_t(kThreadHeapSize) - 1));
    // Only advice: on a kernel without transparent huge pages, or one that never uses them, nothing changes.
    return madvise(heap, kThreadHeapSize, MADV_HUGEPAGE) == 0 ? heap : nullptr;
}

QUrl LaunchHugePages::intercept(const QUrl &url, DataType)
{
    thread_local const LaunchHugePages *seenBy = nullptr;
    if (seenBy != this) {
        seenBy = this;
        std::lock_guard lock(m_mutex);
        if (!m_ended) {
            if (void *heap = adviseThisThreadsHeap();
                heap && std::find(m_heaps.begin(), m_heaps.end(), heap) == m_heaps.end()) {
                m_heaps.push_back(heap);
            }
        }
    }
    return url;
}

void LaunchHugePages::end()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
    for (void *heap : m_heaps) {
        madvise(heap, kThreadHeapSize, MADV_NOHUGEPAGE);
    }
    m_heaps.clear();
}

int LaunchHugePages::advisedHeaps() const
{
    std::lock_guard lock(m_mutex);
    return int(m_heaps.size());
}

} // namespace hv
