#pragma once

#include "Hovella/Desktop/DesktopSessionMonitor.h"
#include "Hovella/Desktop/ShutdownInhibitor.h"
#include "Platform/IdleInhibiting.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

namespace hv {

class AppServices;
class QuitController;

//! The desktop session around a hang: for as long as the signed-in user has a current party the screen is kept
//! from blanking for idleness (`idle`, when given), and the session's end is guarded: a logind delay lock makes a
//! shutdown wait, and logind's announcement, like the desktop's own word that
//! a logout goes ahead, takes the quit path that cannot be asked about (leave the hang, then exit, by the quit
//! deadline at the latest). Leaving the hang releases the lock and the idle inhibit, so the system goes on as soon
//! as the others have been told. Main thread only.
class SessionEndGuard : public QObject
{
    Q_OBJECT

public:
    SessionEndGuard(AppServices *services,
                    QuitController *quit,
                    QDBusConnection systemBus,
                    QDBusConnection sessionBus,
                    IdleInhibiting *idle = nullptr,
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
    IdleInhibiting *m_idle; // outlives the guard
    ShutdownInhibitor m_inhibitor;
    DesktopSessionMonitor m_desktopSession;
    QMetaObject::Connection m_currentWatch;
};

} // namespace hv
