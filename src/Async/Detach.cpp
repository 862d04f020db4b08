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
    // A round delivers only what was posted before it began, and resumed work posts the next step of its chain
    // (a finished run wakes its joiners, which end their own callers): rounds go on until two in a row run
    // nothing of ours, within a bound in case something keeps posting.
    constexpr int kMostRounds = 64;
    int idleRounds = 0;
    for (int round = 0; round < kMostRounds && idleRounds < 2; ++round) {
        const std::uint64_t before = detail::postedRunOnThisThread();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        idleRounds = detail::postedRunOnThisThread() == before ? idleRounds + 1 : 0;
    }
}

} // namespace hv
