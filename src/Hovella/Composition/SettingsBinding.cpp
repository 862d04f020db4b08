/*
 * Adapts the session, the machine's cameras and sound, and the music service to the ports that the
 * settings read and drive. The adapters pass calls on to the object behind them and turn its
 * changes into their own signals, after which a listener reads the getters again. The session and
 * the music service are held weakly, with fixed fallbacks once they are gone, while the devices
 * share ownership of their inputs. The camera backend is made by the first camera query, and only
 * then do plugging events arrive.
 */
#include "Hovella/Composition/SettingsBinding.h"

#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/AppServices.h"
#include "Media/CameraBackend.h"
#include "Media/CameraPreferences.h"
#include "Media/SystemAudioRoutes.h"
#include "Music/MusicService.h"
#include "Session/SessionController.h"

#include <QMetaObject>

#include <cerrno>

#include <unistd.h>

namespace hv {

SessionSettingsAccount::SessionSettingsAccount(SessionController *session, QObject *parent)
    : settings::SettingsAccount(parent)
    , m_session(session)
{
    // Relayed for any state change of the session, so the user may be the same as before.
    connect(session, &SessionController::stateChanged, this, &SessionSettingsAccount::currentUserChanged);
}

std::optional<UserDTO> SessionSettingsAccount::currentUser() const
{
    return m_session ? m_session->currentUser() : std::nullopt;
}

QCoro::Task<void> SessionSettingsAccount::signOut()
{
    // The pointer is copied into the coroutine's frame: this object may be destroyed while the
    // sign-out is suspended, and nothing after the co_await touches a member.
    QPointer session = m_session;
    if (session) {
        co_await session->signOut();
    }
}

// `makeCameras`, `preferences` and `audioRoutes` are used without a check and must be set; only
// `resetCallCameras` may be empty.
SystemSettingsDevices::SystemSettingsDevices(Inputs inputs, QObject *parent)
    : settings::SettingsDevices(parent)
    , m_inputs(std::move(inputs))
{
    connect(m_inputs.audioRoutes.get(), &SystemAudioRoutes::didChange, this, &SystemSettingsDevices::audioRouteChanged);
}

SystemSettingsDevices::~SystemSettingsDevices()
{
    // The backend is shared and may outlive this object, so the observer has to be taken back.
    // Without any camera query there is no backend and m_observer is still -1.
    if (m_backend && m_observer >= 0) {
        m_backend->removeObserver(m_observer);
    }
}

CameraBackend &SystemSettingsDevices::backend()
{
    if (!m_backend) {
        m_backend = m_inputs.makeCameras();
        // The monitor reports on its own thread; the pane reads the list again on the main thread.
        m_observer = m_backend->addObserver([self = QPointer(this)] {
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) {
                        Q_EMIT self->camerasChanged();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    return *m_backend;
}

// One refused camera is enough: with one node open to the user and a second failing with EACCES,
// the answer is Denied. No cameras at all, or a node that fails for another reason such as ENOENT,
// gives Authorized.
settings::CaptureAccess SystemSettingsDevices::cameraAccess()
{
    // No desktop permission guards cameras outside a sandbox; the device nodes' modes are what can refuse one.
    for (const CameraDescriptor &camera : discoverCameras(backend())) {
        const QByteArray path = camera.devicePath.toLocal8Bit();
        // access() tests the modes without opening the device. errno is read only after a failure,
        // because a successful call does not reset it.
        if (!path.isEmpty() && ::access(path.constData(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            return settings::CaptureAccess::Denied;
        }
    }
    return settings::CaptureAccess::Authorized;
}

settings::CaptureAccess SystemSettingsDevices::microphoneAccess()
{
    // The sound server gives every application of the session its microphones.
    return settings::CaptureAccess::Authorized;
}

QList<settings::SettingsCamera> SystemSettingsDevices::cameras()
{
    QList<settings::SettingsCamera> list;
    for (const CameraDevice &camera : availableCameras(backend())) {
        list.append({camera.id, camera.name});
    }
    return list;
}

std::optional<QString> SystemSettingsDevices::preferredCameraID() const
{
    return m_inputs.preferences->preferredCameraID();
}

void SystemSettingsDevices::setPreferredCameraID(const std::optional<QString> &id)
{
    m_inputs.preferences->setPreferredCameraID(id);
}

void SystemSettingsDevices::resetCallCameras()
{
    if (m_inputs.resetCallCameras) {
        m_inputs.resetCallCameras();
    }
}

void SystemSettingsDevices::startAudioMonitoring()
{
    // The sound server is read on the monitor's thread: one that hangs must not freeze the settings window.
    m_inputs.audioRoutes->startMonitoringInBackground();
}

settings::AudioRouteNames SystemSettingsDevices::audioRoute()
{
    const SystemAudioRoute route = m_inputs.audioRoutes->trackedRoute();
    return {route.inputName, route.outputName};
}

MusicSettingsListening::MusicSettingsListening(MusicService *music, QObject *parent)
    : settings::SettingsListening(parent)
    , m_music(music)
{
    // One list can hold the three signals only because they share a member pointer type.
    for (auto signal :
         {&MusicService::stateChanged, &MusicService::selectedProviderChanged, &MusicService::roomProviderChanged}) {
        connect(music, signal, this, &MusicSettingsListening::changed);
    }
}

MusicProviderID MusicSettingsListening::selectedProvider() const
{
    return m_music ? m_music->selectedProvider() : MusicProviderID::Spotify;
}

void MusicSettingsListening::setSelectedProvider(MusicProviderID provider)
{
    if (m_music) {
        m_music->setSelectedProvider(provider);
    }
}

std::optional<MusicProviderID> MusicSettingsListening::roomProvider() const
{
    return m_music ? m_music->roomProvider() : std::nullopt;
}

MusicConnectionState MusicSettingsListening::connectionState() const
{
    return m_music ? m_music->connectionState() : MusicConnectionState::Disconnected;
}

bool MusicSettingsListening::busy() const
{
    return m_music && m_music->busy();
}

std::optional<QString> MusicSettingsListening::lastError() const
{
    return m_music ? m_music->lastError() : std::nullopt;
}

void MusicSettingsListening::connectProvider()
{
    if (m_music) {
        m_music->connect();
    }
}

void MusicSettingsListening::disconnectProvider()
{
    if (m_music) {
        m_music->disconnect();
    }
}

std::function<void()> resetSignedInCallCameras(AppServices *services)
{
    // The graph is looked up on each call instead of being captured, so one callback keeps working
    // across sign-outs and sign-ins.
    return [services = QPointer(services)] {
        SignedInGraph *home = services ? services->home() : nullptr;
        if (home && home->callScenes()) {
            home->callScenes()->resetCameraPositions();
        }
    };
}

} // namespace hv

#include "moc_SettingsBinding.cpp"
