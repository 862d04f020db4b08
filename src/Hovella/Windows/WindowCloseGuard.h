#pragma once

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

namespace hv {

//! Lets the application decide, asynchronously, whether a click on a window's close button closes it: the
//! close is held back, `onClose` is asked once (further clicks while it decides are ignored), and the window
//! closes only on true. The floating style also keeps the window above normal windows without taking the
//! focus when shown. Main thread only.
class WindowCloseGuard : public QObject
{
    Q_OBJECT

public:
    enum class Style { Main, FloatingCall };
    using Decision = std::function<QCoro::Task<bool>()>;

    WindowCloseGuard(Style style, Decision onClose, QObject *parent = nullptr);

    //! Installs on `window` (again: the same settings, nothing doubled); null installs nothing.
    void install(QWindow *window);

    bool isDeciding() const { return m_deciding; }
    QWindow *installedWindow() const { return m_window; }

Q_SIGNALS:
    //! The decision was false: the window stays open.
    void closeRefused();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<void> decide(QPointer<WindowCloseGuard> self);

    Style m_style;
    Decision m_onClose;
    QPointer<QWindow> m_window;
    bool m_deciding = false;
    bool m_closeApproved = false;
};

} // namespace hv
