#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QQuickWindow;

namespace hv {

//! The first frame a window presents once `ready` holds: the frame that shows the user what they waited for (the
//! screen a launch is for, a call's first picture of the other). Asks `ready` as each frame of the window begins to
//! synchronise (on the render thread while this object's thread waits, when the window has one); the swap of the
//! frame that found it true calls `atSwap` on the thread that presents the window (so `atSwap` must be safe on the
//! render thread) and then `afterSwap` on this object's thread. Each runs once; `ready` is not asked again.
class PresentedFrame final : public QObject
{
    Q_OBJECT

public:
    PresentedFrame(QQuickWindow *window,
                   std::function<bool()> ready,
                   std::function<void()> atSwap,
                   std::function<void()> afterSwap,
                   QObject *parent = nullptr);
    ~PresentedFrame() override;

    //! Whether the frame has been presented.
    bool isDrawn() const { return m_drawn; }

private:
    void check();

    QPointer<QQuickWindow> m_window;
    std::function<bool()> m_ready;
    std::function<void()> m_atSwap;
    std::function<void()> m_afterSwap;
    QMetaObject::Connection m_checking;
    //! Set where `ready` is asked (the render thread, while this one waits).
    bool m_armed = false;
    bool m_drawn = false;
};

} // namespace hv
