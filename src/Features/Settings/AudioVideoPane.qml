import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Settings

// The Audio & Video pane: access, the camera choice, the desktop's default devices and its settings, then the
// music service of shared listening.
SettingsPane {
    id: root

    required property AudioVideoPaneModel model

    title: root.model.title
    subtitle: root.model.subtitle

    FormSection {
        objectName: "settings.audioVideo.calling"
        header: qsTr("Calling")

        PermissionRow {
            objectName: "settings.audioVideo.cameraAccess"
            label: qsTr("Camera")
            symbol: "video"
            status: root.model.cameraStatus
            allowed: root.model.cameraAllowed
        }
        PermissionRow {
            objectName: "settings.audioVideo.microphoneAccess"
            label: qsTr("Microphone")
            symbol: "mic"
            status: root.model.microphoneStatus
            allowed: root.model.microphoneAllowed
        }
        FormRow {
            label: qsTr("Camera")

            SettingsPicker {
                objectName: "settings.audioVideo.camera"
                accessibleName: qsTr("Camera")
                model: root.model.cameraOptions
                selectedIndex: root.model.cameraIndex
                onChosen: index => root.model.chooseCamera(index)
            }
        }
        FormRow {
            objectName: "settings.audioVideo.microphone"
            label: qsTr("Microphone")
            value: root.model.microphoneName
        }
        FormRow {
            objectName: "settings.audioVideo.output"
            label: qsTr("Output")
            value: root.model.outputName
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 6
            spacing: 8

            Label {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: qsTr("New calls use the microphone and output selected in your desktop's sound settings. "
                           + "Changes are shown here immediately; switching during a call requires rejoining. "
                           + "Camera selection is saved and applies immediately.")
                wrapMode: Text.WordWrap
                font: Theme.captionFont
                color: Theme.secondaryLabel
            }
            // The desktop's settings in one row at the trailing edge while they fit the card, else wrapped across
            // it (all three are wider than the card at the window's smallest).
            Flow {
                id: desktopSettings

                readonly property var offered: [root.model.hasSoundSettings ? sound : null,
                                                root.model.hasCameraSettings ? camera : null,
                                                root.model.hasMicrophoneSettings ? microphone : null]
                    .filter(button => button !== null)
                readonly property real oneRowWidth: offered.reduce((sum, button) => sum + button.implicitWidth, 0)
                                                    + spacing * Math.max(0, offered.length - 1)

                // As wide as the card lets it be, up to the one row; never wider than the card because of itself
                // (the pane grows to what its content asks).
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 0
                Layout.maximumWidth: oneRowWidth
                Layout.alignment: Qt.AlignRight
                spacing: 8
                visible: offered.length > 0

                SettingsButton {
                    id: sound
                    objectName: "settings.audioVideo.sound"
                    visible: root.model.hasSoundSettings
                    text: qsTr("Sound Settings…")
                    onClicked: root.model.openSoundSettings()
                }
                SettingsButton {
                    id: camera
                    objectName: "settings.audioVideo.privacy"
                    visible: root.model.hasCameraSettings
                    text: qsTr("Camera Settings…")
                    onClicked: root.model.openCameraSettings()
                }
                SettingsButton {
                    id: microphone
                    objectName: "settings.audioVideo.microphonePrivacy"
                    visible: root.model.hasMicrophoneSettings
                    text: qsTr("Microphone Settings…")
                    onClicked: root.model.openMicrophoneSettings()
                }
            }
        }
    }

    FormSection {
        header: qsTr("Listen Together")

        FormRow {
            label: qsTr("Music service")

            SettingsPicker {
                objectName: "settings.audioVideo.musicProvider"
                accessibleName: qsTr("Music service")
                model: root.model.listenTogether.providerNames
                selectedIndex: root.model.listenTogether.providerIndex
                enabled: !root.model.listenTogether.providerLocked
                onChosen: index => root.model.listenTogether.chooseProvider(index)
            }
        }
        FormRow {
            objectName: "settings.audioVideo.connection"
            label: qsTr("Connection")
            value: root.model.listenTogether.connectionText
        }
        Label {
            objectName: "settings.audioVideo.musicLocked"
            visible: root.model.listenTogether.providerLocked
            Layout.fillWidth: true
            text: qsTr("The music service is locked for the active listening session.")
            wrapMode: Text.WordWrap
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4

            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: root.model.listenTogether.connected ? "settings.audioVideo.musicDisconnect"
                                                                : "settings.audioVideo.musicConnect"
                text: root.model.listenTogether.actionText
                destructive: root.model.listenTogether.connected
                enabled: root.model.listenTogether.connected || !root.model.listenTogether.busy
                onClicked: root.model.listenTogether.toggleConnection()
            }
        }
        Label {
            objectName: "settings.audioVideo.musicError"
            visible: root.model.listenTogether.error.length > 0
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: root.model.listenTogether.error
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.captionFont
            color: Theme.errorText
        }
    }
}
