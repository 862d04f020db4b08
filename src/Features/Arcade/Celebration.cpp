#include "Features/Arcade/Celebration.h"

#include "Async/Cancellation.h"
#include "Async/Sleep.h"

namespace hv::arcade {

QCoro::Task<void> celebrateFor(QPointer<QObject> owner,
                               std::function<void(bool)> show,
                               // The clock outlives every task that waits on it.
                               // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                               Clock &clock,
                               Clock::Duration length,
                               std::stop_token token)
{
    if (!owner) {
        co_return;
    }
    show(true);
    try {
        co_await sleepFor(length, token, clock);
    } catch (const CancelledError &) {
        // Stopped early: the celebration ends all the same.
    }
    if (owner) {
        show(false);
    }
}

} // namespace hv::arcade
