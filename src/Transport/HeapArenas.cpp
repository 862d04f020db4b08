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
    QThreadPool::globalInstance()->start([] {
        malloc_trim(0);
    });
}

} // namespace hv
