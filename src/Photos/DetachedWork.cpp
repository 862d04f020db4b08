#include "Photos/DetachedWork.h"

#include <QCoreApplication>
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
        // A job still running at quit hands its result to the event loop: it must end while the application is
        // still there to take it, as the application's own pool does.
        qAddPostRoutine([] {
            workPool(WorkPriority::Utility).waitForDone();
        });
        return pool;
    }();
    return *utility;
}

} // namespace hv::photos
