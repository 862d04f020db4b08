#include "Async/Detach.h"

#include "Async/Cancellation.h"
#include "Async/Logging.h"
#include "Async/StoppedWork.h"

#include <QCoreApplication>
#include <QEvent>

namespace hv {

bool isCancellation(const std::exception_ptr &error) noexcept
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

namespace detail {

void logEscaped(const std::exception_ptr &error, const char *what) noexcept
{
    if (!error || isCancellation(error)) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcAsync, "%s failed: %s", what, e.what());
    } catch (...) {
        qCWarning(lcAsync, "%s failed with a non-standard exception", what);
    }
}

} // namespace detail

void finishStoppedWork()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace hv
