#pragma once

#include "Hovella/Desktop/DesktopSessionMonitor.h"
#include "Hovella/Desktop/ShutdownInhibitor.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

namespace hv {

class AppServices;
class QuitController;

//! The desktop ending the session while the user is in a hang: for as long as the signed-in user has a current
//! party a logind delay lock makes a shutdown wait, and logind's announcement, like the desktop's own word that
//! a logout goes ahead, takes the quit path that cannot be asked about (leave the hang, then exit, by the quit
//! deadline at the latest). Leaving the hang releases the lock, so the system goes on as soon as the others
//! have been told. Main thread only.
class SessionEndGuard : public QObject
{
    Q_OBJECT

public:
    SessionEndGuard(AppServices *services,
                    QuitController *quit,
                    QDBusConnection systemBus,
                    QDBusConnection sessionBus,
                    QObject *parent = nullptr);
    ~SessionEndGuard() override;

    ShutdownInhibitor &inhibitor() { return m_inhibitor; }
    DesktopSessionMonitor &desktopSession() { return m_desktopSession; }
    //! Whether the signed-in user is in a hang now.
    bool hasLiveHang() const;

Q_SIGNALS:
    //! The user entered or left a hang, or the signed-in graph changed.
    void currentPartyChanged();

private:
    void watchHome();
    void follow();

    QPointer<AppServices> m_services;
    QPointer<QuitController> m_quit;
    ShutdownInhibitor m_inhibitor;
    DesktopSessionMonitor m_desktopSession;
    QMetaObject::Connection m_currentWatch;
};

} // namespace hv
