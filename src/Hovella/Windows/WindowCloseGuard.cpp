#include "Hovella/Windows/WindowCloseGuard.h"

#include "Async/Detach.h"
#include "Async/NextTurn.h"

#include <QEvent>
#include <QVariant>

namespace hv {

WindowCloseGuard::WindowCloseGuard(Style style, Decision onClose, QObject *parent)
    : QObject(parent)
    , m_style(style)
    , m_onClose(std::move(onClose))
{ }

void WindowCloseGuard::install(QWindow *window)
{
    if (window == nullptr) {
        return;
    }
    if (m_window != window) {
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        m_window = window;
        window->installEventFilter(this);
    }
    if (m_style == Style::FloatingCall) {
        // Above normal windows, and shown without stealing the focus (the probe decides that for each showing).
        window->setFlag(Qt::WindowStaysOnTopHint, true);
        window->setProperty("_q_showWithoutActivating", QVariant(true));
    }
}

bool WindowCloseGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close) {
        return false;
    }
    if (m_closeApproved) {
        // The approved close goes through; the window (which the host keeps and reuses) is guarded again.
        m_closeApproved = false;
        m_deciding = false;
        return false;
    }
    event->ignore();
    if (!m_deciding) {
        m_deciding = true;
        detach(decide(QPointer(this)));
    }
    return true;
}

QCoro::Task<void> WindowCloseGuard::decide(QPointer<WindowCloseGuard> self)
{
    auto decision = self->m_onClose;
    bool close = true;
    if (decision) {
        auto asked = decision();
        close = co_await std::move(asked);
    }
    if (!self) {
        co_return;
    }
    if (!close) {
        self->m_deciding = false;
        Q_EMIT self->closeRefused();
        co_return;
    }
    // The approved close goes out on a later turn: a decision that came at once would otherwise close the window
    // from inside the close it is answering, and a window ignores a close asked for while it handles one (a call
    // moved back by a command left the mini call window open).
    co_await nextTurn();
    if (!self) {
        co_return;
    }
    if (self->m_window) {
        self->m_closeApproved = true;
        self->m_window->close();
    } else {
        self->m_deciding = false;
    }
}

} // namespace hv

#include "moc_WindowCloseGuard.cpp"
