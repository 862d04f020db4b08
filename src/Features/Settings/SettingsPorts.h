#pragma once

#include "CoreModels/MusicRecords.h"
#include "CoreModels/UserRecords.h"
#include "Music/SpotifyPlayback.h"
#include "Platform/DesktopSettingsPanes.h"
#include "Platform/NotificationCenter.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace hv::settings {

//! The account the General pane shows and signs out. `currentUserChanged` fires when the signed-in user (or
//! their name or number) may have changed.
class SettingsAccount : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    //! None while the session is restoring or signed out.
    virtual std::optional<UserDTO> currentUser() const = 0;
    //! Ends the session; reports no failure (the local session is cleared whatever the server says).
    virtual QCoro::Task<void> signOut() = 0;

Q_SIGNALS:
    void currentUserChanged();
};

//! A camera the settings list offers.
struct SettingsCamera
{
    QString id;
    QString name;

    bool operator==(const SettingsCamera &) const = default;
};

//! Whether the app may use a capture device, in the numbering the status words follow.
enum class CaptureAccess { NotDetermined, Restricted, Denied, Authorized };

//! The names of the sound server's default microphone and output ("Unavailable" for a missing one).
struct AudioRouteNames
{
    QString input;
    QString output;

    bool operator==(const AudioRouteNames &) const = default;
};

//! The cameras, the stored camera choice and the sound server's default devices, as the Audio & Video pane
//! reads them. Signals arrive on the main thread.
class SettingsDevices : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual CaptureAccess cameraAccess() = 0;
    virtual CaptureAccess microphoneAccess() = 0;
    //! The present cameras in choice order (the system's default first), the synthetic camera last.
    virtual QList<SettingsCamera> cameras() = 0;
    virtual std::optional<QString> preferredCameraID() const = 0;
    //! Stores a non-empty ID, or forgets the choice for none or an empty one.
    virtual void setPreferredCameraID(const std::optional<QString> &id) = 0;
    //! Moves the signed-in user's calls to the chosen camera at once; nothing while signed out.
    virtual void resetCallCameras() = 0;
    //! Starts following the sound server; later calls do nothing. Returns at once: the server is read elsewhere,
    //! and its first answer comes as `audioRouteChanged`.
    virtual void startAudioMonitoring() = 0;
    //! The route last read, without asking the sound server (which may hang); "Unavailable" before the first read.
    virtual AudioRouteNames audioRoute() = 0;

Q_SIGNALS:
    //! A camera was connected or disconnected.
    void camerasChanged();
    //! The name of the default microphone or output changed.
    void audioRouteChanged();
};

//! The music service of shared listening, as far as the Listen Together section reads and drives it.
class SettingsListening : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual MusicProviderID selectedProvider() const = 0;
    //! Forced back to the room's provider while a listening session holds one.
    virtual void setSelectedProvider(MusicProviderID provider) = 0;
    virtual std::optional<MusicProviderID> roomProvider() const = 0;
    virtual MusicConnectionState connectionState() const = 0;
    virtual bool busy() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    virtual void connectProvider() = 0;
    virtual void disconnectProvider() = 0;

Q_SIGNALS:
    //! Any of the values above may have changed.
    void changed();
};

//! The desktop's own settings panes; `has` false hides the button that would open one.
struct SettingsDesktop
{
    std::function<bool(DesktopSettingsPane)> has;
    std::function<void(DesktopSettingsPane)> open;
};

//! Quick access to recent photos in the chat: on a desktop without a photos permission it is the user's own
//! consent, kept by the app. `allowed` is false while the user has not decided.
struct SettingsPhotos
{
    std::function<bool()> allowed;
    std::function<void(bool)> setAllowed;
};

//! The notification permission: read it, and ask for it (true when granted).
struct SettingsNotifications
{
    std::function<QCoro::Task<NotificationAuthorizationStatus>()> status;
    std::function<QCoro::Task<bool>()> request;
};

} // namespace hv::settings
