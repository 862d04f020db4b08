#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

namespace hv {

//! The desktop's own announcement that the user is logging out, from the desktop portal's session monitor:
//! sessions whose desktop keeps no X11 session manager (Wayland) tell applications only this way. A query
//! is answered at once (the app does not hold the logout up); `sessionEnding` reports that the logout is going
//! ahead. Without a portal, or with one that has no monitor, it does nothing. Main thread only.
class DesktopSessionMonitor : public QObject
{
    Q_OBJECT

public:
    explicit DesktopSessionMonitor(QDBusConnection sessionBus, QObject *parent = nullptr);
    ~DesktopSessionMonitor() override;

    //! Asks the portal for a monitor; false when there is no bus.
    bool start();
    //! Whether the portal has handed out the monitor session.
    bool isMonitoring() const { return !m_session.path().isEmpty(); }

Q_SIGNALS:
    void sessionEnding();

private Q_SLOTS:
    void monitorResponse(uint response, const QVariantMap &results);
    void stateChanged(const QDBusObjectPath &session, const QVariantMap &state);

private:
    QDBusConnection m_bus;
    QString m_requestPath;
    QDBusObjectPath m_session;
    bool m_ending = false;
};

} // namespace hv
