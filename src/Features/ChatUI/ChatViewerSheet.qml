import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The photo or video opened from the chat, over the chat only: the rest of the window (Leave, the call's controls)
// stays in reach, and a press there puts the viewer away.
Popup {
    id: viewerSheet

    required property var panel

    objectName: "party.chat.viewer"
    x: 0
    y: 0
    modal: false
    dim: false
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true
    visible: viewerSheet.panel.attachments.viewer !== null
    onClosed: viewerSheet.panel.attachments.closeViewer()
    background: Rectangle { color: "black" }
    // Loaded by its address rather than named here: the viewer's video player imports the multimedia module,
    // which then loads with the first attachment opened, not with the call screen.
    contentItem: Loader {
        id: viewerLoader
        readonly property var shown: viewerSheet.panel.attachments.viewer
        function follow() {
            if (viewerLoader.shown !== null)
                viewerLoader.setSource(Qt.resolvedUrl("AttachmentViewer.qml"), { viewer: viewerLoader.shown })
            else
                viewerLoader.source = ""
        }
        focus: true
        onShownChanged: viewerLoader.follow()
        Component.onCompleted: viewerLoader.follow()
    }

    // Escape closes it too; the button is for the pointer.
    SquishyButton {
        objectName: "party.chat.viewer.close"
        parent: viewerSheet.contentItem
        z: 2
        anchors.top: parent ? parent.top : undefined
        anchors.right: parent ? parent.right : undefined
        anchors.margins: 10
        padding: 0
        symbol: "xmark.circle.fill"
        symbolSize: 26
        foreground: Qt.rgba(1, 1, 1, 0.85)
        Accessible.name: qsTr("Close")
        onClicked: viewerSheet.close()
    }
}
