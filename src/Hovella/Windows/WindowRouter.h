#pragma once

#include "Async/Clock.h"
#include "Async/OneShot.h"

#include <QCoroTask>

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace hv {

//! The two windows that can carry a live call.
enum class WindowDestination { Main, MiniCall };

//! The window identifiers the window host opens and dismisses windows by.
namespace Windows {
inline const QString kMain = QStringLiteral("main");
inline const QString kMiniCall = QStringLiteral("miniCall");
QString identifier(WindowDestination destination);
} // namespace Windows

//! One request to bring a window on screen; its id is the handle its outcome is reported under.
struct WindowRouteRequest
{
    QUuid id;
    WindowDestination destination = WindowDestination::Main;
    bool activatesApp = false;

    bool operator==(const WindowRouteRequest &) const = default;
};

//! The one place that brings the main window and the mini call window on screen. Requests are served one at a
//! time, first in first out: the window host opens the current request's window and marks it opened, the
//! window confirms that it is really on screen (or fails), and whoever waits on the request's id learns the
//! outcome. Main thread only.
//!
//! A waiter is resumed on a later turn of the event loop, after the router has moved on to the next request.
//! A current request that nobody confirms within `kWatchdogTimeout` is failed, so one window that never shows
//! cannot hold every later request behind it.
class WindowRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasCurrentRequest READ hasCurrentRequest NOTIFY currentRequestChanged)
    Q_PROPERTY(QString currentRequestID READ currentRequestIDText NOTIFY currentRequestChanged)
    Q_PROPERTY(QString currentWindow READ currentWindow NOTIFY currentRequestChanged)
    Q_PROPERTY(QString hostOpenedRequestID READ hostOpenedRequestIDText NOTIFY hostOpenedRequestIDChanged)

public:
    //! Outcomes nobody has waited for yet are kept for this many requests, the oldest dropped first.
    static constexpr std::size_t kCompletedHistoryLimit = 64;
    //! Longer than any window's own confirmation budget (about two seconds), so it fires only when the window
    //! host or the window itself is broken.
    static constexpr auto kWatchdogTimeout = std::chrono::seconds(5);

    explicit WindowRouter(std::shared_ptr<Clock> clock, QObject *parent = nullptr);
    ~WindowRouter() override;

    //! Queues a request for `destination` and returns its id; it becomes current when none is.
    QUuid request(WindowDestination destination, bool activatesApp);
    //! A request for the main window that brings the application to the front.
    Q_INVOKABLE QUuid requestMain();
    //! The window host has issued the open for the current request `id`; ignored for any other id.
    Q_INVOKABLE void markHostOpened(const QUuid &id);
    //! The window of the current request `id` is on screen; ignored before the host's mark or for another id.
    Q_INVOKABLE void confirmPresented(const QUuid &id);
    //! Fails request `id`, current or still queued. False (and nothing changes) when no queued request has it.
    Q_INVOKABLE bool fail(const QUuid &id);

    //! The outcome of request `id`: true when its window was confirmed on screen, false when it failed. With a
    //! timeout, the request is failed when the timeout passes first (counted from the start of the wait); a
    //! wait on an id the router does not know ends false at its timeout. Throws `CancelledError` when `token`
    //! is stopped or the router is destroyed while waiting.
    QCoro::Task<bool>
    waitUntilRouted(QUuid id, std::optional<Clock::Duration> timeout = std::nullopt, std::stop_token token = {});

    const std::optional<WindowRouteRequest> &currentRequest() const { return m_currentRequest; }
    const std::optional<QUuid> &hostOpenedRequestID() const { return m_hostOpenedRequestID; }
    //! Every unresolved request, the current one first.
    const std::deque<WindowRouteRequest> &queued() const { return m_queued; }
    //! Ids of the recorded unclaimed outcomes, oldest first.
    const std::deque<QUuid> &completedOrder() const { return m_completedOrder; }
    std::optional<bool> recordedOutcome(const QUuid &id) const;

    bool hasCurrentRequest() const { return m_currentRequest.has_value(); }
    QString currentRequestIDText() const;
    QString currentWindow() const;
    QString hostOpenedRequestIDText() const;

Q_SIGNALS:
    void currentRequestChanged();
    void hostOpenedRequestIDChanged();

private:
    using Waiter = std::shared_ptr<OneShot<bool>>;

    void finishCurrent(const QUuid &id, bool outcome);
    void resolve(const QUuid &id, bool outcome);
    std::optional<bool> takeRecorded(const QUuid &id);
    void setCurrentRequest(std::optional<WindowRouteRequest> request);
    void setHostOpenedRequestID(std::optional<QUuid> id);
    void waitTimedOut(const QUuid &id, const Waiter &waiter);
    void removeWaiter(const QUuid &id, const Waiter &waiter);
    void watchdogFired(const QUuid &id);

    std::shared_ptr<Clock> m_clock;
    std::optional<WindowRouteRequest> m_currentRequest;
    std::optional<QUuid> m_hostOpenedRequestID;
    std::deque<WindowRouteRequest> m_queued;
    QHash<QUuid, bool> m_completed;
    std::deque<QUuid> m_completedOrder;
    QHash<QUuid, std::vector<Waiter>> m_waiters;
    std::unique_ptr<TimerHandle> m_watchdog; // guards the current request
};

} // namespace hv
