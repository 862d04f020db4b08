#include "Hovella/Windows/PresentedFrame.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace hv {

namespace {

constexpr auto kOnceHere = static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection);

} // namespace

PresentedFrame::PresentedFrame(QQuickWindow *window,
                               std::function<bool()> ready,
                               std::function<void()> atSwap,
                               std::function<void()> afterSwap,
                               QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_ready(std::move(ready))
    , m_atSwap(std::move(atSwap))
    , m_afterSwap(std::move(afterSwap))
{
    // Emitted as each frame begins its synchronisation: on the render thread while this thread waits, when the
    // window has one, so `ready` reads this thread's objects safely. Every render loop emits it.
    m_checking = connect(
        window,
        &QQuickWindow::beforeSynchronizing,
        window,
        [this] {
            check();
        },
        Qt::DirectConnection);
    // Asked for one frame at least: a window that draws nothing while it waits would otherwise never ask.
    window->update();
}

PresentedFrame::~PresentedFrame()
{
    disconnect(m_checking);
}

void PresentedFrame::check()
{
    if (m_armed || !m_ready()) {
        return;
    }
    m_armed = true;
    disconnect(m_checking);
    // This frame's synchronisation takes in what is ready now; its swap is the one that shows it.
    QPointer<PresentedFrame> self(this);
    connect(
        m_window,
        &QQuickWindow::frameSwapped,
        m_window,
        [self, atSwap = m_atSwap] {
            if (atSwap) {
                atSwap();
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    if (self && !self->m_drawn) {
                        self->m_drawn = true;
                        if (self->m_afterSwap) {
                            self->m_afterSwap();
                        }
                    }
                },
                Qt::QueuedConnection);
        },
        kOnceHere);
}

} // namespace hv

#include "moc_PresentedFrame.cpp"
