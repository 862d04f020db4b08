#pragma once

#include "Features/Settings/ListenTogetherSettings.h"
#include "Features/Settings/SettingsPaneModel.h"
#include "Features/Settings/SettingsPorts.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace hv::settings {

//! The Audio & Video pane: the camera and microphone access, the camera choice (kept across launches and
//! applied to a running call at once), the names of the sound server's default devices as they change, the
//! desktop's sound and privacy settings, and its Listen Together section (`listenTogether`). It chooses no audio
//! device: calls use the desktop's defaults.
class AudioVideoPaneModel : public SettingsPaneModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(QString cameraStatus READ cameraStatus NOTIFY accessChanged)
    Q_PROPERTY(QString microphoneStatus READ microphoneStatus NOTIFY accessChanged)
    //! Whether each status word is the one that draws in green.
    Q_PROPERTY(bool cameraAllowed READ cameraAllowed NOTIFY accessChanged)
    Q_PROPERTY(bool microphoneAllowed READ microphoneAllowed NOTIFY accessChanged)
    Q_PROPERTY(QStringList cameraOptions READ cameraOptions NOTIFY camerasChanged)
    Q_PROPERTY(int cameraIndex READ cameraIndex NOTIFY camerasChanged)
    Q_PROPERTY(QString microphoneName READ microphoneName NOTIFY audioRouteChanged)
    Q_PROPERTY(QString outputName READ outputName NOTIFY audioRouteChanged)
    Q_PROPERTY(bool hasSoundSettings READ hasSoundSettings CONSTANT)
    Q_PROPERTY(bool hasCameraSettings READ hasCameraSettings CONSTANT)
    Q_PROPERTY(bool hasMicrophoneSettings READ hasMicrophoneSettings CONSTANT)
    Q_PROPERTY(hv::settings::ListenTogetherSettings *listenTogether READ listenTogether CONSTANT)

public:
    struct Dependencies
    {
        SettingsDevices *devices = nullptr;
        SettingsListening *listening = nullptr;
        SettingsDesktop desktop;
    };

    AudioVideoPaneModel(Dependencies dependencies, QObject *parent = nullptr);

    QString subtitle() const override;
    void shown() override;
    void activated() override;

    QString cameraStatus() const { return captureStatusWord(m_cameraAccess); }
    QString microphoneStatus() const { return captureStatusWord(m_microphoneAccess); }
    bool cameraAllowed() const { return isAllowedWord(cameraStatus()); }
    bool microphoneAllowed() const { return isAllowedWord(microphoneStatus()); }
    QStringList cameraOptions() const;
    int cameraIndex() const;
    QString microphoneName() const { return m_route.input; }
    QString outputName() const { return m_route.output; }
    bool hasSoundSettings() const { return has(DesktopSettingsPane::Sound); }
    bool hasCameraSettings() const { return has(DesktopSettingsPane::CameraPrivacy); }
    bool hasMicrophoneSettings() const { return has(DesktopSettingsPane::MicrophonePrivacy); }

    ListenTogetherSettings *listenTogether() { return &m_listenTogether; }

    //! The option at `index` of `cameraOptions`: stores its camera (none for the system default) and moves the
    //! signed-in user's calls to it.
    Q_INVOKABLE void chooseCamera(int index);
    Q_INVOKABLE void openSoundSettings();
    Q_INVOKABLE void openCameraSettings();
    Q_INVOKABLE void openMicrophoneSettings();

Q_SIGNALS:
    void accessChanged();
    void camerasChanged();
    void audioRouteChanged();

private:
    struct CameraChoice
    {
        QList<SettingsCamera> cameras;
        QString preferredID; // empty: the system default

        bool operator==(const CameraChoice &) const = default;
    };

    bool has(DesktopSettingsPane pane) const;
    void open(DesktopSettingsPane pane);
    void refreshAll();
    void refreshDevices();
    void refreshAudioRoute();
    //! The value of each option, parallel to `cameraOptions`.
    QStringList cameraValues() const;

    Dependencies m_dependencies;
    CaptureAccess m_cameraAccess = CaptureAccess::NotDetermined;
    CaptureAccess m_microphoneAccess = CaptureAccess::NotDetermined;
    CameraChoice m_choice;
    AudioRouteNames m_route;
    ListenTogetherSettings m_listenTogether;
};

} // namespace hv::settings
