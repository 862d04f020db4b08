#pragma once

#include "Async/Clock.h"
#include "Hovella/Windows/WindowPresentationProbe.h"
#include "Hovella/Windows/WindowRouter.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

namespace hv {

//! Opens the main window and the mini call window for the router's requests. Windows are made on first
//! request (never at launch, so a login launch shows nothing) and kept for reuse; the host shows the window of
//! the current request, marks it opened, and hands the request to that window's probe, which brings it
//! forward and confirms it to the router. Main thread only.
class WindowHost : public QObject
{
    Q_OBJECT

public:
    //! Makes the window for a destination; the host does not own it (its maker does).
    using WindowFactory = std::function<QWindow *(WindowDestination)>;

    WindowHost(WindowRouter *router, std::shared_ptr<Clock> clock, WindowFactory factory, QObject *parent = nullptr);

    //! The window made for `destination`, or null while none was requested.
    QWindow *window(WindowDestination destination) const;
    WindowPresentationProbe *probe(WindowDestination destination) const;
    //! The pending request of `destination`'s window: the current request while it targets that window and the
    //! host has marked it opened.
    std::optional<WindowRouteRequest> pendingRequest(WindowDestination destination) const;
    //! An activation token handed over with a launch; the next main window request may use it.
    void setActivationToken(const QByteArray &token);

Q_SIGNALS:
    //! A window was made for `destination` (once per destination).
    void windowCreated(hv::WindowDestination destination, QWindow *window);

private:
    void routeCurrentRequest();
    void updateProbes();
    QWindow *ensureWindow(WindowDestination destination);

    QPointer<WindowRouter> m_router;
    WindowFactory m_factory;
    QPointer<QWindow> m_main;
    QPointer<QWindow> m_miniCall;
    WindowPresentationProbe *m_mainProbe; // child
    WindowPresentationProbe *m_miniProbe; // child
    std::optional<QUuid> m_routedID;
};

} // namespace hv
