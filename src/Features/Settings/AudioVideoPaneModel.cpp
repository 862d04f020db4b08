/*
 * Keeps the audio and video settings pane's copy of the device state and tells its views when that
 * copy changes. Showing or activating the pane runs the whole refresh chain: access, then cameras,
 * then audio route; the two device signals enter the same chain further down. The camera picker is
 * served as two parallel lists, labels and stored ids, so an index must mean the same entry in
 * both.
 */
#include "Features/Settings/AudioVideoPaneModel.h"

#include "CoreModels/Notifying.h"

#include <algorithm>

namespace hv::settings {

namespace {

QString systemDefaultLabel()
{
    return QObject::tr("System Default");
}

} // namespace

// The devices pointer must not be null, as it is read already while the members are initialised.
// Until the first refresh the camera list is not filled and both route labels read "System
// Default".
AudioVideoPaneModel::AudioVideoPaneModel(Dependencies dependencies, QObject *parent)
    : SettingsPaneModel(SettingsSection::AudioVideo, parent)
    , m_dependencies(std::move(dependencies))
    , m_cameraAccess(m_dependencies.devices->cameraAccess())
    , m_microphoneAccess(m_dependencies.devices->microphoneAccess())
    , m_route{systemDefaultLabel(), systemDefaultLabel()}
    , m_listenTogether(m_dependencies.listening)
{
    m_choice.preferredID = m_dependencies.devices->preferredCameraID().value_or(QString());
    connect(m_dependencies.devices, &SettingsDevices::camerasChanged, this, &AudioVideoPaneModel::refreshDevices);
    connect(m_dependencies.devices, &SettingsDevices::audioRouteChanged, this, &AudioVideoPaneModel::refreshAudioRoute);
}

QString AudioVideoPaneModel::subtitle() const
{
    return tr("Your camera, microphone, and speakers during a hang.");
}

void AudioVideoPaneModel::shown()
{
    refreshAll();
}

void AudioVideoPaneModel::activated()
{
    refreshAll();
}

void AudioVideoPaneModel::refreshAll()
{
    const CaptureAccess camera = m_dependencies.devices->cameraAccess();
    const CaptureAccess microphone = m_dependencies.devices->microphoneAccess();
    // Neither connected signal reports access, so it is compared here on each show and activation.
    // Both values share one signal, emitted once even when both changed.
    if (camera != m_cameraAccess || microphone != m_microphoneAccess) {
        m_cameraAccess = camera;
        m_microphoneAccess = microphone;
        Q_EMIT accessChanged();
    }
    refreshDevices();
}

void AudioVideoPaneModel::refreshDevices()
{
    CameraChoice choice{m_dependencies.devices->cameras(),
                        m_dependencies.devices->preferredCameraID().value_or(QString())};
    hv::setNotifying(m_choice, std::move(choice), this, &AudioVideoPaneModel::camerasChanged);
    // Reached on each refresh, camera changes included, so it has to bear repeated calls. The
    // route is read after it.
    m_dependencies.devices->startAudioMonitoring();
    refreshAudioRoute();
}

void AudioVideoPaneModel::refreshAudioRoute()
{
    hv::setNotifying(m_route, m_dependencies.devices->audioRoute(), this, &AudioVideoPaneModel::audioRouteChanged);
}

QStringList AudioVideoPaneModel::cameraOptions() const
{
    QStringList options{systemDefaultLabel()};
    for (const SettingsCamera &camera : m_choice.cameras) {
        options.append(camera.name);
    }
    // The id list is longer only when it carries a chosen camera that is not plugged in. With one
    // camera "a" and the choice "x", the ids are "", "a", "x" against two labels, so a third label
    // is added.
    if (cameraValues().size() > options.size()) {
        // The chosen camera is unplugged: the choice stays stored and selected, and calls use the default.
        options.append(tr("Unavailable camera (using system default)"));
    }
    return options;
}

QStringList AudioVideoPaneModel::cameraValues() const
{
    QStringList values{QString()};
    for (const SettingsCamera &camera : m_choice.cameras) {
        values.append(camera.id);
    }
    // An empty choice needs no entry of its own: it is the system default, already at index 0.
    if (!m_choice.preferredID.isEmpty() && !values.contains(m_choice.preferredID)) {
        values.append(m_choice.preferredID);
    }
    return values;
}

int AudioVideoPaneModel::cameraIndex() const
{
    return std::max<int>(0, static_cast<int>(cameraValues().indexOf(m_choice.preferredID)));
}

void AudioVideoPaneModel::chooseCamera(int index)
{
    const QStringList values = cameraValues();
    // An index outside the list, such as -1 for no selection, changes nothing.
    if (index < 0 || index >= values.size()) {
        return;
    }
    const QString &value = values.at(index);
    // The empty id of the first entry is stored as no preference, the reverse of how a missing
    // preference is read as an empty id.
    m_dependencies.devices->setPreferredCameraID(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
    // Comes after the preference is stored, so that the new choice is already in place when the
    // call cameras are reset.
    m_dependencies.devices->resetCallCameras();
    // Only the choice changes; the known cameras are kept without asking the devices again. If the
    // old choice was an unplugged camera, its extra entry now leaves both lists.
    CameraChoice choice{m_choice.cameras, value};
    hv::setNotifying(m_choice, std::move(choice), this, &AudioVideoPaneModel::camerasChanged);
}

bool AudioVideoPaneModel::has(DesktopSettingsPane pane) const
{
    // The callbacks are optional: without this one each pane counts as absent, and open() then
    // does nothing.
    return m_dependencies.desktop.has && m_dependencies.desktop.has(pane);
}

void AudioVideoPaneModel::open(DesktopSettingsPane pane)
{
    if (has(pane) && m_dependencies.desktop.open) {
        m_dependencies.desktop.open(pane);
    }
}

void AudioVideoPaneModel::openSoundSettings()
{
    open(DesktopSettingsPane::Sound);
}

void AudioVideoPaneModel::openCameraSettings()
{
    open(DesktopSettingsPane::CameraPrivacy);
}

void AudioVideoPaneModel::openMicrophoneSettings()
{
    open(DesktopSettingsPane::MicrophonePrivacy);
}

} // namespace hv::settings

#include "moc_AudioVideoPaneModel.cpp"
