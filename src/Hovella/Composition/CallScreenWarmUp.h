#pragma once

#include "Async/Clock.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace hv {

//! When the main window draws, once, what the call screen's first frame would otherwise be the first to draw: its
//! materials' shaders and pipelines, compiled by the GL driver at their first use (most of a second on a software
//! rasteriser, all of it on the user's wait for the other's picture in the first call of a profile).
//!
//! The warm-up is drawn in steps, one a frame, so that whatever comes meanwhile waits for one step at most. A step
//! is wanted once the window has shown the home with nothing over it (no call, ring or sheet) and has drawn no
//! frame for `stillness`, and the next right after it is drawn while that lasts. A ring shown whole over that home,
//! waiting for the user's answer, lets the steps go on at once: it animates for as long as it rings, and a Join
//! would bring the call screen that compiles the same. When neither lasts (the answer ends the ring's), the step
//! under way is withdrawn and taken up again at the next such stillness or ring. Once the last step is drawn, or once a
//! call has shown (its screen has then compiled all of it), nothing is wanted again. Main thread only.
class CallScreenWarmUp final : public QObject
{
    Q_OBJECT
    //! The warm-up's step `step` belongs on screen now.
    Q_PROPERTY(bool wanted READ isWanted NOTIFY wantedChanged)
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    //! Not done yet: the window's frames are to be reported.
    Q_PROPERTY(bool pending READ isPending NOTIFY pendingChanged)

public:
    CallScreenWarmUp(std::shared_ptr<Clock> clock, std::chrono::milliseconds stillness, QObject *parent = nullptr);
    ~CallScreenWarmUp() override;

    bool isWanted() const { return m_wanted; }
    int step() const { return m_step; }
    bool isPending() const { return !m_done; }

    //! Whether the window shows the home with nothing laid over it.
    void setQuiet(bool quiet);
    //! Whether a ring is over that home, drawn whole (its entrance over) and not yet answered, with nothing else over
    //! it.
    void setRingShown(bool shown);
    //! A call's screen has shown: it compiled what the warm-up would have.
    void callShown();
    //! The window has swapped a frame: the stillness starts again (the warm-up's own frames aside).
    Q_INVOKABLE void frameSwapped();
    //! Step `step` of `steps` is on screen, and the ones before it (or there was nothing to compile): the next one,
    //! or done for good after the last.
    Q_INVOKABLE void drawn(int step, int steps);

Q_SIGNALS:
    void wantedChanged();
    void stepChanged();
    void pendingChanged();

private:
    void restartStillness();
    void setWanted(bool wanted);
    void finish();

    std::shared_ptr<Clock> m_clock;
    std::chrono::milliseconds m_stillness;
    std::unique_ptr<TimerHandle> m_timer;
    bool m_quiet = false;
    bool m_ringShown = false;
    bool m_framed = false; // the window has drawn a frame since it became quiet
    bool m_wanted = false;
    bool m_done = false;
    int m_step = 0;
    Clock::TimePoint m_startedAt{};
    Clock::Duration m_spent{}; // in the steps drawn so far
};

} // namespace hv
