#pragma once

#include "Features/Settings/SettingsModel.h"
#include "Features/Settings/SettingsPorts.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace hv {

class AppServices;
class CameraBackend;
class CameraPreferences;
class MusicService;
class SessionController;
class SystemAudioRoutes;

//! The settings' account: the session's signed-in user and its sign-out.
class SessionSettingsAccount final : public settings::SettingsAccount
{
    Q_OBJECT

public:
    explicit SessionSettingsAccount(SessionController *session, QObject *parent = nullptr);

    std::optional<UserDTO> currentUser() const override;
    QCoro::Task<void> signOut() override;

private:
    QPointer<SessionController> m_session;
};

//! The settings' devices: the machine's cameras through the device monitor (made when first read, then kept
//! for its plugging events), the one camera preference that calls read too, and the sound server's defaults.
class SystemSettingsDevices final : public settings::SettingsDevices
{
    Q_OBJECT

public:
    struct Inputs
    {
        //! Makes the camera backend on first use: its device monitor runs from then on.
        std::function<std::shared_ptr<CameraBackend>()> makeCameras;
        std::shared_ptr<CameraPreferences> preferences;
        std::shared_ptr<SystemAudioRoutes> audioRoutes;
        //! Moves the signed-in user's calls to the preferred camera; nothing while signed out.
        std::function<void()> resetCallCameras;
    };

    explicit SystemSettingsDevices(Inputs inputs, QObject *parent = nullptr);
    ~SystemSettingsDevices() override;

    settings::CaptureAccess cameraAccess() override;
    settings::CaptureAccess microphoneAccess() override;
    QList<settings::SettingsCamera> cameras() override;
    std::optional<QString> preferredCameraID() const override;
    void setPreferredCameraID(const std::optional<QString> &id) override;
    void resetCallCameras() override;
    void startAudioMonitoring() override;
    settings::AudioRouteNames audioRoute() override;

private:
    CameraBackend &backend();

    Inputs m_inputs;
    std::shared_ptr<CameraBackend> m_backend;
    int m_observer = -1;
};

//! The settings' view of the music facade.
class MusicSettingsListening final : public settings::SettingsListening
{
    Q_OBJECT

public:
    explicit MusicSettingsListening(MusicService *music, QObject *parent = nullptr);

    MusicProviderID selectedProvider() const override;
    void setSelectedProvider(MusicProviderID provider) override;
    std::optional<MusicProviderID> roomProvider() const override;
    MusicConnectionState connectionState() const override;
    bool busy() const override;
    std::optional<QString> lastError() const override;
    void connectProvider() override;
    void disconnectProvider() override;

private:
    QPointer<MusicService> m_music;
};

//! Resets the camera position of the calls of whoever is signed in, when someone is.
std::function<void()> resetSignedInCallCameras(AppServices *services);

} // namespace hv
