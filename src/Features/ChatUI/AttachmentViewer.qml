import QtQuick
import QtQuick.Controls
import QtMultimedia
import Hv.DesignSystem
import Hv.Chat

// One attachment at full size on black: the photo scaled to fit, the video in its player, or what went wrong with
// a Retry. It has no close control of its own: the sheet around it closes (Escape).
Rectangle {
    id: root

    required property var viewer

    color: "black"
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Attachment")

    ChatImage {
        objectName: "party.chat.viewer.image"
        anchors.fill: parent
        visible: root.viewer.content === AttachmentViewerModel.Photo
        fit: true
        image: root.viewer.image
        Accessible.ignored: true
    }

    Spinner {
        anchors.centerIn: parent
        visible: root.viewer.content === AttachmentViewerModel.Loading
        running: visible
        width: 24
        height: 24
        color: "white"
        Accessible.role: Accessible.Indicator
        Accessible.name: qsTr("Loading attachment")
    }

    Loader {
        anchors.fill: parent
        active: root.viewer.content === AttachmentViewerModel.Player
        sourceComponent: Item {
            objectName: "party.chat.viewer.video"
            Accessible.role: Accessible.Animation
            Accessible.name: qsTr("Video")
            Accessible.description: String(root.viewer.playbackMilliseconds)

            VideoOutput {
                id: output
                anchors.fill: parent
                Component.onCompleted: root.viewer.setVideoSink(output.videoSink)
                Component.onDestruction: root.viewer.setVideoSink(null)
            }
        }
    }

    Column {
        objectName: "party.chat.viewer.error"
        anchors.centerIn: parent
        visible: root.viewer.content === AttachmentViewerModel.Error
        spacing: 8
        Accessible.role: Accessible.Grouping
        Accessible.name: root.viewer.errorText

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Symbol { name: "exclamationmark.triangle.fill"; size: 16; color: "white" }
            Label { text: root.viewer.errorText; textFormat: Text.PlainText; font: Theme.bodyFont; color: "white" }
        }
        SquishyButton {
            objectName: "party.chat.viewer.retry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Retry")
            foreground: Theme.onAccent
            leftPadding: 16
            rightPadding: 16
            topPadding: 6
            bottomPadding: 6
            background: Rectangle {
                radius: 8
                color: Theme.accent
            }
            onClicked: root.viewer.retry()
        }
    }
}
