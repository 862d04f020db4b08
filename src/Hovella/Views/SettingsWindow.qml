import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.AppViews

// The settings window. Its content is the settings view when one is given; until then it carries the one
// setting the app itself owns, opening at login.
Window {
    id: root

    required property LaunchAtLogin launchAtLogin
    property Component content: null

    objectName: "app.settings"
    title: qsTr("Settings")
    width: 760
    height: 520
    minimumWidth: 760
    minimumHeight: 520
    color: Theme.windowBackground
    visible: false

    onVisibleChanged: {
        if (root.visible)
            root.launchAtLogin.refresh()
    }

    Loader {
        anchors.fill: parent
        active: root.content !== null
        sourceComponent: root.content
    }

    ColumnLayout {
        visible: root.content === null
        anchors.fill: parent
        anchors.margins: Theme.space6
        spacing: Theme.space4

        Label {
            text: qsTr("General")
            font: Theme.title2Font
            color: Theme.label
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + 2 * Theme.space4
            radius: 10
            color: Theme.controlBackground
            border.width: 1
            border.color: Theme.separator

            ColumnLayout {
                id: row

                anchors.fill: parent
                anchors.margins: Theme.space4
                spacing: Theme.space1

                RowLayout {
                    Layout.fillWidth: true

                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Open Hovella at login")
                        font: Theme.bodyFont
                        color: Theme.label
                    }
                    Switch {
                        id: openAtLogin

                        objectName: "settings.general.openAtLogin"
                        checked: root.launchAtLogin.preferenceEnabled
                        Accessible.name: qsTr("Open Hovella at login")
                        onToggled: root.launchAtLogin.setEnabled(openAtLogin.checked)

                        indicator: Rectangle {
                            x: openAtLogin.leftPadding
                            y: (openAtLogin.height - height) / 2
                            implicitWidth: 38
                            implicitHeight: 22
                            radius: 11
                            color: openAtLogin.checked ? Theme.accent : Theme.separator

                            Rectangle {
                                x: openAtLogin.checked ? parent.width - width - 2 : 2
                                y: 2
                                width: 18
                                height: 18
                                radius: 9
                                color: "white"
                            }
                        }
                    }
                }
                Label {
                    objectName: "settings.general.openAtLogin.status"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: root.launchAtLogin.statusText
                    wrapMode: Text.WordWrap
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
