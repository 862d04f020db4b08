import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// The capsule that announces another member's message while the chat is closed; a click opens the chat.
SquishyButton {
    id: root

    property string sender
    property string preview
    property string attachmentSymbol
    property string label

    objectName: "party.chat.toast"
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    Accessible.name: root.label
    Accessible.description: qsTr("Opens chat")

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
            text: root.sender
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.accent
        }
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.attachmentSymbol !== ""
            name: root.attachmentSymbol
            size: 14
            color: Qt.rgba(1, 1, 1, 0.6)
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 280)
            text: root.preview
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "white"
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
