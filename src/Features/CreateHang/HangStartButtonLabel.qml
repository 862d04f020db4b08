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

    // Pieces come and go scaling from 0.4 about their centres with a fade, unless motion is reduced.
    readonly property bool animated: Theme.animationsEnabled && !Theme.reduceMotion

    implicitWidth: Math.max(160, content.implicitWidth + 32)
    implicitHeight: Math.max(38, content.implicitHeight + 16)
    radius: 12
    color: Theme.accent

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8

        Spinner {
            objectName: "parties.confirmCreate.progress"
            anchors.verticalCenter: parent.verticalCenter
            visible: opacity > 0
            opacity: root.isStarting ? 1 : 0
            scale: root.isStarting ? 1 : 0.4
            running: root.isStarting
            implicitWidth: 20
            implicitHeight: 20
            color: Theme.onAccent
            Behavior on opacity { enabled: root.animated; NumberAnimation { duration: Theme.snappySpring.duration } }
            Behavior on scale { enabled: root.animated; NumberAnimation { duration: Theme.snappySpring.duration; easing: Theme.snappySpring.easing } }
        }

        Row {
            objectName: "parties.confirmCreate.avatars"
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool shown: !root.isStarting && root.previewModel.count > 0
            visible: opacity > 0
            opacity: shown ? 1 : 0
            scale: shown ? 1 : 0.4
            spacing: -12
            Behavior on opacity { enabled: root.animated; NumberAnimation { duration: Theme.snappySpring.duration } }
            Behavior on scale { enabled: root.animated; NumberAnimation { duration: Theme.snappySpring.duration; easing: Theme.snappySpring.easing } }

            add: Transition {
                enabled: root.animated
                NumberAnimation { property: "scale"; from: 0.4; to: 1; duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.bouncySpring.duration }
            }
            move: Transition {
                enabled: root.animated
                NumberAnimation { property: "x"; duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing }
            }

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
                visible: opacity > 0
                opacity: root.overflowText !== "" ? 1 : 0
                scale: root.overflowText !== "" ? 1 : 0.4
                Behavior on opacity { enabled: root.animated; NumberAnimation { duration: Theme.bouncySpring.duration } }
                Behavior on scale { enabled: root.animated; NumberAnimation { duration: Theme.bouncySpring.duration; easing: Theme.bouncySpring.easing } }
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
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.Bold
                    color: Theme.label
                }
            }
        }

        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            readonly property bool shown: !root.isStarting && root.previewModel.count === 0
            visible: opacity > 0
            opacity: shown ? 1 : 0
            scale: shown ? 1 : 0.4
            name: root.emptySystemImage
            Behavior on opacity { enabled: root.animated; NumberAnimation { duration: Theme.snappySpring.duration } }
            Behavior on scale { enabled: root.animated; NumberAnimation { duration: Theme.snappySpring.duration; easing: Theme.snappySpring.easing } }
            size: 20
            color: Theme.onAccent
        }

        Label {
            objectName: "parties.confirmCreate.title"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            font: Theme.bodySemiboldFont
            color: Theme.onAccent
            maximumLineCount: 1
        }
    }
}
