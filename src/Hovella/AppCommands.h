#pragma once

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace hv {

class AppServices;
class Updater;

//! The application's menu commands: New Hang, Mute, the mini call move and Leave Call, with titles and
//! enabled states that follow the live state. The states are read again by `refresh` (when a menu opens and
//! whenever the services, the permissions or the call surface change). Main thread only.
class AppCommands : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool newHangEnabled READ isNewHangEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString muteTitle READ muteTitle NOTIFY stateChanged)
    Q_PROPERTY(bool muteEnabled READ isMuteEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString miniCallTitle READ miniCallTitle NOTIFY stateChanged)
    Q_PROPERTY(bool miniCallEnabled READ isMiniCallEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool leaveEnabled READ isLeaveEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool checkForUpdatesEnabled READ isCheckForUpdatesEnabled NOTIFY stateChanged)

public:
    //! What the commands need of the call beyond the services; empty members mean "not available".
    struct CallPorts
    {
        //! The active call engine's mute, none while no engine runs.
        std::function<std::optional<bool>()> engineMuted;
        std::function<void()> toggleMute;
        //! Leaves the current party.
        std::function<QCoro::Task<void>()> leave;
    };

    AppCommands(AppServices *services, CallPorts ports, QObject *parent = nullptr);

    bool isNewHangEnabled() const { return m_newHangEnabled; }
    QString muteTitle() const;
    bool isMuteEnabled() const { return m_muteEnabled; }
    QString miniCallTitle() const;
    bool isMiniCallEnabled() const { return m_miniCallEnabled; }
    bool isLeaveEnabled() const { return m_leaveEnabled; }
    //! Listed always; enabled only in a build that updates itself.
    bool isCheckForUpdatesEnabled() const;
    void setUpdater(Updater *updater);
    //! Shows the settings window.
    void setSettingsOpener(std::function<void()> open) { m_openSettings = std::move(open); }

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void newHang();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleMiniCall();
    Q_INVOKABLE void leaveCall();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openSettings();

Q_SIGNALS:
    void stateChanged();

private:
    bool hasCurrentParty() const;
    bool miniCallActive() const;
    void watchHome();

    QPointer<AppServices> m_services;
    QPointer<Updater> m_updater;
    std::function<void()> m_openSettings;
    CallPorts m_ports;
    bool m_newHangEnabled = false;
    bool m_muted = false;
    bool m_muteEnabled = false;
    bool m_miniCallActive = false;
    bool m_miniCallEnabled = false;
    bool m_leaveEnabled = false;
    QMetaObject::Connection m_surfaceConnection;
};

} // namespace hv
