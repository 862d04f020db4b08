#pragma once

#include "Async/TaskHandle.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace hv {

//! One of the call engine's apply loops (mute, camera on or off, camera position, zoom, screen share): at most one
//! run at a time, begun on a later turn so that the control which asked for it has returned first, and known as
//! running until its body ends. A control that changes while a run is underway starts nothing: the running body
//! reads the intent again before it ends. Stopping a run forgets it at once, so the next control may start afresh
//! while the stopped one winds down. Main thread only.
class ApplyLoop
{
public:
    using Body = std::function<QCoro::Task<void>(std::stop_token)>;

    ApplyLoop();
    //! Stops the current run.
    ~ApplyLoop();
    ApplyLoop(const ApplyLoop &) = delete;
    ApplyLoop &operator=(const ApplyLoop &) = delete;

    bool isRunning() const;
    //! Runs `body` from the next turn unless a run is underway; answers whether it started.
    bool start(Body body);
    //! Stops the current run and forgets it; answers its handle (none when idle), whose `join()` waits for its end.
    std::shared_ptr<TaskHandle> cancel();
    //! Stops the current run and completes once it has ended.
    QCoro::Task<void> stop();

private:
    struct Slot
    {
        std::shared_ptr<TaskHandle> run;
        std::uint64_t serial = 0;
    };
    static QCoro::Task<void> execute(std::weak_ptr<Slot> slot, std::uint64_t serial, Body body, std::stop_token token);

    std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

//! Ends a stopped run: waits for it (at once when there is none).
QCoro::Task<void> joinStopped(std::shared_ptr<TaskHandle> run);

} // namespace hv
