#pragma once

#include "Async/Clock.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace hv {

//! What a launch puts off until the main window has drawn the first frame of the screen the user came for: that
//! frame waits only for the screen, and the tray, the login item, the desktop entry, the update checks and the call
//! media's warm-up come up right after it.
//! A launch that shows no window releases the work at once; a window that never draws (a desktop that keeps it
//! hidden) releases it after a short patience, so nothing waits on a frame that does not come.
class AfterFirstFrame final : public QObject
{
    Q_OBJECT

public:
    AfterFirstFrame(std::shared_ptr<Clock> clock, std::chrono::milliseconds patience, QObject *parent = nullptr);
    ~AfterFirstFrame() override;

    //! Runs `work` once released, in the order given; at once when already released.
    void then(std::function<void()> work);
    //! The first frame is up: the work runs on the next turn of the event loop, after the frame has gone out.
    void firstFrameDrawn();
    //! The launch shows no window: the work runs on the next turn of the event loop.
    void noWindowShown();

    bool isReleased() const { return m_released; }

Q_SIGNALS:
    //! Every piece of work queued so far has run.
    void released();

private:
    void releaseSoon();
    void release();

    std::shared_ptr<Clock> m_clock;
    std::vector<std::function<void()>> m_work;
    std::unique_ptr<TimerHandle> m_patience;
    std::unique_ptr<TimerHandle> m_nextTurn;
    bool m_released = false;
};

} // namespace hv
