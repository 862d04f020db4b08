#include "Hovella/Windows/FramePacer.h"

#include <QQuickWindow>
#include <QScreen>

#include <thread>

namespace hv {

FramePacer::FramePacer(QQuickWindow *window)
    : QObject(window)
{
    followScreen(window->screen());
    connect(window, &QWindow::screenChanged, this, &FramePacer::followScreen);
    // Direct: the swap is on the render thread where the window has one, and the wait belongs there, before it
    // starts the next frame. The window stops its render thread before its children go.
    connect(window, &QQuickWindow::frameSwapped, this, &FramePacer::paceSwap, Qt::DirectConnection);
}

FramePacer::Duration FramePacer::waitAfterSwap(Duration sinceLastSwap, Duration refresh)
{
    if (refresh <= Duration::zero() || sinceLastSwap < Duration::zero()) {
        return Duration::zero();
    }
    const Duration rest = refresh - sinceLastSwap;
    return rest > kSlack ? rest : Duration::zero();
}

void FramePacer::followScreen(QScreen *screen)
{
    const qreal rate = screen ? screen->refreshRate() : 0;
    m_refreshNs.store(rate >= 1 ? qint64(1e9 / rate) : 0, std::memory_order_relaxed);
}

void FramePacer::paceSwap()
{
    if (m_sinceSwap.isValid()) {
        const Duration wait =
            waitAfterSwap(Duration(m_sinceSwap.nsecsElapsed()), Duration(m_refreshNs.load(std::memory_order_relaxed)));
        if (wait > Duration::zero()) {
            std::this_thread::sleep_for(wait);
        }
    }
    m_sinceSwap.start();
}

} // namespace hv
