/*
 * Shows the desktop's notification permission and lets the user ask for it. Two asynchronous paths
 * end in `setAuthorization`: a refresh, started whenever the pane is shown or activated, and a
 * request, which asks first and then reads the status. The refresh is held by a task handle and
 * can be stopped, while the request runs detached and watches the pane through a guarded pointer.
 * The callables in the dependencies are optional, and an action without its callable does nothing.
 */
#include "Features/Settings/NotificationsPaneModel.h"

#include "Async/Detach.h"
#include "CoreModels/Notifying.h"

namespace hv::settings {

NotificationsPaneModel::NotificationsPaneModel(Dependencies dependencies, QObject *parent)
    : SettingsPaneModel(SettingsSection::Notifications, parent)
    , m_dependencies(std::move(dependencies))
{ }

QString NotificationsPaneModel::subtitle() const
{
    return tr("Get incoming call alerts when Hovella isn't frontmost.");
}

void NotificationsPaneModel::shown()
{
    refresh();
}

void NotificationsPaneModel::activated()
{
    refresh();
}

void NotificationsPaneModel::refresh()
{
    if (!m_dependencies.notifications.status) {
        return;
    }
    // A newer reading replaces one still waiting: the desktop's latest answer is the one that counts.
    m_refresh.start([this](std::stop_token token) {
        return refreshRun(std::move(token));
    });
}

QCoro::Task<void> NotificationsPaneModel::refreshRun(std::stop_token token)
{
    // The pane may be destroyed while the status is awaited, so `self` is tested before any member
    // is touched. The token covers the other case, a pane that lives on but whose reading was
    // stopped and must not overwrite a later one.
    QPointer self(this);
    const NotificationAuthorizationStatus status = co_await m_dependencies.notifications.status();
    if (self && !token.stop_requested()) {
        setAuthorization(status);
    }
}

QString NotificationsPaneModel::explanation() const
{
    switch (m_authorization) {
    case NotificationAuthorizationStatus::NotDetermined:
        return tr("Hovella has not asked for notification access yet.");
    case NotificationAuthorizationStatus::Denied:
        // The desktop grants every application its alerts; they fail only without a notification server.
        return tr("No notification service is running on this desktop.");
    case NotificationAuthorizationStatus::Authorized:
    case NotificationAuthorizationStatus::Provisional:
    case NotificationAuthorizationStatus::Ephemeral:
        return tr("Hovella can show incoming calls and activity.");
    }
    // Reached only for a value outside the enumerators above, since each of those cases returns.
    return tr("Notification availability could not be determined.");
}

bool NotificationsPaneModel::hasSystemSettings() const
{
    return m_dependencies.desktop.has && m_dependencies.desktop.has(DesktopSettingsPane::Notifications);
}

QString NotificationsPaneModel::note() const
{
    return tr("Open Hovella at Login keeps it reachable after a restart. If you quit Hovella, rings stop until you "
              "open it again.");
}

void NotificationsPaneModel::requestAuthorization()
{
    // The flag is set before the coroutine starts, so a second press during the request ends here.
    if (m_requesting || !m_dependencies.notifications.request) {
        return;
    }
    setRequesting(true);
    detach(requestRun(QPointer(this)));
}

QCoro::Task<void> NotificationsPaneModel::requestRun(QPointer<NotificationsPaneModel> self)
{
    // The callables are copied into the coroutine because the pane, and `m_dependencies` with it,
    // may go away during an await; whatever they captured then lives until the coroutine ends.
    auto request = self->m_dependencies.notifications.request;
    auto status = self->m_dependencies.notifications.status;
    // The request's own result is not used: the status read afterwards decides what the pane
    // shows.
    co_await request();
    if (!self) {
        co_return;
    }
    if (status) {
        const NotificationAuthorizationStatus now = co_await status();
        // Tested again because each await is another chance for the pane to be destroyed.
        if (!self) {
            co_return;
        }
        self->setAuthorization(now);
    }
    // Cleared after the new status is set, so the button is not enabled again while the old status
    // still shows.
    self->setRequesting(false);
}

void NotificationsPaneModel::openSystemSettings()
{
    if (hasSystemSettings() && m_dependencies.desktop.open) {
        m_dependencies.desktop.open(DesktopSettingsPane::Notifications);
    }
}

void NotificationsPaneModel::setAuthorization(NotificationAuthorizationStatus status)
{
    hv::setNotifying(m_authorization, status, this, &NotificationsPaneModel::authorizationChanged);
}

void NotificationsPaneModel::setRequesting(bool requesting)
{
    hv::setNotifying(m_requesting, requesting, this, &NotificationsPaneModel::requestingChanged);
}

} // namespace hv::settings

#include "moc_NotificationsPaneModel.cpp"
