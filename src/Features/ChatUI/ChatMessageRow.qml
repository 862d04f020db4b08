import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// One message of the history: the sender's name above the first of a run of another member's messages, the
// attachment tile, then the text bubble; the viewer's own on the right in the accent colour, others' on the left.
Item {
    id: root

    required property var panel
    required property string messageID
    required property string senderName
    required property string body
    required property bool showSender
    required property bool isOutgoing
    required property bool hasAttachment
    required property bool isVideo
    required property real bubbleWidth
    required property real bubbleHeight
    required property var placeholder
    required property var image
    required property bool attachmentFailed
    required property string attachmentIdentifier
    required property string attachmentLabel

    implicitHeight: column.implicitHeight

    Column {
        id: column
        spacing: 4
        anchors.left: root.isOutgoing ? undefined : parent.left
        anchors.right: root.isOutgoing ? parent.right : undefined
        width: Math.min(310, root.width)

        Label {
            visible: root.showSender && !root.isOutgoing
            leftPadding: 4
            rightPadding: 4
            text: root.senderName
            textFormat: Text.PlainText
            font.family: Theme.captionFont.family
            font.pixelSize: Theme.captionFont.pixelSize
            font.weight: Font.DemiBold
            color: Theme.accent
        }

        Loader {
            active: root.hasAttachment
            visible: active
            anchors.right: root.isOutgoing ? parent.right : undefined
            sourceComponent: AttachmentBubble {
                panel: root.panel
                messageID: root.messageID
                isVideo: root.isVideo
                bubbleWidth: root.bubbleWidth
                bubbleHeight: root.bubbleHeight
                placeholder: root.placeholder
                image: root.image
                failed: root.attachmentFailed
                identifier: root.attachmentIdentifier
                label: root.attachmentLabel
            }
        }

        Rectangle {
            visible: root.body !== ""
            anchors.right: root.isOutgoing ? parent.right : undefined
            width: Math.min(310, text.implicitWidth + 32)
            height: text.implicitHeight + 20
            radius: 22
            color: root.isOutgoing ? Theme.accent : Qt.rgba(1, 1, 1, 0.12)

            Text {
                id: text
                x: 16
                y: 10
                width: Math.min(310 - 32, implicitWidth)
                text: root.body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyFont
                color: root.isOutgoing ? Theme.onAccent : "white"
            }
        }
    }
}
