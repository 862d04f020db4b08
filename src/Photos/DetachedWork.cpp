#include "Photos/DetachedWork.h"

#include <QThread>

namespace hv::photos {

QThreadPool &workPool(WorkPriority priority)
{
    if (priority == WorkPriority::UserInitiated) {
        return *QThreadPool::globalInstance();
    }
    // Thumbnails for the recents strip run beneath everything the user waits for.
    static QThreadPool *utility = [] {
        auto *pool = new QThreadPool();
        pool->setMaxThreadCount(2);
        pool->setThreadPriority(QThread::LowPriority);
        return pool;
    }();
    return *utility;
}

} // namespace hv::photos
