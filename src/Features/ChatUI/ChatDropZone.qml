import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// Files dragged from the file manager over the chat are staged like picked ones; while a drag is over it, the chat
// says so in the accent colour.
DropArea {
    id: drop

    required property var panel

    enabled: drop.panel.allowAttach
    onEntered: (event) => { event.accepted = event.hasUrls }
    onDropped: (event) => {
        drop.panel.stageFiles(event.urls)
        event.acceptProposedAction()
    }

    Rectangle {
        anchors.fill: parent
        visible: drop.containsDrag
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
        border.width: 2
        border.color: Theme.accent
        Label {
            anchors.centerIn: parent
            text: qsTr("Drop photos or videos to attach")
            color: "white"
            font: Theme.bodySemiboldFont
        }
    }
}
