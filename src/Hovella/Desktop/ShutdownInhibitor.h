#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace hv {

//! Holds a logind delay lock on shutdown and sleep while the user is in a hang, so that a logout or shutdown
//! waits (up to logind's InhibitDelayMaxSec) for the app to leave the hang, and reports logind's
//! PrepareForShutdown so the app takes its quit path. A suspend does not wait for the hang: the lock is let go
//! when logind announces the sleep and taken again on resume if the hang goes on. Without logind it does
//! nothing. Main thread only.
class ShutdownInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownInhibitor(QDBusConnection systemBus, QObject *parent = nullptr);
    ~ShutdownInhibitor() override;

    //! Takes the lock when `live` and none is held; releases it when not.
    void setHangLive(bool live);
    bool isHolding() const { return m_lock.isValid(); }

Q_SIGNALS:
    //! The system is about to shut down (or the session to end): quit now.
    void shutdownImminent();

private Q_SLOTS:
    void prepareForShutdown(bool starting);
    void prepareForSleep(bool starting);

private:
    void take();

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_lock;
    bool m_asking = false;
    bool m_wanted = false;
    //! Between logind's announcement of a suspend and the resume: no lock is held or taken.
    bool m_sleeping = false;
};

} // namespace hv
