#pragma once

#include "Async/OneShot.h"

#include <QCoroTask>

#include <stop_token>

namespace hv {

//! A one-shot gate between an attempt's watchers and its run loop: the run loop waits, and whoever first
//! learns that the attempt is over opens it. Opening before the wait makes the wait return at once; only the
//! first open has an effect; open may be called from any thread. One waiter.
class TransportRunGate
{
public:
    void open() { m_shot.resolve(); }
    bool isOpen() const { return m_shot.isDone(); }

    //! Returns once the gate is open. A stop of `token` opens the gate (so the wait returns, it does not throw).
    QCoro::Task<void> wait(std::stop_token token);

private:
    OneShot<void> m_shot;
};

} // namespace hv
