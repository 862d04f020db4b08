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
}

void returnFreedHeap()
{
    QThreadPool::globalInstance()->start([] {
        malloc_trim(0);
    });
}

} // namespace hv
