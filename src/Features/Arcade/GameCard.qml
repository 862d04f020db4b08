import QtQuick
import QtQuick.Controls
import Hv.DesignSystem

// One game of the picker: its art (or the gradient fallback), a shade, the title and the "Needs N+ people" hint,
// a check mark when selected. A game the call is too small for is faded but can still be selected.
SquishyButton {
    id: root

    // One card of GamePickerModel.cards.
    required property var card

    signal picked()

    objectName: root.card.identifier
    padding: 0
    Accessible.name: root.card.accessibleName
    Accessible.description: root.card.hint
    opacity: root.card.needsMorePeople ? 0.75 : 1
    onClicked: root.picked()

    background: null
    contentItem: Item {
        implicitWidth: 160
        implicitHeight: 110

        Rectangle {
            id: frame

            anchors.fill: parent
            radius: 18
            clip: true
            color: "transparent"

            // The fallback stays underneath: it shows until the art has loaded, and when it fails.
            Rectangle {
                anchors.fill: parent
                radius: 18
                visible: art.status !== Image.Ready
                gradient: Gradient {
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: Qt.rgba(Theme[root.card.tint].r, Theme[root.card.tint].g, Theme[root.card.tint].b, 0.5) }
                    GradientStop { position: 1; color: Qt.rgba(0.16, 0.14, 0.21, 1) }
                }

                // Centred rather than in the corner, where the selection mark sits.
                Symbol {
                    anchors.centerIn: parent
                    anchors.verticalCenterOffset: -parent.height / 8
                    name: root.card.symbol
                    size: 30
                    color: Qt.rgba(1, 1, 1, 0.35)
                }
            }

            Image {
                id: art

                anchors.fill: parent
                source: root.card.artUrl
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                cache: true
                visible: art.status === Image.Ready
                // A card that needs more people is drawn paler.
                opacity: root.card.needsMorePeople ? 0.6 : 1
            }

            // The shade that keeps the caption readable over any art.
            Rectangle {
                anchors.fill: parent
                radius: 18
                gradient: Gradient {
                    GradientStop { position: 0.5; color: "transparent" }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.65) }
                }
            }

            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 10
                spacing: 1

                Label {
                    width: parent.width
                    text: root.card.title
                    textFormat: Text.PlainText
                    font: Theme.subheadlineSemiboldFont
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.round(Theme.subheadlineSemiboldFont.pixelSize * 0.8)
                    elide: Text.ElideRight
                    color: "white"
                }
                Label {
                    objectName: root.card.identifier + ".hint"
                    visible: root.card.needsMorePeople
                    text: root.card.hint
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Qt.rgba(1, 1, 1, 0.9)
                }
            }

            Symbol {
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 8
                name: root.card.selected ? "checkmark.circle.fill" : "circle"
                size: Theme.bodyFont.pixelSize + 2
                color: root.card.selected ? "white" : Qt.rgba(1, 1, 1, 0.6)
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 18
            color: "transparent"
            border.color: root.card.selected ? "white" : Qt.rgba(1, 1, 1, 0.1)
            border.width: root.card.selected ? 2 : 1
        }

        FocusRing {
            anchors.fill: parent
            cornerRadius: 18
            visible: root.visualFocus
        }
    }
}
