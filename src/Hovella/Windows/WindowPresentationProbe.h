#pragma once

#include "Async/Clock.h"
#include "Hovella/Windows/WindowRouter.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>

namespace hv {

//! Brings one window forward for the router's pending request of that window and tells the router whether it
//! really came on screen: it looks at once and again after each of up to 39 waits of 50 ms, and fails the
//! request after the 40th wait. Main thread only.
//!
//! On screen means visible, exposed and not minimised, for both windows. Window managers may refuse to
//! activate a window (Wayland without a token, focus-stealing prevention), so activation is asked for but not
//! required before confirming the main window.
class WindowPresentationProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaximumWaits = 40;
    static constexpr auto kWaitInterval = std::chrono::milliseconds(50);

    WindowPresentationProbe(WindowRouter *router, std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~WindowPresentationProbe() override;

    //! Remembers `window` and, when `request` differs (by id) from the held one, presents the new one; the
    //! same request handed in again is not presented twice.
    void update(QWindow *window, std::optional<WindowRouteRequest> request);
    //! Presents the held request's window (again) and starts checking that it is on screen.
    void present();

    //! The activation token that came with the launch request that is served next, if any; used once.
    void setActivationToken(QByteArray token) { m_activationToken = std::move(token); }

    static bool isOnScreen(const QWindow *window);
    const std::optional<WindowRouteRequest> &request() const { return m_request; }
    bool isChecking() const { return m_timer != nullptr; }

private:
    void check();
    void stopChecking();

    QPointer<WindowRouter> m_router;
    std::shared_ptr<Clock> m_clock;
    QPointer<QWindow> m_window;
    std::optional<WindowRouteRequest> m_request;
    std::unique_ptr<TimerHandle> m_timer;
    int m_waits = 0;
    QByteArray m_activationToken;
};

} // namespace hv
