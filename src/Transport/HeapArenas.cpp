#include "Transport/HeapArenas.h"

#include <QThreadPool>
#include <QtGlobal>

#include <malloc.h>

namespace hv {

void limitHeapArenas()
{
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX")) {
        mallopt(M_ARENA_MAX, 2);
    }
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_")
        && !qEnvironmentVariable("GLIBC_TUNABLES").contains(u"malloc.mmap_threshold")) {
        mallopt(M_MMAP_THRESHOLD, kOwnMappingThreshold);
    }
}

void returnFreedHeap()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator serves every block: glibc's heaps hold nothing to give back, and they were never set
    // up, which a trim then does on the pool's thread while another trim may be reading them.
    return;
#endif
    QThreadPool::globalInstance()->start([] {
        malloc_trim(0);
    });
}

} // namespace hv
