import QtQuick
import QtQuick.Controls
import Hv.DesignSystem
import Hv.Parties

// A compact ring row for the top edge of a window: who rings, where, and two small round buttons. Never wider
// than 380; comes down from the top edge and fades.
Item {
    id: root

    required property IncomingRingModel model

    component SmallCallButton: SquishyButton {
        id: button

        required property string glyph
        required property color tint
        required property color ink

        squishScale: 0.94
        padding: 0

        contentItem: Item {
            implicitWidth: 34
            implicitHeight: 34

            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: button.tint
            }

            Symbol {
                anchors.centerIn: parent
                name: button.glyph
                size: 16
                color: button.ink
            }
        }
    }

    implicitWidth: 380
    implicitHeight: row.implicitHeight + 2 * Theme.space2
    visible: card.opacity > 0
    clip: false

    Rectangle {
        id: card

        width: Math.min(root.width, 380)
        height: root.implicitHeight
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.model.present ? 0 : -height
        opacity: root.model.present ? 1 : 0
        radius: 28
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separator

        Behavior on y {
            enabled: Theme.animationsEnabled
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }
        Behavior on opacity {
            enabled: Theme.animationsEnabled
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }

        Row {
            id: row

            anchors.fill: parent
            anchors.leftMargin: Theme.space3
            anchors.rightMargin: Theme.space3
            anchors.topMargin: Theme.space2
            anchors.bottomMargin: Theme.space2
            spacing: Theme.space3

            Symbol {
                id: bell

                anchors.verticalCenter: parent.verticalCenter
                name: "bell.and.waves.left.and.right.fill"
                size: 20
                color: Theme.accent
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - bell.width - buttons.width - 2 * row.spacing
                spacing: 1

                Label {
                    objectName: "ring.title"
                    width: parent.width
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: root.model.callerName
                    textFormat: Text.PlainText
                    font.family: Theme.calloutFont.family
                    font.pixelSize: Theme.calloutFont.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.label
                }

                Label {
                    objectName: "ring.subtitle"
                    width: parent.width
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: root.model.bannerSubtitle
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.secondaryLabel
                }
            }

            Row {
                id: buttons

                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.space2

                SmallCallButton {
                    objectName: "ring.decline"
                    glyph: "phone.down.fill"
                    tint: Theme.systemRed
                    ink: "white"
                    Accessible.name: root.model.declineLabel
                    Accessible.description: root.model.declineHint
                    onClicked: root.model.decline()
                }

                SmallCallButton {
                    objectName: "ring.accept"
                    glyph: "phone.fill"
                    tint: Theme.accent
                    ink: Theme.onAccent
                    Accessible.name: root.model.acceptLabel
                    Accessible.description: root.model.acceptHint
                    onClicked: root.model.accept()
                }
            }
        }
    }
}
