import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The capsule that announces another member's message while the chat is closed; a click opens the chat. It fades
// in rising from the bottom edge and leaves the same way, keeping its last words while it goes; under reduced
// motion it simply appears and disappears.
Item {
    id: root

    //! Whether a message is announced; the texts below are read only while it is.
    property bool shown: false
    property string sender
    property string preview
    property string attachmentSymbol
    property string label
    signal clicked()

    // What the capsule says: the announced message's, kept while the capsule leaves.
    property string shownSender
    property string shownPreview
    property string shownSymbol
    property string shownLabel
    Binding on shownSender { value: root.sender; when: root.shown; restoreMode: Binding.RestoreNone }
    Binding on shownPreview { value: root.preview; when: root.shown; restoreMode: Binding.RestoreNone }
    Binding on shownSymbol { value: root.attachmentSymbol; when: root.shown; restoreMode: Binding.RestoreNone }
    Binding on shownLabel { value: root.label; when: root.shown; restoreMode: Binding.RestoreNone }

    // How far below its place it starts and ends.
    property real offset: root.shown ? 0 : 24
    Behavior on offset {
        enabled: Theme.animationsEnabled
        NumberAnimation { duration: Theme.snappySpring.duration; easing: Theme.snappySpring.easing }
    }
    opacity: root.shown ? 1 : 0
    Behavior on opacity {
        enabled: Theme.animationsEnabled
        NumberAnimation { duration: Theme.snappySpring.duration; easing.type: Easing.OutQuad }
    }
    visible: root.opacity > 0
    transform: Translate { y: root.offset }
    implicitWidth: capsule.implicitWidth
    implicitHeight: capsule.implicitHeight

    // Read out as it comes, as a screen reader's user would hear the capsule appear: it shows away from the focus.
    LiveAnnouncement {
        objectName: "party.chat.toast.announcement"
        text: root.shown ? root.label : ""
    }

    SquishyButton {
        id: capsule

        anchors.fill: parent
        objectName: "party.chat.toast"
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        Accessible.name: root.shownLabel
        Accessible.description: qsTr("Opens chat")
        onClicked: if (root.shown) root.clicked()

        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(0.12, 0.12, 0.14, 0.86)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)
        }
        contentItem: Row {
            spacing: 8
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: root.shownSender
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.accent
            }
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.shownSymbol !== ""
                name: root.shownSymbol
                size: 14
                color: Qt.rgba(1, 1, 1, 0.6)
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, 280)
                text: root.shownPreview
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "white"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
