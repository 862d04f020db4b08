#include "Features/Call/TransportRunGate.h"

#include <mutex>

namespace hv {

QCoro::Task<void> TransportRunGate::wait(std::stop_token token)
{
    // The stop may come from any thread; opening resolves the one-shot under its own lock and posts the
    // resumption to this context.
    std::stop_callback onStop(token, [this] {
        open();
    });
    auto waiting = m_shot.wait();
    co_await waiting;
}

} // namespace hv
