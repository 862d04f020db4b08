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
            TapHandler { onTapped: root.viewer.togglePaused() }

            SquishyButton {
                objectName: "party.chat.viewer.playPause"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 16
                implicitWidth: 48
                implicitHeight: 48
                padding: 9
                background: Rectangle { radius: width / 2; color: Qt.rgba(0, 0, 0, 0.5) }
                symbol: root.viewer.paused ? "play.fill" : "pause.fill"
                symbolSize: 30
                foreground: Qt.rgba(1, 1, 1, 0.9)
                Accessible.name: root.viewer.paused ? qsTr("Play") : qsTr("Pause")
                onClicked: root.viewer.togglePaused()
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
