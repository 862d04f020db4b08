#pragma once

#include "Async/Clock.h"
#include "Hovella/Windows/WindowRouter.h"

#include <QCoroTask>

#include <QObject>
#include <QUuid>

#include <chrono>
#include <optional>

namespace hv {

//! A move of the call surface in flight: the route request that carries it, and its two ends.
struct CallSurfaceTransition
{
    QUuid requestID;
    WindowDestination source = WindowDestination::Main;
    WindowDestination destination = WindowDestination::Main;

    bool operator==(const CallSurfaceTransition &) const = default;
};

//! Which window shows the live call (the main window or the mini call window), and the moves between them.
//! One move at a time; each goes through the window router and changes the active surface only when its window
//! was confirmed on screen. A reset wins over a move still waiting: the move finds its transition gone and
//! changes nothing. Main thread only; properties notify only on change.
class CallPresentationCoordinator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool miniCallActive READ isMiniCallActive NOTIFY activeSurfaceChanged)
    Q_PROPERTY(QString activeWindow READ activeWindow NOTIFY activeSurfaceChanged)
    Q_PROPERTY(bool moving READ isMoving NOTIFY transitionChanged)

public:
    //! Every caller moves with this timeout.
    static constexpr auto kMoveTimeout = std::chrono::seconds(3);

    explicit CallPresentationCoordinator(QObject *parent = nullptr);

    WindowDestination activeSurface() const { return m_activeSurface; }
    const std::optional<CallSurfaceTransition> &transition() const { return m_transition; }
    bool isMiniCallActive() const { return m_activeSurface == WindowDestination::MiniCall; }
    bool isMoving() const { return m_transition.has_value(); }
    QString activeWindow() const { return Windows::identifier(m_activeSurface); }

    //! Routes `destination`'s window and, once it is confirmed on screen, makes it the active surface. False at
    //! once, routing nothing, while another move is in flight; false when routing fails, times out or a reset
    //! overtakes it.
    QCoro::Task<bool> move(WindowDestination destination, WindowRouter *router, Clock::Duration timeout);
    //! Cancels a move in flight (its route request fails) and puts the call back on the main window.
    void reset(WindowRouter *router);

Q_SIGNALS:
    void activeSurfaceChanged();
    void transitionChanged();

private:
    void setActiveSurface(WindowDestination surface);
    void setTransition(std::optional<CallSurfaceTransition> transition);

    WindowDestination m_activeSurface = WindowDestination::Main;
    std::optional<CallSurfaceTransition> m_transition;
};

} // namespace hv
