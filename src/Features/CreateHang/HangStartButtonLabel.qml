import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.CreateHang

// The start button's face: up to three overlapping avatars of the picked people and "+N" for the rest, an
// image when nobody is picked, or a spinner and "Starting…" while the start runs; on an accent-tinted pane.
Rectangle {
    id: root

    // Rows with `userId` and `name`, at most three.
    required property var previewModel
    required property bool isStarting
    required property string title
    required property string overflowText
    required property string emptySystemImage

    implicitWidth: Math.max(160, content.implicitWidth + 32)
    implicitHeight: Math.max(38, content.implicitHeight + 16)
    radius: 12
    color: Theme.accent

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8

        BusyIndicator {
            objectName: "parties.confirmCreate.progress"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.isStarting
            running: root.isStarting
            implicitWidth: 20
            implicitHeight: 20
            palette.dark: Theme.onAccent
        }

        Row {
            objectName: "parties.confirmCreate.avatars"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.isStarting && root.previewModel.count > 0
            spacing: -12

            Repeater {
                model: root.previewModel
                delegate: Item {
                    required property string name
                    required property int position
                    width: 38
                    height: 38
                    // The first avatar lies on top.
                    z: -position

                    PlayfulAvatar {
                        anchors.fill: parent
                        name: parent.name
                        size: 38
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.color: Theme.windowBackground
                        border.width: 3
                    }
                }
            }

            Rectangle {
                objectName: "parties.confirmCreate.overflow"
                visible: root.overflowText !== ""
                z: -10
                width: 38
                height: 38
                radius: 19
                color: Theme.windowBackground
                border.color: Qt.rgba(Theme.onAccent.r, Theme.onAccent.g, Theme.onAccent.b, 0.12)
                border.width: 1

                Label {
                    anchors.centerIn: parent
                    text: root.overflowText
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Bold
                    color: Theme.label
                }
            }
        }

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.isStarting && root.previewModel.count === 0
            name: root.emptySystemImage
            size: 20
            color: Theme.onAccent
        }

        Label {
            objectName: "parties.confirmCreate.title"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: Theme.bodySemiboldFont
            color: Theme.onAccent
            maximumLineCount: 1
        }
    }
}
