import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.Settings

// The Notifications pane: whether the desktop shows the app's alerts, and the request or the desktop's settings.
SettingsPane {
    id: root

    required property NotificationsPaneModel model

    title: root.model.title
    subtitle: root.model.subtitle

    FormSection {
        header: qsTr("Alerts")

        PermissionRow {
            objectName: "settings.notifications.status"
            label: qsTr("Notifications")
            symbol: "bell.badge"
            status: root.model.statusWord
            allowed: root.model.allowed
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 36

            Label {
                objectName: "settings.notifications.explanation"
                Layout.fillWidth: true
                text: root.model.explanation
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font: Theme.bodyFont
                color: Theme.secondaryLabel
            }
            SettingsButton {
                objectName: "settings.notifications.request"
                visible: root.model.canRequest
                text: qsTr("Allow Notifications")
                enabled: !root.model.requesting
                onClicked: root.model.requestAuthorization()
            }
            SettingsButton {
                objectName: "settings.notifications.system"
                visible: !root.model.canRequest && root.model.hasSystemSettings
                text: qsTr("Notification Settings…")
                onClicked: root.model.openSystemSettings()
            }
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 8
            text: root.model.note
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font: Theme.captionFont
            color: Theme.secondaryLabel
        }
    }
}
