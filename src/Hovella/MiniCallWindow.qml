import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Hv.DesignSystem
import Hv.App

Window {
    id: root

    required property AppCommands commands
    required property QuitController quit

    objectName: "app.miniCallWindow"
    width: 360
    height: 300
    minimumWidth: 360
    maximumWidth: 360
    minimumHeight: 300
    maximumHeight: 300
    visible: false
    title: qsTr("Hovella Call")
    color: Theme.callBackground
    // The call window is always dark, whatever the desktop's appearance.
    palette.window: Theme.callBackground
    palette.windowText: "white"
    palette.button: Qt.lighter(Theme.callBackground, 1.8)
    palette.buttonText: "white"
    palette.disabled.buttonText: "#77777d"
    palette.mid: Qt.lighter(Theme.callBackground, 2.4)
    palette.dark: Qt.lighter(Theme.callBackground, 2.4)
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.onAccent

    Shortcut {
        sequence: "Ctrl+Shift+P"
        enabled: root.commands.miniCallEnabled
        onActivated: root.commands.toggleMiniCall()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: root.quit.requestQuit()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.space4
        spacing: Theme.space3

        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: qsTr("In a hang")
            font: Theme.title2Font
            color: "white"
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: buttons.implicitHeight

            Row {
                id: buttons

                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.space2

                Button {
                    objectName: "miniCall.backToMain"
                    text: root.commands.miniCallTitle
                    Accessible.name: text
                    Accessible.onPressAction: root.commands.toggleMiniCall()
                    onClicked: root.commands.toggleMiniCall()
                }
                Button {
                    objectName: "miniCall.leave"
                    text: qsTr("Leave Call")
                    enabled: root.commands.leaveEnabled
                    Accessible.name: text
                    Accessible.onPressAction: root.commands.leaveCall()
                    onClicked: root.commands.leaveCall()
                }
            }
        }
    }
}
