#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <chrono>

class QQuickWindow;
class QScreen;

namespace hv {

//! Holds a window's frames to its screen's refresh rate where presenting a frame does not wait for the display.
//! A driver that waits for the display's next refresh at each swap already paces the frames of an animation; a
//! software rasteriser on a display without one (an X server of its own, a remote desktop) returns at once, and the
//! scene graph then draws the frames of a running animation as fast as the CPU allows, the whole window each time and
//! more often than any screen shows them. After each swap that came sooner than one
//! refresh after the last, the window's render thread waits out the rest of the refresh, as a waiting swap would;
//! a frame after a still spell, or one that came late, goes out at once. Made on the window's thread.
class FramePacer final : public QObject
{
    Q_OBJECT

public:
    using Duration = std::chrono::nanoseconds;

    //! Paces `window` (its child); it ends with the window.
    explicit FramePacer(QQuickWindow *window);

    //! How long to wait after a swap that came `sinceLastSwap` after the one before, on a screen that refreshes
    //! every `refresh`: the rest of the refresh, unless that is within `kSlack` (a swap that waits for the display
    //! comes that close, and is left alone), or the refresh is unknown.
    static Duration waitAfterSwap(Duration sinceLastSwap, Duration refresh);

    //! Within this of a refresh a swap counts as on time.
    static constexpr Duration kSlack = std::chrono::milliseconds(1);

private:
    void followScreen(QScreen *screen);
    //! On the thread that presents the window's frames.
    void paceSwap();

    std::atomic<qint64> m_refreshNs{0};
    //! Touched only by the thread that presents the window's frames.
    QElapsedTimer m_sinceSwap;
};

} // namespace hv
