#pragma once

#include "Features/Settings/SettingsPaneModel.h"
#include "Features/Settings/SettingsPorts.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace hv::settings {

//! The Audio & Video pane: the camera and microphone access, the camera choice (kept across launches and
//! applied to a running call at once), the names of the sound server's default devices as they change, the
//! desktop's sound and privacy settings, and the music service of shared listening. It chooses no audio device:
//! calls use the desktop's defaults.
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
    Q_PROPERTY(QStringList providerNames READ providerNames CONSTANT)
    Q_PROPERTY(int providerIndex READ providerIndex NOTIFY listeningChanged)
    Q_PROPERTY(bool providerLocked READ providerLocked NOTIFY listeningChanged)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY listeningChanged)
    Q_PROPERTY(bool musicConnected READ musicConnected NOTIFY listeningChanged)
    Q_PROPERTY(bool musicBusy READ musicBusy NOTIFY listeningChanged)
    Q_PROPERTY(QString musicActionText READ musicActionText NOTIFY listeningChanged)
    Q_PROPERTY(QString musicError READ musicError NOTIFY listeningChanged)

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

    QStringList providerNames() const;
    int providerIndex() const { return m_listening.providerIndex; }
    bool providerLocked() const { return m_listening.locked; }
    QString connectionText() const { return m_listening.connectionText; }
    bool musicConnected() const { return m_listening.connected; }
    bool musicBusy() const { return m_listening.busy; }
    QString musicActionText() const { return m_listening.actionText; }
    QString musicError() const { return m_listening.error; }

    //! The option at `index` of `cameraOptions`: stores its camera (none for the system default) and moves the
    //! signed-in user's calls to it.
    Q_INVOKABLE void chooseCamera(int index);
    Q_INVOKABLE void openSoundSettings();
    Q_INVOKABLE void openCameraSettings();
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void chooseProvider(int index);
    //! Connect or Disconnect, whichever the button shows.
    Q_INVOKABLE void toggleMusicConnection();

Q_SIGNALS:
    void accessChanged();
    void camerasChanged();
    void audioRouteChanged();
    void listeningChanged();

private:
    struct CameraChoice
    {
        QList<SettingsCamera> cameras;
        QString preferredID; // empty: the system default

        bool operator==(const CameraChoice &) const = default;
    };
    struct Listening
    {
        int providerIndex = 0;
        bool locked = false;
        QString connectionText;
        bool connected = false;
        bool busy = false;
        QString actionText;
        QString error;

        bool operator==(const Listening &) const = default;
    };

    bool has(DesktopSettingsPane pane) const;
    void open(DesktopSettingsPane pane);
    void refreshAll();
    void refreshDevices();
    void refreshAudioRoute();
    void readListening();
    //! The value of each option, parallel to `cameraOptions`.
    QStringList cameraValues() const;

    Dependencies m_dependencies;
    CaptureAccess m_cameraAccess = CaptureAccess::NotDetermined;
    CaptureAccess m_microphoneAccess = CaptureAccess::NotDetermined;
    CameraChoice m_choice;
    AudioRouteNames m_route;
    Listening m_listening;
};

} // namespace hv::settings
