import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Settings

// The General pane: the account with Sign Out, quick access to recent photos in the chat, then opening at login
// and the way back to the main window.
SettingsPane {
    id: root

    required property GeneralPaneModel model

    title: root.model.title
    subtitle: root.model.subtitle

    FormSection {
        header: qsTr("Account")

        RowLayout {
            objectName: "settings.general.account"
            visible: root.model.signedIn
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 12

            InitialsAvatar {
                objectName: "settings.general.avatar"
                initials: root.model.initials
            }
            ColumnLayout {
                spacing: 2

                Label {
                    objectName: "settings.general.name"
                    text: root.model.displayName
                    textFormat: Text.PlainText
                    font.family: Theme.bodyFont.family
                    font.pixelSize: Theme.bodyFont.pixelSize
                    font.weight: Font.Medium
                    color: Theme.label
                }
                Label {
                    objectName: "settings.general.phone"
                    visible: root.model.phoneNumber.length > 0
                    text: root.model.phoneNumber
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "settings.general.signOut"
                text: qsTr("Sign Out")
                destructive: true
                enabled: !root.model.signingOut
                onClicked: root.model.signOut()
            }
        }
        FormRow {
            objectName: "settings.general.notSignedIn"
            visible: !root.model.signedIn
            label: qsTr("Account")
            value: qsTr("Not signed in")
        }
    }

    FormSection {
        header: qsTr("Chat")

        FormRow {
            label: qsTr("Quick access to recent photos")

            SettingsSwitch {
                id: recentPhotos

                objectName: "settings.general.recentPhotos"
                text: qsTr("Quick access to recent photos")
                checked: root.model.recentPhotosAllowed
                onToggled: root.model.setRecentPhotosAllowed(recentPhotos.checked)
            }
        }
        Label {
            objectName: "settings.general.recentPhotos.note"
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: qsTr("Shows the newest photos and videos of your Pictures and Videos folders beside the chat, to attach with one click.")
            wrapMode: Text.WordWrap
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
    }

    FormSection {
        header: qsTr("Desktop")

        FormRow {
            label: qsTr("Open Hovella at Login")

            SettingsSwitch {
                id: openAtLogin

                objectName: "settings.general.openAtLogin"
                text: qsTr("Open Hovella at Login")
                checked: root.model.launchAtLogin.preferenceEnabled
                onToggled: root.model.launchAtLogin.setEnabled(openAtLogin.checked)
            }
        }
        Label {
            objectName: "settings.general.openAtLogin.status"
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: root.model.launchAtLogin.statusText
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.captionFont
            color: root.model.launchAtLogin.hasError ? Theme.errorText : Theme.secondaryLabel
        }
        RowLayout {
            visible: root.model.launchAtLogin.requiresApproval
            Layout.fillWidth: true
            Layout.bottomMargin: 6

            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "settings.general.loginItemsSettings"
                text: qsTr("Open Login Items Settings…")
                onClicked: root.model.launchAtLogin.openLoginItemsSettings()
            }
        }
        FormRow {
            label: qsTr("Tray icon") // where the desktop keeps the app's status icon
            value: qsTr("Available while Hovella is running")
        }
        FormRow {
            label: qsTr("Call window")
            value: qsTr("Floats above other windows")
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 4

            Item {
                Layout.fillWidth: true
            }
            SettingsButton {
                objectName: "settings.general.openApp"
                text: qsTr("Open Hovella")
                onClicked: root.model.openApp()
            }
        }
    }
}
