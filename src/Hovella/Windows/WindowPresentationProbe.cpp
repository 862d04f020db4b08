#include "Hovella/Windows/WindowPresentationProbe.h"

#include "Hovella/Common/Logging.h"

#include <QGuiApplication>
#include <QVariant>

namespace hv {

WindowPresentationProbe::WindowPresentationProbe(WindowRouter *router, std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_clock(std::move(clock))
{ }

WindowPresentationProbe::~WindowPresentationProbe() = default;

void WindowPresentationProbe::update(QWindow *window, std::optional<WindowRouteRequest> request)
{
    m_window = window;
    const auto heldID = m_request ? std::optional(m_request->id) : std::nullopt;
    const auto givenID = request ? std::optional(request->id) : std::nullopt;
    if (heldID == givenID) {
        return;
    }
    m_request = std::move(request);
    stopChecking();
    present();
}

bool WindowPresentationProbe::isOnScreen(const QWindow *window)
{
    return window != nullptr && window->isVisible() && window->isExposed()
           && !(window->windowStates() & Qt::WindowMinimized);
}

void WindowPresentationProbe::present()
{
    if (!m_request || !m_window) {
        return;
    }
    QWindow *window = m_window;
    if (window->windowStates() & Qt::WindowMinimized) {
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    }
    if (m_request->destination == WindowDestination::MiniCall) {
        // Shown without taking the focus from another application the user is working in. When they are working
        // in this one (they moved the call there themselves, or closed the window that held it), it takes the
        // focus, so that its controls are under the keyboard.
        const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        window->setProperty("_q_showWithoutActivating", QVariant(!appActive));
        window->show();
        if (appActive) {
            window->raise();
            window->requestActivate();
        }
    } else {
        if (m_request->activatesApp && !m_activationToken.isEmpty()) {
            // The launch that asked for the window handed over its token: the compositor (Wayland) or the window
            // manager (X11 startup notification) lets a window with it take the focus.
            qputenv("XDG_ACTIVATION_TOKEN", m_activationToken);
            qputenv("DESKTOP_STARTUP_ID", m_activationToken);
            m_activationToken.clear();
        }
        window->show();
        window->raise();
        if (m_request->activatesApp) {
            window->requestActivate();
        }
    }
    m_waits = 0;
    check();
}

void WindowPresentationProbe::check()
{
    m_timer.reset();
    if (!m_request || !m_window) {
        return;
    }
    if (isOnScreen(m_window)) {
        const auto id = m_request->id;
        if (m_router) {
            m_router->confirmPresented(id);
        }
        return;
    }
    m_timer = m_clock->schedule(m_clock->now() + kWaitInterval, [this] {
        m_timer.reset();
        if (++m_waits >= kMaximumWaits) {
            qCWarning(lcApp) << "window" << (m_window ? m_window->objectName() : QString()) << "never came on screen";
            if (m_router && m_request) {
                m_router->fail(m_request->id);
            }
            return;
        }
        check();
    });
}

void WindowPresentationProbe::stopChecking()
{
    m_timer.reset();
    m_waits = 0;
}

} // namespace hv

#include "moc_WindowPresentationProbe.cpp"
