import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Chat

// The tile of a message's photo or video, sized from its pixels: the blurred placeholder, then the picture; a play
// symbol on videos and a Retry badge when the download failed. A tap retries a failure, else opens the viewer.
SquishyButton {
    id: root

    required property var panel
    required property string messageID
    required property bool isVideo
    required property real bubbleWidth
    required property real bubbleHeight
    required property var placeholder
    required property var image
    required property bool failed
    required property string identifier
    required property string label

    objectName: root.identifier
    implicitWidth: root.bubbleWidth
    implicitHeight: root.bubbleHeight
    padding: 0
    Accessible.name: root.label
    onClicked: root.panel.attachments.tap(root.messageID)
    Component.onCompleted: root.panel.attachments.load(root.messageID)

    contentItem: Item {
        Rectangle {
            id: clip
            anchors.fill: parent
            radius: 18
            color: Qt.rgba(0, 0, 0, 0.35)
            clip: true

            ChatImage {
                anchors.fill: parent
                image: root.placeholder
                radius: 18
                visible: hasImage
            }
            ChatImage {
                anchors.fill: parent
                image: root.image
                radius: 18
                visible: hasImage
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
        }
        // Keeps the play mark readable over a light poster.
        SoftShadow {
            anchors.centerIn: parent
            visible: root.isVideo
            width: 30
            height: 30
            cornerRadius: 15
            blur: 6
            shadowColor: Qt.rgba(0, 0, 0, 0.33)
        }
        Symbol {
            anchors.centerIn: parent
            visible: root.isVideo
            name: "play.circle.fill"
            size: 36
            color: Qt.rgba(1, 1, 1, 0.92)
        }
        Rectangle {
            anchors.centerIn: parent
            visible: root.failed
            width: badge.implicitWidth + 16
            height: badge.implicitHeight + 16
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.65)

            Column {
                id: badge
                anchors.centerIn: parent
                spacing: 4
                Symbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "arrow.clockwise.circle.fill"
                    size: 22
                    color: "white"
                }
                Label {
                    text: qsTr("Retry")
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: "white"
                }
            }
        }
    }
}
