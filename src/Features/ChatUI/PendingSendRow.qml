import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Chat

// One of the viewer's own messages until the server has it: dimmed with a spinner while sending; once failed, more
// dimmed with "Not sent — tap to retry" and a menu with Try again and Delete.
Item {
    id: root

    required property var panel
    required property string key
    required property string body
    required property int kind
    required property bool isFailed
    required property var preview
    required property string placeholderSymbol
    required property string accessibilityLabel
    //! Grows in from its bottom trailing corner on the bouncy spring when made: a send the viewer just made.
    property bool arrives: false

    objectName: "party.chat.pending"
    implicitHeight: outer.implicitHeight
    transformOrigin: Item.BottomRight
    Component.onCompleted: if (root.arrives) arrival.start()

    ArrivalMotion { id: arrival; target: root }
    Accessible.role: Accessible.ListItem
    Accessible.name: root.accessibilityLabel

    Column {
        id: outer
        anchors.right: parent.right
        spacing: 4

        Row {
            anchors.right: parent.right
            spacing: 8

            Spinner {
                anchors.bottom: parent.bottom
                visible: !root.isFailed
                running: visible
                width: 14
                height: 14
                color: Qt.rgba(1, 1, 1, 0.6)
            }

            Column {
                id: content
                spacing: 4
                opacity: root.isFailed ? 0.55 : 0.8

                Rectangle {
                    id: previewFrame
                    readonly property bool hasPicture: previewImage.hasImage
                    visible: hasPicture || root.kind !== ChatKinds.TextSend
                    anchors.right: parent.right
                    width: hasPicture ? Math.min(220, previewImage.image.width) : 88
                    height: hasPicture ? Math.min(220, previewImage.image.height) : 88
                    radius: 22
                    color: Theme.accent
                    clip: true

                    ChatImage {
                        id: previewImage
                        anchors.fill: parent
                        radius: 22
                        image: root.preview
                    }
                    Symbol {
                        anchors.centerIn: parent
                        visible: !previewFrame.hasPicture
                        name: root.placeholderSymbol
                        size: 22
                        color: Theme.onAccent
                    }
                }

                Rectangle {
                    visible: root.body !== ""
                    anchors.right: parent.right
                    width: Math.min(310, text.implicitWidth + 32)
                    height: text.implicitHeight + 20
                    radius: 22
                    color: Theme.accent

                    Text {
                        id: text
                        x: 16
                        y: 10
                        width: Math.min(310 - 32, implicitWidth)
                        text: root.body
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyFont
                        color: Theme.onAccent
                    }
                }

                TapHandler {
                    onTapped: if (root.isFailed) root.panel.retryPending(root.key)
                }
            }
        }

        SquishyButton {
            objectName: "party.chat.pending.retry"
            anchors.right: parent.right
            visible: root.isFailed
            symbol: "exclamationmark.circle.fill"
            text: qsTr("Not sent — tap to retry")
            font.family: Theme.captionFont.family
            font.pixelSize: Theme.captionFont.pixelSize
            font.weight: Font.DemiBold
            foreground: Theme.systemRed
            onClicked: root.panel.retryPending(root.key)
        }
        SquishyButton {
            objectName: "party.chat.pending.delete"
            anchors.right: parent.right
            visible: root.isFailed
            symbol: "trash"
            text: qsTr("Delete")
            font: Theme.captionFont
            foreground: Qt.rgba(1, 1, 1, 0.7)
            onClicked: root.panel.discardPending(root.key)
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: root.isFailed
        onTapped: menu.popup()
    }
    Menu {
        id: menu
        objectName: "party.chat.pending.menu"
        MenuItem { text: qsTr("Try again"); onTriggered: root.panel.retryPending(root.key) }
        MenuItem { text: qsTr("Delete"); onTriggered: root.panel.discardPending(root.key) }
    }
}
